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

// Keys out a green screen: the picture's colour, chroma distances, the cutout with despill and
// the yellow rule, erosion and edge smoothing, blended onto the app's frame buffer, in bands of
// frame rows, as its pass table (kBandPasses) lists them. Frames reach it through the direct
// renderer's hand-over and picture stage.
class OpenGLFboRender : public OpenGLRender {
 public:
  static const char* TAG;

  OpenGLFboRender();
  ~OpenGLFboRender() override;

  int Create(bool enable_blend, bool create_texture, bool green_bg) override;
  void DrawFrame() override;
  // Makes sure the pass targets (the windows of the bands, and the eroded target when the
  // viewport is not the frame's size) exist for the latest frame's size; true when they do.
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
  // The programs of the matting draw, by role.
  enum MattingProgram {
    kColorProgram,  // pass 1 of I420 frames; the picture's rgba programs for the others
    kDistanceProgram,
    kCutoutProgram,
    kErodeSmoothProgram,
    kSurfaceProgram,
    kErosionProgram,
    kSmoothProgram,  // the edge-smoothing text, for a viewport of another size
    kMattingPrograms
  };
  struct FboObjects : ContextObjects {
    std::array<RenderPass, kMattingPrograms> programs;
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
  // The textures the passes read and write, by role.
  enum class Window { kNone, kPicture, kColor, kDistances, kAlphas, kSmoothed, kEroded };
  // Where a pass draws: one of the renderer's two frame buffers of the context (by their index
  // in GLContextSlot::framebuffers), with its output window attached, or the app's.
  enum class Target { kPasses = 0, kCutout = 1, kApp };
  // Which draws run a pass: erosion fused with the smoothing (a viewport of the frame's size),
  // erosion alone with the smoothing after the bands, or both.
  enum class Recipe { kFused, kSeparate, kBoth };
  // What every pass of one draw uses.
  struct Draw {
    GLStateGuard* state;
    GLVertexBuffer::Binding* rectangle;
    GLContextSlot* slot;  // its frame buffers
    RenderPass* first;    // pass 1's program: the picture's
    unsigned units;       // pass 1's textures
    const Picture* picture;
    GLuint target;  // the app's frame buffer
    int32_t width;  // the frame's
    int32_t height;
    bool fused;  // erosion and smoothing in one: a viewport of the frame's size
  };
  // One pass of the draw: its program, what it reads on units 0 and 1, what it writes and
  // where, whether it blends, and the rule that sets its viewport and uniforms for a band.
  struct Pass {
    const char* name;
    MattingProgram program;  // kColorProgram: Draw::first
    std::array<Window, 2> inputs;
    Window output;  // kNone: the app's frame buffer
    Target target;
    bool blend;
    Recipe recipe;
    void (OpenGLFboRender::*setup)(FboObjects* o, const Draw& d, RenderPass& program,
                                   const MattingBand& band) const;
  };
  // Every band's passes, in order, then the smoothing of the separate recipe.
  static const Pass kBandPasses[];
  static const Pass kSmoothingPass;

  FboObjects* objects() const { return ObjectsAs<FboObjects>(); }
  // Create's programs after the first: 0, or Create's result for the one that failed.
  int BuildPasses(FboObjects* o, GLContextSlot* slot, GLStateGuard* state);
  // Takes the latest frame and uploads it, and makes the targets for it; false when there is
  // nothing to draw.
  bool TakeFrame(FboObjects* o, GLStateGuard* state, Picture* picture);
  // The draw's passes after the upload: every band, then the smoothing where it is apart.
  void DrawBands(FboObjects* o, const Draw& d);
  // One pass of the table: program, inputs, target, blend, then its rule, then the draw.
  void RunPass(FboObjects* o, const Draw& d, const Pass& pass, const MattingBand& band);
  void BindInputs(FboObjects* o, const Draw& d, const Pass& pass) const;
  void BindTarget(FboObjects* o, const Draw& d, const Pass& pass, const MattingBand& band) const;
  // Every program of the table and the picture's are built.
  static bool Built(const FboObjects* o);
  // The passes' rules: viewport and uniforms.
  void SetUpColor(FboObjects* o, const Draw& d, RenderPass& program, const MattingBand& b) const;
  void SetUpDistances(FboObjects* o, const Draw& d, RenderPass& program,
                      const MattingBand& b) const;
  void SetUpCutout(FboObjects* o, const Draw& d, RenderPass& program, const MattingBand& b) const;
  void SetUpErodeSmooth(FboObjects* o, const Draw& d, RenderPass& program,
                        const MattingBand& b) const;
  void SetUpSurface(FboObjects* o, const Draw& d, RenderPass& program, const MattingBand& b) const;
  void SetUpErosion(FboObjects* o, const Draw& d, RenderPass& program, const MattingBand& b) const;
  void SetUpSmoothing(FboObjects* o, const Draw& d, RenderPass& program,
                      const MattingBand& b) const;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
