// The app's targets as they are: every colour format an app draws into, several draw buffers,
// an sRGB surface. Whatever the target, the library stores there what an RGBA8 target gets,
// within the target's precision, and the app finds its state back. Also the state table the
// guard is held to: every row has a disposition, and the README's guard contract names it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "tests/guest/gl_state_dump.h"
#include "tests/guest/gl_state_table.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSize = 64;

enum class Mode { kDirect, kKey, kMatting };
const Mode kModes[] = {Mode::kDirect, Mode::kKey, Mode::kMatting};

const char* Name(Mode m) {
  return m == Mode::kDirect ? "direct" : m == Mode::kKey ? "key" : "matting";
}

// A picture in floats, 0..1 for unsigned normalised targets, top row first.
struct Picture {
  std::vector<float> values;  // RGBA per pixel
  const float* At(int x, int y) const { return &values[(static_cast<size_t>(y) * kSize + x) * 4]; }
};

// Reads the bound read frame buffer: as floats from a floating-point target, as bytes from the
// others (every unsigned normalised target reads as RGBA bytes).
Picture Read(bool floating) {
  Picture picture;
  picture.values.resize(static_cast<size_t>(kSize) * kSize * 4);
  std::vector<float> rows(picture.values.size());
  if (floating) {
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_FLOAT, rows.data());
  } else {
    std::vector<uint8_t> bytes(rows.size());
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    for (size_t i = 0; i < bytes.size(); ++i) rows[i] = static_cast<float>(bytes[i]) / 255.0f;
  }
  const size_t row = static_cast<size_t>(kSize) * 4;
  for (int y = 0; y < kSize; ++y) {
    std::copy(rows.begin() + static_cast<std::ptrdiff_t>(y * row),
              rows.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
              picture.values.begin() + static_cast<std::ptrdiff_t>((kSize - 1 - y) * row));
  }
  return picture;
}

Image ToImage(const Picture& picture) {
  Image image{kSize, kSize, std::vector<uint8_t>(picture.values.size())};
  for (size_t i = 0; i < picture.values.size(); ++i) {
    const float v = picture.values[i] < 0.0f   ? 0.0f
                    : picture.values[i] > 1.0f ? 1.0f
                                               : picture.values[i];
    image.pixels[i] = static_cast<uint8_t>(std::lround(v * 255.0f));
  }
  return image;
}

// The frames the renderers show. Direct: grey 129, orange (255, 159, 103), blue (10, 0, 255)
// and white quarters, colours whose YUV round trip overshoots [0, 1] and which an sRGB encode
// moves far. Key: green screen with a light (200) and a dark (30) grey patch. Matting: green
// screen with a grey and an orange square.
struct Video {
  std::unique_ptr<ostra::OpenGLRender> renderer;
  I420Image planes;
  GLuint texture = 0;

  void Make(Mode mode) {
    if (mode == Mode::kMatting) {
      renderer = std::make_unique<ostra::OpenGLFboRender>();
    } else {
      renderer = std::make_unique<ostra::OpenGLRender>();
    }
    ASSERT_EQ(renderer->Create(true, true, mode == Mode::kKey), 0);
    renderer->SetViewport(0, 0, kSize, kSize);
    ostra::VideoFrame frame{};
    if (mode == Mode::kKey) {
      texture = MakeRgbaTexture(kSize, kSize, [](int x, int y) {
        if (y >= 16 && y < 48 && x >= 8 && x < 28) return Rgba{200, 200, 200, 255};
        if (y >= 16 && y < 48 && x >= 36 && x < 56) return Rgba{30, 30, 30, 255};
        return Rgba{0, 255, 0, 255};
      });
      frame = TextureFrame(texture);
    } else if (mode == Mode::kDirect) {
      planes = MakeI420(kSize, kSize, [](int x, int y, double* r, double* g, double* b) {
        const int quarter = (x < kSize / 2 ? 0 : 1) + (y < kSize / 2 ? 0 : 2);
        const double colours[4][3] = {{129 / 255.0, 129 / 255.0, 129 / 255.0},
                                      {1.0, 159 / 255.0, 103 / 255.0},
                                      {10 / 255.0, 0.0, 1.0},
                                      {1.0, 1.0, 1.0}};
        *r = colours[quarter][0];
        *g = colours[quarter][1];
        *b = colours[quarter][2];
      });
      frame = I420Frame(planes);
    } else {
      planes = MakeI420(kSize, kSize, [](int x, int y, double* r, double* g, double* b) {
        const bool rows = y >= 16 && y < 48;
        const bool grey = rows && x >= 6 && x < 28;
        const bool orange = rows && x >= 36 && x < 58;
        *r = grey ? 0.5 : orange ? 1.0 : 0.0;
        *g = grey ? 0.5 : orange ? 159 / 255.0 : 1.0;
        *b = grey ? 0.5 : orange ? 103 / 255.0 : 0.0;
      });
      frame = I420Frame(planes);
    }
    renderer->RenderFrame(&frame);
  }
  ~Video() {
    renderer.reset();
    if (texture != 0) glDeleteTextures(1, &texture);
  }
};

