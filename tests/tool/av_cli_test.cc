// korvo-render on video files, run as a program: an MP4 in, WebM and MOV with alpha, an MP4 and
// an MKV out, read back with FFmpeg's own decoders and held against the tool's PNG outputs of the
// same frames; 10-bit and 4:2:2 sources; and the files it must refuse.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tool/av_clip.h"
#include "tests/tool/tool_test_util.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/png_io.h"

namespace korvo::test {
namespace {

constexpr int kW = 64;
constexpr int kH = 48;
constexpr int kFrames = 6;

// The demo's screen green and a blue subject well away from it.
constexpr const double* kGreen = kScreenGreen;
constexpr double kSubject[3] = {0.25, 0.35, 0.75};

Yuv ToYuv(const double* rgb) {
  double y = 0, u = 0, v = 0;
  render::RgbToYuv(rgb[0], rgb[1], rgb[2], &y, &u, &v);
  auto byte = [](double value) {
    return static_cast<int>(std::clamp(value, 0.0, 1.0) * 255 + 0.5);
  };
  return {byte(y), byte(u), byte(v)};
}

// A green screen with a subject that moves two pixels a frame, in the full-range BT.601
// samples that the renderers read.
Yuv Scene(int frame, int x, int y) {
  const bool subject = x >= 16 + 2 * frame && x < 40 + 2 * frame && y >= 12 && y < 40;
  return ToYuv(subject ? kSubject : kGreen);
}

// Largest and mean absolute difference over a set of samples.
struct Difference {
  int max = 0;
  double sum = 0;
  int count = 0;
  void Add(int a, int b) {
    const int d = std::abs(a - b);
    max = std::max(max, d);
    sum += d;
    ++count;
  }
  double mean() const { return count > 0 ? sum / count : 0.0; }
};

std::ostream& operator<<(std::ostream& out, const Difference& d) {
  return out << "max " << d.max << ", mean " << d.mean() << " over " << d.count;
}

RgbaImage LoadPng(const std::string& path) {
  RgbaImage image;
  std::string error;
  EXPECT_TRUE(ReadPng(path, &image, &error)) << error;
  return image;
}

std::string FramePng(const ScratchDir& dir, int index) {
  char name[40];
  snprintf(name, sizeof(name), "frames/frame_%06d.png", index + 1);
  return dir / name;
}

// What each codec's loss allows, measured on this clip (64x48, a hard-edged subject, a matte
// with soft edges of a texel or two), with room for other encoder builds:
// - VP9 (libvpx, crf 18): alpha within 2 of the PNG's (mean 0.05); colour within 16 of the
//   composite where the subject is opaque (4:2:0 chroma beside the outline; mean 0.7).
// - ProRes 4444: alpha exact (coded losslessly); colour within 1 (mean 0.01).
// - H.264 (libx264, crf 18): the composite within 20 at the outline (mean 0.9).
struct Tolerance {
  int alpha_max;
  double alpha_mean;
  int colour_max;
  double colour_mean;
};
constexpr Tolerance kVp9{4, 0.25, 18, 1.5};
constexpr Tolerance kProRes{0, 0.0, 2, 0.1};
constexpr Tolerance kH264{0, 0.0, 24, 1.5};

TEST(ToolVideoTest, KeyedWebmAndMovMatchThePngsOfTheSameFrames) {
  ScratchDir dir;
  ASSERT_EQ(EncodeClip(dir / "phone.mp4",
                       {"libx264", "yuv420p", nullptr, kW, kH, kFrames, "crf=12"}, Scene),
            "");
  // The clip's samples are the renderers' own YUV: handed over as they are.
  const RunResult r =
      RunTool(dir, {"phone.mp4", "--as-phone", "--background", "#4060a0", "--out", "frames",
                    "--out", "keyed.webm", "--out", "keyed.mov", "--out", "composite.mp4", "--out",
                    "composite.mkv", "--sheet", "sheet.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("h264 (High), yuvj420p, 25 fps"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("colour          BT.601 matrix, full range (0-255); samples passed"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("frames          6\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("keyed.webm: VP9 with alpha"), std::string::npos) << r.out;
  // The container knows the length: each progress line counts against it.
  EXPECT_NE(r.err.find("korvo-render: 3/6 frames, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" left\n"), std::string::npos) << r.err;

  // FFmpeg's built-in VP9 decoder drops the alpha plane; libvpx's reads it.
  DecodedClip webm;
  DecodedClip mov;
  DecodedClip mp4;
  DecodedClip mkv;
  ASSERT_EQ(DecodeClip(dir / "keyed.webm", "libvpx-vp9", &webm), "");
  ASSERT_EQ(DecodeClip(dir / "keyed.mov", nullptr, &mov), "");
  ASSERT_EQ(DecodeClip(dir / "composite.mp4", nullptr, &mp4), "");
  ASSERT_EQ(DecodeClip(dir / "composite.mkv", nullptr, &mkv), "");
  EXPECT_EQ(webm.codec, "vp9");
  EXPECT_EQ(webm.pixel_format, "yuva420p");
  EXPECT_EQ(mov.codec, "prores");
  EXPECT_EQ(mp4.codec, "h264");
  EXPECT_EQ(mkv.codec, "h264");
  for (const DecodedClip* clip : {&webm, &mov, &mp4, &mkv}) {
    ASSERT_EQ(clip->pictures.size(), static_cast<size_t>(kFrames)) << clip->codec;
    EXPECT_EQ(clip->pictures[0].width, kW);
    EXPECT_EQ(clip->pictures[0].height, kH);
    EXPECT_EQ(clip->colour_space, "bt709") << clip->codec;
    EXPECT_EQ(clip->colour_range, "tv") << clip->codec;
  }

  // The sheet's rows are frames 1, 3 and 5 of six; its alpha column is the matte to the byte.
  const RgbaImage sheet = LoadPng(dir / "sheet.png");
  const render::ContactSheet layout(kW, kH);
  Difference webm_alpha;
  Difference mov_alpha;
  Difference webm_colour;
  Difference mov_colour;
  int clear = 0;
  int opaque = 0;
  for (int row = 0; row < 3; ++row) {
    const int frame = 2 * row + 1;
    int x0 = 0;
    int y0 = 0;
    layout.PanelOrigin(row, 1, &x0, &y0);
    const RgbaImage composite = LoadPng(FramePng(dir, frame));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const int alpha = sheet.At(x0 + x, y0 + y)[0];
        webm_alpha.Add(webm.pictures[frame].Alpha(x, y), alpha);
        mov_alpha.Add(mov.pictures[frame].Alpha(x, y), alpha);
        clear += alpha == 0 ? 1 : 0;
        if (alpha != 255) continue;
        ++opaque;
        // Where the matte is whole the composite is the subject's own colour.
        for (int c = 0; c < 3; ++c) {
          webm_colour.Add(webm.pictures[frame].At(x, y)[c], composite.At(x, y)[c]);
          mov_colour.Add(mov.pictures[frame].At(x, y)[c], composite.At(x, y)[c]);
        }
      }
    }
  }
  // A key that kept the screen, or alpha read back as all 255, fails here.
  EXPECT_GT(clear, 3 * kW * kH / 3) << "screen keyed out";
  EXPECT_GT(opaque, 3 * 300) << "subject kept";
  EXPECT_LE(webm_alpha.max, kVp9.alpha_max) << webm_alpha;
  EXPECT_LE(webm_alpha.mean(), kVp9.alpha_mean) << webm_alpha;
  EXPECT_LE(mov_alpha.max, kProRes.alpha_max) << mov_alpha;
  EXPECT_LE(webm_colour.max, kVp9.colour_max) << webm_colour;
  EXPECT_LE(webm_colour.mean(), kVp9.colour_mean) << webm_colour;
  EXPECT_LE(mov_colour.max, kProRes.colour_max) << mov_colour;
  EXPECT_LE(mov_colour.mean(), kProRes.colour_mean) << mov_colour;

  // The MP4 and the MKV are the composite itself, every frame, the same H.264 in two
  // containers.
  Difference mp4_colour;
  Difference mkv_colour;
  for (int frame = 0; frame < kFrames; ++frame) {
    const RgbaImage composite = LoadPng(FramePng(dir, frame));
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        for (int c = 0; c < 3; ++c) {
          mp4_colour.Add(mp4.pictures[frame].At(x, y)[c], composite.At(x, y)[c]);
          mkv_colour.Add(mkv.pictures[frame].At(x, y)[c], composite.At(x, y)[c]);
        }
      }
    }
  }
  EXPECT_LE(mp4_colour.max, kH264.colour_max) << mp4_colour;
  EXPECT_LE(mp4_colour.mean(), kH264.colour_mean) << mp4_colour;
  EXPECT_LE(mkv_colour.max, kH264.colour_max) << mkv_colour;
  EXPECT_LE(mkv_colour.mean(), kH264.colour_mean) << mkv_colour;
  std::cout << "webm alpha " << webm_alpha << "; colour " << webm_colour << "\nmov alpha "
            << mov_alpha << "; colour " << mov_colour << "\nmp4 colour " << mp4_colour << "\n";
}

// Four quadrants of their own colour, in full-range BT.601 samples.
constexpr double kQuadrantColours[4][3] = {
    {0.8, 0.2, 0.2}, {0.2, 0.7, 0.3}, {0.2, 0.3, 0.8}, {0.9, 0.8, 0.3}};
Yuv Quadrants(int /*frame*/, int x, int y) {
  return ToYuv(kQuadrantColours[(x < 16 ? 0 : 1) + (y < 16 ? 0 : 2)]);
}

// A 10-bit and a 4:2:2 stream reach the renderer as the I420 of the same samples: the direct
// renderer shows each as it shows the 8-bit 4:2:0 encode of the same picture.
TEST(ToolVideoTest, TenBitAnd422SourcesShowAsTheir8Bit420Twins) {
  ScratchDir dir;
  struct Source {
    const char* file;
    const char* pixel_format;
    const char* summary;  // what the summary says of the stream
  };
  // Full range: H.264 reports its 8-bit formats as the "J" ones.
  const Source sources[] = {{"i420.mp4", "yuv420p", ", yuvj420p, 25 fps"},
                            {"ten.mp4", "yuv420p10le", "converted       yuv420p10le to yuv420p"},
                            {"chroma422.mov", "yuv422p", "converted       yuvj422p to yuv420p"}};
  std::vector<RgbaImage> shown;
  for (const Source& s : sources) {
    ASSERT_EQ(EncodeClip(dir / s.file, {"libx264", s.pixel_format, nullptr, 32, 32, 2, "qp=0"},
                         Quadrants),
              "")
        << s.file;
    std::filesystem::remove_all(dir / "frames");
    const RunResult r =
        RunTool(dir, {s.file, "--as-phone", "--renderer", "direct", "--out", "frames"});
    ASSERT_EQ(r.exit_code, 0) << s.file << ": " << r.err;
    EXPECT_NE(r.out.find(s.summary), std::string::npos) << r.out;
    shown.push_back(LoadPng(dir / "frames/frame_000002.png"));
  }
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2) * 16 + 8;
    const int y = (q / 2) * 16 + 8;
    const double* colour = kQuadrantColours[q];
    for (size_t i = 0; i < shown.size(); ++i) {
      for (int c = 0; c < 3; ++c) {
        // The 8-bit picture: its colour through BT.601 4:2:0 and back (three steps, as in the
        // Y4M round trip). The others: one more step for swscale's dither of 10 bits to 8.
        const int want = static_cast<int>(colour[c] * 255 + 0.5);
        EXPECT_LE(std::abs(shown[i].At(x, y)[c] - want), 3)
            << sources[i].file << " quadrant " << q << " channel " << c;
        EXPECT_LE(std::abs(shown[i].At(x, y)[c] - shown[0].At(x, y)[c]), 1)
            << sources[i].file << " quadrant " << q << " channel " << c;
      }
    }
  }
}

