// The tool's pieces that need no GL: option parsing, compositing, the matte, the error
// measure and the demo clip's ground truth.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tools/korvo-render/demo_clip.h"
#include "tools/korvo-render/options.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/progress.h"

namespace korvo::render {
namespace {

// Feeds the tool's option parser, progress text and image helpers small inputs and compares the
// results with values worked out by hand. Option cases are written as one command line, which is
// cut at spaces into the word list that ParseOptions takes, so no argument here can contain a
// space and an empty line gives no words. Pixel cases go through the helpers as 1x1 or few-pixel
// images whose colour is already multiplied by alpha, and the matte and the keyed picture are
// checked against each other as well. The demo clip is rendered in full and judged by pixel
// counts. Each test builds its own data, so their order does not matter.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    // An empty stretch is a second space in a row and gives no word: in "a  b" the search from
    // index 2 ends at 2, and the next one starts at b.
    if (end > pos) words.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

// The terminal's progress line is redrawn with a carriage return, which only works while it
// fits on one row: at every width it stays below the last column, with the bar when there is
// room and the count first when there is not.
TEST(ProgressTest, LineNeverReachesTheLastColumn) {
  // 120 frames in 7.5 s is 16.0 fps, and the remaining 180 frames at that rate take 11.25 s, shown
  // as 0:11.
  const std::string text = ProgressText(120, 300, 7.5);
  EXPECT_EQ(text, "120/300 frames, 16.0 fps, 0:11 left");
  // The widths sit on both sides of each change. The text is 35 characters, so 36 is the narrowest
  // terminal that holds it whole, and the bar adds 33, so 68 columns are one too few and 69 just
  // enough.
  for (int columns : {1, 10, 20, 36, 40, 68, 69, 80, 200}) {
    const std::string line = FitProgressLine(120, 300, text, columns);
    EXPECT_LT(line.size(), static_cast<size_t>(columns)) << columns << ": " << line;
    // A narrow line may be cut inside the count: at 1 column the expected start is empty, and the
    // length check above then allows no character at all. With the bar, 120 of 300 is two fifths,
    // and at least twelve filled cells must show.
    const std::string start =
        columns >= 69 ? "[============" : std::string("120/300").substr(0, columns - 1);
    EXPECT_EQ(line.rfind(start, 0), 0u) << columns << ": " << line;
  }
  EXPECT_EQ(FitProgressLine(120, 300, text, 80).size(), 33 + text.size());
  // A total of -1 means the length is unknown, so there is no total, time left or bar even though
  // 80 columns have room.
  EXPECT_EQ(FitProgressLine(7, -1, ProgressText(7, -1, 1.0), 80), "7 frames, 7.0 fps");
}

// A count past the total the container gave (two files joined end to end) shows no total, no
// bar and no time left, rather than "26/25 frames ... 0:00 left".
TEST(ProgressTest, ACountPastTheTotalShowsNoTotal) {
  EXPECT_EQ(ProgressText(25, 25, 1.0), "25/25 frames, 25.0 fps, 0:00 left");
  EXPECT_EQ(ProgressText(26, 25, 1.0), "26 frames, 26.0 fps");
  EXPECT_EQ(FitProgressLine(26, 25, ProgressText(26, 25, 1.0), 80), "26 frames, 26.0 fps");
}

// The terminal's width when it reports one; where it reports 0 columns, $COLUMNS; else 80.
TEST(ProgressTest, ColumnsComeFromTheTerminalThenColumnsThen80) {
  struct Case {
    int reported;
    const char* variable;
    int columns;
  };
  const Case cases[] = {{120, "40", 120}, {0, "40", 40},      {0, nullptr, 80}, {0, "", 80},
                        {0, "wide", 80},  {0, "40x", 80},     {0, "0", 80},     {0, "-5", 80},
                        {0, "20000", 80}, {0, "10000", 10000}};
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressColumns(c.reported, c.variable), c.columns)
        << c.reported << " " << (c.variable != nullptr ? c.variable : "(unset)");
  }
}

