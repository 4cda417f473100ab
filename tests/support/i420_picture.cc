// I420 pictures made on the CPU, and the analogue BT.601 pair of the display shader.

#include "tests/support/i420_picture.h"

#include <algorithm>
#include <cmath>

namespace korvo::test {

// Greys carry no chroma: with r = g = b = 0.5 the weights give y = 0.5 and u and v at 0.5 (to
// about 0.00001). Saturated colours can leave 0..1, as pure red gives v = 1.115, so callers that
// store bytes must clamp.
void RgbToYuv(double r, double g, double b, double* y, double* u, double* v) {
  *y = 0.299 * r + 0.587 * g + 0.114 * b;
  *u = -0.14713 * r - 0.28886 * g + 0.436 * b + 0.5;
  *v = 0.615 * r - 0.51499 * g - 0.10001 * b + 0.5;
}

void YuvToRgb(double y, double u, double v, double* r, double* g, double* b) {
  u -= 0.5;
  v -= 0.5;
  *r = y + 1.13983 * v;
  *g = y - 0.39465 * u - 0.58060 * v;
  *b = y + 2.03211 * u;
}

namespace {
// Clamping comes before the cast, so out-of-range chroma saturates instead of wrapping. Halves
// round up: 0.5 becomes 127.5, then 128.
uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}
}  // namespace

I420Image MakeI420(int width, int height,
                   const std::function<void(int, int, double*, double*, double*)>& rgb) {
  I420Image image;
  image.width = width;
  image.height = height;
  const int cw = width / 2;
  const int ch = height / 2;
  // Odd sizes round the chroma planes down: 5 x 3 takes 15 luma bytes and 2 x 1 for each chroma
  // plane, 19 in all. The last odd column or row then adds to luma only.
  image.bytes.assign(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch, 0);
  // Chroma stays in full-size double planes until the second pass, so each block mean is clamped
  // and rounded once rather than built from rounded samples.
  std::vector<double> us(static_cast<size_t>(width) * height);
  std::vector<double> vs(us.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0, yy = 0, u = 0, v = 0;
      rgb(x, y, &r, &g, &b);
      RgbToYuv(r, g, b, &yy, &u, &v);
      image.y()[static_cast<size_t>(y) * width + x] = ToByte(yy);
      us[static_cast<size_t>(y) * width + x] = u;
      vs[static_cast<size_t>(y) * width + x] = v;
    }
  }
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      double u = 0, v = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // In a picture 4 wide, chroma sample x = 1, y = 0 averages entries 2, 3, 6 and 7.
          const size_t i = static_cast<size_t>(2 * y + dy) * width + 2 * x + dx;
          u += us[i];
          v += vs[i];
        }
      }
      image.u()[static_cast<size_t>(y) * cw + x] = ToByte(u / 4);
      image.v()[static_cast<size_t>(y) * cw + x] = ToByte(v / 4);
    }
  }
  return image;
}

I420Image MakeI420Uniform(int width, int height, uint8_t y, uint8_t u, uint8_t v) {
  I420Image image;
  image.width = width;
  image.height = height;
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  // Fills the whole block with y, then overwrites the two chroma ranges: for 4 x 2, bytes 0-7 stay
  // y, 8-9 become u and 10-11 v.
  image.bytes.assign(luma + 2 * chroma, y);
  std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(luma), chroma, u);
  std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(luma + chroma), chroma, v);
  return image;
}

}  // namespace korvo::test
