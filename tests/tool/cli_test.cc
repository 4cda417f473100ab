// korvo-render run as a program, the way a person runs it: exit codes, the error line,
// outputs that are complete or absent, and the pixels of the composite.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "tests/tool/tool_test_util.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/png_io.h"
#include "tools/korvo-render/y4m.h"

namespace korvo::test {
namespace {

// Colours of the test clip, in 0..1: the demo's screen green and a mid grey.
constexpr const double* kGreen = kScreenGreen;
constexpr double kGrey[3] = {0.5, 0.5, 0.5};

// A clip whose left half is green screen and right half grey.
void WriteClip(const std::string& path, int width, int height, int frames) {
  RgbaImage picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double* c = x < width / 2 ? kGreen : kGrey;
      uint8_t* p = picture.At(x, y);
      for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(c[i] * 255 + 0.5);
      p[3] = 255;
    }
  }
  std::vector<uint8_t> i420;
  render::RgbaToI420(picture, &i420);
  Y4mInfo info;
  info.width = width;
  info.height = height;
  std::string error;
  std::unique_ptr<Y4mWriter> writer = Y4mWriter::Create(path, info, &error);
  ASSERT_NE(writer, nullptr) << error;
  for (int i = 0; i < frames; ++i) ASSERT_TRUE(writer->WriteFrame(i420.data(), &error));
  ASSERT_TRUE(writer->Commit(&error)) << error;
}

// A .y4m whose header says it is interlaced (It) is deinterlaced as a video file is: the top
// field's lines stay, the bottom field's come from them, and the summary says so.
TEST(ToolCliTest, InterlacedY4mIsNamedAndDeinterlaced) {
  ScratchDir dir;
  constexpr int kW = 16;
  constexpr int kH = 8;
  // The top field (even lines) grey, the bottom field white, chroma neutral.
  std::string frame = "FRAME\n";
  for (int y = 0; y < kH; ++y) frame += std::string(kW, y % 2 == 0 ? '\x80' : '\xff');
  frame += std::string(2 * (kW / 2) * (kH / 2), '\x80');
  WriteFile(dir / "fields.y4m", "YUV4MPEG2 W16 H8 F25:1 It\n" + frame);
  const RunResult r = RunTool(dir, {"fields.y4m", "--renderer", "direct", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("  interlaced      1 frames, top field first; deinterlaced"),
            std::string::npos)
      << r.out;
  RgbaImage shown;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "frames/frame_000001.png", &shown, &error)) << error;
  for (int y = 0; y < kH - 1; ++y) {
    EXPECT_NEAR(shown.At(8, y)[1], 128, 3) << "line " << y;
  }
}

