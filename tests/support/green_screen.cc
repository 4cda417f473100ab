/*
 * Paints a repeatable green screen scene, computing each pixel from its position, the picture size
 * and the frame number alone. GreenScreenRgb blends soft shapes over a green gradient, then sets
 * hard-edged patches on top and adds noise last, so the order of its steps decides what covers
 * what. The RGBA and I420 makers both sample it, so equal arguments give the same scene.
 */
#include "tests/support/green_screen.h"

#include <algorithm>
#include <cmath>

#include "tests/support/i420_picture.h"

namespace korvo::test {

namespace {

uint32_t Hash(uint32_t x, uint32_t y, uint32_t salt) {
  uint32_t h = (x * 0x9E3779B1u) ^ ((y + 0x7F4A7C15u) * 0x85EBCA77u) ^ (salt * 0xC2B2AE3Du);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

double Smoothstep(double edge0, double edge1, double x) {
  // edge0 may be the larger: from 1.0 to 0.88, x = 0.94 gives t = 0.5 and the result 0.5. Equal
  // edges would divide by zero.
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

uint8_t ToByte(double value) {
  return static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

}  // namespace

void GreenScreenRgb(int x, int y, int width, int height, int frame, double* r, double* g,
                    double* b) {
  // Sampling pixel centres on a 0 to 1 scale keeps the layout the same at every size.
  const double u = (x + 0.5) / width;
  const double v = (y + 0.5) / height;
  const double sway = 0.04 * std::sin(0.3 * frame);
  double cr = 0.04 + 0.10 * u;
  double cg = 0.72 + 0.22 * v * (1.0 - u);
  double cb = 0.06 + 0.12 * v;
  // The figure: an ellipse, soft over its outer tenth, with spill just inside and outside.
  const double d = std::hypot((u - 0.45 - sway) / 0.22, (v - 0.55) / 0.34);
  const double inside = Smoothstep(1.0, 0.88, d);
  cr += (0.86 - cr) * inside;
  cg += (0.66 - cg) * inside;
  cb += (0.54 - cb) * inside;
  // Shoulders across the last rows, a hand across the first rows and columns, an arm across the
  // last columns: centred beyond the frame with soft outlines, so that alpha falls off inward
  // from the frame's edges, where the passes clamp.
  const double shoulders = std::hypot((u - 0.5 - sway) / 0.45, (v - 1.05) / 0.22);
  const double hand = std::hypot((u + 0.03) / 0.16, (v + 0.02) / 0.14);
  const double arm = std::hypot((u - 1.06) / 0.14, (v - 0.55 - sway) / 0.22);
  // The maximum keeps overlapping shapes from adding up past full cover.
  const double touching = std::max(
      {Smoothstep(1.0, 0.7, shoulders), Smoothstep(1.0, 0.5, hand), Smoothstep(1.0, 0.5, arm)});
  cr += (0.80 - cr) * touching;
  cg += (0.62 - cg) * touching;
  cb += (0.50 - cb) * touching;
  // Peaks at 1 on the outline d = 1 and reaches 0 at d = 0.88 and d = 1.12.
  const double spill = std::max(0.0, 1.0 - std::abs(d - 1.0) / 0.12);
  cg = std::min(1.0, cg + 0.18 * spill);
  if (u > 0.08 && u < 0.26 && v > 0.10 && v < 0.42) {
    cr = cg = cb = 0.5;
  }
  // The centre drops by 0.01 of the height a frame, so by frame 86 it is at 1.10 and the disc is
  // out of the picture.
  if (std::hypot(u - 0.95 + sway, v - 0.24 - 0.01 * frame) < 0.10) {
    cr = 1.0;
    cg = 0.92;
    cb = 0.08;
  }
  if (u > 0.66 && u < 0.92 && v > 0.62 && v < 0.90) {
    cr = 0.2;
    cg = 0.8;
    cb = 0.2;
  }
  const auto noise = [&](uint32_t salt) {
    // Salts 1 to 3 move by 7 a frame, so channels and frames do not share one: frame 1 uses 8 to
    // 10.
    const uint32_t h = Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                            salt + 7u * static_cast<uint32_t>(frame));
    // The remainder, 0 to 2000, maps to -0.03 to 0.03.
    return (static_cast<double>(h % 2001) / 1000.0 - 1.0) * 0.03;
  };
  *r = std::clamp(cr + noise(1), 0.0, 1.0);
  *g = std::clamp(cg + noise(2), 0.0, 1.0);
  *b = std::clamp(cb + noise(3), 0.0, 1.0);
}

std::vector<uint8_t> GreenScreenRgba(int width, int height, int frame) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0;
      GreenScreenRgb(x, y, width, height, frame, &r, &g, &b);
      uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = ToByte(r);
      p[1] = ToByte(g);
      p[2] = ToByte(b);
      // Alpha is noise rather than opacity, and its salt leaves out the frame, so it is the same
      // in every frame.
      p[3] = static_cast<uint8_t>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), 4));
    }
  }
  return pixels;
}

std::vector<uint8_t> GreenScreenI420(int width, int height, int frame) {
  return MakeI420(width, height,
                  [&](int x, int y, double* r, double* g, double* b) {
                    GreenScreenRgb(x, y, width, height, frame, r, g, b);
                  })
      .bytes;
}

}  // namespace korvo::test
