// The tool's pictures on the CPU: YUV conversions, compositing, the matte, resizing,
// turning, the contact sheet.

#include "tools/korvo-render/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/korvo-render/renderer_yuv.h"

namespace korvo::render {

namespace {

// Clamping comes before the scaling, so a value outside 0..1 saturates instead of wrapping in the
// byte; 0.5 gives 127.5, which rounds to 128.
uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

// Pixel range [begin, end) of the input that output index i covers, at least one pixel wide.
void Footprint(int i, int out_size, int in_size, int* begin, int* end) {
  // Neighbouring footprints may share an input pixel: going from 5 to 2, the scale is 2.5, index 0
  // covers [0, 3) and index 1 covers [2, 5), so pixel 2 counts in both.
  const double scale = static_cast<double>(in_size) / out_size;
  *begin = static_cast<int>(std::floor(i * scale));
  *end = static_cast<int>(std::ceil((i + 1) * scale));
  // Callers divide by the size of the range, so it must never be empty. The clamps at the end also
  // cut off a ceil that floating-point rounding pushed one past the input.
  if (*end - *begin < 1) {
    *begin = std::min(static_cast<int>((i + 0.5) * scale), in_size - 1);
    *end = *begin + 1;
  }
  *begin = std::clamp(*begin, 0, in_size - 1);
  *end = std::clamp(*end, *begin + 1, in_size);
}

// A 5x7 font for the sheet's captions: just the letters the captions use.
struct Glyph {
  char letter;
  // Top row first; DrawText tests bit 0x10 for the leftmost of the five columns.
  uint8_t rows[7];
};
// A caption with a new letter needs its glyph added here: DrawText leaves a blank space for a
// letter it does not find.
constexpr Glyph kGlyphs[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
};
constexpr int kGlyphScale = 2;

// x and y are the top left corner of the first character. Only the colour bytes are written, so
// the image must already have the alpha it is to keep.
void DrawText(RgbaImage* image, int x, int y, const char* text) {
  // The advance sits in the loop header so that a skipped character still takes its 12 pixels:
  // five columns and one of spacing, doubled.
  for (const char* c = text; *c != '\0'; ++c, x += 6 * kGlyphScale) {
    const Glyph* glyph = nullptr;
    for (const Glyph& g : kGlyphs) {
      if (g.letter == *c) glyph = &g;
    }
    if (glyph == nullptr) continue;
    for (int row = 0; row < 7 * kGlyphScale; ++row) {
      for (int col = 0; col < 5 * kGlyphScale; ++col) {
        // Dividing by the scale turns each font dot into a 2x2 square: columns 2 and 3 both test
        // 0x10 >> 1.
        if ((glyph->rows[row / kGlyphScale] & (0x10 >> (col / kGlyphScale))) == 0) continue;
        const int px = x + col;
        const int py = y + row;
        if (px < 0 || py < 0 || px >= image->width || py >= image->height) continue;
        uint8_t* p = image->At(px, py);
        p[0] = p[1] = p[2] = 230;
      }
    }
  }
}

// Nothing is clipped here: the panel must lie wholly inside the sheet, which Build ensures by
// sizing the sheet from its panels.
void Blit(const RgbaImage& panel, RgbaImage* sheet, int x0, int y0) {
  for (int y = 0; y < panel.height; ++y) {
    memcpy(sheet->At(x0, y0 + y), panel.At(0, y), static_cast<size_t>(panel.width) * 4);
  }
}

// The source position of output pixel (x, y) of a picture w x h (before turning) turned
// clockwise by `degrees`.
void RotatedSource(int degrees, int w, int h, int x, int y, int* sx, int* sy) {
  // This maps output back to input. At 90 degrees output (0, 0) reads (0, h - 1), so the bottom
  // left corner lands at the top left; x then runs over h and y over w, which keeps both results
  // in range.
  switch (degrees) {
    case 90:
      *sx = y;
      *sy = h - 1 - x;
      return;
    case 180:
      *sx = w - 1 - x;
      *sy = h - 1 - y;
      return;
    case 270:
      *sx = w - 1 - y;
      *sy = x;
      return;
    default:
      *sx = x;
      *sy = y;
  }
}

}  // namespace

// Walking the output and looking up each source pixel fills every output pixel exactly once. An
// angle other than 90, 180 or 270 gives an unturned copy.
RgbaImage Rotate(const RgbaImage& image, int degrees) {
  if (degrees == 0) return image;
  const bool quarter = degrees == 90 || degrees == 270;
  RgbaImage out(quarter ? image.height : image.width, quarter ? image.width : image.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = 0;
      int sy = 0;
      RotatedSource(degrees, image.width, image.height, x, y, &sx, &sy);
      memcpy(out.At(x, y), image.At(sx, sy), 4);
    }
  }
  return out;
}

