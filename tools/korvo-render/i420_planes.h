#ifndef KORVO_TOOLS_KORVO_RENDER_I420_PLANES_H_
#define KORVO_TOOLS_KORVO_RENDER_I420_PLANES_H_

#include <cstddef>
#include <cstdint>

namespace korvo {

// One I420 picture as a decoder hands it over: Y, U and V each at its own address with its own
// row pitch in bytes; U and V at half the size, rounded up.
struct I420Planes {
  int width = 0;
  int height = 0;
  const uint8_t* data[3] = {nullptr, nullptr, nullptr};
  int pitch[3] = {0, 0, 0};
};

// The planes of Y, U, V back to back, each row as wide as its plane.
inline I420Planes PackedI420(const uint8_t* i420, int width, int height) {
  I420Planes planes;
  planes.width = width;
  planes.height = height;
  const int chroma_width = (width + 1) / 2;
  planes.data[0] = i420;
  planes.data[1] = i420 + static_cast<size_t>(width) * height;
  planes.data[2] = planes.data[1] + static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  planes.pitch[0] = width;
  planes.pitch[1] = planes.pitch[2] = chroma_width;
  return planes;
}

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_I420_PLANES_H_