// The MP4 muxer takes the header of a clip of one frame in 999999999 seconds and refuses it
// only when it writes its index at the end; by then the WebM, the Y4M, the frames and the
// sheet are complete, and none of them may appear.
TEST(ToolVideoTest, AWriterFailingAtCloseTakesEveryOutputWithIt) {
  ScratchDir dir;
  std::string clip = "YUV4MPEG2 W32 H16 F1:999999999\n";
  for (int i = 0; i < 3; ++i) clip += "FRAME\n" + std::string(32 * 16 * 3 / 2, '\x80');
  WriteFile(dir / "slow.y4m", clip);
  const RunResult r =
      RunTool(dir, {"slow.y4m", "--out", "keyed.webm", "--out", "composite.mp4", "--out",
                    "video.y4m", "--out", "frames", "--sheet", "sheet.png"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("korvo-render: cannot write composite.mp4: ", 0), 0u) << r.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "slow.y4m") ADD_FAILURE() << "left behind: " << name;
  }
}

// Odd sizes, common for web clips (853x480), are taken: the renderers read them, the PNG
// frames and the Y4M keep them, and the 4:2:0 encoders code one more column and row, a copy of
// the last, which the summary names. ProRes 4444 has no chroma subsampling and keeps the size.
TEST(ToolVideoTest, OddSizesAreRenderedAndPaddedOnlyWhereTheEncoderNeedsIt) {
  ScratchDir dir;
  ASSERT_EQ(EncodeClip(dir / "odd.mkv", {"ffv1", "yuv420p", nullptr, 33, 17, 2}, Scene), "");
  const RunResult r = RunTool(dir, {"odd.mkv", "--out", "keyed.webm", "--out", "keyed.mov", "--out",
                                    "c.mp4", "--out", "video.y4m", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  padded          c.mp4 coded at 34x18: 4:2:0 takes even sizes, so the "
                       "last column and row is repeated"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  padded          keyed.webm coded at 34x18"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("  padded          keyed.mov"), std::string::npos) << r.out;
  const struct {
    const char* file;
    const char* decoder;
    int width, height;
  } expected[] = {{"c.mp4", nullptr, 34, 18},
                  {"keyed.webm", "libvpx-vp9", 34, 18},
                  {"keyed.mov", nullptr, 33, 17}};
  for (const auto& e : expected) {
    DecodedClip clip;
    ASSERT_EQ(DecodeClip(dir / e.file, e.decoder, &clip), "") << e.file;
    ASSERT_EQ(clip.pictures.size(), 2u) << e.file;
    EXPECT_EQ(clip.pictures[0].width, e.width) << e.file;
    EXPECT_EQ(clip.pictures[0].height, e.height) << e.file;
    if (e.width == 34) {
      // The padding repeats the picture's edge: the last column and row show what the one
      // before them shows.
      const DecodedPicture& p = clip.pictures[1];
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(p.At(33, 8)[c], p.At(32, 8)[c], 12) << e.file;
        EXPECT_NEAR(p.At(8, 17)[c], p.At(8, 16)[c], 12) << e.file;
      }
    }
  }
  EXPECT_EQ(ReadAll(dir / "video.y4m").rfind("YUV4MPEG2 W33 H17 ", 0), 0u);
  const RgbaImage frame = LoadPng(FramePng(dir, 1));
  EXPECT_EQ(frame.width, 33);
  EXPECT_EQ(frame.height, 17);
}

// Samples of an RGB colour as a BT.709 limited-range stream stores them (a phone's or a
// camera's HD clip).
Yuv Bt709Limited(const double* rgb) {
  const double y = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
  const double u = (rgb[2] - y) / 1.8556;
  const double v = (rgb[0] - y) / 1.5748;
  auto byte = [](double value) { return static_cast<int>(std::lround(value)); };
  return {byte(16 + 219 * y), byte(128 + 224 * u), byte(128 + 224 * v)};
}

// A skin-coloured subject in front of the screen green, stored as BT.709 limited range.
constexpr double kSkin[3] = {0.85, 0.62, 0.5};
Yuv HdScene(int /*frame*/, int x, int y) {
  const bool subject = x >= 16 && x < 48 && y >= 8 && y < 40;
  return Bt709Limited(subject ? kSkin : kGreen);
}

// By default the tool converts such samples to the renderers' reading (full-range BT.601), and
// the subject keeps its colour; --as-phone hands them over as they are, as an app would, and
// the renderers' fixed conversion shows them paler. Both key the screen out.
TEST(ToolVideoTest, TrueColourByDefaultAndThePhonesReadingOnRequest) {
  ScratchDir dir;
  ASSERT_EQ(
      EncodeClip(dir / "hd.mp4",
                 {"libx264", "yuv420p", nullptr, kW, kH, 2, "qp=0", "", false, true}, HdScene),
      "");
  struct Mode {
    std::vector<std::string> extra;
    const char* colour_line;
    double subject_error = 0;  // mean |shown - source| over the subject's channels, in steps
    double keyed = 0;          // share of the screen's pixels with alpha 0
  };
  Mode modes[] = {{{},
                   "colour          BT.709 matrix, limited range (16-235); converted to full-range "
                   "BT.601"},
                  {{"--as-phone"},
                   "colour          BT.709 matrix, limited range (16-235); samples passed "
                   "to the renderer unchanged (--as-phone"}};
  for (Mode& mode : modes) {
    std::filesystem::remove_all(dir / "frames");
    std::filesystem::remove(dir / "keyed.mov");
    std::vector<std::string> args = {"hd.mp4", "--background", "#000000",  "--out",
                                     "frames", "--out",        "keyed.mov"};
    args.insert(args.end(), mode.extra.begin(), mode.extra.end());
    const RunResult r = RunTool(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(mode.colour_line), std::string::npos) << r.out;
    const RgbaImage shown = LoadPng(FramePng(dir, 1));
    DecodedClip mov;
    ASSERT_EQ(DecodeClip(dir / "keyed.mov", nullptr, &mov), "");
    Difference subject;
    int screen = 0;
    int keyed = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const bool inside = x >= 20 && x < 44 && y >= 12 && y < 36;
        const bool screen_pixel = x < 12 || x >= 52 || y < 4 || y >= 44;
        for (int c = 0; c < 3 && inside; ++c) {
          subject.Add(shown.At(x, y)[c], static_cast<int>(std::lround(kSkin[c] * 255)));
        }
        if (screen_pixel) {
          ++screen;
          keyed += mov.pictures[1].Alpha(x, y) == 0 ? 1 : 0;
        }
      }
    }
    mode.subject_error = subject.mean();
    mode.keyed = static_cast<double>(keyed) / screen;
  }
  std::cout << "true colour: subject error " << modes[0].subject_error << ", screen keyed "
            << modes[0].keyed << "\nas phone: subject error " << modes[1].subject_error
            << ", screen keyed " << modes[1].keyed << "\n";
  // BT.709 limited through 4:2:0 to full-range BT.601 and the renderers' conversion back:
  // within two steps on average.
  EXPECT_LE(modes[0].subject_error, 2.0);
  EXPECT_GE(modes[1].subject_error, 3 * modes[0].subject_error + 3.0);
  EXPECT_GE(modes[0].keyed, 0.99);
  EXPECT_GE(modes[1].keyed, 0.99);
}

