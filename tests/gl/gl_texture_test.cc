// GLTexture: names, bindings and uploads read back from a real context.
#include "image-matting/src/opengl/gl_texture.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/gl/gl_texture_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {

using korvo::test::GlTest;
using korvo::test::LogCapture;
using korvo::test::Rgba;
using korvo::test::TextureProbe;
using ostra::GLTexture;
using ostra::VideoFrame;

// Starts from -1, which none of the expected values here equals, so a query GL rejects, leaving
// the output untouched, fails its check instead of passing as a plausible 0.
GLint GetInt(GLenum name) {
  GLint value = -1;
  glGetIntegerv(name, &value);
  return value;
}

// The texture bound to GL_TEXTURE_2D on `unit`; leaves `unit` active.
GLuint BoundOn(int unit) {
  glActiveTexture(GL_TEXTURE0 + unit);
  // GL answers this query for the active unit alone, which is why the unit has to be switched
  // first.
  return static_cast<GLuint>(GetInt(GL_TEXTURE_BINDING_2D));
}

// Texel values that tell rows and planes apart; padding bytes get 240+ so a sheared read shows.
uint8_t YValue(int x, int y) { return static_cast<uint8_t>(10 + 20 * y + x); }
// Rows step by 10 here and by 20 for luma, so samples stay distinct while a row is no longer than
// its step. At the largest pitch case, 10x6, luma ends at 10 + 100 + 9 = 119, U runs from 120 to
// 144 and V from 180 to 204, so the three planes never share a value.
uint8_t UValue(int x, int y) { return static_cast<uint8_t>(120 + 10 * y + x); }
uint8_t VValue(int x, int y) { return static_cast<uint8_t>(180 + 10 * y + x); }
constexpr uint8_t kPadding = 250;

// `pitch` counts one-byte samples, and the padding of the last row is written too, so the buffer
// must hold pitch * height bytes. With width 5 and pitch 9, row 1 starts at byte 9 with 30, while
// bytes 5 to 8 hold 250; a reader that stepped by 5 would find 250 where it expects 30.
void FillPlane(uint8_t* plane, int width, int height, int pitch, uint8_t (*value)(int, int)) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < pitch; ++x) {
      plane[static_cast<size_t>(y) * pitch + x] = x < width ? value(x, y) : kPadding;
    }
  }
}

void ExpectPlane(const std::vector<Rgba>& texels, int width, int height, uint8_t (*value)(int, int),
                 const char* plane) {
  // Guards the indexing below. A fatal assertion leaves just this helper, so the calling test
  // carries on with its next check.
  ASSERT_EQ(texels.size(), static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int v = value(x, y);
      // Exact: an 8-bit texel fetched and written to an 8-bit target round-trips unchanged.
      EXPECT_EQ(texels[static_cast<size_t>(y) * width + x], (Rgba{v, v, v, 255}))
          << plane << " texel (" << x << ", " << y << ")";
    }
  }
}

// A frame that owns an I420 buffer laid out by AllocFrame for `stride` (0: tight).
struct OwnedFrame {
  VideoFrame frame{};
  // Only the first stride is an input. AllocFrame sets up the planes from it together with the
  // format and size, so these fields must be filled before the call.
  OwnedFrame(ostra::VideoFormat format, int width, int height, int stride) {
    frame.format = format;
    frame.width = width;
    frame.height = height;
    frame.stride[0] = stride;
    frame.AllocFrame();
  }
  ~OwnedFrame() { frame.FreeFrame(); }
  // The frame holds raw plane pointers and the destructor frees them, so a copy would free the
  // same buffer twice.
  OwnedFrame(const OwnedFrame&) = delete;
  OwnedFrame& operator=(const OwnedFrame&) = delete;
};

void FillI420(VideoFrame* f) {
  // Chroma sizes round down: a 5x3 picture has 2x1 chroma, and a picture one pixel wide has a
  // chroma width of 0, for which no sample is written.
  const int cw = f->width / 2;
  const int ch = f->height / 2;
  // A pitch of 0 stands for tight rows, so the step falls back to the plane's own width: the full
  // width for luma, half of it for chroma.
  const int p0 = f->pitch[0] > 0 ? f->pitch[0] : f->width;
  const int p1 = f->pitch[1] > 0 ? f->pitch[1] : cw;
  const int p2 = f->pitch[2] > 0 ? f->pitch[2] : cw;
  FillPlane(f->data[0], f->width, f->height, p0, YValue);
  FillPlane(f->data[1], cw, ch, p1, UValue);
  FillPlane(f->data[2], cw, ch, p2, VValue);
}