// Uses the same mapping as the picture version, so a matte and a picture turned by the same angle
// stay aligned.
Matte Rotate(const Matte& matte, int degrees) {
  if (degrees == 0) return matte;
  const bool quarter = degrees == 90 || degrees == 270;
  Matte out(quarter ? matte.height : matte.width, quarter ? matte.width : matte.height);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = 0;
      int sy = 0;
      RotatedSource(degrees, matte.width, matte.height, x, y, &sx, &sy);
      out.At(x, y) = matte.At(sx, sy);
    }
  }
  return out;
}

// Y is worked out first because both chroma values are differences from it. Chroma is shifted by
// 0.5 so that no colour difference sits mid-range; nothing is clamped here, ToByte does that.
void RgbToYuv(double r, double g, double b, double* y, double* u, double* v) {
  *y = kLumaRed * r + kLumaGreen * g + kLumaBlue * b;
  *u = kUOfBlue * (b - *y) + 0.5;
  *v = kVOfRed * (r - *y) + 0.5;
}

// Results can leave 0..1: y = 1 with v = 1 gives r = 1.57. Callers bring them back with ToByte.
void YuvToRgb(double y, double u, double v, double* r, double* g, double* b) {
  u -= 0.5;
  v -= 0.5;
  *r = y + 1.13983 * v;
  *g = y - 0.39465 * u - 0.58060 * v;
  *b = y + 2.03211 * u;
}

namespace {

// Y, U and V in 0..1 of the bytes they become.
void Code(const uint8_t* p, YuvCoding coding, double* y, double* u, double* v) {
  const double r = p[0] / 255.0;
  const double g = p[1] / 255.0;
  const double b = p[2] / 255.0;
  // The renderers' reading uses the full byte range, with the same constants as RgbToYuv.
  if (coding == YuvCoding::kRenderers) {
    RgbToYuv(r, g, b, y, u, v);
    return;
  }
  // Otherwise the bytes are limited-range BT.601: black has luma 16 and white 16 + 219 = 235. Pure
  // blue has luma 0.114, so its U is 128 + 224 * 0.886 / 1.772 = 240. Dividing by 255 cancels the
  // scaling in ToByte.
  const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
  *y = (16 + 219 * luma) / 255;
  *u = (128 + 224 * (b - luma) / 1.772) / 255;
  *v = (128 + 224 * (r - luma) / 1.402) / 255;
}

}  // namespace

