#ifndef KORVO_TOOLS_KORVO_RENDER_DEINTERLACE_H_
#define KORVO_TOOLS_KORVO_RENDER_DEINTERLACE_H_

#include <cstddef>
#include <cstdint>

namespace korvo {

// Keeps the field shown first and makes the other field's lines the mean of the lines above
// and below them: the two fields of an interlaced frame are two moments, and woven into one
// picture a moving edge shows as a comb, which a key would cut along. The I420 planes at
// `data` (chroma at half the size, rounded up) are changed in place.
inline void DeinterlaceI420(uint8_t* const data[3], const int pitch[3], int width, int height,
                            bool top_first) {
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? width : (width + 1) / 2;
    const int h = plane == 0 ? height : (height + 1) / 2;
    if (h < 2) continue;
    const ptrdiff_t row_pitch = pitch[plane];
    for (int y = top_first ? 1 : 0; y < h; y += 2) {
      const uint8_t* above = data[plane] + (y > 0 ? y - 1 : y + 1) * row_pitch;
      const uint8_t* below = data[plane] + (y + 1 < h ? y + 1 : y - 1) * row_pitch;
      uint8_t* row = data[plane] + y * row_pitch;
      for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>((above[x] + below[x] + 1) / 2);
    }
  }
}

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_DEINTERLACE_H_