class GlTextureTest : public GlTest {
 protected:
  // The probe owns a GL program, so it is built after the base fixture's set-up and, in TearDown,
  // dropped before the base one runs. The fatal check keeps a test body from running with a probe
  // that has no program.
  void SetUp() override {
    GlTest::SetUp();
    probe_ = std::make_unique<TextureProbe>();
    ASSERT_TRUE(probe_->ok());
  }
  void TearDown() override {
    probe_.reset();
    GlTest::TearDown();
  }
  std::unique_ptr<TextureProbe> probe_;
};

TEST_F(GlTextureTest, I420SetMakesThreeNamesWithTheirParameters) {
  LogCapture log;
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  EXPECT_EQ(log.Count("GLTexture", "texture created, num=3"), 1U) << log.Dump();
  EXPECT_FALSE(set.GetExternal());
  EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE2) << "the last unit stays active";
  EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0);

  set.BindTexture();
  // Braced initialisers run left to right, so the units are visited in the order 0, 1, 2 and each
  // result lands at the index of its unit.
  const GLuint names[3] = {BoundOn(0), BoundOn(1), BoundOn(2)};
  EXPECT_EQ(names[0], set.GetId());
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(names[i], 0U);
    // A name from glGenTextures counts as a texture only once it has been bound, so this also
    // shows that creation bound each name.
    EXPECT_TRUE(glIsTexture(names[i]));
    glActiveTexture(GL_TEXTURE0 + i);
    GLint wrap_s = 0, wrap_t = 0, min = 0, mag = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap_s);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap_t);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &mag);
    EXPECT_EQ(wrap_s, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrap_t, GL_CLAMP_TO_EDGE);
    // GL's initial minification filter expects mipmaps. With level 0 alone, a texture larger than
    // 1x1 would be incomplete under it and sample as black, so the filter has to be set
    // explicitly.
    EXPECT_EQ(min, GL_LINEAR);
    EXPECT_EQ(mag, GL_LINEAR);
  }
  EXPECT_NE(names[0], names[1]);
  EXPECT_NE(names[1], names[2]);
}

TEST_F(GlTextureTest, UnsupportedFormatCreatesNothing) {
  LogCapture log;
  GLTexture set(ostra::kVideoFormatNone);
  EXPECT_FALSE(set.CreateTexture());
  // The 0 in the message is the numeric value of kVideoFormatNone.
  EXPECT_EQ(log.Count("GLTexture", "failed to create texture, unsupported video format: 0"), 1U)
      << log.Dump();
  EXPECT_EQ(set.GetId(), 0U);
  // Drivers commonly hand out 1 as the first texture name, so this looks for a texture made before
  // the format was refused.
  EXPECT_FALSE(glIsTexture(1));
}

TEST_F(GlTextureTest, IndexOutOfTheSetBindsNothing) {
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  GLuint other = 0;
  glGenTextures(1, &other);
  glActiveTexture(GL_TEXTURE1);
  // Puts a foreign texture on unit 1 and leaves that unit active. A call that switched units or
  // bound something here would disturb one of the two values checked afterwards.
  glBindTexture(GL_TEXTURE_2D, other);

  LogCapture log;
  // The I420 set has indices 0 to 2, so 3 is the first one past its end.
  set.BindTexture(3);
  EXPECT_EQ(log.Count("GLTexture", "texture idx out of array"), 1U) << log.Dump();
  EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE1);
  EXPECT_EQ(static_cast<GLuint>(GetInt(GL_TEXTURE_BINDING_2D)), other);
  glDeleteTextures(1, &other);
}

TEST_F(GlTextureTest, I420UploadGivesHalvedChromaLevelsOnUnitsZeroToTwo) {
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  OwnedFrame owned(ostra::kVideoFormatI420, 5, 3, 0);
  FillI420(&owned.frame);
  // The probe reads by unit number with no BindTexture in between, so this test also relies on
  // LoadTexture leaving each plane bound on its own unit.
  set.LoadTexture(&owned.frame);

  EXPECT_EQ(probe_->Size(0), std::make_pair(5, 3));
  // 5 / 2 = 2 and 3 / 2 = 1, so the odd last column and row get no chroma sample of their own. The
  // texels expected are 120 and 121 for U, 180 and 181 for V.
  EXPECT_EQ(probe_->Size(1), std::make_pair(2, 1));
  EXPECT_EQ(probe_->Size(2), std::make_pair(2, 1));
  ExpectPlane(probe_->Fetch(0, 5, 3), 5, 3, YValue, "Y");
  ExpectPlane(probe_->Fetch(1, 2, 1), 2, 1, UValue, "U");
  ExpectPlane(probe_->Fetch(2, 2, 1), 2, 1, VValue, "V");
}