TEST(OptionsTest, ParsesEveryOption) {
  Options o;
  std::string error;
  // The two --out values must land in separate fields, a directory and a .y4m file, without
  // counting as a repeat. The colour mixes upper and lower case hex digits on purpose.
  ASSERT_EQ(ParseOptions(Split("clip.y4m --renderer key --size 360x640 --frames 12 "
                               "--background #1020Ff --out frames --out v.y4m --every 3 "
                               "--sheet s.png --verbose"),
                         &o, &error),
            ParseResult::kRun)
      << error;
  EXPECT_EQ(o.input, "clip.y4m");
  EXPECT_EQ(o.renderer, RendererKind::kKey);
  EXPECT_EQ(o.surface_width, 360);
  EXPECT_EQ(o.surface_height, 640);
  EXPECT_EQ(o.frames, 12);
  EXPECT_EQ(o.background, Options::Background::kColour);
  EXPECT_EQ(o.background_rgb[0], 0x10);
  EXPECT_EQ(o.background_rgb[1], 0x20);
  EXPECT_EQ(o.background_rgb[2], 0xFF);
  EXPECT_EQ(o.out_dir, "frames");
  EXPECT_EQ(o.out_y4m, "v.y4m");
  EXPECT_EQ(o.every, 3);
  EXPECT_EQ(o.sheet, "s.png");
  EXPECT_TRUE(o.verbose);

  // The same options written as --name=value, and a background that is a file name instead of a #
  // colour.
  ASSERT_EQ(ParseOptions(Split("--demo --renderer=direct --background=bg.png"), &o, &error),
            ParseResult::kRun)
      << error;
  EXPECT_TRUE(o.demo);
  EXPECT_EQ(o.renderer, RendererKind::kDirect);
  EXPECT_EQ(o.background, Options::Background::kImage);
  EXPECT_EQ(o.background_png, "bg.png");

  // The Options object still holds the direct renderer and the image background from the parse
  // before, so these defaults also require ParseOptions to reset what it is given.
  ASSERT_EQ(ParseOptions(Split("--demo"), &o, &error), ParseResult::kRun);
  EXPECT_EQ(o.renderer, RendererKind::kMatting) << "matting is the default";
  EXPECT_EQ(o.background, Options::Background::kChecker);
  EXPECT_EQ(ParseOptions(Split("--demo --help"), &o, &error), ParseResult::kHelp);
}

// A command line to be refused and a piece of the message it must produce; the piece leaves the
// rest of the wording free to change.
struct BadOptions {
  const char* args;
  const char* error_fragment;
};

class OptionsErrorTest : public ::testing::TestWithParam<BadOptions> {};