// The tool reads the surface in the driver's own BGRA order where GL_EXT_read_format_bgra
// offers it: the picture it gets is the one GL_RGBA reads, byte for byte, on a real context.
TEST(ReadBackTest, BgraReadGivesTheRgbaPicture) {
  std::string error;
  const std::unique_ptr<EglHost> host = EglHost::Create(7, 5, &error);
  ASSERT_NE(host, nullptr) << error;
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  if (extensions == nullptr || strstr(extensions, "GL_EXT_read_format_bgra") == nullptr) {
    GTEST_SKIP() << "no GL_EXT_read_format_bgra here";
  }
  // Four rectangles of their own colour and alpha, none symmetric in red and blue.
  const float colours[4][4] = {{1.0f, 0.0f, 0.2f, 1.0f},
                               {0.1f, 0.9f, 0.6f, 0.5f},
                               {0.0f, 0.3f, 1.0f, 0.25f},
                               {0.8f, 0.7f, 0.0f, 0.0f}};
  glEnable(GL_SCISSOR_TEST);
  for (int i = 0; i < 4; ++i) {
    glScissor((i % 2) * 4, (i / 2) * 3, 4, 3);
    glClearColor(colours[i][0], colours[i][1], colours[i][2], colours[i][3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  const std::vector<uint8_t> rgba = host->ReadSurface();
  std::vector<uint8_t> rows(rgba.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 7, 5, 0x80E1 /* GL_BGRA_EXT */, GL_UNSIGNED_BYTE, rows.data());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(render::SurfaceFromReadBack(rows.data(), 7, 5, true).pixels, rgba);
  EXPECT_EQ(rgba[0], 0) << "the top-left rectangle is the third one's";
  EXPECT_EQ(rgba[2], 255);
}

TEST(ToolCliTest, HelpListsTheOptionsAndExitsZero) {
  ScratchDir dir;
  const RunResult r = RunTool(dir, {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("--renderer"), std::string::npos);
  EXPECT_NE(r.out.find("examples"), std::string::npos);
  EXPECT_TRUE(r.err.empty()) << r.err;
}

struct ErrorCase {
  const char* name;
  std::string file_bytes;  // written as input.y4m when not empty
  std::vector<std::string> args;
  int exit_code;
  const char* error_fragment;
};

class ToolErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Every refusal is one line on stderr, a non-zero exit, and no output left behind.
TEST_P(ToolErrorTest, RefusesWithOneLineAndLeavesNoOutput) {
  const ErrorCase& c = GetParam();
  ScratchDir dir;
  if (!c.file_bytes.empty()) WriteFile(dir / "input.y4m", c.file_bytes);
  std::vector<std::string> args = c.args;
  for (const char* extra : {"--out", "video.y4m", "--out", "frames", "--sheet", "sheet.png"}) {
    args.push_back(extra);
  }
  const RunResult r = RunTool(dir, args);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_EQ(r.err.rfind("korvo-render: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.error_fragment), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name == "input.y4m") continue;
    ADD_FAILURE() << "left behind: " << name;
  }
}

std::string Frame(int width, int height) {
  return "FRAME\n" + std::string(Y4mFrameBytes(width, height), '\x80');
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolErrorTest,
    ::testing::Values(
        ErrorCase{"UnknownOption", "", {"--demo", "--fast"}, 2, "unknown option --fast"},
        ErrorCase{"NoInput", "", {}, 2, "no input"},
        ErrorCase{"BadRenderer", "", {"--demo", "--renderer", "gpu"}, 2, "unknown renderer"},
        ErrorCase{"MissingFile", "", {"absent.y4m"}, 1, "absent.y4m: No such file"},
        ErrorCase{"NotY4m", "\x89PNG\r\n\x1a\n....", {"input.y4m"}, 1, "not a YUV4MPEG2 file"},
        ErrorCase{"Yuv444",
                  "YUV4MPEG2 W16 H8 C444\n" + Frame(16, 8),
                  {"input.y4m"},
                  1,
                  "unsupported colour space C444"},
        ErrorCase{"TenBit",
                  "YUV4MPEG2 W16 H8 C420p10\n",
                  {"input.y4m"},
                  1,
                  "unsupported colour space C420p10"},
        ErrorCase{"TooLarge", "YUV4MPEG2 W20000 H8\n", {"input.y4m"}, 1, "bad width"},
        ErrorCase{"TruncatedLastFrame",
                  "YUV4MPEG2 W16 H8\n" + Frame(16, 8) + Frame(16, 8) + "FRAME\n" +
                      std::string(100, '\x80'),
                  {"input.y4m", "--renderer", "direct"},
                  1,
                  "frame 3 is truncated: 100 of 192 bytes; no output kept"},
        ErrorCase{"NoFrames", "YUV4MPEG2 W16 H8\n", {"input.y4m"}, 1, "no frames"},
        ErrorCase{"BackgroundMissing",
                  "",
                  {"--demo", "--background", "none.png"},
                  1,
                  "none.png: not a readable PNG"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

#ifndef KORVO_RENDER_FFMPEG
// A build without FFmpeg (the arm64 one) refuses video files by name and reads every input as
// YUV4MPEG2.
TEST(ToolCliTest, VideoFilesNeedFfmpeg) {
  ScratchDir dir;
  RunResult r = RunTool(dir, {"--demo", "--out", "keyed.webm"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("--out keyed.webm: this korvo-render is built without FFmpeg"),
            std::string::npos)
      << r.err;
  WriteFile(dir / "phone.mp4", std::string("\0\0\0\x20"
                                           "ftypisom",
                                           12));
  r = RunTool(dir, {"phone.mp4"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("phone.mp4: not a YUV4MPEG2 file"), std::string::npos) << r.err;
}
#endif

struct Probe {
  int r, g, b;
};

Probe At(const RgbaImage& image, int x, int y) {
  const uint8_t* p = image.At(x, y);
  return {p[0], p[1], p[2]};
}

::testing::AssertionResult Near(Probe actual, Probe expected, int tolerance) {
  if (std::abs(actual.r - expected.r) <= tolerance &&
      std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "(" << actual.r << ", " << actual.g << ", " << actual.b << ") is not within "
         << tolerance << " of (" << expected.r << ", " << expected.g << ", " << expected.b << ")";
}

Probe Bytes(const double* c) {
  return {static_cast<int>(c[0] * 255 + 0.5), static_cast<int>(c[1] * 255 + 0.5),
          static_cast<int>(c[2] * 255 + 0.5)};
}

// A pixel of I420 planes back to back, read as standard BT.601 limited range, as FFmpeg and
// players read an untagged stream (the chroma of the pixel's 2x2 block).
Probe Bt601LimitedAt(const std::vector<uint8_t>& i420, int width, int height, int x, int y) {
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  const double luma = (i420[static_cast<size_t>(y) * width + x] - 16) / 219.0;
  const size_t chroma = static_cast<size_t>(y / 2) * cw + x / 2;
  const double cb = (i420[static_cast<size_t>(width) * height + chroma] - 128) / 224.0;
  const double cr =
      (i420[static_cast<size_t>(width) * height + static_cast<size_t>(cw) * ch + chroma] - 128) /
      224.0;
  const double r = luma + 1.402 * cr;
  const double b = luma + 1.772 * cb;
  const double g = (luma - 0.299 * r - 0.114 * b) / 0.587;
  auto byte = [](double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
  };
  return {byte(r), byte(g), byte(b)};
}

struct RoundTripCase {
  const char* renderer;
  bool removes_green;
};

class ToolRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ToolRoundTripTest, CompositeShowsTheBackgroundWhereTheScreenWas) {
  ScratchDir dir;
  constexpr int kW = 32;
  constexpr int kH = 16;
  WriteClip(dir / "clip.y4m", kW, kH, 3);
  const RunResult r =
      RunTool(dir, {"clip.y4m", "--renderer", GetParam().renderer, "--background", "#4060a0",
                    "--out", "frames", "--every", "2", "--out", "out.y4m", "--sheet", "sheet.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("frames          3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames dropped  0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  source          clip.y4m: YUV4MPEG2, C420jpeg, 30 fps\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  colour          matrix not tagged, range not tagged; samples"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("alpha SAD"), std::string::npos) << "no truth for a file";

  // --every 2 keeps frames 1 and 3.
  EXPECT_TRUE(std::filesystem::exists(dir / "frames/frame_000001.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "frames/frame_000002.png"));
  RgbaImage composite;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "frames/frame_000003.png", &composite, &error)) << error;
  ASSERT_EQ(composite.width, kW);
  ASSERT_EQ(composite.height, kH);

  const Probe background{0x40, 0x60, 0xa0};
  // Opaque grey passes through I420 (Y 128, neutral chroma) and the key untouched:
  // one step of 8-bit YUV plus one of llvmpipe's rounding.
  EXPECT_TRUE(Near(At(composite, kW - 3, kH / 2), Bytes(kGrey), 2));
  // Sampled three pixels from the split, outside the reach of the key's filter, the
  // erosion and the smoothing (one texel each).
  if (GetParam().removes_green) {
    // A screen texel keys to alpha 0 exactly: the surface is cleared, the background shows.
    EXPECT_TRUE(Near(At(composite, 3, kH / 2), background, 1));
    EXPECT_TRUE(Near(At(composite, 0, 0), background, 1));
  } else {
    // The green went through BT.601 4:2:0 and back: within three steps (the largest
    // coefficient, 2.03 on u, turns one step of chroma into two of blue).
    EXPECT_TRUE(Near(At(composite, 3, kH / 2), Bytes(kGreen), 3));
  }

  // The video holds the same composite, back in 4:2:0.
  std::unique_ptr<Y4mReader> video = Y4mReader::Open(dir / "out.y4m", &error);
  ASSERT_NE(video, nullptr) << error;
  EXPECT_EQ(video->info().width, kW);
  std::vector<uint8_t> picture;
  int frames = 0;
  while (video->ReadFrame(&picture, &error) == Y4mReader::Result::kFrame) ++frames;
  EXPECT_EQ(frames, 3);
  // In standard BT.601, limited range and tagged so (as FFmpeg's extension does): what players
  // show. Encoded and decoded once more: three steps as above.
  EXPECT_NE(ReadAll(dir / "out.y4m").find(" C420jpeg XCOLORRANGE=LIMITED\n"), std::string::npos);
  EXPECT_TRUE(Near(Bt601LimitedAt(picture, kW, kH, kW - 3, kH / 2), Bytes(kGrey), 3));
  if (GetParam().removes_green) {
    EXPECT_TRUE(Near(Bt601LimitedAt(picture, kW, kH, 3, kH / 2), background, 3));
  } else {
    EXPECT_TRUE(Near(Bt601LimitedAt(picture, kW, kH, 3, kH / 2), Bytes(kGreen), 4));
  }

  RgbaImage sheet;
  ASSERT_TRUE(ReadPng(dir / "sheet.png", &sheet, &error)) << error;
  EXPECT_GT(sheet.width, 3 * kW);
}

INSTANTIATE_TEST_SUITE_P(Renderers, ToolRoundTripTest,
                         ::testing::Values(RoundTripCase{"matting", true},
                                           RoundTripCase{"key", true},
                                           RoundTripCase{"direct", false}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                           return std::string(info.param.renderer);
                         });

TEST(ToolCliTest, SizeSetsTheSurface) {
  ScratchDir dir;
  WriteClip(dir / "clip.y4m", 32, 16, 1);
  const RunResult r =
      RunTool(dir, {"clip.y4m", "--size", "64x48", "--background", "#000000", "--out", "frames"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  RgbaImage composite;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "frames/frame_000001.png", &composite, &error)) << error;
  EXPECT_EQ(composite.width, 64);
  EXPECT_EQ(composite.height, 48);
  // The picture is stretched over the surface: grey on the right, keyed black on the left.
  EXPECT_TRUE(Near(At(composite, 60, 24), Bytes(kGrey), 2));  // as in the round trip
  EXPECT_TRUE(Near(At(composite, 4, 24), Probe{0, 0, 0}, 1));
}

double SummaryValue(const std::string& out, const std::string& label) {
  const size_t at = out.find(label);
  if (at == std::string::npos) return -1.0;
  return std::atof(out.c_str() + at + label.size());
}

struct DemoBound {
  const char* renderer;
  double max_sad;
  double max_mse;
};

class ToolDemoTest : public ::testing::TestWithParam<DemoBound> {};

// The matte that the given key reaches on the demo clip, against its ground truth.
// Measured on llvmpipe over the first 12 frames: matting SAD 2.457, MSE 0.00609 (the erosion
// takes a texel off every outline, about 1.5 SAD, and the hair-thin strands go entirely);
// key SAD 1.522, MSE 0.00328. The bounds leave 20 to 30 % for other Mesa versions' rounding;
// a matte that lost its key (the direct renderer: SAD 194) or one more texel of its outline
// (about +1.5 SAD) is outside them.
TEST_P(ToolDemoTest, MatteErrorStaysWithinWhatTheKeyReaches) {
  ScratchDir dir;
  const RunResult r = RunTool(
      dir, {"--demo", "--frames", "12", "--renderer", GetParam().renderer, "--sheet", "sheet.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const double sad = SummaryValue(r.out, "alpha SAD");
  const double mse = SummaryValue(r.out, "alpha MSE");
  ASSERT_GT(sad, 0.0) << r.out;
  ASSERT_GT(mse, 0.0) << r.out;
  EXPECT_LT(sad, GetParam().max_sad) << r.out;
  EXPECT_LT(mse, GetParam().max_mse) << r.out;
  EXPECT_NE(r.out.find("contact sheet   " + (dir / "sheet.png")), std::string::npos) << r.out;
  // stderr is a file here, not a terminal: plain lines, no bar drawn with carriage returns;
  // each gives the frames of the total, the rate and the time left.
  const size_t last = r.err.find("korvo-render: 12/12 frames, ");
  ASSERT_NE(last, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" fps, 0:00 left\n", last), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  RgbaImage sheet;
  std::string error;
  ASSERT_TRUE(ReadPng(dir / "sheet.png", &sheet, &error)) << error;
  EXPECT_GT(sheet.width, 3 * 400);
}

INSTANTIATE_TEST_SUITE_P(Keys, ToolDemoTest,
                         ::testing::Values(DemoBound{"matting", 3.0, 0.0075},
                                           DemoBound{"key", 1.9, 0.0042}),
                         [](const ::testing::TestParamInfo<DemoBound>& info) {
                           return std::string(info.param.renderer);
                         });

}  // namespace
}  // namespace korvo::test
