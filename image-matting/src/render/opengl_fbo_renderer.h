#ifndef OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
#define OSTRA_RENDER_OPENGL_FBO_RENDERER_H_

#include <cstdint>
#include <memory>

#include "image-matting/src/opengl/gl_frame_buffer.h"
#include "image-matting/src/render/opengl_renderer.h"

namespace ostra {

// Keys out a green screen in four passes: YUV to RGB, cutout, erosion, edge smoothing onto the
// surface with blending. Frames reach it through the direct renderer's hand-over.
class OpenGLFboRender : public OpenGLRender {
 public:
  static const char* TAG;

  OpenGLFboRender();
  ~OpenGLFboRender() override;

  int Create(bool enable_blend, bool create_texture, bool green_bg) override;
  void DrawFrame() override;
  // Makes sure the three frame buffers exist at the kept frame's size.
  bool CreateFrameBuffer();

 protected:
  // The matting renderer's objects on one context.
  struct FboObjects : ContextObjects {
    RenderPass yuv;      // pass 1 of I420 frames
    RenderPass rgba;     // pass 1 of RGBA frames and app textures
    RenderPass rgba_external;  // pass 1 of external (camera) textures, where the driver has them
    RenderPass cutout;   // pass 2
    RenderPass erosion;  // pass 3
    RenderPass smooth;   // pass 4, onto the app's frame buffer
    std::unique_ptr<GLTexture> texture;
    Rectangle rectangle;
    // Targets of passes 1 to 3, all of one size: textures, attached in turn to this
    // context's frame buffer.
    std::unique_ptr<GLFrameBuffer> targets[3];
    PassFramebuffer framebuffer;
    int32_t width = 0;
    int32_t height = 0;
  };
  // The float uniforms of the passes, in RenderPass order.
  enum CutoutUniform { kCutoutSimilarity, kCutoutSmoothness, kCutoutWidth, kCutoutHeight };
  enum SizeUniform { kPassWidth, kPassHeight };
  // Texture coordinate sets of the rectangle.
  enum TexCoordSet { kKeepRows = 0, kUpright = 1 };

  const char* Tag() const override { return TAG; }

  // The targets at `width` x `height`, made anew when the size changed.
  bool CreateFrameBuffer(FboObjects* objects, int32_t width, int32_t height);

 private:
  FboObjects* objects() const { return static_cast<FboObjects*>(gl_.get()); }
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