TEST_P(OptionsErrorTest, RefusesWithOneLine) {
  Options o;
  std::string error;
  EXPECT_EQ(ParseOptions(Split(GetParam().args), &o, &error), ParseResult::kError);
  EXPECT_NE(error.find(GetParam().error_fragment), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OptionsErrorTest,
    ::testing::Values(BadOptions{"", "no input"},
                      BadOptions{"--demo --colour red", "unknown option --colour"},
                      BadOptions{"--demo -x", "unknown option -x"},
                      BadOptions{"--demo a.y4m", "not both"},
                      BadOptions{"a.y4m b.y4m", "more than one input"},
                      BadOptions{"--demo --renderer fancy", "unknown renderer 'fancy'"},
                      BadOptions{"--demo --renderer", "--renderer needs a value"},
                      BadOptions{"--demo --size 640", "bad --size"},
                      BadOptions{"--demo --size 0x360", "bad --size"},
                      BadOptions{"--demo --size 640x99999", "bad --size"},
                      BadOptions{"--demo --frames 0", "bad --frames"},
                      BadOptions{"--demo --frames -3", "bad --frames"},
                      BadOptions{"--demo --every 2", "--every applies to --out DIR"},
                      BadOptions{"--demo --out d --every x", "bad --every"},
                      BadOptions{"--demo --background #12345", "bad --background"},
                      BadOptions{"--demo --background #GG0000", "bad --background"},
                      BadOptions{"--demo --out a.y4m --out b.y4m", "--out given twice"},
                      BadOptions{"--demo --sheet sheet.jpg", "--sheet needs a .png"},
                      BadOptions{"--demo --out clip.avi", "--out clip.avi: not a directory"},
                      BadOptions{"--demo=1", "--demo takes no value"}));

// Video files by their extension: one of each kind; without FFmpeg, refused by name.
TEST(OptionsTest, VideoOutputsGoByExtension) {
  Options o;
  std::string error;
  const ParseResult result = ParseOptions(
      Split("in.mp4 --out k.webm --out k.MOV --out c.mp4 --out c.mkv --out v.y4m"), &o, &error);
  if (!kHaveFfmpeg) {
    EXPECT_EQ(result, ParseResult::kError);
    EXPECT_NE(error.find("--out k.webm: this korvo-render is built without FFmpeg"),
              std::string::npos)
        << error;
    return;
  }
  ASSERT_EQ(result, ParseResult::kRun) << error;
  EXPECT_EQ(o.out_videos, (std::vector<std::string>{"k.webm", "k.MOV", "c.mp4", "c.mkv"}));
  EXPECT_EQ(o.out_y4m, "v.y4m");
  EXPECT_TRUE(o.out_dir.empty());
  EXPECT_EQ(ParseOptions(Split("in.mp4 --out a.webm --out b.webm"), &o, &error),
            ParseResult::kError);
  EXPECT_NE(error.find("--out given twice for a .webm video"), std::string::npos) << error;
}

TEST(OptionsTest, HelpNamesEveryOptionWithAnExample) {
  const std::string help = HelpText();
  for (const char* option :
       {"--demo", "--renderer", "--size", "--frames", "--background", "--out DIR", "--out FILE.y4m",
        "--every", "--sheet", "--verbose", "--help", "examples", "korvo-render --demo"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// The bytes are stored as given, with no multiplication by alpha, so a caller that wants a valid
// surface pixel must pass colour already scaled.
RgbaImage Pixel(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  RgbaImage image(1, 1);
  uint8_t* p = image.At(0, 0);
  p[0] = r;
  p[1] = g;
  p[2] = b;
  p[3] = a;
  return image;
}

TEST(CompositeTest, IsPremultipliedOver) {
  const RgbaImage background = SolidImage(1, 1, 200, 100, 0);
  struct Case {
    RgbaImage surface;
    int r, g, b;
  };
  // The result is surface + background * (255 - alpha) / 255, rounded. At alpha 128 the red
  // background of 200 adds 99.6, so 100, and green adds 49.8, so 50. In the last row red would
  // reach about 405 and must stop at 255 instead of wrapping.
  const Case cases[] = {
      {Pixel(0, 0, 0, 0), 200, 100, 0},           // cleared surface: background only
      {Pixel(10, 20, 30, 255), 10, 20, 30},       // opaque: the surface only
      {Pixel(64, 0, 32, 128), 64 + 100, 50, 32},  // half: colour + background * 127/255
      {Pixel(255, 255, 255, 64), 255, 255, 255},  // brighter than premultiplied allows: clamped
  };
  for (const Case& c : cases) {
    const RgbaImage out = CompositeOver(c.surface, background);
    EXPECT_EQ(out.At(0, 0)[0], c.r);
    EXPECT_EQ(out.At(0, 0)[1], c.g);
    EXPECT_EQ(out.At(0, 0)[2], c.b);
    EXPECT_EQ(out.At(0, 0)[3], 255);
  }
}

// glReadPixels gives the bottom row first; in BGRA the first and third bytes trade places.
TEST(ReadBackTest, RowsAreTurnedOverAndBytesOrdered) {
  // Two rows of two pixels, bottom row first: (1,2,3,4) (5,6,7,8) / (9,10,11,12) (13,14,15,16).
  std::vector<uint8_t> rows(16);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i + 1);
  const RgbaImage rgba = SurfaceFromReadBack(rows.data(), 2, 2, false);
  EXPECT_EQ(rgba.pixels,
            (std::vector<uint8_t>{9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8}));
  const RgbaImage bgra = SurfaceFromReadBack(rows.data(), 2, 2, true);
  EXPECT_EQ(bgra.pixels,
            (std::vector<uint8_t>{11, 10, 9, 12, 15, 14, 13, 16, 3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(bgra.width, 2);
  EXPECT_EQ(bgra.height, 2);
}

TEST(MatteTest, IsTheSquareRootOfTheSurfaceAlpha) {
  // The final blend leaves a * a on a cleared surface.
  for (int a : {0, 64, 128, 200, 255}) {
    // Rounded to a byte as the surface stores it: a of 64 becomes 16, and the square root of
    // 16/255 is 0.2505 against the true 0.2510. Zero has to come back exactly, or the bare screen
    // would keep a faint cover.
    const double blended = std::round(a / 255.0 * a / 255.0 * 255.0);
    const Matte matte = MatteFromSurface(Pixel(0, 0, 0, static_cast<uint8_t>(blended)));
    // One 8-bit step of a * a is at most 1/(2 sqrt(1/255) * 255) ~ 0.031 of a near 0.
    EXPECT_NEAR(matte.At(0, 0), a / 255.0, a == 0 ? 0.0 : 0.032) << a;
  }
}

// The keyed picture of a surface holding (c * a, a * a): straight colour c, alpha a.
TEST(KeyedTest, UndoesTheBlendOfTheSurface) {
  struct Case {
    RgbaImage surface;
    int r, g, b, a;
  };
  // Alpha is the square root of the stored one and colour is divided by it. For a stored 64 that
  // is 0.501, giving byte 128, and a red of 100 becomes 199.6, so 200.
  const Case cases[] = {
      {Pixel(10, 20, 30, 255), 10, 20, 30, 255},  // opaque: as drawn
      // a = 0.5: the surface holds 0.25 alpha (64) and half the colour.
      {Pixel(100, 50, 0, 64), 200, 100, 0, 128},
      // a = 0.25: 1/16 alpha, a quarter of the colour; the matte to the byte as the sheet's.
      {Pixel(60, 30, 15, 16), 240, 120, 60, 64},
      {Pixel(255, 255, 255, 16), 255, 255, 255, 64},  // more than premultiplied allows: clamped
  };
  for (const Case& c : cases) {
    const RgbaImage keyed = KeyedFromSurface(c.surface);
    const uint8_t* p = keyed.At(0, 0);
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.b);
    EXPECT_EQ(p[3], c.a);
    const Matte matte = MatteFromSurface(c.surface);
    // The keyed alpha and the matte come from two functions, so this fails if one of them changes
    // its rounding or its curve alone.
    EXPECT_EQ(p[3], static_cast<int>(std::lround(matte.At(0, 0) * 255.0)));
  }
}

// A clear pixel takes its 2x2 block's colour, weighted by alpha, so that 4:2:0 chroma at an
// outline stays the subject's; a block with no cover stays black.
TEST(KeyedTest, ClearPixelsTakeTheirBlocksColour) {
  // Two 2x2 blocks side by side: the left one gets two covered pixels in its top row, the right
  // one stays clear.
  RgbaImage surface(4, 2);
  auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = surface.At(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  };
  set(0, 0, 200, 0, 0, 255);  // opaque red
  set(1, 0, 0, 50, 0, 64);    // half-covered green of 100
  const RgbaImage keyed = KeyedFromSurface(surface);
  // (200, 0, 0) weighted 255 and (0, 100, 0) weighted 128.
  for (const auto& [x, y] : {std::pair{0, 1}, std::pair{1, 1}}) {
    const uint8_t* p = keyed.At(x, y);
    // Red is 200 * 255 / 383 = 133.2 and green is 100 * 128 / 383 = 33.4. Only the colour is
    // filled in; alpha stays 0, so the matte does not grow.
    EXPECT_EQ(p[0], 133) << x << "," << y;
    EXPECT_EQ(p[1], 33) << x << "," << y;
    EXPECT_EQ(p[2], 0) << x << "," << y;
    EXPECT_EQ(p[3], 0) << x << "," << y;
  }
  // A partly covered pixel keeps its own straight colour and is not averaged with its block.
  EXPECT_EQ(keyed.At(1, 0)[1], 100);
  for (int x = 2; x < 4; ++x) {
    for (int y = 0; y < 2; ++y) {
      const uint8_t* p = keyed.At(x, y);
      // Bytes cannot be negative, so a zero sum means all four are zero. It also shows that the
      // left block's colour does not spread into the next one.
      EXPECT_EQ(p[0] + p[1] + p[2] + p[3], 0) << x << "," << y;
    }
  }
}

TEST(MatteTest, SadAndMseFollowTheBenchmarkDefinition) {
  Matte matte(2, 2);
  Matte truth(2, 2);
  matte.values = {1.0f, 0.0f, 0.5f, 0.25f};
  truth.values = {1.0f, 1.0f, 0.0f, 0.25f};
  const AlphaError e = CompareMattes(matte, truth);
  // SAD is the sum of absolute differences in thousands, here 0.0015, while MSE is divided by the
  // pixel count, here 1.25 / 4 = 0.3125. The inputs are exact in binary, which is why the
  // tolerance can be so small.
  EXPECT_NEAR(e.sad, (0 + 1 + 0.5 + 0) / 1000.0, 1e-12);
  EXPECT_NEAR(e.mse, (0 + 1 + 0.25 + 0) / 4.0, 1e-12);
}

TEST(ColourTest, YuvRoundTripIsExactToOneStep) {
  for (double r : {0.0, 0.3, 1.0}) {
    for (double g : {0.0, 0.7, 1.0}) {
      for (double b : {0.0, 0.5, 1.0}) {
        double y = 0, u = 0, v = 0, r2 = 0, g2 = 0, b2 = 0;
        RgbToYuv(r, g, b, &y, &u, &v);
        YuvToRgb(y, u, v, &r2, &g2, &b2);
        // The shader's coefficients carry five or six digits.
        EXPECT_NEAR(r2, r, 1e-4);
        EXPECT_NEAR(g2, g, 1e-4);
        EXPECT_NEAR(b2, b, 1e-4);
      }
    }
  }
}

TEST(ResizeTest, AveragesWhenShrinking) {
  Matte matte(4, 2);
  // Values run row by row. The right block holds 1, 1 above 0, 0, so a filter that read the top
  // row alone would give 1 there instead of 0.5.
  matte.values = {0, 1, 1, 1, 0, 1, 0, 0};
  const Matte half = Resize(matte, 2, 1);
  EXPECT_FLOAT_EQ(half.At(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(half.At(1, 0), 0.5f);
}

TEST(DemoClipTest, GroundTruthHasScreenSubjectAndFractionalEdges) {
  const DemoClip clip(DemoClip::kDefaultWidth, DemoClip::kDefaultHeight);
  RgbaImage picture;
  Matte truth;
  clip.Render(7, &picture, &truth);
  // Render sizes the images, which start empty. This has to stop the test on a wrong width, since
  // the loops below index both images by the matte's size.
  ASSERT_EQ(truth.width, DemoClip::kDefaultWidth);
  int screen = 0, opaque = 0, fractional = 0, yellow = 0;
  for (int y = 0; y < truth.height; ++y) {
    for (int x = 0; x < truth.width; ++x) {
      const float a = truth.At(x, y);
      const uint8_t* p = picture.At(x, y);
      // Exact comparison is intended: screen and solid subject must be precisely 0 and 1, and
      // anything between counts as a soft edge.
      if (a == 0.0f) {
        ++screen;
        EXPECT_GT(p[1], p[0] + 60) << "screen is green at " << x << "," << y;
      } else if (a == 1.0f) {
        ++opaque;
      } else {
        ++fractional;
      }
      // Strong red and green with little blue, counted on opaque pixels only so that blended edges
      // do not add to it.
      if (a == 1.0f && p[0] > 180 && p[1] > 150 && p[2] < 60) ++yellow;
    }
  }
  const int total = truth.width * truth.height;
  EXPECT_GT(screen, total / 3);
  EXPECT_GT(opaque, total / 8);
  EXPECT_GT(fractional, 1000) << "soft edges and hair give partial coverage";
  EXPECT_GT(yellow, 2000) << "the yellow ball is in the picture";

  // Deterministic and moving.
  RgbaImage again;
  Matte truth_again;
  clip.Render(7, &again, &truth_again);
  EXPECT_EQ(again.pixels, picture.pixels);
  // The images still hold frame 7, so Render must overwrite them fully. The mattes are compared,
  // not the colours, to show that the subject's outline itself moves.
  clip.Render(20, &again, &truth_again);
  EXPECT_NE(truth_again.values, truth.values);
}

}  // namespace
}  // namespace korvo::render
