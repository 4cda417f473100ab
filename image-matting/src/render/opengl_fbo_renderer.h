#ifndef OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
#define OSTRA_RENDER_OPENGL_FBO_RENDERER_H_

#include <array>
#include <cstdint>
#include <memory>

#include "image-matting/src/opengl/gl_frame_buffer.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"
#include "image-matting/src/render/matting_bands.h"
#include "image-matting/src/render/opengl_renderer.h"

namespace ostra {

// Keys out a green screen: YUV to RGB, cutout, erosion, edge smoothing onto the surface with
// blending, in bands of frame rows. Frames reach it through the direct renderer's hand-over.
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
  //
  // The passes run band after band of frame rows (MattingBands): pass 1 (YUV to RGB, or the
  // RGBA picture) into a colour window; each texel's smoothed chroma distance, once, four a
  // fragment, into an RGBA32UI distance window one texel wider than the frame on each side; the
  // cutout's alpha, four texels of a row per fragment, into an RGBA8 window of alphas; erosion
  // and edge smoothing fused, four texels per fragment, into a window of smoothed alphas; then
  // the smoothed alpha with pass 1's colour despilled again onto the app's frame buffer. For a
  // viewport of another size than the frame, erosion goes into a frame-sized target instead and
  // the edge-smoothing text draws it at the viewport's size. Every value on the surface is what
  // the four passes of the shader texts give (the fused form only where the smoothing's taps are
  // texel centres).
  struct FboObjects : ContextObjects {
    RenderPass yuv;  // pass 1 of I420 frames; the picture's rgba programs for the others
    RenderPass distance;
    RenderPass cutout;
    RenderPass erode_smooth;
    RenderPass surface;
    RenderPass erosion;
    RenderPass smooth;  // the edge-smoothing text, for a viewport of another size
    // The targets: textures, attached in turn to this context's frame buffers.
    struct Targets {
      GLTextureName color;
      GLTextureName distances;
      GLTextureName alphas;    // the cutout's
      GLTextureName smoothed;  // eroded and smoothed
      GLTextureName eroded;
      MattingBands bands;  // what the windows were made for
      bool made = false;   // every window but `eroded` exists
      int32_t width = 0;   // the frame size of the targets
      int32_t height = 0;
    };
    Targets targets;
  };
  // The uniforms of the passes, in RenderPass order.
  enum ColorUniform { kColorRow };
  enum DistanceUniform { kDistanceOrigin, kDistanceTexel };
  enum CutoutUniform { kCutoutImageOffset, kCutoutSimilarity, kCutoutSmoothness };
  enum ErosionUniform { kErosionCutoutRow, kErosionFrameSize, kErosionImageRow };
  enum SurfaceUniform { kSurfaceRows, kSurfaceFrameHeight };
  enum SizeUniform { kPassWidth, kPassHeight };
  // Texture coordinate sets of the rectangle.
  enum TexCoordSet { kKeepRows = 0, kUpright = 1 };

  const char* Tag() const override { return TAG; }

  // The targets for a frame of `width` x `height` whose textures take `picture_bytes`, with the
  // eroded target when `eroded`; made anew when the size or the band layout changes.
  // Making targets binds textures behind the back of `state` (a draw's guard, or null).
  bool CreateFrameBuffer(FboObjects* objects, int32_t width, int32_t height, size_t picture_bytes,
                         bool eroded, GLStateGuard* state = nullptr);

 private:
  // What every pass of one draw uses.
  struct Draw {
    GLStateGuard* state;
    GLVertexBuffer::Binding* rectangle;
    GLPassFramebuffer* framebuffer;         // the passes' whose target changes
    GLPassFramebuffer* cutout_framebuffer;  // the cutout's, which keeps its window
    const RenderPass* first;                // pass 1's program
    unsigned units;                         // pass 1's textures
    bool app_texture;
    GLuint target;  // the app's frame buffer
    int32_t width;  // the frame's
    int32_t height;
    bool fused;  // erosion and smoothing in one: a viewport of the frame's size
  };

  FboObjects* objects() const { return static_cast<FboObjects*>(gl_.get()); }
  // Create's programs after the first: 0, or Create's result for the one that failed.
  int BuildPasses(FboObjects* o, GLContextSlot* slot, GLStateGuard* state);
  // Takes the latest frame and uploads it, and makes the targets for it; false when there is
  // nothing to draw.
  bool TakeFrame(FboObjects* o, GLStateGuard* state, Picture* picture);
  // The draw's passes after the upload: every band, then the smoothing where it is apart.
  void DrawBands(FboObjects* o, const Draw& d);
  void DrawBand(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawColor(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawDistances(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawCutout(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawErodeSmooth(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawSurface(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawErosion(FboObjects* o, const Draw& d, const MattingBand& band);
  void DrawSmoothing(FboObjects* o, const Draw& d);
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
