#ifndef KORVO_TESTS_SUPPORT_I420_PICTURE_H_
#define KORVO_TESTS_SUPPORT_I420_PICTURE_H_

// I420 pictures for tests and benchmarks, made on the CPU (no GL, no gtest).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image-matting/src/render/video_frame.h"

namespace korvo::test {

// An I420 picture in one block: Y (w*h), U and V ((w/2)*(h/2) each), rows tightly packed.
struct I420Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + static_cast<size_t>(width) * height; }
  uint8_t* v() { return u() + static_cast<size_t>(width / 2) * (height / 2); }
};

// Analogue BT.601 YUV (the display shader's inverse), components in 0..1, u and v centred on 0.5.
void RgbToYuv(double r, double g, double b, double* y, double* u, double* v);
// The display shader's colour for y, u, v in 0..1 (u and v centred on 0.5), not clamped.
void YuvToRgb(double y, double u, double v, double* r, double* g, double* b);
// Builds an I420 picture from a colour per pixel (r, g, b in 0..1); chroma is the mean of each
// 2x2 block's u and v.
I420Image MakeI420(int width, int height,
                   const std::function<void(int x, int y, double* r, double* g, double* b)>& rgb);
I420Image MakeI420Uniform(int width, int height, uint8_t y, uint8_t u, uint8_t v);

// An I420 frame over planes laid out one after another from `bytes`, as the renderers take
// them: Y rows of `stride0` bytes (0: the width, and the frame's strides left 0), chroma rows
// of half that.
inline ostra::VideoFrame I420Frame(uint8_t* bytes, int width, int height, int stride0 = 0) {
  ostra::VideoFrame frame{};
  frame.format = ostra::kVideoFormatI420;
  frame.width = width;
  frame.height = height;
  const int s = stride0 > 0 ? stride0 : width;
  frame.stride[0] = stride0;
  frame.stride[1] = stride0 / 2;
  frame.stride[2] = stride0 / 2;
  frame.data[0] = bytes;
  frame.data[1] = bytes + static_cast<size_t>(s) * height;
  frame.data[2] = frame.data[1] + static_cast<size_t>(s / 2) * (height / 2);
  return frame;
}

inline ostra::VideoFrame I420Frame(I420Image& image) {
  return I420Frame(image.bytes.data(), image.width, image.height);
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_I420_PICTURE_H_
