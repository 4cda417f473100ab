#ifndef KORVO_TOOLS_KORVO_RENDER_PICTURE_H_
#define KORVO_TOOLS_KORVO_RENDER_PICTURE_H_

// The tool's pictures on the CPU: the matte, YUV conversions, compositing, resizing,
// turning, the matte's error and the contact sheet.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/korvo-render/i420_planes.h"
#include "tools/korvo-render/png_io.h"

namespace korvo::render {

// A single-channel float picture (an alpha matte, values 0..1), top row first.
struct Matte {
  int width = 0;
  int height = 0;
  std::vector<float> values;

  Matte() = default;
  Matte(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h, 0.0f) {}
  float& At(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
  float At(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
};

// Analogue BT.601 with full-range 8-bit components, the exact inverse of the renderers'
// display shader: y unchanged, u and v centred on 0.5.
void RgbToYuv(double r, double g, double b, double* y, double* u, double* v);
void YuvToRgb(double y, double u, double v, double* r, double* g, double* b);

// How RGB becomes Y, U and V: the renderers' own reading (RgbToYuv), or standard BT.601 in
// limited range (Y 16-235, Cb and Cr 16-240), as players read an untagged SD stream.
enum class YuvCoding { kRenderers, kBt601Limited };

// I420 (Y, U, V planes back to back, chroma at half size rounded up) from an RGBA picture;
// chroma is the mean of each 2x2 block (of the pixels there are, at an odd edge). Alpha is
// ignored.
void RgbaToI420(const RgbaImage& rgba, std::vector<uint8_t>* i420,
                YuvCoding coding = YuvCoding::kRenderers);
// The picture as the display shader shows it: chroma sampled bilinearly at the luma sample's
// position, alpha 255.
RgbaImage I420ToRgba(const I420Planes& planes);
// The same for planes Y, U, V back to back.
RgbaImage I420ToRgba(const uint8_t* i420, int width, int height);

// What a compositor makes of a premultiplied surface over an opaque background:
// out = surface.rgb + background.rgb * (1 - surface.a), clamped. Sizes must match.
RgbaImage CompositeOver(const RgbaImage& surface, const RgbaImage& background);

// The matte a renderer drew: the blend that puts a fragment of alpha a onto a cleared surface
// leaves a * a there, so the matte is the square root of the surface alpha.
Matte MatteFromSurface(const RgbaImage& surface);

// The keyed picture a renderer drew, as a video with alpha stores it: the matte as alpha
// (the square root of the surface alpha, as MatteFromSurface; to the byte) and the colour
// straight, the surface colour divided by the matte. A pixel of alpha 0 takes the
// alpha-weighted mean colour of its 2x2 block (black when the whole block is clear), so that
// 4:2:0 chroma at an outline is the subject's rather than a blend with black.
RgbaImage KeyedFromSurface(const RgbaImage& surface);

// The surface as glReadPixels left it (rows bottom first, RGBA or with `bgra` BGRA bytes) as
// an RGBA image top row first.
RgbaImage SurfaceFromReadBack(const uint8_t* bottom_up, int width, int height, bool bgra);

// Area-averaging resize (each output pixel is the mean of the input pixels it covers; the
// nearest pixel when it covers less than one).
RgbaImage Resize(const RgbaImage& image, int width, int height);
Matte Resize(const Matte& matte, int width, int height);

// The picture turned clockwise by `degrees` (0, 90, 180 or 270), as a player shows a stream
// whose display matrix says so.
RgbaImage Rotate(const RgbaImage& image, int degrees);
Matte Rotate(const Matte& matte, int degrees);

// The error of a matte against the ground truth, as matting benchmarks report it.
struct AlphaError {
  double sad = 0.0;  // sum of |alpha - truth| over the pixels, divided by 1000
  double mse = 0.0;  // mean of (alpha - truth)^2
};
AlphaError CompareMattes(const Matte& matte, const Matte& truth);

// A flat colour or a two-grey checkerboard (the usual picture of transparency).
RgbaImage SolidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b);
RgbaImage CheckerImage(int width, int height);
// "#RRGGBB" (the # may be left out); false if the text is anything else.
bool ParseHexColour(const std::string& text, uint8_t* r, uint8_t* g, uint8_t* b);

// input | alpha | composite, one row per chosen frame, every panel scaled to one size.
class ContactSheet {
 public:
  ContactSheet(int panel_width, int panel_height)
      : panel_width_(panel_width), panel_height_(panel_height) {}
  void AddRow(const RgbaImage& input, const Matte& matte, const RgbaImage& composite);
  int rows() const { return rows_; }
  // Where the panel of `row` (from 0) and `column` (0 input, 1 alpha, 2 composite) starts.
  void PanelOrigin(int row, int column, int* x, int* y) const;
  // The sheet with a caption strip on top; empty image when no row was added.
  RgbaImage Build() const;

 private:
  int panel_width_;
  int panel_height_;
  int rows_ = 0;
  std::vector<RgbaImage> panels_;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_PICTURE_H_
