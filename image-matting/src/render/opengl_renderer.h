#ifndef OSTRA_RENDER_OPENGL_RENDERER_H_
#define OSTRA_RENDER_OPENGL_RENDERER_H_

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/opengl/gl_texture.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"
#include "image-matting/src/render/context_objects.h"
#include "image-matting/src/render/frame_mailbox.h"
#include "image-matting/src/render/picture_stage.h"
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

  using Picture = PictureStage::Picture;
  using PictureKind = PictureStage::Kind;
  static constexpr int kPlaneUnits = PictureStage::kPlaneUnits;

  // One draw: its time in the statistics, the frames the mailbox replaced since the last draw
  // counted, and the guard of the app's state, from the first GL call of the draw to the last.
  class DrawScope {
   public:
    DrawScope(OpenGLRender* renderer, GLStateGuard::Target target);
    GLStateGuard& state() { return state_; }
    // Clears the frame buffer bound for drawing to transparent black, without touching the
    // app's clear colour; its depth too when `depth`.
    static void Clear(bool depth);

   private:
    RenderStats::DrawTimer timer_;
    bool counted_;
    GLStateGuard state_;
  };

  // The class's own log tag, for lines logged by code the renderers share.
  virtual const char* Tag() const { return TAG; }

  // Create's first step: false, with Create's failure line, when no context is current. What
  // an earlier Create built may be alive on its context still: it is kept, but no longer drawn
  // with, so that the draw reports what is missing.
  // A context older than OpenGL ES 3.0 is refused with one line naming its version, repeated
  // by every later draw until a Create finds a newer one (the repeat rule holds them back).
  bool ContextForCreate(const char* tag, const char* failure);
  // The draw's first step: whether everything is built (`built`: the renderer's own passes
  // too) and a frame has arrived; logs what is missing, at `severity`.
  bool ReadyToDraw(bool built, OstraLogSeverity severity) const;
  // Takes GL's texture limit from the record of the context Create runs on (learnt there once).
  void LearnLimits(const GLContextSlot* slot);
  // Create's first steps on a context: forgets an app texture of a lost context, then renews
  // the context's objects (see RenewContextObjects).
  std::unique_ptr<GLContextMark> RenewObjects(const char* tag);
  // Builds `fragment`, a text for external textures, into `pass` when the driver has them;
  // false (and external textures refused from then on) when it fails.
  static bool BuildExternal(ContextObjects* objects, RenderPass* pass, GLContextSlot* slot,
                            GLStateGuard* state, const std::string& vertex,
                            const std::string& fragment, std::initializer_list<const char*> floats,
                            std::initializer_list<RenderPass::Constant> constants = {});

  // The renderer's objects on the context it was created on last, as the renderer's own kind.
  template <typename T>
  T* ObjectsAs() const {
    return static_cast<T*>(gl_.get());
  }
  std::unique_ptr<ContextObjects>& objects_holder() { return gl_; }
  FrameMailbox& mailbox() { return mailbox_; }
  const FrameMailbox& mailbox() const { return mailbox_; }
  RenderStats& stats() { return stats_; }
  PictureStage& picture_stage() { return picture_; }
  int32_t max_texture_size() const { return max_texture_size_.load(); }
  int32_t viewport_width() const { return viewport_width_; }
  int32_t viewport_height() const { return viewport_height_; }

 private:
  // `source` null: the frame's planes are copied.
  void HandOver(VideoFrame* frame, const FrameSource* source);
  // On the GL thread, once per draw: the frames the mailbox replaced since the last draw.
  void CountReplaced();
  void ReportOldContext() const;
  // The major version of a GL_VERSION string; 0 when it names none.
  static int EsMajorVersion(const char* version);
  Objects* objects() const { return ObjectsAs<Objects>(); }
  // The direct renderer's program for a picture of `kind`.
  RenderPass& ProgramFor(PictureKind kind) const;
  // The key's texel size: the frame's, or the viewport's for an app texture (its texels are the
  // viewport's) and for a frame without a size.
  void SetKeySize(const Picture& picture, RenderPass* key) const;

  FrameMailbox mailbox_;
  RenderStats stats_;
  // The mailbox's count of frames replaced before a draw took them, as last reported to stats_.
  uint64_t replaced_seen_ = 0;
  std::unique_ptr<ContextObjects> gl_;
  PictureStage picture_;
  std::atomic<int32_t> max_texture_size_{0};
  int32_t viewport_x_ = 0;
  int32_t viewport_y_ = 0;
  int32_t viewport_width_ = 0;
  int32_t viewport_height_ = 0;
  bool green_bg_ = false;
  // The GL_VERSION of a context Create refused as older than ES 3.0; empty otherwise.
  std::string old_context_;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_RENDERER_H_