// An app frame buffer with one colour attachment of `format` (a renderbuffer); 0 if the format
// cannot be drawn into here.
struct AppTarget {
  GLuint framebuffer = 0;
  GLuint colour = 0;

  bool Make(GLenum format) {
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, format, kSize, kSize);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glGetError();  // a format the context cannot store leaves its error here
    return complete;
  }
  ~AppTarget() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &colour);
  }
};

// The app's state around the draw: translucent UI blending, its program-less defaults
// otherwise; then its background in the first draw buffer, which the video's clear replaces.
void AppBackground() {
  glViewport(0, 0, kSize, kSize);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  const GLfloat magenta[4] = {1.0f, 0.0f, 1.0f, 1.0f};
  glClearBufferfv(GL_COLOR, 0, magenta);
}

// Draws the video into the bound frame buffer as the app would, and checks the app's state.
::testing::AssertionResult DrawAsGuest(Video* video) {
  AppBackground();
  LogCapture log;
  const GlStateDump before = DumpGlState();
  video->renderer->DrawFrame();
  const GLenum error = glGetError();
  const std::string changed = DiffGlState(before, DumpGlState());
  if (error != GL_NO_ERROR) return ::testing::AssertionFailure() << "GL error " << error;
  if (!changed.empty()) return ::testing::AssertionFailure() << "the draw changed:\n" << changed;
  if (!log.Problems().empty()) return ::testing::AssertionFailure() << log.Problems();
  return ::testing::AssertionSuccess();
}

struct TargetFormat {
  const char* name;
  GLenum internal;
  bool floating;
  // Largest difference from the RGBA8 picture, per channel in 0..1: a step of the target's
  // precision (GL may round either way, or dither) plus one of RGBA8's (the reference is
  // rounded too); a channel the target lacks reads 1 and is not compared.
  float tolerance[4];
  bool has_alpha;
};

const TargetFormat kFormats[] = {
    {"rgba8", GL_RGBA8, false, {0, 0, 0, 0}, true},
    {"rgb565",
     GL_RGB565,
     false,
     {1 / 31.0f + 1 / 255.0f, 1 / 63.0f + 1 / 255.0f, 1 / 31.0f + 1 / 255.0f, 0},
     false},
    {"rgb10_a2",
     GL_RGB10_A2,
     false,
     {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 3.0f + 1 / 255.0f},
     true},
    {"rgba16f", GL_RGBA16F, true, {1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f}, true},
    // The bytes an RGBA8 target gets, exactly: encoding is off for the draw.
    {"srgb8_alpha8", GL_SRGB8_ALPHA8, false, {0, 0, 0, 0}, true},
};