// Samples of an RGB colour as a limited-range stream stores them, through the BT.601 matrix
// (SD video: smpte170m, bt470bg, or untagged at 576 lines or fewer) or BT.709.
Yuv LimitedSamples(const double* rgb, bool bt709) {
  if (bt709) return Bt709Limited(rgb);
  const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  const double u = (rgb[2] - y) / 1.772;
  const double v = (rgb[0] - y) / 1.402;
  auto byte = [](double value) { return static_cast<int>(std::lround(value)); };
  return {byte(16 + 219 * y), byte(128 + 224 * u), byte(128 + 224 * v)};
}

// A white box beside a c08060 one in front of the screen green.
constexpr double kWhite[3] = {1.0, 1.0, 1.0};
constexpr double kTan[3] = {0xc0 / 255.0, 0x80 / 255.0, 0x60 / 255.0};
const double* SdSceneColour(int x, int y) {
  if (y < 8 || y >= 40) return kGreen;
  if (x >= 8 && x < 28) return kWhite;
  if (x >= 36 && x < 56) return kTan;
  return kGreen;
}

struct LimitedCase {
  const char* name;
  const char* pixel_format;
  const char* matrix;  // the stream's tag
  bool bt709;          // the samples' matrix
  const char* colour_line;
};

class ToolLimitedRangeTest : public ::testing::TestWithParam<LimitedCase> {};

