// The tool's YUV4MPEG2 reader and writer: headers as converters write them, frames, limits.

#include "tools/korvo-render/y4m.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tool/tool_test_util.h"
#include "tools/korvo-render/png_io.h"

namespace korvo::test {
namespace {

// Checks the YUV4MPEG2 reader and writer, and the PNG functions beside them, mostly through small
// files built byte by byte in a ScratchDir. Two table-driven suites cover refusals: one hands
// header lines straight to ParseY4mHeader, the other writes whole files and expects the failure
// either at Open or at a later ReadFrame. The remaining tests follow one path from start to end:
// open, read until the result is no longer kFrame, or create, write and commit, then read back.
// Failures come back through a caller-owned error string, which the tests search for a telling
// fragment rather than compare whole.
struct HeaderCase {
  const char* line;
  bool ok;
  int width, height;
  const char* error_fragment;  // for bad headers: what the one-line reason must name
};

class Y4mHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Y4mHeaderTest, AcceptsOnly8Bit420) {
  const HeaderCase& c = GetParam();
  Y4mInfo info;
  std::string error;
  const bool ok = ParseY4mHeader(c.line, &info, &error);
  // A wrong verdict ends the test here, so the size or the error text is not judged after it; the
  // streamed line tells which row failed.
  ASSERT_EQ(ok, c.ok) << c.line << " -> " << error;
  if (ok) {
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
  } else {
    // Accepted rows carry an empty fragment that is not reached; a refused row needs a real one,
    // since find("") matches any text.
    EXPECT_NE(error.find(c.error_fragment), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// Rows hold the header without its line end. Tags may come in any order, and X tags do not make a
// header fail. C420jpeg, C420paldv and C420mpeg2 pass while C420p10 must not, so comparing just
// the "C420" prefix would break this table. The blank after the magic word is required:
// "YUV4MPEG2W16" is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Y4mHeaderTest,
    ::testing::Values(HeaderCase{"YUV4MPEG2 W640 H360 F30:1 Ip A1:1 C420jpeg", true, 640, 360, ""},
                      HeaderCase{"YUV4MPEG2 W4 H2", true, 4, 2, ""},  // no C tag: 4:2:0 by default
                      // What common converters write, extension tags included.
                      HeaderCase{"YUV4MPEG2 W1920 H1080 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG "
                                 "XCOLORRANGE=LIMITED",
                                 true, 1920, 1080, ""},
                      HeaderCase{"YUV4MPEG2 H8 W16 C420", true, 16, 8, ""},
                      HeaderCase{"YUV4MPEG2 W16 H8 C420paldv XYSCSS=420PALDV", true, 16, 8, ""},
                      HeaderCase{"YUV4MPEG2 W16 H8 C420mpeg2 It F25:1", true, 16, 8, ""},
                      HeaderCase{"YUV4MPEG2  W16  H8 ", true, 16, 8, ""},  // extra blanks
                      HeaderCase{"YUV4MPEG2 W16 H8 C444", false, 0, 0, "C444"},
                      HeaderCase{"YUV4MPEG2 W16 H8 C422", false, 0, 0, "C422"},
                      HeaderCase{"YUV4MPEG2 W16 H8 Cmono", false, 0, 0, "Cmono"},
                      HeaderCase{"YUV4MPEG2 W16 H8 C420p10", false, 0, 0, "C420p10"},
                      HeaderCase{"YUV4MPEG2 W16 H8 C444alpha", false, 0, 0, "C444alpha"},
                      HeaderCase{"YUV4MPEG2 H8", false, 0, 0, "W (width)"},
                      HeaderCase{"YUV4MPEG2 W16", false, 0, 0, "H (height)"},
                      HeaderCase{"YUV4MPEG2 W0 H8", false, 0, 0, "width"},
                      HeaderCase{"YUV4MPEG2 W-4 H8", false, 0, 0, "width"},
                      HeaderCase{"YUV4MPEG2 W99999 H8", false, 0, 0,
                                 "width"},  // a size that does not fit
                      HeaderCase{"YUV4MPEG2 W16 H16385", false, 0, 0, "height"},
                      HeaderCase{"YUV4MPEG2 W16 H8 F30:0", false, 0, 0, "frame rate"},
                      HeaderCase{"YUV4MPEG2 W16 H8 Fabc", false, 0, 0, "frame rate"},
                      HeaderCase{"YUV4MPEG W16 H8", false, 0, 0, "not a YUV4MPEG2 file"},
                      HeaderCase{"YUV4MPEG2W16 H8", false, 0, 0, "not a YUV4MPEG2 file"},
                      HeaderCase{"\x89PNG", false, 0, 0, "not a YUV4MPEG2 file"}));

// One frame with a bare header and a payload of a single repeated byte: Frame(4, 2, 'a') is 6
// header bytes plus 12 of 'a'.
std::string Frame(int width, int height, char fill) {
  return "FRAME\n" + std::string(Y4mFrameBytes(width, height), fill);
}

TEST(Y4mReaderTest, ReadsFramesInOrderThenEnds) {
  ScratchDir dir;
  const std::string path = dir / "clip.y4m";
  // The second frame is spelled out by hand because its header carries a parameter, which Frame()
  // cannot write.
  WriteFile(path, "YUV4MPEG2 W4 H2 F25:1 C420jpeg\n" + Frame(4, 2, 'a') + "FRAME Ixyz\n" +
                      std::string(12, 'b'));
  std::string error;
  std::unique_ptr<Y4mReader> reader = Y4mReader::Open(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info().fps_num, 25);
  // The estimate has to come to 2 even though the second frame header is five bytes longer than
  // the first.
  EXPECT_EQ(reader->estimated_frames(), 2);
  std::vector<uint8_t> picture;
  ASSERT_EQ(reader->ReadFrame(&picture, &error), Y4mReader::Result::kFrame) << error;
  // Comparing the whole vector also pins its length at 12: no header byte may slip in, and on the
  // next read the reused buffer must be replaced, not appended to.
  EXPECT_EQ(picture, std::vector<uint8_t>(12, 'a'));
  ASSERT_EQ(reader->ReadFrame(&picture, &error), Y4mReader::Result::kFrame) << error;
  EXPECT_EQ(picture, std::vector<uint8_t>(12, 'b'));  // frame parameters are skipped
  // Running out of data exactly at a frame boundary is kEnd, not kError.
  EXPECT_EQ(reader->ReadFrame(&picture, &error), Y4mReader::Result::kEnd);
  // The call that returned kEnd is not counted.
  EXPECT_EQ(reader->frames_read(), 2);
}

// A header written with Windows line ends: the '\r' belongs to no tag (it once made the last
// one, here the colour space, unreadable), for the stream header and the frame headers alike.
TEST(Y4mReaderTest, ReadsHeadersEndingInCrLf) {
  ScratchDir dir;
  const std::string path = dir / "crlf.y4m";
  // The colour tag stands last so that it touches the '\r'. The first frame header ends in "\r\n"
  // and the second in "\n", so the line end has to be handled header by header, and a '\r' must
  // not be taken for the first picture byte.
  WriteFile(path, "YUV4MPEG2 W4 H2 F25:1 XCOLORRANGE=LIMITED C420jpeg\r\nFRAME\r\n" +
                      std::string(12, 'a') + "FRAME\n" + std::string(12, 'b'));
  std::string error;
  std::unique_ptr<Y4mReader> reader = Y4mReader::Open(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info().colour, "420jpeg");
  EXPECT_EQ(reader->info().range, "limited range (16-235)");
  std::vector<uint8_t> picture;
  ASSERT_EQ(reader->ReadFrame(&picture, &error), Y4mReader::Result::kFrame) << error;
  EXPECT_EQ(picture, std::vector<uint8_t>(12, 'a'));
  ASSERT_EQ(reader->ReadFrame(&picture, &error), Y4mReader::Result::kFrame) << error;
  EXPECT_EQ(picture, std::vector<uint8_t>(12, 'b'));
  EXPECT_EQ(reader->ReadFrame(&picture, &error), Y4mReader::Result::kEnd);
}

// For 5x3 the chroma planes are (5+1)/2 = 3 by (3+1)/2 = 2, so 15 + 6 + 6 = 27; rounding down
// would give 15 + 2 + 2 = 19 and put the next frame header in the wrong place.
TEST(Y4mReaderTest, OddSizesUseRoundedUpChroma) {
  // 5x3: Y 15 bytes, U and V 3x2 each.
  EXPECT_EQ(Y4mFrameBytes(5, 3), 27u);
  // 8 + 2 + 2: the literal 12 used for 4x2 pictures throughout these tests.
  EXPECT_EQ(Y4mFrameBytes(4, 2), 12u);
}

struct BadFileCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* name;
  std::string bytes;
  // True when Open itself must refuse the file; false when the header is good and the fault shows
  // up while reading frames.
  bool fails_at_open;
  const char* error_fragment;
};

class Y4mBadFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(Y4mBadFileTest, GivesOneClearLine) {
  const BadFileCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir / "input.y4m";
  WriteFile(path, c.bytes);
  std::string error;
  std::unique_ptr<Y4mReader> reader = Y4mReader::Open(path, &error);
  if (c.fails_at_open) {
    EXPECT_EQ(reader, nullptr);
  } else {
    ASSERT_NE(reader, nullptr) << error;
    std::vector<uint8_t> picture;
    // Starts as kFrame to enter the loop, which passes over the good frames before the bad one.
    // TruncatedLastFrame, for instance, gives one kFrame and then kError.
    Y4mReader::Result result = Y4mReader::Result::kFrame;
    while (result == Y4mReader::Result::kFrame) result = reader->ReadFrame(&picture, &error);
    EXPECT_EQ(result, Y4mReader::Result::kError);
  }
  EXPECT_NE(error.find(c.error_fragment), std::string::npos) << error;
  // ParseY4mHeader is not given a path, so the reader has to add it to header errors too.
  EXPECT_NE(error.find(path), std::string::npos) << "names the file: " << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// HeaderTooLong has no line break either, yet must be reported by its length. In WrongSize the 4x2
// header takes 12 of the 24 bytes that Frame(8, 2, 'a') holds, so the first read succeeds and the
// second finds 'a' bytes where "FRAME" should be.
INSTANTIATE_TEST_SUITE_P(
    Table, Y4mBadFileTest,
    ::testing::Values(
        BadFileCase{"Empty", "", true, "not a YUV4MPEG2 file"},
        BadFileCase{"Png", "\x89PNG\r\n\x1a\n", true, "not a YUV4MPEG2 file"},
        BadFileCase{"HeaderWithoutLineEnd", "YUV4MPEG2 W4 H2", true, "without a line break"},
        BadFileCase{"HeaderTooLong", "YUV4MPEG2 W4 H2 X" + std::string(5000, 'x'), true,
                    "longer than"},
        BadFileCase{"TenBit", "YUV4MPEG2 W4 H2 C420p10\n", true, "C420p10"},
        BadFileCase{"TruncatedLastFrame",
                    "YUV4MPEG2 W4 H2\n" + Frame(4, 2, 'a') + "FRAME\n" + std::string(7, 'b'), false,
                    "frame 2 is truncated: 7 of 12 bytes"},
        BadFileCase{"TruncatedFrameHeader", "YUV4MPEG2 W4 H2\n" + Frame(4, 2, 'a') + "FRA", false,
                    "frame 2: truncated frame header"},
        // A header that claims a smaller picture than the file holds: the next "FRAME"
        // is not where it should be.
        BadFileCase{"WrongSize", "YUV4MPEG2 W4 H2\n" + Frame(8, 2, 'a') + Frame(8, 2, 'a'), false,
                    "expected a FRAME header"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

TEST(Y4mReaderTest, MissingFileNamesTheReason) {
  std::string error;
  EXPECT_EQ(Y4mReader::Open("/nonexistent/clip.y4m", &error), nullptr);
  // The system's own reason must reach the message, not just the fact that opening failed.
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

TEST(Y4mWriterTest, RoundTripsAndAppearsOnlyOnCommit) {
  ScratchDir dir;
  const std::string path = dir / "out.y4m";
  Y4mInfo info;
  info.width = 4;
  info.height = 2;
  // A rate that is no whole number (about 23.976) shows that numerator and denominator are both
  // kept.
  info.fps_num = 24000;
  info.fps_den = 1001;
  std::string error;
  {
    // The inner scope destroys the writer before the file is read back and the directory entries
    // are counted.
    std::unique_ptr<Y4mWriter> writer = Y4mWriter::Create(path, info, &error);
    ASSERT_NE(writer, nullptr) << error;
    // WriteFrame gets a bare pointer without a length, so the buffer must hold a full picture: 12
    // bytes for 4x2.
    const std::vector<uint8_t> picture(12, 7);
    ASSERT_TRUE(writer->WriteFrame(picture.data(), &error)) << error;
    ASSERT_TRUE(writer->WriteFrame(picture.data(), &error)) << error;
    EXPECT_FALSE(std::filesystem::exists(path)) << "visible before it is complete";
    ASSERT_TRUE(writer->Commit(&error)) << error;
  }
  std::unique_ptr<Y4mReader> reader = Y4mReader::Open(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info().fps_num, 24000);
  EXPECT_EQ(reader->info().fps_den, 1001);
  std::vector<uint8_t> picture;
  int frames = 0;
  // The loop ends on kError as well as on kEnd; the count after it shows that both frames came
  // through.
  while (reader->ReadFrame(&picture, &error) == Y4mReader::Result::kFrame) {
    EXPECT_EQ(picture, std::vector<uint8_t>(12, 7));
    ++frames;
  }
  EXPECT_EQ(frames, 2);
  // Only the finished file is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(Y4mWriterTest, AbandonedWriterLeavesNothing) {
  ScratchDir dir;
  const std::string path = dir / "out.y4m";
  Y4mInfo info;
  info.width = 4;
  info.height = 2;
  std::string error;
  {
    std::unique_ptr<Y4mWriter> writer = Y4mWriter::Create(path, info, &error);
    ASSERT_NE(writer, nullptr) << error;
    const std::vector<uint8_t> picture(12, 7);
    // The scope closes after this without a Commit, so the destructor has to clean up.
    ASSERT_TRUE(writer->WriteFrame(picture.data(), &error));
  }
  // Looks at the whole directory rather than at the path, so a leftover temporary file under
  // another name fails too.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PngIoTest, RoundTripsRgbaAndDropsAlphaWhenAsked) {
  ScratchDir dir;
  RgbaImage image(3, 2);
  // 3x2 pixels of four bytes give values from 0 to 230, with no wrap-around. No alpha byte is 255,
  // so an opaque result further down can't come from the source image.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>(i * 10);
  std::string error;
  ASSERT_TRUE(korvo::WritePng(dir / "a.png", image, true, &error)) << error;
  RgbaImage back;
  ASSERT_TRUE(ReadPng(dir / "a.png", &back, &error)) << error;
  EXPECT_EQ(back.width, 3);
  EXPECT_EQ(back.height, 2);
  EXPECT_EQ(back.pixels, image.pixels);

  // With false the alpha channel is not stored. The second read reuses `back`, so it must
  // overwrite what the first one left there.
  ASSERT_TRUE(korvo::WritePng(dir / "b.png", image, false, &error)) << error;
  ASSERT_TRUE(ReadPng(dir / "b.png", &back, &error)) << error;
  for (size_t i = 0; i < back.pixels.size(); i += 4) {
    EXPECT_EQ(back.pixels[i], image.pixels[i]);
    EXPECT_EQ(back.pixels[i + 3], 255) << "RGB file reads back opaque";
  }
}

TEST(PngIoTest, FailuresAreReportedAndLeaveNothing) {
  ScratchDir dir;
  std::string error;
  RgbaImage image(2, 2);
  // The parent directory does not exist, and WritePng must fail rather than create it.
  EXPECT_FALSE(korvo::WritePng(dir / "missing/a.png", image, true, &error));
  EXPECT_NE(error.find("missing/a.png"), std::string::npos) << error;
  // The name ends in .png but the content has no PNG signature, so the refusal has to come from
  // the bytes.
  WriteFile(dir / "fake.png", "not a png at all");
  RgbaImage back;
  EXPECT_FALSE(ReadPng(dir / "fake.png", &back, &error));
  EXPECT_NE(error.find("fake.png"), std::string::npos) << error;
}

}  // namespace
}  // namespace korvo::test