::testing::AssertionResult Matches(const Picture& target, const Picture& reference,
                                   const TargetFormat& format) {
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float* got = target.At(x, y);
      const float* want = reference.At(x, y);
      for (int c = 0; c < (format.has_alpha ? 4 : 3); ++c) {
        const bool in_range = got[c] >= 0.0f && got[c] <= 1.0f;
        if (!in_range || std::fabs(got[c] - want[c]) > format.tolerance[c] + 1e-6f) {
          return ::testing::AssertionFailure()
                 << "at (" << x << ", " << y << ") channel " << c << ": " << got[c]
                 << (in_range ? "" : " (outside [0, 1])") << ", RGBA8 has " << want[c];
        }
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class GuestTargetTest : public ::testing::TestWithParam<std::tuple<Mode, int>> {
 protected:
  void SetUp() override {
    std::string error;
    host_ = EglHost::Create(kSize, kSize, &error);
    ASSERT_NE(host_, nullptr) << error;
  }
  std::unique_ptr<EglHost> host_;
};

TEST_P(GuestTargetTest, StoresWhatAnRgba8TargetGets) {
  const auto [mode, index] = GetParam();
  const TargetFormat& format = kFormats[index];
  const bool srgb = format.internal == GL_SRGB8_ALPHA8;
  if (srgb && !GlHasExtension("GL_EXT_sRGB_write_control")) {
    GTEST_SKIP() << "without GL_EXT_sRGB_write_control GL encodes what is written";
  }
  Video video;
  video.Make(mode);
  ASSERT_FALSE(HasFatalFailure());

  AppTarget reference_target;
  ASSERT_TRUE(reference_target.Make(GL_RGBA8));
  ASSERT_TRUE(DrawAsGuest(&video));
  const Picture reference = Read(false);

  AppTarget target;
  if (!target.Make(format.internal)) {
    GTEST_SKIP() << format.name << " cannot be drawn into here";
  }
  if (srgb) {
    // The app's own draws want encoding: it is on (its initial value), and stays so.
    glEnable(GL_FRAMEBUFFER_SRGB_EXT);
  }
  ASSERT_TRUE(DrawAsGuest(&video));
  const Picture picture = Read(format.floating);
  const auto matches = Matches(picture, reference, format);
  if (!matches) {
    DumpImage(ToImage(reference), "_rgba8");
    DumpImage(ToImage(picture), std::string("_") + format.name);
  }
  EXPECT_TRUE(matches);
  if (srgb) {
    EXPECT_EQ(glIsEnabled(GL_FRAMEBUFFER_SRGB_EXT), GL_TRUE);
  }
  // Something was drawn: the reference is not the cleared target alone.
  int lit = 0;
  for (size_t i = 0; i < reference.values.size(); i += 4) lit += reference.values[i + 3] > 0.5f;
  EXPECT_GT(lit, kSize * kSize / 8);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, GuestTargetTest,
    ::testing::Combine(::testing::ValuesIn(kModes),
                       ::testing::Range(0, static_cast<int>(std::size(kFormats)))),
    [](const ::testing::TestParamInfo<std::tuple<Mode, int>>& info) {
      return std::string(Name(std::get<0>(info.param))) + "_" +
             kFormats[std::get<1>(info.param)].name;
    });

// A surface made with EGL_GL_COLORSPACE_SRGB_KHR: frame buffer 0 encodes. The video's bytes are
// those of the ordinary surface.
class GuestSrgbSurfaceTest : public GuestTargetTest {};

TEST_P(GuestSrgbSurfaceTest, StoresWhatAnOrdinarySurfaceGets) {
  const Mode mode = std::get<0>(GetParam());
  if (!GlHasExtension("GL_EXT_sRGB_write_control")) {
    GTEST_SKIP() << "without GL_EXT_sRGB_write_control GL encodes what is written";
  }
  const EGLDisplay display = host_->display();
  EGLint id = 0;
  ASSERT_TRUE(eglQueryContext(display, host_->context(), EGL_CONFIG_ID, &id));
  const EGLint by_id[] = {EGL_CONFIG_ID, id, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  ASSERT_TRUE(eglChooseConfig(display, by_id, &config, 1, &configs));
  ASSERT_EQ(configs, 1);
  const EGLint attributes[] = {
      EGL_WIDTH, kSize, EGL_HEIGHT, kSize, EGL_GL_COLORSPACE_KHR, EGL_GL_COLORSPACE_SRGB_KHR,
      EGL_NONE};
  const EGLSurface srgb = eglCreatePbufferSurface(display, config, attributes);
  if (srgb == EGL_NO_SURFACE) GTEST_SKIP() << "this EGL makes no sRGB pbuffer";

  Video video;
  video.Make(mode);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(DrawAsGuest(&video));
  const Picture reference = Read(false);

  ASSERT_TRUE(eglMakeCurrent(display, srgb, srgb, host_->context()));
  GLint encoding = GL_LINEAR;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_BACK,
                                        GL_FRAMEBUFFER_ATTACHMENT_COLOR_ENCODING, &encoding);
  EXPECT_EQ(encoding, GL_SRGB) << "the surface encodes";
  EXPECT_TRUE(DrawAsGuest(&video));
  const Picture picture = Read(false);
  EXPECT_TRUE(Matches(picture, reference, kFormats[0]));
  EXPECT_EQ(glIsEnabled(GL_FRAMEBUFFER_SRGB_EXT), GL_TRUE);

  ASSERT_TRUE(host_->MakeCurrent());
  video.renderer.reset();
  eglDestroySurface(display, srgb);
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestSrgbSurfaceTest,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::Values(0)),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, int>>& info) {
                           return std::string(Name(std::get<0>(info.param)));
                         });

