#ifndef KORVO_TESTS_FBO_MATTING_FAST_H_
#define KORVO_TESTS_FBO_MATTING_FAST_H_

// The matting draw with each texel's smoothed chroma distance computed once, in raw GL: a
// prototype of the renderer's passes, giving the bytes MattingReference gives.
//
// The frame is drawn in bands of rows. For each band:
//   1. colour:   pass 1's text as it is (YUV to RGB, or the RGBA picture), into a window of whole
//                frame rows (RGBA8, bilinear);
//   2. distance: the smoothed sample's chroma distance, once per texel, into a window one texel
//                wider than the frame on each side (RGBA8, the float's four bytes);
//   3. cutout:   alpha, despill and the yellow rule from the 8 stored neighbour distances and
//                the centre texel, four texels of a row per fragment (four RGBA8 windows a
//                quarter of the frame wide: alphas, reds, greens, blues), or one (one RGBA8);
//   4. erosion and edge smoothing fused, onto the app's frame buffer (viewport of the frame's
//      size), or erosion alone into a frame-sized target (any other viewport), which the edge-
//      smoothing text as it is then draws at the viewport's size.
// The band targets are rewritten band after band, so the storage is three windows of a few
// hundred rows plus, for a viewport of another size, one frame-sized target.

#include <GLES3/gl3.h>

#include <cstddef>

#include "tests/support/matting_reference.h"
#include "tests/support/raw_gl.h"

namespace korvo::test {

// One band: the frame rows it draws and where each of its windows starts, in frame rows.
struct MattingBand {
  int first_row = 0;  // draws rows [first_row, end_row)
  int end_row = 0;
  int color_row = 0;     // the colour window's row 0; the window lies inside the frame
  int distance_row = 0;  // first_row - 3; may lie outside the frame
  int cutout_row = 0;    // first_row - 2; may lie outside the frame
};

// The band layout of one frame size. A band of `rows` needs the cutout of 2 rows more on each
// side (erosion and smoothing reach 1 row each), their distances 1 row further, and those
// distances' taps 1 row further still.
struct MattingBands {
  static MattingBands For(int width, int height, int band_rows);
  MattingBand Band(int index) const;

  int width = 0;
  int height = 0;
  int rows = 0;           // frame rows per band (the last band may have fewer)
  int count = 0;          // bands
  int color_rows = 0;     // rows + 8, at most the frame's height
  int distance_rows = 0;  // rows + 6; the window is width + 2 texels wide
  int cutout_rows = 0;    // rows + 4
};

class MattingFast {
 public:
  // Band rows chosen by AutomaticBandRows for each frame size and viewport.
  static constexpr int kAutomaticBands = 0;
  // Beyond this many bands each one saves less storage than the last and costs four passes all
  // the same: an RGBA picture (4 bytes a texel, not I420's 1.5) can leave the view above budget.
  static constexpr int kMaxAutomaticBands = 4;

  // How the cutout lies: one texel per fragment in one RGBA8 window, or four texels of a row per
  // fragment in four RGBA8 windows a quarter as wide (alphas, reds, greens, blues).
  enum class Cutout { kOneTexel, kFourTexels };

  explicit MattingFast(int band_rows = kAutomaticBands, Cutout cutout = Cutout::kFourTexels);

  // The view's storage budget for the picture's textures and the targets: 18 MB, and for
  // frames larger than 1920x1080 18 MB in proportion to their texels.
  static size_t BudgetBytes(int width, int height);
  // The most rows per band (the fewest bands, each band costing four more passes, at most
  // kMaxAutomaticBands) that keep `picture_bytes` and the targets within BudgetBytes, with the
  // eroded target counted when `eroded`. For I420 planes at 1920x1080: 540 rows (2 bands, 15.7 MB
  // in all) for a viewport of the frame's size, 270 (4 bands, 17.8 MB) for any other; at 1280x720
  // one band for either (12.5 MB, 16.2 MB).
  static int AutomaticBandRows(int width, int height, size_t picture_bytes, bool eroded);
  // Bytes of level 0 of the band windows of `bands` (either cutout layout).
  static size_t WindowBytes(const MattingBands& bands);

  // False when a program did not build; Draw does nothing then.
  bool ok() const { return ok_; }

  // The same contract as MattingReference::Draw: the result in frame buffer `target` at a
  // viewport of viewport_width x viewport_height from (0, 0), over its colour buffer cleared to
  // transparent black. Leaves `target` bound and blending enabled.
  void Draw(const MattingPicture& picture, GLuint target, int viewport_width, int viewport_height);

  // Bytes of level 0 of the targets that exist now: the three band windows and, while the
  // viewport is not the frame's size, the eroded target.
  size_t TargetBytes() const;
  const MattingBands& bands() const { return bands_; }

 private:
  struct Rect {
    int x, y, width, height;
  };
  // What a pass does to its target before it draws.
  enum class Before { kNothing, kInvalidate, kInvalidateViewport, kClear };
  // One pass: program; textures on units 0-3 (0: unit left as it is); target frame buffer and
  // how many colour attachments it draws; viewport; what happens to the target first; blending
  // (GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA) or none. Uniforms are set between Begin and the draw.
  struct Pass {
    GLuint program;
    GLuint inputs[4];
    GLuint framebuffer;
    int attachments;
    Rect viewport;
    Before before;
    bool blend;
  };
  // Up to four textures of one size and format, colour attachments 0.. of one frame buffer.
  struct Target {
    TextureName textures[4];
    FramebufferName framebuffer;
    GLuint texture(int i = 0) const { return textures[i].get(); }
  };
  // Uniform locations, looked up once after linking.
  struct Program {
    ProgramName name;
    GLint origin = -1, texel = -1;              // distance
    GLint image_offset = -1;                    // cutout
    GLint cutout_row = -1, frame_size = -1;     // erosion, erosion + smoothing
    GLint video_width = -1, video_height = -1;  // edge smoothing
  };

  static Program Build(const std::string& vertex, const std::string& fragment);
  static Target MakeTarget(int count, GLenum filter, int width, int height);
  static void Begin(const Pass& pass);
  bool EnsureTargets(const MattingPicture& picture, bool eroded);

  int band_rows_;  // kAutomaticBands or a fixed count
  int lanes_;      // cutout texels per fragment: 1 or 4
  bool ok_ = false;
  Program yuv_, rgba_, distance_, cutout_, erode_smooth_, erosion_, smoothing_;
  Quad offscreen_quad_;  // pass 1's quad, also the band passes' (they read positions only)
  Quad screen_quad_;     // the edge-smoothing text's, t flipped
  MattingBands bands_;
  Target color_, distance_target_, cutout_target_, eroded_;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_FBO_MATTING_FAST_H_
