#ifndef OSTRA_RENDER_OPENGL_RENDERER_H_
#define OSTRA_RENDER_OPENGL_RENDERER_H_

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "image-matting/src/opengl/gl_texture.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"
#include "image-matting/src/render/context_objects.h"
#include "image-matting/src/render/frame_mailbox.h"
#include "image-matting/src/render/render_stats.h"
#include "image-matting/src/render/video_frame.h"
#include "log/ostra_log.h"

namespace ostra {

// Draws the latest frame as one rectangle: I420 to RGB, or in green-background mode a chroma
// key blended over the surface. The frame hand-over (RenderFrame) is shared with the matting
// renderer, which derives from this class.
class OpenGLRender : public VideoRenderer {
 public:
  static const char* TAG;
  static const float kPosVertices[12];
  static const float kTexCoords[8];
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
  uint64_t FramesDropped() const override { return stats_.dropped(); }
  // The bridge's byte arrays go from the Java array straight into the spare buffer.
  bool RenderFrameFilled(VideoFrame* frame, const FrameSource& source) override;

 protected:
  // The direct renderer's objects on one context.
  struct Objects : ContextObjects {
    RenderPass program;       // I420 to RGB, or the key
    RenderPass key_external;  // the key of external (camera) textures, where the driver has them
  };
  // The key's thresholds, the one-pass key's and the matting cutout's: chroma distance below
  // which a texel is the screen, and the width of the soft edge above it.
  static constexpr float kKeySimilarity = 0.409f;
  static constexpr float kKeySmoothness = 0.08f;
  // The key's float uniforms, in RenderPass order.
  enum KeyUniform { kSimilarityUniform, kSmoothnessUniform, kWidthUniform, kHeightUniform };

  // What the picture is: which program shows it, and how many units it takes.
  enum class PictureKind { kI420, kRGBA, kTexture, kCameraTexture };
  // The units an I420 picture takes: luma on 0, the chroma pairs on 1.
  static constexpr int kPlaneUnits = 2;

  // What a draw shows: the kept frame's size and whether it is one RGBA picture (an RGBA frame
  // or the app's texture) rather than I420 planes.
  struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    bool rgba = false;
    bool texture = false;
    bool pixels = false;  // the frame the draw took has pixels of its own
    bool none = false;    // nothing can be shown: the app's texture is gone
  };

  // `source` null: the frame's planes are copied.
  void HandOver(VideoFrame* frame, const FrameSource* source);
  // On the GL thread, once per draw: the frames the mailbox replaced since the last draw.
  void CountReplaced();

  // The class's own log tag, for lines logged by code the renderers share.
  virtual const char* Tag() const { return TAG; }

  // Create's first step: false, with Create's failure line, when no context is current. What
  // an earlier Create built may be alive on its context still: it is kept, but no longer drawn
  // with, so that the draw reports what is missing.
  // A context older than OpenGL ES 3.0 is refused with one line naming its version, repeated
  // by every later draw until a Create finds a newer one (the repeat rule holds them back).
  bool ContextForCreate(const char* tag, const char* failure);
  void ReportOldContext() const;
  // The major version of a GL_VERSION string; 0 when it names none.
  static int EsMajorVersion(const char* version);
  // The draw's first step: whether everything is built (`built`: the renderer's own passes
  // too) and a frame has arrived; logs what is missing, at `severity`.
  bool ReadyToDraw(bool built, OstraLogSeverity severity) const;
  PictureKind KindOf(const Picture& picture) const;
  // The program that shows a picture of `kind`: `planes` for I420 planes, the picture's RGBA
  // programs for the others.
  RenderPass& PictureProgram(PictureKind kind, RenderPass& planes) const;
  // Binds the picture's textures on units 0 .. units-1, and the app's sampler for its texture.
  void BindPicture(const Picture& picture, int units, GLStateGuard* state) const;

  // With the latest hand-over `taken` by the draw: puts the app's texture into `texture` or takes
  // it out, uploads a new frame (or the kept one into a new set), and returns what the draw
  // shows.
  Picture TakeAndUpload(const FrameMailbox::Taken& taken, GLTexture* texture, GLStateGuard* state);

  // Learns GL's texture limit on the context Create runs on.
  void LearnLimits();
  // Create's first steps on a context: forgets an app texture of a lost context, then renews
  // the context's objects (see RenewContextObjects).
  std::unique_ptr<GLContextMark> RenewObjects(const char* tag);
  // Builds `fragment`, a text for external textures, into `pass` when the driver has them;
  // false (and external textures refused from then on) when it fails.
  static bool BuildExternal(ContextObjects* objects, RenderPass* pass, GLContextSlot* slot,
                            GLStateGuard* state, const std::string& vertex,
                            const std::string& fragment, std::initializer_list<const char*> floats,
                            std::initializer_list<RenderPass::Constant> constants = {});
  // On the GL thread, every draw of an app texture: whether `name` can be shown, and its
  // target, learnt once per name handed over and re-checked to be a texture every draw. Logs
  // one line for a name that cannot.
  bool AcceptAppTexture(uint32_t name, const ContextObjects& objects, GLStateGuard* state,
                        unsigned* target);

  FrameMailbox mailbox_;
  RenderStats stats_;
  // The mailbox's count of frames replaced before a draw took them, as last reported to stats_.
  uint64_t replaced_seen_ = 0;
  std::unique_ptr<ContextObjects> gl_;
  // The texture set holds the picture of the frame the draw took last: set when a new frame
  // arrives or a new set is made, cleared by the upload.
  bool needs_upload_ = true;
  // The texture set of this context holds a picture: something was uploaded into it.
  bool set_has_picture_ = false;
  // What the last draw showed: a refused app texture leaves it as it was.
  Picture last_picture_;
  // The last app texture name checked, and its target (0: refused).
  uint32_t checked_texture_ = 0;
  unsigned checked_target_ = 0;
  std::atomic<int32_t> max_texture_size_{0};
  int32_t viewport_x_ = 0;
  int32_t viewport_y_ = 0;
  int32_t viewport_width_ = 0;
  int32_t viewport_height_ = 0;
  bool green_bg_ = false;
  // The GL_VERSION of a context Create refused as older than ES 3.0; empty otherwise.
  std::string old_context_;

 private:
  Objects* objects() const { return static_cast<Objects*>(gl_.get()); }
  // The direct renderer's program for a picture of `kind`.
  RenderPass& ProgramFor(PictureKind kind) const;
  // The key's texel size: the frame's, or the viewport's for an app texture (its texels are the
  // viewport's) and for a frame without a size.
  void SetKeySize(const Picture& picture, RenderPass* key) const;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_RENDERER_H_