// Limited-range input of either matrix, 8 or 10 bits, is widened to the renderers' full-range
// reading by default: white stays white and the subject keeps its colour.
TEST_P(ToolLimitedRangeTest, ShowsTheSubjectInItsOwnColours) {
  const LimitedCase& c = GetParam();
  ScratchDir dir;
  ClipRecipe recipe{"libx264", c.pixel_format, nullptr, kW, kH, 2, "qp=0", "", false, c.bt709};
  recipe.matrix = c.matrix;
  ASSERT_EQ(
      EncodeClip(dir / "sd.mp4", recipe,
                 [&c](int, int x, int y) { return LimitedSamples(SdSceneColour(x, y), c.bt709); }),
      "");
  const RunResult r = RunTool(dir, {"sd.mp4", "--background", "#000000", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(c.colour_line), std::string::npos) << r.out;
  const RgbaImage shown = LoadPng(FramePng(dir, 1));
  Difference white;
  Difference tan;
  // Inside each box, away from its edges (4:2:0 chroma and the matte's soft outline).
  for (int y = 12; y < 36; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool in_white = x >= 12 && x < 24;
      const bool in_tan = x >= 40 && x < 52;
      for (int ch = 0; ch < 3 && (in_white || in_tan); ++ch) {
        const double* want = in_white ? kWhite : kTan;
        (in_white ? white : tan)
            .Add(shown.At(x, y)[ch], static_cast<int>(std::lround(want[ch] * 255)));
      }
    }
  }
  std::cout << c.name << ": white " << white << "; c08060 " << tan << "\n";
  EXPECT_LE(white.max, 2) << white;
  EXPECT_LE(tan.max, 3) << tan;
  EXPECT_LE(tan.mean(), 1.5) << tan;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolLimitedRangeTest,
    ::testing::Values(
        LimitedCase{"Smpte170m", "yuv420p", "smpte170m", false,
                    "colour          BT.601 matrix, limited range (16-235); converted"},
        LimitedCase{"Bt470bg", "yuv420p", "bt470bg", false,
                    "colour          BT.601 matrix, limited range (16-235); converted"},
        LimitedCase{"UntaggedSd", "yuv420p", "unknown", false,
                    "colour          matrix not tagged (read as BT.601), range not tagged (read as "
                    "limited)"},
        LimitedCase{"TenBitSmpte170m", "yuv420p10le", "smpte170m", false,
                    "colour          BT.601 matrix, limited range (16-235); converted"},
        LimitedCase{"Bt709", "yuv420p", "bt709", true,
                    "colour          BT.709 matrix, limited range (16-235); converted"}),
    [](const ::testing::TestParamInfo<LimitedCase>& info) { return info.param.name; });

struct AudioCase {
  const char* name;
  const char* source;         // the input's name, its container from the extension
  const char* audio_encoder;  // of the input's sound
  const char* output;
  const char* codec;  // of the output's audio stream
  const char* summary;
  // Sound past the last frame: the input's last packet that begins before the last frame ends
  // is kept whole (FLAC's are 4608 samples, 96 ms).
  double overrun = 0.05;
};

class ToolAudioTest : public ::testing::TestWithParam<AudioCase> {};

// The input's sound goes into every video output: copied where the container takes its codec,
// otherwise encoded again (Opus for WebM, AAC for MP4), and the summary says which.
TEST_P(ToolAudioTest, KeepsTheSoundAndSaysHow) {
  const AudioCase& c = GetParam();
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", nullptr, kW, kH, 10, "crf=30"};
  recipe.audio_encoder = c.audio_encoder;
  ASSERT_EQ(EncodeClip(dir / c.source, recipe, Scene), "");
  const RunResult r = RunTool(dir, {c.source, "--out", c.output});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("  audio           ") + c.output + ": stream 1 " + c.summary),
            std::string::npos)
      << r.out;
  StreamSummary streams;
  ASSERT_EQ(SummarizeStreams(dir / c.output, &streams), "");
  EXPECT_EQ(streams.audio_codecs, std::vector<std::string>{c.codec});
  if (streams.audio_seconds > 0) {
    EXPECT_NEAR(streams.audio_seconds, 0.4, c.overrun);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolAudioTest,
    ::testing::Values(
        AudioCase{"AacIntoMp4", "tone.mp4", "aac", "c.mp4", "aac",
                  "copied (aac, 48000 Hz, stereo)"},
        AudioCase{"AacIntoMov", "tone.mp4", "aac", "keyed.mov", "aac", "copied (aac, "},
        AudioCase{"AacIntoWebm", "tone.mp4", "aac", "keyed.webm", "opus",
                  "re-encoded to Opus (libopus) from aac, 48000 Hz, stereo: WebM takes Opus or "
                  "Vorbis only"},
        AudioCase{"OpusIntoWebm", "tone.mkv", "libopus", "keyed.webm", "opus", "copied (opus, "},
        AudioCase{"PcmIntoMov", "tone.mov", "pcm_s16le", "keyed.mov", "pcm_s16le",
                  "copied (pcm_s16le, "},
        AudioCase{"PcmIntoMp4", "tone.mov", "pcm_s16le", "c.mp4", "aac",
                  "re-encoded to AAC (aac) from pcm_s16le, 48000 Hz, stereo: the container does "
                  "not take it"},
        AudioCase{"PcmIntoWebm", "tone.mov", "pcm_s16le", "keyed.webm", "opus",
                  "re-encoded to Opus (libopus) from pcm_s16le"},
        // Matroska takes each of these as it is.
        AudioCase{"AacIntoMkv", "tone.mp4", "aac", "c.mkv", "aac",
                  "copied (aac, 48000 Hz, stereo)"},
        AudioCase{"OpusIntoMkv", "tone.mkv", "libopus", "c.mkv", "opus", "copied (opus, "},
        AudioCase{"PcmIntoMkv", "tone.mov", "pcm_s16le", "c.mkv", "pcm_s16le",
                  "copied (pcm_s16le, 48000 Hz, stereo)"},
        // MOV's muxer keeps Opus and FLAC in MP4 only, MP4's takes FLAC as an experiment.
        AudioCase{"OpusIntoMov", "tone.mkv", "libopus", "keyed.mov", "aac",
                  "re-encoded to AAC (aac) from opus, 48000 Hz, stereo: the container does not "
                  "take it"},
        AudioCase{"OpusIntoMp4", "tone.mkv", "libopus", "c.mp4", "opus", "copied (opus, "},
        AudioCase{"FlacIntoWebm", "tone.mkv", "flac", "keyed.webm", "opus",
                  "re-encoded to Opus (libopus) from flac, 48000 Hz, stereo", 0.1},
        AudioCase{"FlacIntoMov", "tone.mkv", "flac", "keyed.mov", "aac",
                  "re-encoded to AAC (aac) from flac, 48000 Hz, stereo", 0.1},
        AudioCase{"FlacIntoMp4", "tone.mkv", "flac", "c.mp4", "aac",
                  "re-encoded to AAC (aac) from flac, 48000 Hz, stereo", 0.1},
        AudioCase{"FlacIntoMkv", "tone.mkv", "flac", "c.mkv", "flac", "copied (flac, ", 0.1},
        // Matroska keeps PCM's channel count, not its layout: taken as the count's default.
        AudioCase{"MkvPcmIntoWebm", "tone.mkv", "pcm_s16le", "keyed.webm", "opus",
                  "re-encoded to Opus (libopus) from pcm_s16le, 48000 Hz, 2 channels"},
        AudioCase{"MkvPcmIntoMp4", "tone.mkv", "pcm_s16le", "c.mp4", "aac",
                  "re-encoded to AAC (aac) from pcm_s16le, 48000 Hz, 2 channels"},
        AudioCase{"MkvPcmIntoMov", "tone.mkv", "pcm_s16le", "keyed.mov", "pcm_s16le",
                  "copied (pcm_s16le, 48000 Hz, 2 channels)"},
        AudioCase{"MkvPcmIntoMkv", "tone.mkv", "pcm_s16le", "c.mkv", "pcm_s16le",
                  "copied (pcm_s16le, 48000 Hz, 2 channels)"},
        AudioCase{"VorbisIntoWebm", "tone.mkv", "libvorbis", "keyed.webm", "vorbis",
                  "copied (vorbis, "},
        AudioCase{"VorbisIntoMov", "tone.mkv", "libvorbis", "keyed.mov", "aac",
                  "re-encoded to AAC (aac) from vorbis"},
        AudioCase{"VorbisIntoMp4", "tone.mkv", "libvorbis", "c.mp4", "aac",
                  "re-encoded to AAC (aac) from vorbis"},
        AudioCase{"VorbisIntoMkv", "tone.mkv", "libvorbis", "c.mkv", "vorbis", "copied (vorbis, "}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return info.param.name; });