// Row pitches wider than the picture, and widths whose rows are no multiple of the default
// unpack alignment of 4 (odd luma rows, or chroma rows of 3 for a width of 6).
struct PitchCase {
  // Becomes the suffix of the test's name, so it must be unique among the cases and made of
  // letters, digits or underscores, as GoogleTest demands.
  const char* name;
  int width;
  int height;
  int stride;       // stride[0] given to AllocFrame; 0 gives a tight layout
  bool hand_built;  // planes in a tight buffer of the test's own, pitch left 0
};

// Takes the probe from GlTextureTest and adds the parameter. Each of the three TEST_P bodies picks
// one Path and runs for all six cases, which makes 18 tests.
class GlTexturePitchTest : public GlTextureTest, public ::testing::WithParamInterface<PitchCase> {
 protected:
  enum class Path {
    kLoadTexture,  // LoadTexture of the frame as it is
    kDraw,         // as the draw uploads: UploadFrame under a draw's guard
    kDrawPairs,    // the same, of the frame as the renderers keep it (chroma as pairs, U first)
  };
  // Uploads the case's frame by `path` and reads the planes back.
  void UploadAndReadBack(Path path);
};

TEST_P(GlTexturePitchTest, PlanesReadBackUnsheared) { UploadAndReadBack(Path::kLoadTexture); }
TEST_P(GlTexturePitchTest, PlanesReadBackUnshearedThroughTheDraw) {
  UploadAndReadBack(Path::kDraw);
}
TEST_P(GlTexturePitchTest, ChromaPairsReadBackAsOneTwoChannelTexture) {
  UploadAndReadBack(Path::kDrawPairs);
}

void GlTexturePitchTest::UploadAndReadBack(Path path) {
  const bool as_the_draw = path != Path::kLoadTexture;
  const PitchCase& c = GetParam();
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());

  // These owners are declared outside the branches because `frame` is a bare pointer into one of
  // them and is used until the upload is done.
  std::vector<uint8_t> tight;
  VideoFrame hand{};
  std::unique_ptr<OwnedFrame> owned;
  VideoFrame* frame = nullptr;
  if (c.hand_built) {
    // For 6x4 the luma takes 24 bytes and each chroma plane 3 * 2 = 6, so the buffer has 36 bytes
    // with U at 24 and V at 30. The pitches stay 0, which makes the upload derive each row step
    // from the plane's width.
    const size_t luma = static_cast<size_t>(c.width) * c.height;
    const size_t chroma = static_cast<size_t>(c.width / 2) * (c.height / 2);
    tight.assign(luma + 2 * chroma, 0);
    hand.format = ostra::kVideoFormatI420;
    hand.width = c.width;
    hand.height = c.height;
    hand.data[0] = tight.data();
    hand.data[1] = tight.data() + luma;
    hand.data[2] = tight.data() + luma + chroma;
    frame = &hand;
  } else {
    owned = std::make_unique<OwnedFrame>(ostra::kVideoFormatI420, c.width, c.height, c.stride);
    frame = &owned->frame;
  }
  FillI420(frame);
  std::unique_ptr<OwnedFrame> pairs;
  if (path == Path::kDrawPairs) {
    pairs =
        std::make_unique<OwnedFrame>(ostra::kVideoFormatI420, c.width, c.height, frame->stride[0]);
    // The new frame is switched to pairs while it holds no picture yet, and CopyFramePlanes then
    // fills it from the planar frame. Repointing `frame` afterwards sends the pairs down the
    // upload path, while the planar source stays alive in its own owner.
    ostra::InterleaveChroma(&pairs->frame);
    ostra::CopyFramePlanes(*frame, &pairs->frame);
    frame = &pairs->frame;
  }

  // Whatever unpack state the host left does not apply to the planes, and comes back as it was.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  // If these values leaked into an upload, GL would skip 1 row of 40 texels and 2 more, starting
  // 42 bytes into the luma. The tight 6x4 luma has only 24 bytes, so the picture read back could
  // not match.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 40);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 1);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 2);
  if (as_the_draw) {
    // The guard lives in this block, so it has been destroyed, and what it saved put back, before
    // the unpack values are checked below.
    ostra::GLStateGuard state = ostra::GLStateGuard::ForDraw(ostra::GLStateGuard::kUnits,
                                                             ostra::GLStateGuard::Target::kKept);
    state.PrepareUpload();
    set.UploadFrame(*frame, &state);
  } else {
    set.LoadTexture(frame);
  }
  // The draw's guard puts the units back as they were: bound again for the probe.
  set.BindTexture();
  EXPECT_EQ(GetInt(GL_UNPACK_ALIGNMENT), 8);
  EXPECT_EQ(GetInt(GL_UNPACK_ROW_LENGTH), 40);
  EXPECT_EQ(GetInt(GL_UNPACK_SKIP_ROWS), 1);
  EXPECT_EQ(GetInt(GL_UNPACK_SKIP_PIXELS), 2);
  // Returns to GL's initial values, but after the checks above, which have to see the host's 8,
  // 40, 1 and 2 still in place.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
  glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

  const int cw = c.width / 2;
  const int ch = c.height / 2;
  EXPECT_EQ(probe_->Size(0), std::make_pair(c.width, c.height));
  EXPECT_EQ(probe_->Size(1), std::make_pair(cw, ch));
  ExpectPlane(probe_->Fetch(0, c.width, c.height), c.width, c.height, YValue, "Y");
  // In the pair layout unit 1 carries both chroma planes, so unit 2 is left out of the checks for
  // that path.
  if (path != Path::kDrawPairs) {
    ExpectPlane(probe_->Fetch(1, cw, ch), cw, ch, UValue, "U");
    ExpectPlane(probe_->Fetch(2, cw, ch), cw, ch, VValue, "V");
    return;
  }
  // One RG8 texture: U in red, V in green.
  const std::vector<Rgba> texels = probe_->Fetch(1, cw, ch);
  ASSERT_EQ(texels.size(), static_cast<size_t>(cw) * ch);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      // A two-channel texture has no blue or alpha, and GL fills those in as 0 and 1. The first
      // texel therefore reads as {120, 180, 0, 255}; swapped chroma would give {180, 120, 0, 255}.
      EXPECT_EQ(texels[static_cast<size_t>(y) * cw + x], (Rgba{UValue(x, y), VValue(x, y), 0, 255}))
          << "pair texel (" << x << ", " << y << ")";
    }
  }
}

