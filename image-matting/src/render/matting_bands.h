#ifndef OSTRA_RENDER_MATTING_BANDS_H_
#define OSTRA_RENDER_MATTING_BANDS_H_

#include <cstddef>

namespace ostra {

// The matting passes run in bands of frame rows, so that their targets are windows a few rows
// taller than a band rather than whole frames. A band of `rows` needs the cutout of 2 rows more
// on each side (erosion and smoothing reach 1 row each), their distances 1 row further, and
// those distances' taps 1 row further still.
struct MattingBand {
  int first_row = 0;  // draws rows [first_row, end_row)
  int end_row = 0;
  int color_row = 0;     // the colour window's row 0; the window lies inside the frame
  int distance_row = 0;  // first_row - 3; may lie outside the frame
  int cutout_row = 0;    // first_row - 2; may lie outside the frame
};

struct MattingBands {
  static constexpr int kMaxBands = 4;

  static MattingBands For(int width, int height, int band_rows);
  // The fewest bands (at most kMaxBands) that keep `picture_bytes` (the picture's textures) and
  // the targets within 18 MB, or 18 MB in proportion for frames above 1920x1080; the eroded
  // target (a frame of 4 bytes a texel) counted when `eroded`. With `max_size` (GL's texture
  // limit, when positive) every window is at most that tall, in as many bands as that takes.
  static MattingBands Automatic(int width, int height, size_t picture_bytes, bool eroded,
                                int max_size = 0);
  MattingBand Band(int index) const;
  // Bytes of level 0 of the four windows.
  size_t WindowBytes() const;
  // Bytes of level 0 of the lean passes' three windows (no colour window; the distances in
  // four layers). The band layout is the one above: the lean windows take fewer bytes.
  size_t LeanWindowBytes() const;
  // Rows of each of the four layers of the lean distance window: window row r is row r / 4 of
  // layer r % 4.
  int DistanceLayerRows() const { return (distance_rows + 3) / 4; }
  static constexpr int kDistanceLayers = 4;
  // Texels of a distance window's row: four distances (RGBA32UI) a texel, width + 2 of them.
  static int DistanceTexels(int width) { return (width + 2 + 3) / 4; }

  int width = 0;
  int height = 0;
  int rows = 0;           // frame rows per band (the last band may have fewer)
  int count = 0;          // bands
  int color_rows = 0;     // rows + 8, at most the frame's height
  int distance_rows = 0;  // rows + 6; the window holds width + 2 distances a row
  int cutout_rows = 0;    // rows + 4; a window of ceil(width / 4) texels, four alphas a texel
  // The smoothed alphas: `rows` of ceil(width / 4) texels.
};

}  // namespace ostra

#endif  // OSTRA_RENDER_MATTING_BANDS_H_