struct SyncCase {
  const char* name;
  const char* source;
  const char* audio_encoder;
  double audio_lead;  // seconds the input's sound starts before its first frame
  const char* output;
};

class ToolAudioSyncTest : public ::testing::TestWithParam<SyncCase> {};

// A flash and a beep at the same moment stay together in the output, whether its sound is
// copied or encoded again, and wherever the input's sound starts: within a millisecond or two
// of where they are in the input, less than an audio frame (20 ms of Opus, 21 of AAC).
TEST_P(ToolAudioSyncTest, TheBeepStaysWithItsFlash) {
  const SyncCase& c = GetParam();
  ScratchDir dir;
  constexpr int kFlash = 15;
  ClipRecipe recipe{"libx264", "yuv420p", nullptr, kW, kH, 25, "crf=20"};
  recipe.audio_encoder = c.audio_encoder;
  recipe.audio_lead = c.audio_lead;
  recipe.beep_at = kFlash / 25.0;
  ASSERT_EQ(EncodeClip(dir / c.source, recipe,
                       [](int frame, int x, int y) {
                         const bool subject = x >= 16 && x < 48 && y >= 12 && y < 40;
                         return ToYuv(!subject ? kGreen : frame == kFlash ? kWhite : kSubject);
                       }),
            "");
  FlashAndBeep input;
  ASSERT_EQ(FindFlashAndBeep(dir / c.source, &input), "");
  const RunResult r = RunTool(dir, {c.source, "--background", "#000000", "--out", c.output});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  FlashAndBeep output;
  ASSERT_EQ(FindFlashAndBeep(dir / c.output, &output), "");
  const double before = 1000 * (input.beep - input.flash);
  const double after = 1000 * (output.beep - output.flash);
  std::cout << c.name << ": beep " << before << " ms after its flash in the input, " << after
            << " ms in " << c.output << "\n";
  EXPECT_NEAR(before, 0, 1.0);
  EXPECT_NEAR(after, before, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolAudioSyncTest,
    ::testing::Values(SyncCase{"AacLeadingFarIntoWebm", "beep.mkv", "aac", 0.52, "keyed.webm"},
                      SyncCase{"AacLeadingIntoWebm", "beep.mkv", "aac", 0.021, "keyed.webm"},
                      SyncCase{"AacIntoWebm", "beep.mp4", "aac", 0, "keyed.webm"},
                      SyncCase{"PcmLeadingIntoWebm", "beep.mkv", "pcm_s16le", 0.021, "keyed.webm"},
                      SyncCase{"PcmLeadingIntoMp4", "beep.mkv", "pcm_s16le", 0.021, "c.mp4"},
                      SyncCase{"PcmLateIntoWebm", "beep.mkv", "pcm_s16le", -0.1, "keyed.webm"},
                      SyncCase{"OpusLeadingIntoWebm", "beep.mkv", "libopus", 0.021, "keyed.webm"},
                      SyncCase{"OpusLeadingIntoMkv", "beep.mkv", "libopus", 0.021, "c.mkv"},
                      SyncCase{"OpusLeadingIntoMov", "beep.mkv", "libopus", 0.021, "keyed.mov"},
                      SyncCase{"OpusLeadingIntoMp4", "beep.mkv", "libopus", 0.021, "c.mp4"},
                      SyncCase{"AacLeadingIntoMp4", "beep.mkv", "aac", 0.52, "c.mp4"},
                      SyncCase{"FlacLeadingIntoMp4", "beep.mkv", "flac", 0.3, "c.mp4"}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

// A damaged audio packet costs its own sound, not the run: it is left out of every output,
// copied or encoded again, with one warning, and the rest of the sound is kept.
TEST(ToolVideoTest, ADamagedAudioPacketIsLeftOutWithOneWarning) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", "mpegts", kW, kH, 25, "crf=30"};
  recipe.audio_encoder = "aac";
  ASSERT_EQ(EncodeClip(dir / "tone.ts", recipe, Scene), "");
  ASSERT_EQ(DamageAdtsHeader(dir / "tone.ts", 10), "");
  const std::vector<std::string> outputs = {"c.mp4", "c.mkv", "keyed.mov", "keyed.webm"};
  std::vector<std::string> args = {"tone.ts"};
  for (const std::string& out : outputs) args.insert(args.end(), {"--out", out});
  const RunResult r = RunTool(dir, args);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t warnings = 0;
  for (size_t at = r.err.find("warning: "); at != std::string::npos;
       at = r.err.find("warning: ", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << r.err;
  EXPECT_NE(r.err.find("korvo-render: warning: tone.ts: damaged audio packets left out: "),
            std::string::npos)
      << r.err;
  for (const std::string& out : outputs) {
    StreamSummary streams;
    ASSERT_EQ(SummarizeStreams(dir / out, &streams), "") << out;
    EXPECT_EQ(streams.audio_codecs.size(), 1u) << out;
    if (streams.audio_seconds > 0) {
      EXPECT_NEAR(streams.audio_seconds, 1.0, 0.1) << out;
    }
  }
}

// When no packet of the sound can be written, the run says so in one line that names
// --no-audio, and leaves nothing; with --no-audio the pictures go through.
TEST(ToolVideoTest, SoundThatIsDamagedThroughoutNamesNoAudio) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", "mpegts", kW, kH, 10, "crf=30"};
  recipe.audio_encoder = "aac";
  ASSERT_EQ(EncodeClip(dir / "tone.ts", recipe, Scene), "");
  int damaged = 0;
  while (DamageAdtsHeader(dir / "tone.ts", 0).empty()) ++damaged;
  ASSERT_GT(damaged, 10);
  for (const char* out : {"c.mp4", "keyed.webm"}) {
    RunResult r = RunTool(dir, {"tone.ts", "--out", out});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const std::string last = r.err.substr(r.err.rfind("korvo-render: "));
    EXPECT_EQ(last.rfind(std::string("korvo-render: cannot write ") + out + ": audio", 0), 0u)
        << r.err;
    EXPECT_NE(last.find("--no-audio leaves the sound out"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / out)) << out;
    r = RunTool(dir, {"tone.ts", "--out", out, "--no-audio"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

// --no-audio leaves the sound out, and outputs that carry no sound say so.
TEST(ToolVideoTest, NoAudioLeavesTheSoundOutAndSaysSo) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", nullptr, kW, kH, 4, "crf=30"};
  recipe.audio_encoder = "aac";
  ASSERT_EQ(EncodeClip(dir / "tone.mp4", recipe, Scene), "");
  RunResult r = RunTool(dir, {"tone.mp4", "--no-audio", "--out", "c.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  audio           1 stream left out (--no-audio)\n"), std::string::npos)
      << r.out;
  StreamSummary streams;
  ASSERT_EQ(SummarizeStreams(dir / "c.mp4", &streams), "");
  EXPECT_TRUE(streams.audio_codecs.empty());
  r = RunTool(dir, {"tone.mp4", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  audio           1 stream not kept: PNG frames, .y4m and sheets carry "
                       "no sound\n"),
            std::string::npos)
      << r.out;
}

// A subject in the coded frame's top-left corner, the rest green screen.
Yuv CornerScene(int /*frame*/, int x, int y) { return ToYuv(x < 16 && y < 12 ? kSubject : kGreen); }

// A phone's portrait clip is coded landscape with a display matrix of 90 degrees. Players show
// the outputs as they show the input: MP4 and MOV keep the pictures as drawn and the tag,
// WebM (whose muxer keeps no matrix), the Y4M, the PNG frames and the sheet are turned. --size
// names the picture as shown.
TEST(ToolVideoTest, RotationIsCarriedOverOrAppliedAndSizeMeansTheShownPicture) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", nullptr, kW, kH, 2, "qp=0"};
  recipe.rotation = 90;
  ASSERT_EQ(EncodeClip(dir / "portrait.mp4", recipe, CornerScene), "");
  RunResult r =
      RunTool(dir, {"portrait.mp4", "--as-phone", "--background", "#000000", "--out", "c.mp4",
                    "--out", "keyed.mov", "--out", "keyed.webm", "--out", "c.mkv", "--out",
                    "frames", "--out", "video.y4m", "--sheet", "sheet.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  rotation        90 degrees clockwise to show (display matrix); shown "
                       "48x64; tagged on c.mp4, keyed.mov; turned in keyed.webm, c.mkv, the "
                       "frames, video.y4m, the sheet\n"),
            std::string::npos)
      << r.out;
  const struct {
    const char* file;
    const char* decoder;
    int rotation, width, height;
  } outputs[] = {{"c.mp4", nullptr, 90, kW, kH},
                 {"keyed.mov", nullptr, 90, kW, kH},
                 {"keyed.webm", "libvpx-vp9", 0, kH, kW},
                 {"c.mkv", nullptr, 0, kH, kW}};
  for (const auto& o : outputs) {
    StreamSummary streams;
    ASSERT_EQ(SummarizeStreams(dir / o.file, &streams), "") << o.file;
    EXPECT_EQ(streams.rotation, o.rotation) << o.file;
    DecodedClip clip;
    ASSERT_EQ(DecodeClip(dir / o.file, o.decoder, &clip), "") << o.file;
    ASSERT_FALSE(clip.pictures.empty()) << o.file;
    EXPECT_EQ(clip.pictures[0].width, o.width) << o.file;
    EXPECT_EQ(clip.pictures[0].height, o.height) << o.file;
  }
  EXPECT_EQ(ReadAll(dir / "video.y4m").rfind("YUV4MPEG2 W48 H64 ", 0), 0u);
  // Turned clockwise, the coded top-left corner shows at the top right.
  const RgbaImage shown = LoadPng(FramePng(dir, 0));
  ASSERT_EQ(shown.width, kH);
  ASSERT_EQ(shown.height, kW);
  const int subject_blue = static_cast<int>(kSubject[2] * 255);
  EXPECT_NEAR(shown.At(kH - 4, 4)[2], subject_blue, 12);
  EXPECT_LE(shown.At(4, 4)[2], 12) << "keyed to the black background";
  EXPECT_LE(shown.At(kH - 4, kW - 4)[2], 12);

  r = RunTool(dir, {"portrait.mp4", "--size", "24x32", "--out", "small.mp4", "--out", "small"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("onto a 32x24 surface"), std::string::npos) << r.out;
  const RgbaImage small = LoadPng(dir / "small/frame_000001.png");
  EXPECT_EQ(small.width, 24);
  EXPECT_EQ(small.height, 32);
}

// Two fields of a moving subject: the top field (even lines) has it on the left, the bottom
// field on the right.
Yuv Fields(int /*frame*/, int x, int y) {
  const bool subject = y % 2 == 0 ? x < kW / 2 : x >= kW / 2;
  return ToYuv(subject ? kSubject : kGreen);
}

// An interlaced stream is named in the summary and deinterlaced: each output line shows the
// top field's moment, with no comb of the bottom field's woven in.
TEST(ToolVideoTest, InterlacedInputIsNamedAndDeinterlaced) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", nullptr, kW, kH, 2, "qp=0"};
  recipe.interlaced = true;
  ASSERT_EQ(EncodeClip(dir / "fields.mkv", recipe, Fields), "");
  const RunResult r =
      RunTool(dir, {"fields.mkv", "--as-phone", "--renderer", "direct", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  interlaced      2 frames, top field first; deinterlaced: the bottom "
                       "field's lines interpolated from the top field's\n"),
            std::string::npos)
      << r.out;
  const RgbaImage shown = LoadPng(FramePng(dir, 1));
  const int subject_blue = static_cast<int>(kSubject[2] * 255);
  const int green_blue = static_cast<int>(kGreen[2] * 255);
  for (int y = 2; y < kH - 2; ++y) {
    EXPECT_NEAR(shown.At(8, y)[2], subject_blue, 8) << "line " << y;
    EXPECT_NEAR(shown.At(kW - 8, y)[2], green_blue, 8) << "line " << y;
  }
}

// Decoding, drawing and encoding overlap on threads of their own, in frame order: two runs of
// the same input and options give the same files, byte for byte.
TEST(ToolVideoTest, TwoRunsGiveTheSameBytes) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv420p", nullptr, kW, kH, 12, "crf=20"};
  recipe.audio_encoder = "aac";
  ASSERT_EQ(EncodeClip(dir / "clip.mp4", recipe, Scene), "");
  const char* outputs[] = {"keyed.webm", "keyed.mov", "c.mp4", "video.y4m", "sheet.png"};
  std::vector<std::string> first;
  for (int run = 0; run < 2; ++run) {
    std::vector<std::string> args = {"clip.mp4", "-y", "--sheet", "sheet.png"};
    for (const char* name : outputs) {
      if (std::string(name) != "sheet.png") args.insert(args.end(), {"--out", name});
    }
    const RunResult r = RunTool(dir, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (size_t i = 0; i < std::size(outputs); ++i) {
      const std::string bytes = ReadAll(dir / outputs[i]);
      ASSERT_FALSE(bytes.empty()) << outputs[i];
      if (run == 0) {
        first.push_back(bytes);
      } else {
        EXPECT_TRUE(bytes == first[i]) << outputs[i] << " differs between runs";
      }
    }
  }
}

// A clip as a phone or the web hands it over, all at once: an odd size, a display matrix of 90,
// an AAC track and one damaged packet. Every output keeps the frame count, the sound and the
// orientation; the summary names each of them.
TEST(ToolVideoTest, APhoneLikeClipKeepsItsFramesSoundAndOrientation) {
  ScratchDir dir;
  ClipRecipe recipe{"libx264", "yuv444p", nullptr, 33, 17, 10, "g=5:crf=20"};
  recipe.audio_encoder = "aac";
  recipe.rotation = 90;
  ASSERT_EQ(EncodeClip(dir / "phone.mp4", recipe, Scene), "");
  ASSERT_EQ(DamagePacket(dir / "phone.mp4", 3), "");
  const RunResult r = RunTool(dir, {"phone.mp4", "--out", "c.mp4", "--out", "keyed.webm", "--out",
                                    "c.mkv", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* line :
       {"  frames          10\n", "  undecodable     1 repeated, 0 skipped",
        "  audio           c.mp4: stream 1 copied (aac, 48000 Hz, stereo)\n",
        "  audio           keyed.webm: stream 1 re-encoded to Opus (libopus) from aac",
        "  audio           c.mkv: stream 1 copied (aac, 48000 Hz, stereo)\n",
        "  padded          c.mp4 coded at 34x18", "  padded          keyed.webm coded at 18x34",
        "  padded          c.mkv coded at 18x34",
        "  rotation        90 degrees clockwise to show (display matrix); shown 17x33; tagged on "
        "c.mp4; turned in keyed.webm, c.mkv, the frames\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_NE(r.err.find("korvo-render: warning: phone.mp4: 1 frame was not decodable"),
            std::string::npos)
      << r.err;
  const struct {
    const char* file;
    const char* decoder;
    const char* audio;
    int rotation, width, height;
  } outputs[] = {{"c.mp4", nullptr, "aac", 90, 34, 18},
                 {"keyed.webm", "libvpx-vp9", "opus", 0, 18, 34},
                 {"c.mkv", nullptr, "aac", 0, 18, 34}};
  for (const auto& o : outputs) {
    StreamSummary streams;
    ASSERT_EQ(SummarizeStreams(dir / o.file, &streams), "") << o.file;
    EXPECT_EQ(streams.audio_codecs, std::vector<std::string>{o.audio}) << o.file;
    EXPECT_EQ(streams.rotation, o.rotation) << o.file;
    DecodedClip clip;
    ASSERT_EQ(DecodeClip(dir / o.file, o.decoder, &clip), "") << o.file;
    EXPECT_EQ(clip.pictures.size(), 10u) << o.file;
    ASSERT_FALSE(clip.pictures.empty());
    EXPECT_EQ(clip.pictures[0].width, o.width) << o.file;
    EXPECT_EQ(clip.pictures[0].height, o.height) << o.file;
  }
  const RgbaImage frame = LoadPng(FramePng(dir, 9));
  EXPECT_EQ(frame.width, 17);
  EXPECT_EQ(frame.height, 33);
}

struct Damage {
  const char* name;
  int packet;  // in decode order; 5 is the second key frame (g=5)
};

class ToolDamagedPacketTest : public ::testing::TestWithParam<Damage> {};

// A packet the decoder cannot read in the middle of a file costs its frame, not the file: the
// run goes on past it as FFmpeg's own tools do, keeps the frame count with repeats of the frame
// before, and says so once.
TEST_P(ToolDamagedPacketTest, RepeatsTheLostFramesAndSaysSo) {
  ScratchDir dir;
  ASSERT_EQ(EncodeClip(dir / "damaged.mp4",
                       {"libx264", "yuv420p", nullptr, kW, kH, 10, "g=5:crf=20"}, Scene),
            "");
  ASSERT_EQ(DamagePacket(dir / "damaged.mp4", GetParam().packet), "");
  const RunResult r =
      RunTool(dir, {"damaged.mp4", "--renderer", "direct", "--out", "frames", "--out", "c.mp4"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("frames          10\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  undecodable     "), std::string::npos) << r.out;
  size_t warnings = 0;
  for (size_t at = r.err.find("warning"); at != std::string::npos;
       at = r.err.find("warning", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << r.err;
  EXPECT_NE(r.err.find("korvo-render: warning: damaged.mp4: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not decodable and shown as the frame before"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "frames/frame_000010.png"));
  DecodedClip out;
  ASSERT_EQ(DecodeClip(dir / "c.mp4", nullptr, &out), "");
  EXPECT_EQ(out.pictures.size(), 10u);
}

INSTANTIATE_TEST_SUITE_P(Packets, ToolDamagedPacketTest,
                         ::testing::Values(Damage{"PredictedFrame", 1}, Damage{"KeyFrame", 5},
                                           Damage{"LastFrame", 9}),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return info.param.name;
                         });

struct BadFile {
  const char* name;
  // Makes the input in the directory and returns its name; empty on failure.
  std::function<std::string(const ScratchDir&)> make;
  const char* error_fragment;
};

std::string Cut(const std::string& path, double keep) {
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, static_cast<uintmax_t>(static_cast<double>(size) * keep));
  return path;
}

// Cuts an MP4 half way through its frames (the mdat box), whatever the encoder's frames weigh:
// with the index at the end, the index goes with the second half; with it at the front, it
// stays whole.
std::string CutFramesInHalf(const std::string& path) {
  const std::string bytes = ReadAll(path);
  const size_t frames = bytes.find("mdat");
  if (frames == std::string::npos) return "";
  size_t end = bytes.find("moov", frames);
  if (end == std::string::npos) end = bytes.size();
  std::filesystem::resize_file(path, (frames + end) / 2);
  return path;
}

std::string Patch(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = ReadAll(path);
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, from.size(), to);
  }
  WriteFile(path, bytes);
  return path;
}

std::string Encoded(const ScratchDir& dir, const char* name, const ClipRecipe& recipe) {
  return EncodeClip(dir / name, recipe, Scene).empty() ? name : "";
}

class ToolVideoErrorTest : public ::testing::TestWithParam<BadFile> {};

// Each refusal is one line naming the file, exit status 1, and no output left behind.
TEST_P(ToolVideoErrorTest, RefusesWithOneLineAndLeavesNoOutput) {
  ScratchDir dir;
  const std::string input = GetParam().make(dir);
  ASSERT_FALSE(input.empty());
  // Every kind of output at once: each writer's encoder threads are running when the error
  // comes, and under ASan the leak check at exit covers them all.
  const RunResult r =
      RunTool(dir, {input, "--out", "keyed.webm", "--out", "keyed.mov", "--out", "composite.mp4",
                    "--out", "video.y4m", "--out", "frames", "--sheet", "sheet.png"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // Progress lines may come first when the trouble shows part way through.
  std::string error_lines;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" frames, ") == std::string::npos || line.find(" fps") == std::string::npos) {
      error_lines += line + "\n";
    }
  }
  EXPECT_EQ(Lines(error_lines), 1u) << r.err;
  EXPECT_EQ(error_lines.rfind("korvo-render: " + input, 0), 0u) << r.err;
  EXPECT_NE(error_lines.find(GetParam().error_fragment), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == input) continue;
    ADD_FAILURE() << "left behind: " << name;
  }
}

constexpr ClipRecipe kSmallH264{"libx264", "yuv420p", nullptr, 32, 16, 8, "crf=30"};

INSTANTIATE_TEST_SUITE_P(
    Table, ToolVideoErrorTest,
    ::testing::Values(
        BadFile{"NotAVideo",
                [](const ScratchDir& dir) {
                  WriteFile(dir / "notes.mp4", "a shopping list, not a video\n");
                  return std::string("notes.mp4");
                },
                "notes.mp4: not a video file FFmpeg can read"},
        BadFile{"Missing", [](const ScratchDir&) { return std::string("absent.mp4"); },
                "absent.mp4: No such file or directory"},
        BadFile{"NoVideoStream",
                [](const ScratchDir& dir) {
                  return WriteAudioOnly(dir / "voice.wav", 100).empty() ? "voice.wav" : "";
                },
                "voice.wav: no video stream (streams: audio)"},
        // The index at the front, the frames cut off: a copy that stopped half way.
        BadFile{"TruncatedWithIndex",
                [](const ScratchDir& dir) {
                  ClipRecipe recipe = kSmallH264;
                  recipe.muxer_options = "movflags=faststart";
                  const std::string name = Encoded(dir, "cut.mp4", recipe);
                  return !name.empty() && !CutFramesInHalf(dir / name).empty() ? name : "";
                },
                "cut.mp4 is truncated: "},
        // The index at the end, cut off with it: a recording that did not finish.
        BadFile{"TruncatedWithoutIndex",
                [](const ScratchDir& dir) {
                  const std::string name = Encoded(dir, "cut.mp4", kSmallH264);
                  return !name.empty() && !CutFramesInHalf(dir / name).empty() ? name : "";
                },
                "cut.mp4: not a video file FFmpeg can read: an MP4 or MOV without its index"},
        // The index cut off a few bytes in, part way through its first box.
        BadFile{"TruncatedInsideIndex",
                [](const ScratchDir& dir) {
                  const std::string name = Encoded(dir, "cut.mp4", kSmallH264);
                  if (name.empty()) return name;
                  const std::string bytes = ReadAll(dir / name);
                  const size_t index = bytes.rfind("moov");
                  if (index == std::string::npos) return std::string();
                  std::filesystem::resize_file(dir / name, index + 4 + 16);
                  return name;
                },
                "cut.mp4: not a video file FFmpeg can read: an MP4 or MOV without its index"},
        // No index at all: only the stream's end tells.
        BadFile{"TruncatedWebm",
                [](const ScratchDir& dir) {
                  const std::string name = Encoded(
                      dir, "cut.webm", {"libvpx-vp9", "yuv420p", nullptr, 32, 16, 20, "crf=40"});
                  if (!name.empty()) Cut(dir / name, 0.6);
                  return name;
                },
                "cut.webm is truncated: "},
        BadFile{"UnknownCodec",
                [](const ScratchDir& dir) {
                  const std::string name = Encoded(dir, "odd.mp4", kSmallH264);
                  if (!name.empty()) Patch(dir / name, "avc1", "zzzz");
                  return name;
                },
                "odd.mp4: unknown video codec (tag 'zzzz')"},
        BadFile{"OverTheRenderersLimit",
                [](const ScratchDir& dir) {
                  return Encoded(dir, "wide.mkv", {"ffv1", "yuv420p", nullptr, 16400, 2, 1});
                },
                "wide.mkv: frame size 16400x2 is over the renderers' limit of 16384 a side"},
        // Two raw H.264 streams one after the other, of different sizes.
        BadFile{"SizeChangesMidStream",
                [](const ScratchDir& dir) {
                  if (!Encoded(dir, "a.h264", {"libx264", "yuv420p", "h264", 32, 16, 8}).empty() &&
                      !Encoded(dir, "b.h264", {"libx264", "yuv420p", "h264", 48, 16, 4}).empty()) {
                    WriteFile(dir / "resized.h264",
                              ReadAll(dir / "a.h264") + ReadAll(dir / "b.h264"));
                    std::filesystem::remove(dir / "a.h264");
                    std::filesystem::remove(dir / "b.h264");
                    return std::string("resized.h264");
                  }
                  return std::string();
                },
                "resized.h264: frame 9: the frame size changes mid-stream, from 32x16 to 48x16"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// Holds the test process, and the tool it starts, to the first core it may run on.
class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&saved_);
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCore() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  OneCore(const OneCore&) = delete;
  OneCore& operator=(const OneCore&) = delete;

 private:
  cpu_set_t saved_;
};

struct ExitCase {
  const char* name;
  bool one_core;
};

class ToolCleanExitTest : public ::testing::TestWithParam<ExitCase> {};

// A refusal part way through, with the ProRes, H.264 and Y4M writers busy, ends with its one
// line and nothing else: under ASan the leak check at exit must stop every thread left to
// scan it, so a thread of the tool's, or of an encoder, a decoder or the GL driver, still
// running there shows as "Tracer caught signal 11" or a report here. Four runs each, as the
// fault showed in most runs but not all.
TEST_P(ToolCleanExitTest, ASizeChangeEndsWithItsLineAndEveryThreadJoined) {
  ScratchDir dir;
  const ClipRecipe first{"libx264", "yuv420p", "h264", 320, 180, 12};
  const ClipRecipe second{"libx264", "yuv420p", "h264", 480, 180, 4};
  ASSERT_EQ(EncodeClip(dir / "a.h264", first, Scene), "");
  ASSERT_EQ(EncodeClip(dir / "b.h264", second, Scene), "");
  WriteFile(dir / "resized.h264", ReadAll(dir / "a.h264") + ReadAll(dir / "b.h264"));
  std::filesystem::remove(dir / "a.h264");
  std::filesystem::remove(dir / "b.h264");
  std::optional<OneCore> one_core;
  if (GetParam().one_core) one_core.emplace();
  for (int run = 0; run < 4; ++run) {
    const RunResult r = RunTool(
        dir, {"resized.h264", "--out", "keyed.mov", "--out", "composite.mp4", "--out", "v.y4m"});
    EXPECT_EQ(r.exit_code, 1) << "run " << run << "\n" << r.err;
    // The progress lines, then the refusal; no sanitizer's lines.
    std::string rest;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("korvo-render: ", 0) == 0 && line.find(" frames, ") != std::string::npos) {
        continue;
      }
      rest += line + "\n";
    }
    EXPECT_EQ(rest,
              "korvo-render: resized.h264: frame 13: the frame size changes mid-stream, from "
              "320x180 to 480x180; no output kept\n")
        << "run " << run;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().filename() != "resized.h264") ADD_FAILURE() << "left: " << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, ToolCleanExitTest,
                         ::testing::Values(ExitCase{"Every", false}, ExitCase{"One", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace korvo::test
