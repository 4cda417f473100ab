#ifndef KORVO_TESTS_SUPPORT_GREEN_SCREEN_H_
#define KORVO_TESTS_SUPPORT_GREEN_SCREEN_H_

// A synthetic green-screen picture for the matting passes: an uneven green screen behind a
// skin-coloured figure with a soft outline and green spill along it, soft shapes that cross the
// frame's first and last rows and its first column, a grey block with hard edges, a yellow ball
// at the last columns (the cutout's yellow rule), a greenish patch (within the key's similarity,
// so despilled and keyed out), and a little noise on every pixel. Laid out in 0..1
// of the frame, so every size gets all of it; `frame` moves the figure and the ball, for clips.

#include <cstdint>
#include <vector>

namespace korvo::test {

// The colour of pixel (x, y), row 0 first, each channel in 0..1.
void GreenScreenRgb(int x, int y, int width, int height, int frame, double* r, double* g,
                    double* b);

// The picture as RGBA bytes, first row first; the alpha bytes are noise that no pass may read.
std::vector<uint8_t> GreenScreenRgba(int width, int height, int frame);

// The picture as I420, planes one after another (Y, then U and V of (width / 2) x (height / 2)),
// through analogue BT.601 (the YUV text's inverse), chroma the mean of each 2x2 block.
std::vector<uint8_t> GreenScreenI420(int width, int height, int frame);

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_GREEN_SCREEN_H_
