// The FFmpeg reader on clips of every layout a phone or an editor makes: what reaches the
// renderer is I420 with the stream's own samples, at the decoder's own pitches where it can be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/tool/av_clip.h"
#include "tests/tool/tool_test_util.h"
#include "tools/korvo-render/av_common.h"
#include "tools/korvo-render/av_reader.h"

extern "C" {
#include <libavutil/log.h>
}

namespace korvo::test {
namespace {

constexpr int kW = 48;
constexpr int kH = 32;

// Four quadrants of their own samples, a different set in every frame: a plane read from the
// wrong address, with the wrong pitch or from the wrong frame shows in some quadrant.
Yuv Quadrant(int frame, int x, int y) {
  static constexpr Yuv kSamples[4] = {
      {60, 90, 200}, {200, 160, 70}, {120, 40, 150}, {30, 220, 110}};
  const int q = (x < kW / 2 ? 0 : 1) + (y < kH / 2 ? 0 : 2);
  const Yuv s = kSamples[(q + frame) % 4];
  return {s.y, s.u, s.v};
}

// FFmpeg logs some reasons with its command line's advice on a second line; what the tool keeps
// for its own one-line errors is the reason alone.
TEST(AvLogTest, KeepsTheFirstLineOfAMessage) {
  RouteAvLog(false);
  TakeLastAvError();
  AVClass log_class{};
  log_class.class_name = "probe";
  log_class.item_name = av_default_item_name;
  log_class.version = LIBAVUTIL_VERSION_INT;
  const AVClass* context = &log_class;
  av_log(&context, AV_LOG_WARNING,
         "Could not find codec parameters for stream 0 (Video: h264, none): unspecified size\n"
         "Consider increasing the value for the 'analyzeduration' (0) and 'probesize' (5000000) "
         "options\n");
  EXPECT_EQ(TakeAvComplaint(&context),
            "Could not find codec parameters for stream 0 (Video: h264, none): unspecified size");
  av_log(&context, AV_LOG_ERROR, "first part, ");
  av_log(&context, AV_LOG_ERROR, "second part\nadvice\n");
  EXPECT_EQ(TakeLastAvError(), "first part, second part");
}

struct LayoutCase {
  const char* name;
  ClipRecipe recipe;
  const char* file;
  const char* pixel_format;  // as the reader reports the stream
  const char* conversion;    // "" when the decoder's planes go through as they are
  const char* colour;
  int tolerance;  // in 8-bit steps: 0 for lossless encodes, one for swscale's dither
};

class AvReaderLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AvReaderLayoutTest, HandsOverI420WithTheSourceSamples) {
  const LayoutCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir / c.file;
  ASSERT_EQ(EncodeClip(path, c.recipe, Quadrant), "");

  std::string error;
  std::unique_ptr<AvReader> reader = AvReader::Open(path, 16384, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info().width, kW);
  EXPECT_EQ(reader->info().height, kH);
  EXPECT_EQ(reader->info().pixel_format, c.pixel_format);
  EXPECT_EQ(reader->info().fps_num, 25);
  EXPECT_EQ(reader->info().fps_den, 1);
  // MP4 and MOV count their frames; WebM and Matroska give a duration, which may leave out
  // the last frame's.
  EXPECT_NEAR(reader->info().frames, c.recipe.frames, reader->info().frames_counted ? 0 : 1);

  I420Planes planes;
  int64_t timestamp = -1;
  for (int frame = 0; frame < c.recipe.frames; ++frame) {
    ASSERT_EQ(reader->ReadFrame(&planes, &timestamp, &error), AvReader::Result::kFrame) << error;
    EXPECT_EQ(timestamp, frame);
    ASSERT_EQ(planes.width, kW);
    ASSERT_EQ(planes.height, kH);
    EXPECT_GE(planes.pitch[0], kW);
    EXPECT_GE(planes.pitch[1], kW / 2);
    EXPECT_GE(planes.pitch[2], kW / 2);
    // The middle of each quadrant, away from where 4:2:2 to 4:2:0 filtering mixes two.
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2) * kW / 2 + kW / 4;
      const int y = (q / 2) * kH / 2 + kH / 4;
      const Yuv want = Quadrant(frame, x, y);
      const int got[3] = {planes.data[0][y * planes.pitch[0] + x],
                          planes.data[1][(y / 2) * planes.pitch[1] + x / 2],
                          planes.data[2][(y / 2) * planes.pitch[2] + x / 2]};
      const int expected[3] = {want.y, want.u, want.v};
      for (int p = 0; p < 3; ++p) {
        EXPECT_LE(std::abs(got[p] - expected[p]), c.tolerance)
            << "frame " << frame << " quadrant " << q << " plane " << p << ": " << got[p] << " for "
            << expected[p];
      }
    }
  }
  EXPECT_EQ(reader->ReadFrame(&planes, &timestamp, &error), AvReader::Result::kEnd) << error;
  EXPECT_EQ(reader->ConversionText(), c.conversion);
  EXPECT_EQ(reader->ColourText(), c.colour);
}

// libx264 at qp 0, x265 and VP9 in lossless mode give back exactly what went in.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AvReaderLayoutTest,
    ::testing::Values(
        LayoutCase{"H264",
                   {"libx264", "yuv420p", nullptr, kW, kH, 3, "qp=0"},
                   "clip.mp4",
                   "yuvj420p",
                   "",
                   "BT.601 matrix, full range (0-255)",
                   0},
        LayoutCase{"H264TenBit",
                   {"libx264", "yuv420p10le", nullptr, kW, kH, 3, "qp=0"},
                   "clip.mp4",
                   "yuv420p10le",
                   "yuv420p10le to yuv420p",
                   "BT.601 matrix, full range (0-255)",
                   1},
        // What phones record in HDR: 10-bit HEVC.
        LayoutCase{"Hevc10Bit",
                   {"libx265", "yuv420p10le", nullptr, kW, kH, 3,
                    "x265-params=lossless=1:log-level=error", "", false, true},
                   "clip.mp4",
                   "yuv420p10le",
                   "yuv420p10le to yuv420p",
                   "BT.709 matrix, limited range (16-235)",
                   1},
        LayoutCase{"H264Chroma422",
                   {"libx264", "yuv422p", nullptr, kW, kH, 3, "qp=0", "", false, true},
                   "clip.mov",
                   "yuv422p",
                   "yuv422p to yuv420p",
                   "BT.709 matrix, limited range (16-235)",
                   1},
        // ProRes is limited range by definition; its decoder says so whatever the tag.
        LayoutCase{"ProRes422TenBit",
                   {"prores_ks", "yuv422p10le", nullptr, kW, kH, 3, "profile=3", "", false, true},
                   "clip.mov",
                   "yuv422p10le",
                   "yuv422p10le to yuv420p",
                   "BT.709 matrix, limited range (16-235)",
                   2},
        LayoutCase{"Vp9",
                   {"libvpx-vp9", "yuv420p", nullptr, kW, kH, 3, "lossless=1"},
                   "clip.webm",
                   "yuv420p",
                   "",
                   "BT.601 matrix, full range (0-255)",
                   0},
        LayoutCase{"Ffv1Chroma444",
                   {"ffv1", "yuv444p", nullptr, kW, kH, 3},
                   "clip.mkv",
                   "yuv444p",
                   "yuv444p to yuv420p",
                   "BT.601 matrix, full range (0-255)",
                   1}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

}  // namespace
}  // namespace korvo::test