// In Width8Tight all rows are multiples of 4 bytes, so alignment has no effect. In Width6Tight the
// chroma rows are 3 bytes: under an alignment of 4, GL would start row 1 at byte 4 and read 131
// where 130 belongs. The pitch cases add padding of 250 between luma rows.
INSTANTIATE_TEST_SUITE_P(Frames, GlTexturePitchTest,
                         ::testing::Values(PitchCase{"Width8Tight", 8, 4, 0, false},
                                           PitchCase{"Width6Tight", 6, 4, 0, false},
                                           PitchCase{"Width6Pitch10", 6, 4, 10, false},
                                           PitchCase{"Width5Pitch9", 5, 3, 9, false},
                                           PitchCase{"Width6HandBuilt", 6, 4, 0, true},
                                           PitchCase{"Width10Pitch16", 10, 6, 16, false}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) {
                           return info.param.name;
                         });

TEST_F(GlTextureTest, PitchShorterThanWidthIsRefused) {
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  OwnedFrame before(ostra::kVideoFormatI420, 4, 2, 0);
  FillI420(&before.frame);
  // Uploads a known 4x2 picture first, so that a refused upload can be told from one that went
  // through by what the textures still hold.
  set.LoadTexture(&before.frame);
  std::vector<uint8_t> bytes(64, 1);
  VideoFrame frame{};
  frame.format = ostra::kVideoFormatI420;
  frame.width = 6;
  frame.height = 4;
  // Four luma rows of 4 bytes put U at byte 16, and 2x2 chroma bytes put V at 20. Just the pitch
  // is wrong: the planes are not null, and reading 6 * 4 = 24 bytes would still stay inside the
  // 64.
  frame.pitch[0] = 4;
  frame.pitch[1] = 2;
  frame.pitch[2] = 2;
  frame.data[0] = bytes.data();
  frame.data[1] = bytes.data() + 16;
  frame.data[2] = bytes.data() + 20;
  // Capture starts after the first upload, so the count covers the refused one alone.
  LogCapture log;
  set.LoadTexture(&frame);
  EXPECT_EQ(log.Count("GLTexture", "failed to load texture, pitch=4 below width=6"), 1U)
      << log.Dump();
  EXPECT_EQ(probe_->Size(0), std::make_pair(4, 2)) << "nothing may be uploaded";
  ExpectPlane(probe_->Fetch(0, 4, 2), 4, 2, YValue, "Y");
}