// Writes tightly packed Y, U and V planes in that order, with no row padding; the alpha of the
// picture is ignored.
void RgbaToI420(const RgbaImage& rgba, std::vector<uint8_t>* i420, YuvCoding coding) {
  const int w = rgba.width;
  const int h = rgba.height;
  // An odd size's last chroma column or row covers the one pixel column or row there is.
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  // A 5x3 picture has 3x2 chroma planes, so it takes 15 + 2 * 6 = 27 bytes.
  i420->resize(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* y_plane = i420->data();
  uint8_t* u_plane = y_plane + static_cast<size_t>(w) * h;
  uint8_t* v_plane = u_plane + static_cast<size_t>(cw) * ch;
  for (int cy = 0; cy < ch; ++cy) {
    for (int cx = 0; cx < cw; ++cx) {
      double u_sum = 0.0;
      double v_sum = 0.0;
      int count = 0;
      // One pass over each 2x2 block writes its luma and gathers its chroma. At an odd edge the
      // block shrinks to two pixels or one, hence the division by count rather than by 4.
      for (int y = cy * 2; y < std::min(cy * 2 + 2, h); ++y) {
        for (int x = cx * 2; x < std::min(cx * 2 + 2, w); ++x) {
          double yy = 0.0;
          double uu = 0.0;
          double vv = 0.0;
          Code(rgba.At(x, y), coding, &yy, &uu, &vv);
          y_plane[static_cast<size_t>(y) * w + x] = ToByte(yy);
          u_sum += uu;
          v_sum += vv;
          ++count;
        }
      }
      u_plane[static_cast<size_t>(cy) * cw + cx] = ToByte(u_sum / count);
      v_plane[static_cast<size_t>(cy) * cw + cx] = ToByte(v_sum / count);
    }
  }
}

// Expects full-range planes, as RgbaToI420 writes with YuvCoding::kRenderers; limited-range luma
// is not stretched, so its black would stay near 16. Rows may be padded, since each plane is
// stepped by its own pitch.
RgbaImage I420ToRgba(const I420Planes& planes) {
  const int width = planes.width;
  const int height = planes.height;
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  auto chroma = [&](int index, double fx, double fy) {
    // Texel centres at (i + 0.5) / size, edges clamped: GL's linear filter.
    const double sx = std::clamp(fx * cw - 0.5, 0.0, cw - 1.0);
    const double sy = std::clamp(fy * ch - 0.5, 0.0, ch - 1.0);
    // The clamped position is never negative, so the cast rounds down. For a width of 4 (two
    // chroma columns), x = 1 gives 0.375 * 2 - 0.5 = 0.25: three quarters of column 0 and one
    // quarter of column 1.
    const int x0 = static_cast<int>(sx);
    const int y0 = static_cast<int>(sy);
    // At the last column the weight ax is 0, but the second sample is still read, so its index has
    // to stay inside the plane.
    const int x1 = std::min(x0 + 1, cw - 1);
    const int y1 = std::min(y0 + 1, ch - 1);
    const double ax = sx - x0;
    const double ay = sy - y0;
    const uint8_t* plane = planes.data[index];
    const size_t pitch = static_cast<size_t>(planes.pitch[index]);
    auto at = [&](int x, int y) { return plane[static_cast<size_t>(y) * pitch + x] / 255.0; };
    return (at(x0, y0) * (1 - ax) + at(x1, y0) * ax) * (1 - ay) +
           (at(x0, y1) * (1 - ax) + at(x1, y1) * ax) * ay;
  };
  RgbaImage rgba(width, height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* luma = planes.data[0] + static_cast<size_t>(y) * planes.pitch[0];
    for (int x = 0; x < width; ++x) {
      const double fx = (x + 0.5) / width;
      const double fy = (y + 0.5) / height;
      double r = 0.0;
      double g = 0.0;
      double b = 0.0;
      YuvToRgb(luma[x] / 255.0, chroma(1, fx, fy), chroma(2, fx, fy), &r, &g, &b);
      uint8_t* p = rgba.At(x, y);
      p[0] = ToByte(r);
      p[1] = ToByte(g);
      p[2] = ToByte(b);
      p[3] = 255;
    }
  }
  return rgba;
}

RgbaImage I420ToRgba(const uint8_t* i420, int width, int height) {
  return I420ToRgba(PackedI420(i420, width, height));
}

// The background must have the size of the surface, as one index walks both. The surface's colour
// is added unscaled because it already carries its own weight.
RgbaImage CompositeOver(const RgbaImage& surface, const RgbaImage& background) {
  RgbaImage out(surface.width, surface.height);
  for (size_t i = 0; i < surface.pixels.size(); i += 4) {
    const int keep = 255 - surface.pixels[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      // Adding 127 rounds the division to nearest: alpha 128 keeps 127 parts of the background, so
      // 200 becomes 25527 / 255 = 100.
      const int value = surface.pixels[i + c] + (background.pixels[i + c] * keep + 127) / 255;
      // The colour may be larger than the alpha, so the sum can pass 255: colour 128 with alpha 64
      // over white is 128 + 191 = 319, cut to 255.
      out.pixels[i + c] = static_cast<uint8_t>(std::min(value, 255));
    }
    out.pixels[i + 3] = 255;
  }
  return out;
}

RgbaImage SurfaceFromReadBack(const uint8_t* bottom_up, int width, int height, bool bgra) {
  RgbaImage image;
  image.width = width;
  image.height = height;
  const size_t row = static_cast<size_t>(width) * 4;
  image.pixels.resize(row * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // GL reads rows from the bottom up, so output row 0 comes from the last input row. The input
    // has to hold height rows of exactly width * 4 bytes.
    const uint8_t* in = bottom_up + static_cast<size_t>(height - 1 - y) * row;
    uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * row;
    if (!bgra) {
      std::copy(in, in + row, out);
      continue;
    }
    for (size_t i = 0; i < row; i += 4) {
      out[i] = in[i + 2];
      out[i + 1] = in[i + 1];
      out[i + 2] = in[i];
      out[i + 3] = in[i + 3];
    }
  }
  return image;
}

// The surface's alpha is taken as the matte squared, so the root brings the matte back: alpha 64
// gives about 0.50, not 0.25.
Matte MatteFromSurface(const RgbaImage& surface) {
  Matte matte(surface.width, surface.height);
  for (size_t i = 0; i < matte.values.size(); ++i) {
    matte.values[i] = std::sqrt(surface.pixels[i * 4 + 3] / 255.0f);
  }
  return matte;
}

namespace {

// Straight colour and matte bytes for every surface (colour, alpha) byte pair, worked out once:
// a frame of 720p then costs table look-ups rather than a square root and a division a pixel.
struct KeyTables {
  uint8_t alpha[256];
  uint8_t colour[256][256];  // [surface alpha][surface colour]
  KeyTables() {
    for (int a = 0; a < 256; ++a) {
      // The matte as MatteFromSurface keeps it (a float) and the sheet shows it.
      const double matte = std::sqrt(a / 255.0f);
      alpha[a] = ToByte(matte);
      // The surface's colour is the straight colour times the matte, so it is divided by the
      // matte, not by the alpha: colour 64 at alpha 64 gives 128. Alpha 0 is handled apart to
      // avoid dividing by zero, and a colour above the matte saturates at 255.
      for (int c = 0; c < 256; ++c) colour[a][c] = a == 0 ? 0 : ToByte(c / (255.0 * matte));
    }
  }
};

}  // namespace

// Returns straight, not premultiplied, colour with the matte as alpha. The tables are built on the
// first call and shared by later ones; C++ makes that initialisation thread-safe.
RgbaImage KeyedFromSurface(const RgbaImage& surface) {
  static const KeyTables tables;
  RgbaImage keyed(surface.width, surface.height);
  for (size_t i = 0; i < surface.pixels.size(); i += 4) {
    const uint8_t* s = &surface.pixels[i];
    uint8_t* k = &keyed.pixels[i];
    const uint8_t* row = tables.colour[s[3]];
    k[0] = row[s[0]];
    k[1] = row[s[1]];
    k[2] = row[s[2]];
    k[3] = tables.alpha[s[3]];
  }
  // Clear pixels next to covered ones (only blocks that hold both need anything; most of a
  // frame is wholly screen or wholly subject, told apart by the alpha bytes alone).
  for (int by = 0; by < keyed.height; by += 2) {
    // These are the same 2x2 blocks RgbaToI420 averages chroma over, where black left under a
    // clear pixel would pull the colour of an edge block towards grey.
    for (int bx = 0; bx < keyed.width; bx += 2) {
      const int x_end = std::min(bx + 2, keyed.width);
      const int y_end = std::min(by + 2, keyed.height);
      bool clear = false;
      bool covered = false;
      for (int y = by; y < y_end; ++y) {
        for (int x = bx; x < x_end; ++x) {
          // The keyed alpha can stand in for the surface's: even surface alpha 1 becomes 16, so
          // only wholly clear pixels read as 0.
          const uint8_t alpha = keyed.At(x, y)[3];
          clear = clear || alpha == 0;
          covered = covered || alpha != 0;
        }
      }
      if (!clear || !covered) continue;
      // The fill colour is the mean of the covered pixels weighted by their alpha. Colour 200 at
      // alpha 255 and 100 at alpha 85 give 59500 / 340 = 175. The weight cannot be 0, because the
      // block holds a covered pixel.
      unsigned weight = 0;
      unsigned sum[3] = {0, 0, 0};
      for (int y = by; y < y_end; ++y) {
        for (int x = bx; x < x_end; ++x) {
          const uint8_t* p = keyed.At(x, y);
          weight += p[3];
          for (int c = 0; c < 3; ++c) sum[c] += static_cast<unsigned>(p[c]) * p[3];
        }
      }
      for (int y = by; y < y_end; ++y) {
        for (int x = bx; x < x_end; ++x) {
          uint8_t* p = keyed.At(x, y);
          // Covered pixels keep their own colour, and a filled pixel keeps alpha 0, so the fill
          // does not show when the picture is composited.
          if (p[3] != 0) continue;
          for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((sum[c] + weight / 2) / weight);
        }
      }
    }
  }
  return keyed;
}

// Each output pixel is the plain mean of its footprint. The four channels are averaged separately,
// so colour under transparent pixels counts in full. The aspect ratio is the caller's matter.
RgbaImage Resize(const RgbaImage& image, int width, int height) {
  if (image.width == width && image.height == height) return image;
  RgbaImage out(width, height);
  for (int y = 0; y < height; ++y) {
    int y0 = 0;
    int y1 = 0;
    Footprint(y, height, image.height, &y0, &y1);
    for (int x = 0; x < width; ++x) {
      int x0 = 0;
      int x1 = 0;
      Footprint(x, width, image.width, &x0, &x1);
      unsigned sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p = image.At(sx, sy);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      }
      // The sums are 32-bit, which holds for footprints of up to about 16.8 million pixels. Half
      // the count is added to round to nearest.
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      uint8_t* q = out.At(x, y);
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>((sum[c] + count / 2) / count);
    }
  }
  return out;
}

