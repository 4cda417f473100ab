#ifndef OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
#define OSTRA_RENDER_OPENGL_FBO_RENDERER_H_

#include <array>
#include <cstdint>
#include <memory>

#include "image-matting/src/opengl/gl_frame_buffer.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"
#include "image-matting/src/render/matting_bands.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/unit_filter.h"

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
  // Bytes a draw moves between its passes for a frame of `width` x `height`, per output pixel,
  // from the pass table: every texture a pass reads, once at its allocated size, plus every
  // target it writes, at its allocated size, plus 4 a pixel for the surface; summed over the
  // bands and passes the draw runs, over width x height. The frame's own textures count the rows
  // a band's pass reads or writes of them: the picture's (1.5 bytes a texel for I420 planes, 4
  // for RGBA) the rows of the pass's output window and its taps' reach, the eroded target the
  // band's rows, the surface the band's rows. For an I420 frame (`i420`) or an RGBA one, at a
  // viewport of the frame's size (`fused`; else the smoothing pass counts the frame's size).
  static double PassBytesPerPixel(int width, int height, bool i420, bool fused);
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
  // An I420 frame at a viewport of the frame's size takes the lean passes instead: no colour
  // window; the distances, 4 x 4 a fragment from the planes, into four layers of RGBA32UI; the
  // cutout and the surface pass compute the colour from the planes again; erosion and smoothing
  // as above. The texture unit's filter is learnt at Create, so that the distances compute the
  // colour window's taps as the unit would have.
  // The programs of the matting draw, by role.
  enum MattingProgram {
    kColorProgram,  // pass 1 of I420 frames; the picture's rgba programs for the others
    kDistanceProgram,
    kCutoutProgram,
    kErodeSmoothProgram,
    kSurfaceProgram,
    kErosionProgram,
    kSmoothProgram,  // the edge-smoothing text, for a viewport of another size
    // The lean passes of I420 frames: the colour from the planes wherever a pass needs it.
    kLeanDistanceProgram,
    kLeanDistanceEvenProgram,  // frames of even size, bands of even rows
    kLeanCutoutProgram,
    kLeanSurfaceProgram,
    kMattingPrograms
  };
  struct FboObjects : ContextObjects {
    std::array<RenderPass, kMattingPrograms> programs;
    // What the driver's texture unit and RGBA8 store were proven to compute (learnt once a
    // process): whether the lean passes run, and how their taps are computed.
    UnitFilter filter;
    // The targets: textures, attached in turn to this context's frame buffers.
    struct Targets {
      GLTextureName color;            // none in the lean passes
      GLTextureName distances;        // none in the lean passes
      GLTextureName distance_layers;  // the lean passes': four layers of RGBA32UI
      GLTextureName alphas;           // the cutout's
      GLTextureName smoothed;         // eroded and smoothed
      GLTextureName eroded;
      MattingBands bands;  // what the windows were made for
      bool lean = false;   // made for the lean passes
      bool made = false;   // every window of the passes but `eroded` exists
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
  // The lean passes' uniforms: the planes' colour first.
  enum LeanUniform { kLeanFrameTexel, kLeanStoreScale, kLeanUnitScale, kLeanRow, kLeanFrameHeight };
  enum SizeUniform { kPassWidth, kPassHeight };
  // Texture coordinate sets of the rectangle.
  enum TexCoordSet { kKeepRows = 0, kUpright = 1 };

  const char* Tag() const override { return TAG; }

  // The targets for a frame of `width` x `height` whose textures take `picture_bytes`, with the
  // eroded target when `eroded`; made anew when the size or the band layout changes.
  // Making targets binds textures behind the back of `state` (a draw's guard, or null).
  // With `lean`, the lean passes' windows (no colour window).
  bool CreateFrameBuffer(FboObjects* objects, int32_t width, int32_t height, size_t picture_bytes,
                         bool eroded, GLStateGuard* state = nullptr, bool lean = false);

 private:
  // The textures the passes read and write, by role.
  enum class Window {
    kNone,
    kPicture,
    kColor,
    kDistances,
    kDistanceLayers,
    kAlphas,
    kSmoothed,
    kEroded
  };
  // Where a pass draws: one of the renderer's two frame buffers of the context (by their index
  // in GLContextSlot::framebuffers), with its output window attached (kLayers: the four layers of
  // the lean distance window on four attachments of the second), or the app's.
  enum class Target { kPasses = 0, kCutout = 1, kLayers = 2, kApp };
  // Which draws run a pass, a set of: the lean passes (an I420 frame at a viewport of the frame's
  // size), the passes with a colour window at a viewport of the frame's size (erosion fused with
  // the smoothing), and those at another viewport (erosion alone, the smoothing after the bands).
  enum Recipe : unsigned { kLean = 1, kWindowed = 2, kSeparate = 4 };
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
    bool lean;   // the lean passes: an I420 frame, fused
    bool even;   // the lean distances of frames of even size and bands of even rows
  };
  // One pass of the draw: its program, what it reads on units 0, 1 and 2 (the picture takes its
  // units from 0), what it writes and where, whether it blends, which draws run it, and the rule
  // that sets its viewport and uniforms for a band.
  struct Pass {
    const char* name;
    MattingProgram program;  // kColorProgram: Draw::first
    std::array<Window, 3> inputs;
    Window output;  // kNone: the app's frame buffer
    Target target;
    bool blend;
    unsigned recipes;  // Recipe bits
    void (OpenGLFboRender::*setup)(FboObjects* o, const Draw& d, RenderPass& program,
                                   const MattingBand& band) const;
  };
  // Every band's passes, in order, then the smoothing of the separate recipe.
  static const Pass kBandPasses[];
  static const Pass kSmoothingPass;

  FboObjects* objects() const { return ObjectsAs<FboObjects>(); }
  // Create's programs after the first: 0, or Create's result for the one that failed.
  int BuildPasses(FboObjects* o, GLContextSlot* slot, GLStateGuard* state);
  // The lean programs, where the filter was proven; where one cannot be built, none is kept and
  // the renderer draws the colour window's passes.
  void BuildLeanPasses(FboObjects* o, GLContextSlot* slot, GLStateGuard* state);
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
  // Whether a picture of `kind` draws through the lean passes: I420, a viewport of the frame's
  // size, and a driver proven to filter and store as they compute.
  static bool Lean(const FboObjects& o, bool fused, PictureKind kind);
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
  void SetUpLeanDistances(FboObjects* o, const Draw& d, RenderPass& program,
                          const MattingBand& b) const;
  void SetUpLeanCutout(FboObjects* o, const Draw& d, RenderPass& program,
                       const MattingBand& b) const;
  void SetUpLeanSurface(FboObjects* o, const Draw& d, RenderPass& program,
                        const MattingBand& b) const;
  // The recipe of a draw.
  static unsigned RecipeOf(bool lean, bool fused) {
    return lean ? kLean : fused ? kWindowed : kSeparate;
  }
  // The bytes of `role`'s texture for `bands` of a frame of `width` x `height` with a picture of
  // `picture_bytes`: what a pass that reads or writes it moves.
  static size_t WindowBytes(Window role, const MattingBands& bands, size_t picture_bytes);
};

}  // namespace ostra

#endif  // OSTRA_RENDER_OPENGL_FBO_RENDERER_H_