TEST_F(GlTextureTest, SizeAboveTheTextureLimitIsRefused) {
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  OwnedFrame before(ostra::kVideoFormatI420, 4, 2, 0);
  FillI420(&before.frame);
  set.LoadTexture(&before.frame);
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // The planes point at real bytes, so a null-plane check cannot be what turns the frame away.
  uint8_t bytes[8] = {};
  VideoFrame huge{};
  huge.format = ostra::kVideoFormatI420;
  // The width stays far below the limit, so the height by itself has to trigger the refusal.
  huge.width = 2;
  huge.height = max_size + 1;  // the planes are never read: the size is refused first
  huge.data[0] = huge.data[1] = huge.data[2] = bytes;
  LogCapture log;
  set.LoadTexture(&huge);
  EXPECT_EQ(log.Count("GLTexture", "failed to load texture, size not supported, width=2, height=" +
                                       std::to_string(max_size + 1)),
            1U)
      << log.Dump();
  EXPECT_EQ(probe_->Size(0), std::make_pair(4, 2));
}

// A frame one pixel wide or high has no chroma sample in the stored layout: the chroma textures
// get one neutral texel instead of a size of 0, which would sample as 0 (a strong green).
TEST_F(GlTextureTest, ThinFramesGetOneNeutralChromaTexel) {
  // The sizes cover a chroma width of 0 (1x6 gives 0x3), a chroma height of 0 (6x1 gives 3x0) and
  // both at once.
  for (const auto& size : {std::make_pair(1, 6), std::make_pair(6, 1), std::make_pair(1, 1)}) {
    SCOPED_TRACE(std::to_string(size.first) + "x" + std::to_string(size.second));
    GLTexture set(ostra::kVideoFormatI420);
    ASSERT_TRUE(set.CreateTexture());
    OwnedFrame thin(ostra::kVideoFormatI420, size.first, size.second, 0);
    FillI420(&thin.frame);
    LogCapture log;
    set.LoadTexture(&thin.frame);
    // A frame this thin counts as valid input, so it must load without a message.
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    EXPECT_EQ(probe_->Size(0), size);
    ExpectPlane(probe_->Fetch(0, size.first, size.second), size.first, size.second, YValue, "Y");
    for (int unit = 1; unit < 3; ++unit) {
      EXPECT_EQ(probe_->Size(unit), std::make_pair(1, 1));
      // 128 is the zero point of 8-bit chroma, so a pixel sampled with it shows as a grey of its
      // luma.
      EXPECT_EQ(probe_->Fetch(unit, 1, 1)[0], (Rgba{128, 128, 128, 255}));
    }
  }
}

// Uploads at an unchanged size and format write into the storage the textures have; a change of
// either specifies new storage. Each step reads back exactly the bytes it uploaded, whatever
// the steps before it left.
TEST_F(GlTextureTest, StorageFollowsSizeAndFormatAcrossUploads) {
  // One set serves all the steps, because the storage left by one step is what the next has to
  // reuse or replace.
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  struct Step {
    ostra::VideoFormat format;
    int width, height;
    uint8_t shift;  // added to every byte, so equal sizes still differ in content
  };
  // The second step repeats size and format, so it can reuse storage; the third shrinks it. The
  // fourth keeps 4x2 but turns the luma slot into RGBA, and the fifth turns it back. 1x4 then
  // brings chroma down to the single neutral texel, and the last step grows everything again.
  const Step steps[] = {
      {ostra::kVideoFormatI420, 6, 4, 0}, {ostra::kVideoFormatI420, 6, 4, 7},
      {ostra::kVideoFormatI420, 4, 2, 3}, {ostra::kVideoFormatRGBA, 4, 2, 0},
      {ostra::kVideoFormatI420, 4, 2, 5}, {ostra::kVideoFormatI420, 1, 4, 0},
      {ostra::kVideoFormatI420, 6, 4, 9},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.format) + " " + std::to_string(step.width) + "x" +
                 std::to_string(step.height) + " +" + std::to_string(step.shift));
    OwnedFrame owned(step.format, step.width, step.height, 0);
    VideoFrame& f = owned.frame;
    if (step.format == ostra::kVideoFormatI420) {
      FillI420(&f);
    } else {
      for (int i = 0; i < f.data_size; ++i) f.data[0][i] = static_cast<uint8_t>(i * 7 + 1);
    }
    // Treats the frame as one block of data_size bytes from data[0]. The shift makes the first
    // luma texel of step two 10 + 7 = 17 instead of 10, so a skipped upload shows even though the
    // size is unchanged.
    for (int i = 0; i < f.data_size; ++i) {
      f.data[0][i] = static_cast<uint8_t>(f.data[0][i] + step.shift);
    }
    LogCapture log;
    set.LoadTexture(&f);
    EXPECT_TRUE(log.Lines().empty()) << log.Dump();
    // Writing a picture into smaller storage, such as 6x4 into 4x2, raises a GL error. Stopping
    // here reports that as the cause before the texel checks fail.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    EXPECT_EQ(probe_->Size(0), std::make_pair(step.width, step.height));
    const std::vector<Rgba> first = probe_->Fetch(0, step.width, step.height);
    const size_t texels = static_cast<size_t>(step.width) * step.height;
    ASSERT_EQ(first.size(), texels);
    for (size_t i = 0; i < texels; ++i) {
      // The frames are tight, so texel i starts at byte i for luma and at byte 4 * i for RGBA:
      // texel 5 is byte 5 or byte 20.
      const uint8_t* p = f.data[0] + (step.format == ostra::kVideoFormatRGBA ? 4 * i : i);
      const Rgba expected = step.format == ostra::kVideoFormatRGBA ? Rgba{p[0], p[1], p[2], p[3]}
                                                                   : Rgba{p[0], p[0], p[0], 255};
      ASSERT_EQ(first[i], expected) << "texel " << i;
    }
    // An RGBA frame has no chroma planes to compare with.
    if (step.format != ostra::kVideoFormatI420) continue;
    const int cw = step.width / 2;
    const int ch = step.height / 2;
    for (int unit = 1; unit < 3; ++unit) {
      if (cw == 0 || ch == 0) {
        EXPECT_EQ(probe_->Size(unit), std::make_pair(1, 1));
        EXPECT_EQ(probe_->Fetch(unit, 1, 1)[0], (Rgba{128, 128, 128, 255}));
        continue;
      }
      EXPECT_EQ(probe_->Size(unit), std::make_pair(cw, ch));
      const std::vector<Rgba> chroma = probe_->Fetch(unit, cw, ch);
      for (int i = 0; i < cw * ch; ++i) {
        // The unit number doubles as the plane index, 1 for U and 2 for V, and the expected byte
        // already includes the shift.
        const int v = f.data[unit][i];
        ASSERT_EQ(chroma[static_cast<size_t>(i)], (Rgba{v, v, v, 255})) << "unit " << unit;
      }
    }
  }
}