// Same footprints as the picture version, but the mean stays a float, without rounding to bytes.
Matte Resize(const Matte& matte, int width, int height) {
  if (matte.width == width && matte.height == height) return matte;
  Matte out(width, height);
  for (int y = 0; y < height; ++y) {
    int y0 = 0;
    int y1 = 0;
    Footprint(y, height, matte.height, &y0, &y1);
    for (int x = 0; x < width; ++x) {
      int x0 = 0;
      int x1 = 0;
      Footprint(x, width, matte.width, &x0, &x1);
      double sum = 0.0;
      for (int sy = y0; sy < y1; ++sy) {
        for (int sx = x0; sx < x1; ++sx) sum += matte.At(sx, sy);
      }
      out.At(x, y) = static_cast<float>(sum / ((y1 - y0) * (x1 - x0)));
    }
  }
  return out;
}

AlphaError CompareMattes(const Matte& matte, const Matte& truth) {
  AlphaError error;
  // Empty or unequal mattes give a default AlphaError. Only the number of values is compared, so
  // the caller must pass mattes of the same shape.
  if (matte.values.empty() || matte.values.size() != truth.values.size()) return error;
  double abs_sum = 0.0;
  double square_sum = 0.0;
  for (size_t i = 0; i < matte.values.size(); ++i) {
    const double d = static_cast<double>(matte.values[i]) - truth.values[i];
    abs_sum += std::fabs(d);
    square_sum += d * d;
  }
  // The sum of absolute differences is in thousands and grows with the picture, while the squared
  // error is a mean per pixel: 2000 pixels all off by 0.5 give 1.0 and 0.25.
  error.sad = abs_sum / 1000.0;
  error.mse = square_sum / static_cast<double>(matte.values.size());
  return error;
}