// The app's frame buffer drawing into several attachments. The video goes into the first draw
// buffer only; every other attachment keeps what the app cleared it to, and the app's list of
// draw buffers is as it was.
struct DrawBufferCase {
  const char* name;
  std::vector<GLenum> buffers;
};

const DrawBufferCase kDrawBufferCases[] = {
    {"two", {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1}},
    {"gap", {GL_COLOR_ATTACHMENT0, GL_NONE, GL_COLOR_ATTACHMENT2}},
    {"four",
     {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3}},
};

class GuestDrawBuffersTest : public GuestTargetTest {};

TEST_P(GuestDrawBuffersTest, OnlyTheFirstDrawBufferGetsTheVideo) {
  const auto [mode, index] = GetParam();
  const DrawBufferCase& c = kDrawBufferCases[index];
  GLint max = 1;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &max);
  if (max < static_cast<GLint>(c.buffers.size())) {
    GTEST_SKIP() << "the context has " << max << " draw buffers";
  }
  Video video;
  video.Make(mode);
  ASSERT_FALSE(HasFatalFailure());
  AppTarget single;
  ASSERT_TRUE(single.Make(GL_RGBA8));
  ASSERT_TRUE(DrawAsGuest(&video));
  const Picture reference = Read(false);

  const int count = static_cast<int>(c.buffers.size());
  std::vector<GLuint> colours(static_cast<size_t>(count));
  glGenRenderbuffers(count, colours.data());
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  for (int i = 0; i < count; ++i) {
    glBindRenderbuffer(GL_RENDERBUFFER, colours[static_cast<size_t>(i)]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i),
                              GL_RENDERBUFFER, colours[static_cast<size_t>(i)]);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  const std::vector<GLenum> all = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                   GL_COLOR_ATTACHMENT3};
  glDrawBuffers(count, all.data());
  const GLfloat kept[4] = {0.2f, 0.4f, 0.6f, 0.8f};  // (51, 102, 153, 204)
  for (int i = 1; i < count; ++i) glClearBufferfv(GL_COLOR, i, kept);
  glDrawBuffers(count, c.buffers.data());

  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE("draw " + std::to_string(draw));
    EXPECT_TRUE(DrawAsGuest(&video));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    EXPECT_TRUE(Matches(Read(false), reference, kFormats[0])) << "attachment 0";
    for (int i = 1; i < count; ++i) {
      glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i));
      const Picture other = Read(false);
      const Rgba expected{51, 102, 153, 204};
      const Image image = ToImage(other);
      int wrong = 0;
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) wrong += !(image.At(x, y) == expected);
      }
      EXPECT_EQ(wrong, 0) << "attachment " << i << ", e.g. " << image.At(kSize / 2, kSize / 2);
    }
    glReadBuffer(GL_COLOR_ATTACHMENT0);
  }
  video.renderer.reset();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(count, colours.data());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, GuestDrawBuffersTest,
    ::testing::Combine(::testing::ValuesIn(kModes),
                       ::testing::Range(0, static_cast<int>(std::size(kDrawBufferCases)))),
    [](const ::testing::TestParamInfo<std::tuple<Mode, int>>& info) {
      return std::string(Name(std::get<0>(info.param))) + "_" +
             kDrawBufferCases[std::get<1>(info.param)].name;
    });