// The RGBA picture goes where the programs that show it sample: slot 0, unit 0.
TEST_F(GlTextureTest, RgbaFrameIntoI420SetFillsTextureZeroOnly) {
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  OwnedFrame yuv(ostra::kVideoFormatI420, 5, 3, 0);
  FillI420(&yuv.frame);
  // Fills all three textures first, so the chroma checked at the end is known to come from this
  // frame.
  set.LoadTexture(&yuv.frame);

  OwnedFrame rgba(ostra::kVideoFormatRGBA, 2, 2, 0);
  // The last pixel has four different channels and an alpha of 77, so swapped channels or an alpha
  // forced to opaque would show.
  const uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 99, 199, 77};
  std::memcpy(rgba.frame.data[0], pixels, sizeof(pixels));
  LogCapture log;
  set.LoadTexture(&rgba.frame);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);

  EXPECT_EQ(probe_->Size(0), std::make_pair(2, 2));
  const std::vector<Rgba> texels = probe_->Fetch(0, 2, 2);
  EXPECT_EQ(texels[0], (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(texels[3], (Rgba{9, 99, 199, 77}));
  // Still the 2x1 chroma of the earlier 5x3 frame: the RGBA upload must leave textures 1 and 2
  // alone.
  EXPECT_EQ(probe_->Size(1), std::make_pair(2, 1));
  EXPECT_EQ(probe_->Size(2), std::make_pair(2, 1));
  ExpectPlane(probe_->Fetch(1, 2, 1), 2, 1, UValue, "U");
  ExpectPlane(probe_->Fetch(2, 2, 1), 2, 1, VValue, "V");
}

TEST_F(GlTextureTest, RgbaFrameWithPaddedRowsReadsBackThroughAFrameBuffer) {
  GLTexture set(ostra::kVideoFormatRGBA);
  ASSERT_TRUE(set.CreateTexture());
  OwnedFrame owned(ostra::kVideoFormatRGBA, 3, 2, 5);  // pitch 20 bytes for 12 of pixels
  // The stride passed in counts pixels while pitch counts bytes: 5 pixels of 4 bytes make 20, of
  // which the last 8 in each row are padding.
  ASSERT_EQ(owned.frame.pitch[0], 20);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 5; ++x) {
      uint8_t* p = owned.frame.data[0] + y * 20 + x * 4;
      const bool pad = x >= 3;
      p[0] = pad ? kPadding : static_cast<uint8_t>(40 * x);
      p[1] = pad ? kPadding : static_cast<uint8_t>(100 * y);
      p[2] = pad ? kPadding : static_cast<uint8_t>(7 + x + y);
      p[3] = 255;
    }
  }
  set.LoadTexture(&owned.frame);
  // GL counts the unpack row length in texels and keeps it between uploads, so a leftover 5 would
  // shear the next tight upload of another width.
  EXPECT_EQ(GetInt(GL_UNPACK_ROW_LENGTH), 0);

  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  // RGBA can be attached to a frame buffer, so this test reads the texture directly and does not
  // depend on the probe's shader.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, set.GetId(), 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  uint8_t read[2 * 3 * 4] = {};
  // Rows of 3 * 4 = 12 bytes already fit GL's initial pack alignment of 4, so the result has no
  // gaps and texel (x, y) starts at (y * 3 + x) * 4. Row 0 is the first row uploaded, so no flip
  // is needed.
  glReadPixels(0, 0, 3, 2, GL_RGBA, GL_UNSIGNED_BYTE, read);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const uint8_t* p = read + (y * 3 + x) * 4;
      EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), (Rgba{40 * x, 100 * y, 7 + x + y, 255}))
          << "texel (" << x << ", " << y << ")";
    }
  }
}