RgbaImage SolidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  RgbaImage image(width, height);
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = r;
    image.pixels[i + 1] = g;
    image.pixels[i + 2] = b;
    image.pixels[i + 3] = 255;
  }
  return image;
}

RgbaImage CheckerImage(int width, int height) {
  RgbaImage image(width, height);
  // Cells grow with the shorter side, 30 pixels at 1280x720, and are never under 8, which also
  // keeps the divisions below from dividing by zero.
  const int cell = std::max(8, std::min(width, height) / 24);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t grey = ((x / cell + y / cell) % 2 == 0) ? 200 : 150;
      uint8_t* p = image.At(x, y);
      p[0] = p[1] = p[2] = grey;
      p[3] = 255;
    }
  }
  return image;
}

// Takes exactly six hex digits of either case, with or without a leading #; a short form such as
// #0a3 is refused. The outputs are written only on success.
bool ParseHexColour(const std::string& text, uint8_t* r, uint8_t* g, uint8_t* b) {
  const std::string hex = (!text.empty() && text[0] == '#') ? text.substr(1) : text;
  if (hex.size() != 6) return false;
  unsigned value = 0;
  for (char c : hex) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    // Six digits fill 24 bits, red highest. The casts below keep the low byte of each shift, so
    // 1A2B3C gives 1A, 2B and 3C.
    value = value * 16 + static_cast<unsigned>(digit);
  }
  *r = static_cast<uint8_t>(value >> 16);
  *g = static_cast<uint8_t>(value >> 8);
  *b = static_cast<uint8_t>(value);
  return true;
}