// The README's guard contract: the section "A guest on the app's context", each disposition's
// entry a paragraph that starts with the entry's marker.
std::map<Disposition, std::string> ContractEntries() {
  std::ifstream in(KORVO_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t start = readme.find("## A guest on the app's context");
  const size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end - start);
  std::map<Disposition, std::string> entries;
  for (int d = 0; d <= static_cast<int>(Disposition::kError); ++d) {
    const auto disposition = static_cast<Disposition>(d);
    const size_t at = section.find(ContractEntry(disposition));
    if (at == std::string::npos) continue;
    // The entry runs to the next list item or blank line.
    size_t stop = section.find("\n- ", at);
    const size_t blank = section.find("\n\n", at);
    if (blank < stop) stop = blank;
    entries[disposition] = section.substr(at, stop - at);
  }
  return entries;
}

TEST(StateTable, EveryRowIsNamedInTheGuardContractUnderItsDisposition) {
  const std::map<Disposition, std::string> entries = ContractEntries();
  for (int d = 0; d <= static_cast<int>(Disposition::kError); ++d) {
    EXPECT_EQ(entries.count(static_cast<Disposition>(d)), 1u)
        << "no README entry \"" << ContractEntry(static_cast<Disposition>(d)) << "\"";
  }
  for (const StateRow& row : StateTable()) {
    const auto entry = entries.find(row.disposition);
    if (entry == entries.end()) continue;
    // Names stand in backticks, each whole: GL_BLEND is not found inside GL_BLEND_COLOR.
    EXPECT_NE(entry->second.find(std::string("`") + row.name + "`"), std::string::npos)
        << row.name << " (" << row.table << ") is not named under \""
        << ContractEntry(row.disposition) << "\"";
  }
}

TEST(StateTable, GuardedRowsAreReadByTheDump) {
  for (const StateRow& row : StateTable()) {
    if (row.disposition == Disposition::kGuarded) {
      EXPECT_NE(row.get, Get::kNone) << row.name << ": guarded, so the dump must read it";
    }
  }
}

TEST(StateTable, NamesAGuardContractEntryOnlyOnce) {
  // A name under two entries would be two answers for one row.
  const std::map<Disposition, std::string> entries = ContractEntries();
  std::map<std::string, std::set<Disposition>> seen;
  for (const StateRow& row : StateTable()) seen[row.name].insert(row.disposition);
  for (const auto& [name, dispositions] : seen) {
    for (const auto& [disposition, text] : entries) {
      if (dispositions.count(disposition) == 0) {
        EXPECT_EQ(text.find("`" + name + "`"), std::string::npos)
            << name << " is named under \"" << ContractEntry(disposition)
            << "\", which is not its disposition";
      }
    }
  }
}

TEST(StateTable, TheDumpReadsEveryRowTheContextHasWithoutAnError) {
  std::string error;
  auto host = EglHost::Create(kSize, kSize, &error);
  ASSERT_NE(host, nullptr) << error;
  const GlStateDump dump = DumpGlState();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  std::vector<std::string> wanted = {"GL_COPY_WRITE_BUFFER_BINDING", "GL_DRAW_BUFFER0",
                                     "GL_BLEND_EQUATION_RGB", "GL_BLEND_EQUATION_ALPHA",
                                     "enabled GL_RASTERIZER_DISCARD"};
  GLint max_draw_buffers = 1;
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &max_draw_buffers);
  if (max_draw_buffers > 1) wanted.emplace_back("GL_DRAW_BUFFER1");
  if (GlVersion() >= 31) {
    wanted.emplace_back("enabled GL_SAMPLE_MASK");
    wanted.emplace_back("GL_SAMPLE_MASK_VALUE[0]");
  }
  if (GlHasExtension("GL_EXT_sRGB_write_control"))
    wanted.emplace_back("enabled GL_FRAMEBUFFER_SRGB_EXT");
  for (const std::string& name : wanted) EXPECT_EQ(dump.count(name), 1u) << name;
}

}  // namespace
}  // namespace korvo::test