TEST_F(GlTextureTest, NullFrameNullPlaneAndUnknownFormat) {
  GLTexture set(ostra::kVideoFormatI420);
  ASSERT_TRUE(set.CreateTexture());
  OwnedFrame before(ostra::kVideoFormatI420, 4, 2, 0);
  FillI420(&before.frame);
  set.LoadTexture(&before.frame);
  LogCapture log;
  set.LoadTexture(nullptr);
  // Has a valid format and size but null planes. Like the null frame before it, it must be ignored
  // without a message.
  VideoFrame empty{};
  empty.format = ostra::kVideoFormatI420;
  empty.width = 4;
  empty.height = 2;
  set.LoadTexture(&empty);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();

  uint8_t bytes[32] = {};
  VideoFrame odd{};
  // A value the set has no upload for. Its plane is not null, so the refusal must come from the
  // format, and that one is logged.
  odd.format = static_cast<ostra::VideoFormat>(3);
  odd.width = 4;
  odd.height = 2;
  odd.data[0] = bytes;
  set.LoadTexture(&odd);
  EXPECT_EQ(log.Count("GLTexture", "failed to load texture, unsupported video format: 3"), 1U)
      << log.Dump();
  set.BindTexture();
  EXPECT_EQ(probe_->Size(0), std::make_pair(4, 2)) << "nothing may be uploaded";
  ExpectPlane(probe_->Fetch(0, 4, 2), 4, 2, YValue, "Y");
}

// The upload path takes planes, whatever made them: each texel kind into its texture, rows read
// `pitch` texels apart, the padding never reaching GL.
TEST_F(GlTextureTest, PlanesOfEachTexelKindReadBackUnsheared) {
  const struct Case {
    const char* name;
    ostra::Texel texel;
    int width, height, pitch;  // pitch in texels; 0 tight
  } kCases[] = {
      {"luma, padded rows of 7 for 5", ostra::Texel::kByte, 5, 3, 7},
      {"luma, tight", ostra::Texel::kByte, 6, 2, 0},
      {"pairs, padded rows of 4 for 3", ostra::Texel::kPair, 3, 2, 4},
      {"RGBA, padded rows of 3 for 2", ostra::Texel::kRgba, 2, 2, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    GLTexture set(ostra::kVideoFormatI420);
    ASSERT_TRUE(set.CreateTexture());
    // One, two or four bytes, depending on the texel kind; the row step in bytes is the pitch in
    // texels times this.
    const int bytes = ostra::TexelBytes(c.texel);
    const int pitch = c.pitch > 0 ? c.pitch : c.width;
    std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * c.height * bytes);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Turns a byte index into a texel and then a column. For pairs with a pitch of 4, byte 6 is
      // in texel 3, column 3, which is padding for a width of 3; byte 8 opens row 1 and holds 3 +
      // 88 = 91.
      const int x = static_cast<int>(i / bytes) % pitch;
      pixels[i] = x < c.width ? static_cast<uint8_t>(3 + 11 * i) : kPadding;
    }
    ostra::TexturePlanes planes{};
    planes.count = 1;
    planes.plane[0] = {pixels.data(), c.pitch, c.width, c.height, c.texel};
    // No guard is passed to UploadPlanes here, so the test sets the alignment itself. Under 4, GL
    // would round a tight row of 6 bytes up to 8 and shear the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    set.UploadPlanes(planes, nullptr);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    EXPECT_EQ(GetInt(GL_UNPACK_ROW_LENGTH), 0) << "a padded plane's row length is put back";

    EXPECT_EQ(probe_->Size(0), std::make_pair(c.width, c.height));
    const std::vector<Rgba> texels = probe_->Fetch(0, c.width, c.height);
    ASSERT_EQ(texels.size(), static_cast<size_t>(c.width) * c.height);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const uint8_t* p = pixels.data() + (static_cast<size_t>(y) * pitch + x) * bytes;
        // Missing channels follow the texture's format: one byte repeats over red, green and blue,
        // a pair fills red and green with blue at 0, and both read as opaque.
        const Rgba expected = c.texel == ostra::Texel::kByte   ? Rgba{p[0], p[0], p[0], 255}
                              : c.texel == ostra::Texel::kPair ? Rgba{p[0], p[1], 0, 255}
                                                               : Rgba{p[0], p[1], p[2], p[3]};
        EXPECT_EQ(texels[static_cast<size_t>(y) * c.width + x], expected)
            << "texel (" << x << ", " << y << ")";
      }
    }
  }
}