// The three pictures may differ in size, as each is resized to the panel size. Build finds panels
// by row * 3 + column, so the order input, matte, composite must hold.
void ContactSheet::AddRow(const RgbaImage& input, const Matte& matte, const RgbaImage& composite) {
  RgbaImage alpha(matte.width, matte.height);
  for (size_t i = 0; i < matte.values.size(); ++i) {
    const uint8_t grey = ToByte(matte.values[i]);
    alpha.pixels[i * 4] = alpha.pixels[i * 4 + 1] = alpha.pixels[i * 4 + 2] = grey;
    alpha.pixels[i * 4 + 3] = 255;
  }
  panels_.push_back(Resize(input, panel_width_, panel_height_));
  panels_.push_back(Resize(alpha, panel_width_, panel_height_));
  panels_.push_back(Resize(composite, panel_width_, panel_height_));
  ++rows_;
}

namespace {
constexpr int kGap = 6;
// The caption band is 7 * 2 + 2 * 6 = 26 pixels high: the text with a gap above and below it.
constexpr int kCaption = 7 * kGlyphScale + 2 * kGap;
}  // namespace

// With panels 320 wide, column 1 starts at 6 + 326 = 332. Build repeats the horizontal formula for
// the captions, so the two must change together.
void ContactSheet::PanelOrigin(int row, int column, int* x, int* y) const {
  *x = kGap + column * (panel_width_ + kGap);
  *y = kCaption + row * (panel_height_ + kGap);
}

RgbaImage ContactSheet::Build() const {
  if (rows_ == 0) return RgbaImage();
  // Three panels with a gap on both sides of each: 984 pixels for panels of 320. In the height,
  // the gap after the last row forms the bottom margin.
  const int width = 3 * panel_width_ + 4 * kGap;
  const int height = kCaption + rows_ * (panel_height_ + kGap);
  RgbaImage sheet = SolidImage(width, height, 40, 40, 44);
  const char* captions[3] = {"INPUT", "ALPHA", "COMPOSITE"};
  for (int column = 0; column < 3; ++column) {
    DrawText(&sheet, kGap + column * (panel_width_ + kGap), kGap, captions[column]);
  }
  for (int row = 0; row < rows_; ++row) {
    for (int column = 0; column < 3; ++column) {
      int x = 0;
      int y = 0;
      PanelOrigin(row, column, &x, &y);
      Blit(panels_[static_cast<size_t>(row) * 3 + column], &sheet, x, y);
    }
  }
  return sheet;
}

}  // namespace korvo::render
