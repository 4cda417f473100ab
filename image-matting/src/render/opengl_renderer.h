#ifndef OSTRA_RENDER_OPENGL_RENDERER_H_
#define OSTRA_RENDER_OPENGL_RENDERER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "image-matting/src/opengl/gl_context_mark.h"
#include "image-matting/src/opengl/gl_program.h"
#include "image-matting/src/opengl/gl_texture.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"
#include "image-matting/src/render/video_frame.h"

namespace ostra {

// Draws the latest frame as one quad: I420 to RGB, or in green-background mode a chroma key
// blended over the surface.
class OpenGLRender : public VideoRenderer {
 public:
  static const char* TAG;
  static const float kPosVertices[12];
  static const float kColorVertices[8];
  static const uint16_t kIndices[6];

  OpenGLRender();
  ~OpenGLRender() override;

  int Init(void* param) override;
  int Create(bool enable_blend, bool create_texture, bool green_bg) override;
  void SetViewport(int x, int y, int width, int height) override;
  void RenderFrame(VideoFrame* frame) override;
  void DrawFrame() override;
  void SetBlend(bool enable) override;
  void Release() override;

 protected:
  // First step of every Create: when the renderer's GL objects were made on another context
  // (lost, or just not current), forgets them without deleting a name, and marks the current
  // context as the one the objects about to be built belong to.
  void UseCurrentContext();
  // Drops every GL owner without deleting its names. Derived renderers add their own objects.
  virtual void AbandonGLObjects();
  // Abandons the owner in `slot`, if any, and empties the slot.
  template <typename Owner>
  static void Abandon(std::unique_ptr<Owner>* slot) {
    if (*slot != nullptr) (*slot)->Abandon();
    slot->reset();
  }
  // The class's own log tag, for lines logged by code the renderers share.
  virtual const char* Tag() const { return TAG; }
  // Before the owners are destroyed: their names are deleted only on the context they were made
  // on while it is current; otherwise they are abandoned with one warning.
  void PrepareGLDestruction();

  // What a draw shows: the kept frame's size and whether it is one RGBA picture (an RGBA frame
  // or the host's texture) rather than three I420 planes.
  struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    bool rgba = false;
  };

  // Builds rgba_program_, the program that shows one RGBA texture on unit 0; false (and the slot
  // empty) when it fails.
  bool CreateRgbaProgram();
  // The draw's first step, with upload_mutex_ held: takes the latest hand-over into drawn_frame_
  // (under mutex_, for a swap), puts the host's texture into the set or takes it out, and returns
  // what the draw shows.
  Picture TakeLatestFrame();
  // With handover_mutex_ held: gives `buffer` the layout of `frame` (format, size, strides) and a
  // buffer of its own, unless it has both already and not `always`.
  static void SetLayout(const VideoFrame& frame, VideoFrame* buffer, bool always);
  // With handover_mutex_ held: a frame that is not copied (a format or process type the renderer
  // refuses) still hands its size over, as a frame without pixels.
  void RefuseFrame(const VideoFrame& frame);
  // With mutex_ held: the latest frame handed over, taken by the draw or not.
  const VideoFrame& LatestFrame() const { return fresh_ ? video_frame_ : drawn_frame_; }
  // With upload_mutex_ held: a byte frame needs plane textures of the set's own, also when Create
  // was told not to make them.
  void EnsurePlaneTextures();

  // A frame goes from the producer's spare buffer to video_frame_ (the latest hand-over) to
  // drawn_frame_ (what the draw uploads), each step a swap of records, never a copy: a producer
  // never waits for an upload, an upload never reads a buffer that a producer writes, and the
  // latest frame always wins. Locks, always taken in this order: handover_mutex_ (one producer
  // at a time, for its whole hand-over; the only one a producer is turned away by), then
  // upload_mutex_ (the draw, from taking the latest frame to the end of its upload), then mutex_
  // (the swaps, a few fields each).
  std::mutex handover_mutex_;
  std::mutex upload_mutex_;
  VideoFrame spare_frame_{};   // the producer's, under handover_mutex_
  VideoFrame drawn_frame_{};   // written with upload_mutex_ and mutex_ held, read with either
  bool fresh_ = false;         // under mutex_: video_frame_ holds a hand-over not yet drawn
  uint32_t host_texture_ = 0;  // under mutex_: the host's texture, when the latest frame is one

  VideoFrame video_frame_{};  // under mutex_
  std::unique_ptr<GLProgram> program_;
  std::unique_ptr<GLProgram> rgba_program_;
  std::unique_ptr<GLTexture> texture_;
  std::unique_ptr<GLVertexBuffer> vertex_buffer_;
  int32_t viewport_x_ = 0;
  int32_t viewport_y_ = 0;
  int32_t viewport_width_ = 0;
  int32_t viewport_height_ = 0;
  std::atomic<bool> frame_ready_{false};
  bool green_bg_ = false;
  std::unique_ptr<GLContextMark> context_mark_;
  bool gl_destruction_prepared_ = false;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_RENDERER_H_