// A host texture of 1x1 with a known colour.
GLuint MakeHostTexture() {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  const uint8_t pixel[4] = {11, 22, 33, 255};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  // Leaves nothing bound, so the host texture can turn up on a unit later only because the set
  // bound it.
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

TEST_F(GlTextureTest, HostTextureWorksWithoutCreateTextureAndOutlivesTheSet) {
  const GLuint host = MakeHostTexture();
  LogCapture log;
  {
    // The inner block ends the set's life before the host texture is checked again.
    GLTexture set(ostra::kVideoFormatI420);
    EXPECT_EQ(set.GetId(), 0U);
    EXPECT_FALSE(set.GetExternal());
    set.SetTexture(host);
    EXPECT_EQ(set.GetId(), host);
    EXPECT_TRUE(set.GetExternal());

    // Starts from a unit the set does not use, so the check for unit 0 proves that BindTexture
    // selects it itself.
    glActiveTexture(GL_TEXTURE3);
    set.BindTexture();
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLuint>(GetInt(GL_TEXTURE_BINDING_2D)), host);

    // The set has no texture of its own to upload into; the host's must stay as it is.
    OwnedFrame owned(ostra::kVideoFormatI420, 4, 2, 0);
    FillI420(&owned.frame);
    set.LoadTexture(&owned.frame);
    // The host texture is still bound on unit 0, so the probe would see any upload that had
    // reached it: a 4x2 size, or luma in place of the colour.
    EXPECT_EQ(probe_->Size(0), std::make_pair(1, 1));
    EXPECT_EQ(probe_->Fetch(0, 1, 1)[0], (Rgba{11, 22, 33, 255}));
  }
  EXPECT_TRUE(glIsTexture(host)) << "a host texture is never deleted by the set";
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  glDeleteTextures(1, &host);
}

TEST_F(GlTextureTest, ExternalSetDeletesItsOwnNamesButNotTheHosts) {
  const GLuint host = MakeHostTexture();
  GLuint own[3] = {};
  {
    GLTexture set(ostra::kVideoFormatI420);
    ASSERT_TRUE(set.CreateTexture());
    set.BindTexture();
    // GetId gives just the first name, so the set's own three are learned from what BindTexture
    // puts on the units.
    for (int i = 0; i < 3; ++i) own[i] = BoundOn(i);
    set.SetTexture(host);
    set.BindTexture();
    EXPECT_EQ(BoundOn(0), host);
    // The host texture stands in for slot 0 alone; the set's second and third textures stay in
    // use.
    EXPECT_EQ(BoundOn(1), own[1]);
    EXPECT_EQ(BoundOn(2), own[2]);
  }
  EXPECT_TRUE(glIsTexture(host));
  // Includes own[0], which the host texture had replaced for binding but which the set still has
  // to delete.
  for (GLuint name : own) EXPECT_FALSE(glIsTexture(name)) << name;
  glDeleteTextures(1, &host);
}

TEST_F(GlTextureTest, ClearBindTextureUnbindsTheActiveUnit) {
  GLTexture set(ostra::kVideoFormatRGBA);
  ASSERT_TRUE(set.CreateTexture());
  set.BindTexture();
  // Without this, the 0 expected below could simply mean that nothing had been bound on the active
  // unit.
  ASSERT_EQ(static_cast<GLuint>(GetInt(GL_TEXTURE_BINDING_2D)), set.GetId());
  GLTexture::ClearBindTexture();
  EXPECT_EQ(GetInt(GL_TEXTURE_BINDING_2D), 0);
}

}  // namespace
