// The band layout of the matting passes without GL: every band's windows hold every row its
// passes read. Each pass reaches rows beyond the band it serves: the smoothing and the erosion
// one row each (the cutout 2 rows around the band), the cutout's smoothed taps one row (the
// distances 3 rows around), and those taps' own half-texel reach one row more (the colour 4
// rows around). The colour window lies inside the frame, where the sampler's clamp at the
// frame's edge stands for the rows beyond it; the other windows may reach past the frame.
#include "image-matting/src/render/matting_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace korvo::test {
namespace {

using ostra::MattingBand;
using ostra::MattingBands;

struct Rows {
  int first, end;  // [first, end)
};

std::ostream& operator<<(std::ostream& out, const Rows& r) {
  return out << "[" << r.first << ", " << r.end << ")";
}

// Whether `window` holds every row of `wanted` (an empty `wanted` is held by any window).
::testing::AssertionResult Holds(const char* what, const Rows& window, const Rows& wanted) {
  if (wanted.first >= wanted.end || (window.first <= wanted.first && wanted.end <= window.end)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << what << " window " << window << " does not hold the rows read, " << wanted;
}

// Every check on one layout; `context` names it in a failure.
void ExpectWindowsCoverTheReads(const MattingBands& b, const std::string& context) {
  SCOPED_TRACE(context);
  ASSERT_GE(b.rows, 1);
  ASSERT_EQ(b.count, (b.height + b.rows - 1) / b.rows);
  int next = 0;  // the bands tile the frame, in order, without gaps or overlaps
  for (int i = 0; i < b.count; ++i) {
    SCOPED_TRACE("band " + std::to_string(i) + " of " + std::to_string(b.count));
    const MattingBand band = b.Band(i);
    EXPECT_EQ(band.first_row, next);
    EXPECT_GT(band.end_row, band.first_row);
    EXPECT_LE(band.end_row - band.first_row, b.rows);
    next = band.end_row;

    const Rows drawn{band.first_row, band.end_row};
    const Rows color{band.color_row, band.color_row + b.color_rows};
    const Rows distances{band.distance_row, band.distance_row + b.distance_rows};
    const Rows cutout{band.cutout_row, band.cutout_row + b.cutout_rows};
    const Rows smoothed{band.first_row, band.first_row + b.rows};

    EXPECT_TRUE(Holds("smoothed", smoothed, drawn));
    EXPECT_TRUE(Holds("cutout", cutout, {drawn.first - 2, drawn.end + 2}));
    EXPECT_TRUE(Holds("distance", distances, {drawn.first - 3, drawn.end + 3}));
    EXPECT_TRUE(
        Holds("colour", color, {std::max(0, drawn.first - 4), std::min(b.height, drawn.end + 4)}));
    EXPECT_GE(color.first, 0) << "colour window " << color << " starts above the frame";
    EXPECT_LE(color.end, b.height) << "colour window " << color << " ends below the frame";
  }
  EXPECT_EQ(next, b.height);
}

struct Layout {
  int width, height, band_rows;
};

// Bands of every kind: first, middle (clamped by neither edge), last and short last; one row a
// band; windows taller than the frame; the sizes the renderer picks for 1080p and 720p.
const Layout kLayouts[] = {
    {1920, 1080, 360},  // three bands: an RGBA 1080p frame
    {1920, 1080, 540},  // two: I420 1080p
    {1920, 1080, 270},  // four: 1080p with the eroded target
    {1280, 720, 180},  {641, 359, 100}, {64, 37, 10},     {16, 100, 7}, {8, 5, 1},
    {8, 9, 2},         {8, 9, 9},       {4, 16384, 8192}, {1, 1, 1},
};

TEST(MattingBandsTest, EveryWindowHoldsTheRowsItsPassesRead) {
  for (const Layout& l : kLayouts) {
    ExpectWindowsCoverTheReads(MattingBands::For(l.width, l.height, l.band_rows),
                               std::to_string(l.width) + "x" + std::to_string(l.height) +
                                   ", bands of " + std::to_string(l.band_rows) + " rows");
  }
}

// Every band height of every frame up to 40 rows: the clamps meet each edge in every way.
TEST(MattingBandsTest, EveryBandHeightOfSmallFrames) {
  for (int height = 1; height <= 40; ++height) {
    for (int rows = 1; rows <= height; ++rows) {
      ExpectWindowsCoverTheReads(
          MattingBands::For(3, height, rows),
          "height " + std::to_string(height) + ", bands of " + std::to_string(rows) + " rows");
      if (HasFailure()) return;  // one layout's report is enough
    }
  }
}

// The layouts the renderer picks itself, for the pictures it is given.
TEST(MattingBandsTest, AutomaticLayoutsHoldTheirReads) {
  struct Picked {
    int width, height;
    size_t picture_bytes;
    bool eroded;
    int max_size;
  };
  const Picked kPicked[] = {
      {1920, 1080, 1920u * 1080 * 3 / 2, false, 0},  // I420
      {1920, 1080, 1920u * 1080 * 4, false, 0},      // RGBA
      {1920, 1080, 1920u * 1080 * 3 / 2, true, 0},   // another viewport: eroded target
      {3840, 2160, 3840u * 2160 * 4, true, 0},      {4, 16384, 4u * 16384 * 4, false, 16384},
      {640, 480, 640u * 480 * 4, false, 100},
  };
  for (const Picked& p : kPicked) {
    const MattingBands b =
        MattingBands::Automatic(p.width, p.height, p.picture_bytes, p.eroded, p.max_size);
    ExpectWindowsCoverTheReads(b, std::to_string(p.width) + "x" + std::to_string(p.height) +
                                      (p.eroded ? ", eroded" : "") + ", picked " +
                                      std::to_string(b.count) + " bands");
    if (p.max_size > 0) {
      EXPECT_LE(b.distance_rows, p.max_size);
    }
  }
}

}  // namespace
}  // namespace korvo::test
