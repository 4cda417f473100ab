#include "image-matting/src/render/matting_bands.h"

#include <algorithm>

namespace ostra {

namespace {

size_t Bytes(int width, int height) { return static_cast<size_t>(width) * height * 4; }

size_t BudgetBytes(int width, int height) {
  const double per_texel = 18e6 / (1920.0 * 1080.0);
  const auto scaled = static_cast<size_t>(per_texel * width * height);
  return std::max<size_t>(scaled, 18000000);
}

}  // namespace

MattingBands MattingBands::For(int width, int height, int band_rows) {
  MattingBands b;
  b.width = width;
  b.height = height;
  b.rows = std::clamp(band_rows, 1, std::max(height, 1));
  b.count = (height + b.rows - 1) / b.rows;
  b.color_rows = std::min(height, b.rows + 8);
  b.distance_rows = b.rows + 6;
  b.cutout_rows = b.rows + 4;
  return b;
}

MattingBands MattingBands::Automatic(int width, int height, size_t picture_bytes, bool eroded,
                                     int max_size) {
  const size_t fixed = picture_bytes + (eroded ? Bytes(width, height) : 0);
  const size_t budget = BudgetBytes(width, height);
  int rows = height;
  for (int count = 1; count <= height; ++count) {
    rows = (height + count - 1) / count;
    // The distance window, rows + 6 tall, is the tallest.
    if (max_size > 0 && rows + 6 > max_size) continue;
    if (count >= kMaxBands || fixed + For(width, height, rows).WindowBytes() <= budget) break;
  }
  return For(width, height, rows);
}

MattingBand MattingBands::Band(int index) const {
  MattingBand band;
  band.first_row = index * rows;
  band.end_row = std::min(height, band.first_row + rows);
  // Inside the frame, so that wherever a tap reaches past the frame's first or last row, the
  // window's edge is that row and the sampler's clamp is the frame's.
  band.color_row = std::clamp(band.first_row - 4, 0, height - color_rows);
  band.distance_row = band.first_row - 3;
  band.cutout_row = band.first_row - 2;
  return band;
}

size_t MattingBands::WindowBytes() const {
  // The windows of alphas, four a texel, pad the last texel: up to 3 alphas more per row.
  const int alpha_texels = (width + 3) / 4;
  return Bytes(width, color_rows) + Bytes(DistanceTexels(width), distance_rows) * 4 +
         Bytes(alpha_texels, cutout_rows) + Bytes(alpha_texels, rows);
}

size_t MattingBands::LeanWindowBytes() const {
  const int alpha_texels = (width + 3) / 4;
  return Bytes(DistanceTexels(width), DistanceLayerRows()) * 4 * kDistanceLayers +
         Bytes(alpha_texels, cutout_rows) + Bytes(alpha_texels, rows);
}

}  // namespace ostra
