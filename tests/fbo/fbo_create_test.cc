// The matting renderer's Create: its failure table with the state each row leaves, Create's
// independence from its switches, and that destruction and a second Create leak no GL object.
//
// Failures are real GL failures provoked at the GL entry points: this binary defines
// glShaderSource and glGenTextures itself, forwarding to the driver's. When armed, the first hands
// the driver a shader text that does not compile in place of one chosen pass's text, and the
// second makes the driver raise a real GL_INVALID_VALUE right after generating the plane
// textures. Nothing in the library knows of this; a program or texture set can fail exactly so
// on a device (a driver that rejects a text, an out-of-memory error).
#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/shaders.h"
#include "log/ostra_log.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace {
std::string g_rejected_text;         // a shader text the driver is to reject; empty: none
bool g_fail_plane_textures = false;  // the next glGenTextures of three names raises an error
}  // namespace

extern "C" {

GL_APICALL void GL_APIENTRY glShaderSource(GLuint shader, GLsizei count,
                                           const GLchar* const* string, const GLint* length) {
  using Fn = void (*)(GLuint, GLsizei, const GLchar* const*, const GLint*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glShaderSource"));
  if (!g_rejected_text.empty() && count == 1 && string != nullptr && length == nullptr &&
      g_rejected_text == string[0]) {
    static const GLchar* const kBroken = "#version 300 es\nvoid main() { not glsl }\n";
    real(shader, 1, &kBroken, nullptr);
    return;
  }
  real(shader, count, string, length);
}

GL_APICALL void GL_APIENTRY glGenTextures(GLsizei n, GLuint* textures) {
  using Fn = void (*)(GLsizei, GLuint*);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "glGenTextures"));
  real(n, textures);
  if (g_fail_plane_textures && n == 3) {
    g_fail_plane_textures = false;
    real(-1, nullptr);  // GL_INVALID_VALUE from the driver itself
  }
}

}  // extern "C"

namespace korvo::test {
namespace {

constexpr int kW = 32;
constexpr int kH = 24;

// Every GL name a created and drawn renderer owns.
struct Names {
  std::vector<GLuint> programs, textures, framebuffers, vertex_arrays, buffers;
};

void AddQuad(Names* names, const ostra::GLVertexBuffer* quad, bool with_frame_buffers) {
  const ostra::GLContextSlots& slots = quad->slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    names->vertex_arrays.push_back(slots.slot(i).vertex_array.get());
    names->buffers.push_back(slots.slot(i).elements.get());
    // The targets are textures, attached in turn to frame buffers of each context.
    for (const ostra::GLPassFramebuffer& framebuffer : slots.slot(i).framebuffers) {
      if (with_frame_buffers && framebuffer.name() != 0) {
        names->framebuffers.push_back(framebuffer.name());
      }
    }
  }
  names->buffers.push_back(quad->vertex_buffer());
}

Names NamesOf(FboProbe& r, bool with_frame_buffers) {
  Names n;
  n.programs = {r.smooth_program(), r.yuv_program(), r.cutout_program(), r.erosion_program()};
  if (r.texture() != nullptr) {
    for (unsigned i = 0; i < 3; ++i) n.textures.push_back(r.texture()->GetId(i));
  }
  if (r.rectangle() != nullptr) AddQuad(&n, r.rectangle(), with_frame_buffers);
  if (with_frame_buffers) {
    for (int i = 0; i < 7; ++i) {
      if (r.target(i) != 0) n.textures.push_back(r.target(i));
    }
  }
  return n;
}

// The names of `a` that `b` does not hold: a driver that hands deleted names out again may give
// a new object an old number, and that object is alive by right.
Names Without(const Names& a, const Names& b) {
  auto minus = [](const std::vector<GLuint>& x, const std::vector<GLuint>& y) {
    std::vector<GLuint> rest;
    for (const GLuint name : x) {
      if (std::find(y.begin(), y.end(), name) == y.end()) rest.push_back(name);
    }
    return rest;
  };
  Names n;
  n.programs = minus(a.programs, b.programs);
  n.textures = minus(a.textures, b.textures);
  n.framebuffers = minus(a.framebuffers, b.framebuffers);
  n.vertex_arrays = minus(a.vertex_arrays, b.vertex_arrays);
  n.buffers = minus(a.buffers, b.buffers);
  return n;
}

// Names still alive in GL; in-use programs stay alive until unbound, so unbind first.
std::vector<std::string> Alive(const Names& n) {
  glUseProgram(0);
  std::vector<std::string> alive;
  auto check = [&](const char* kind, const std::vector<GLuint>& names, GLboolean (*is)(GLuint)) {
    for (GLuint name : names) {
      if (name == 0) {
        alive.push_back(std::string(kind) + " 0 (never made)");
      } else if (is(name)) {
        alive.push_back(std::string(kind) + " " + std::to_string(name));
      }
    }
  };
  check("program", n.programs, glIsProgram);
  check("texture", n.textures, glIsTexture);
  check("framebuffer", n.framebuffers, glIsFramebuffer);
  check("vertex array", n.vertex_arrays, glIsVertexArray);
  check("buffer", n.buffers, glIsBuffer);
  return alive;
}

class FboCreateTest : public GlTest {
 protected:
  FboCreateTest() : GlTest(kW, kH) {}
  void TearDown() override {
    g_rejected_text.clear();
    g_fail_plane_textures = false;
    GlTest::TearDown();
  }

  void CreateAndDraw(FboProbe& r, I420Image& frame) {
    ASSERT_EQ(r.Create(false, false, false), 0) << log_.Dump();
    r.SetViewport(0, 0, kW, kH);
    Feed(r, frame);
    r.DrawFrame();
  }

  LogCapture log_;
  I420Image grey_ = MakeFill(kW, kH, kGrey);
};

TEST_F(FboCreateTest, FailureTableResultsAndTheStateEachLeaves) {
  enum Slot { kSmooth, kYuv, kCutout, kErosion, kTexture };
  struct Row {
    const char* name;
    std::string rejected;  // empty: the plane textures fail instead
    int result;
    const char* message;  // the renderer's own line, if any
    Slot failing;
  };
  const Row rows[] = {
      {"edge smoothing", ostra::getEdgeSmoothFragmentShader(), 1, "create program fail", kSmooth},
      {"yuv", ostra::getMattingColorFragmentShader(), -1, "create yuv fbo program fail", kYuv},
      {"cutout", ostra::getMattingCutout4FragmentShader(), -1, "create cutout fbo program fail",
       kCutout},
      {"erosion", ostra::getMattingErosion4FragmentShader(), 1, "create erosion fbo program fail",
       kErosion},
      {"plane textures", "", 1, nullptr, kTexture},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row is a case of its own: no line of an earlier row counts as a repeat.
    ostra::OstraLog::ResetLimitForTesting();
    FboProbe r;
    CreateAndDraw(r, grey_);
    const Names before = NamesOf(r, true);

    log_.Clear();
    g_rejected_text = row.rejected;
    g_fail_plane_textures = row.rejected.empty();
    EXPECT_EQ(r.Create(true, true, true), row.result);
    g_rejected_text.clear();
    glGetError();

    if (row.message != nullptr) {
      EXPECT_EQ(log_.Count("OpenGLFboRender", row.message), 1u) << log_.Dump();
    } else {
      // The cause is the set's own line; the renderer adds none.
      EXPECT_GE(log_.CountContaining("GL_INVALID_VALUE"), 1u) << log_.Dump();
      for (const LogLine& line : log_.Lines()) {
        EXPECT_FALSE(line.tag == "OpenGLFboRender" && line.priority == 6) << line.text;
      }
    }
    // A Create replaces all of the renderer's objects at once: the plane textures and the
    // rectangle first, whose slot holds the programs; the passes before the failing one hold
    // new programs, the failing one and those after it none (all of them when the textures
    // fail), and nothing of the first Create is left alive. (The draw left pass 4's program in
    // use, which GL keeps alive until it is unbound.)
    glUseProgram(0);
    const Names after = NamesOf(r, false);
    for (int i = 0; i < 4; ++i) {
      const GLuint now = after.programs[static_cast<size_t>(i)];
      EXPECT_FALSE(glIsProgram(before.programs[static_cast<size_t>(i)]) &&
                   now != before.programs[static_cast<size_t>(i)])
          << "leaked " << i;
      if (i < row.failing && row.failing != kTexture) {
        EXPECT_NE(now, 0u) << i;
      } else {
        EXPECT_EQ(now, 0u) << i;
      }
    }
    if (row.failing == kTexture) {
      ASSERT_NE(r.texture(), nullptr);    // the failed set stays
      EXPECT_EQ(r.rectangle(), nullptr);  // and there is no rectangle to draw it with
    } else {
      EXPECT_NE(r.texture(), nullptr);
      EXPECT_NE(r.rectangle(), nullptr);
    }
    // Frame buffers are never Create's business: the first target (the distance window where
    // the draw had no colour window) is the one before.
    EXPECT_EQ(r.target(r.target(0) != 0 ? 0 : 1), before.textures[3]);
    EXPECT_EQ(r.fbo_width(), kW);

    // The draw refuses and leaves the surface alone.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    log_.Clear();
    r.DrawFrame();
    EXPECT_EQ(log_.Count("OpenGLFboRender", "gl program or texture not created"), 1u)
        << log_.Dump();
    EXPECT_EQ(ReadSurface().At(16, 12), (Rgba{0, 0, 255, 255}));

    // A later Create that succeeds makes the renderer draw again.
    ASSERT_EQ(r.Create(false, false, false), 0);
    r.DrawFrame();
    EXPECT_COLOR_NEAR(ReadSurface().At(16, 12), Opaque(kGrey), 2);  // YUV round trip
  }
}

// A driver whose compiler refuses a lean text (the distance text is long, and phones' compilers
// have limits llvmpipe has not) keeps a renderer that draws: through the colour window.
TEST_F(FboCreateTest, ALeanTextRefusedKeepsTheColourWindow) {
  FboProbe r;
  CreateAndDraw(r, grey_);
  ASSERT_TRUE(r.lean()) << "the lean passes are this driver's";
  const int round = r.gl()->filter.lerp_round;
  for (const std::string& text : {ostra::getMattingLeanDistanceFragmentShader(round),
                                  ostra::getMattingLeanSurfaceFragmentShader()}) {
    SCOPED_TRACE(text.substr(0, 200));
    ostra::OstraLog::ResetLimitForTesting();
    log_.Clear();
    g_rejected_text = text;
    EXPECT_EQ(r.Create(true, true, false), 0);
    g_rejected_text.clear();
    glGetError();
    EXPECT_EQ(log_.Count("OpenGLFboRender",
                         "matting: the lean passes' programs were not built: the colour window "
                         "is kept"),
              1u)
        << log_.Dump();
    EXPECT_FALSE(r.gl()->filter.proven);

    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Feed(r, grey_);
    r.DrawFrame();
    EXPECT_FALSE(r.lean());
    EXPECT_COLOR_NEAR(ReadSurface().At(16, 12), Opaque(kGrey), 2);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  // Accepted again, the next Create draws the lean passes.
  ASSERT_EQ(r.Create(false, false, false), 0);
  Feed(r, grey_);
  r.DrawFrame();
  EXPECT_TRUE(r.lean());
  EXPECT_COLOR_NEAR(ReadSurface().At(16, 12), Opaque(kGrey), 2);
}

TEST_F(FboCreateTest, CreateWithoutACurrentContextFailsWithResultOne) {
  FboProbe r;
  ASSERT_TRUE(host_->ReleaseCurrent());
  log_.Clear();
  const int result = r.Create(false, false, false);
  ASSERT_TRUE(host_->MakeCurrent());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(log_.Count("OpenGLFboRender", "create program fail"), 1u) << log_.Dump();
  EXPECT_EQ(r.smooth_program(), 0u);
  EXPECT_EQ(r.yuv_program(), 0u);
  EXPECT_EQ(r.texture(), nullptr);
  EXPECT_EQ(r.rectangle(), nullptr);
  Feed(r, grey_);
  log_.Clear();
  r.DrawFrame();
  EXPECT_EQ(log_.Count("OpenGLFboRender", "gl program or texture not created"), 1u);
}

TEST_F(FboCreateTest, SwitchesChangeNothing) {
  Image surfaces[2];
  int i = 0;
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    glDisable(GL_BLEND);
    FboProbe r;
    ASSERT_EQ(r.Create(on, on, on), 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND)) << "Create set the blend";
    GLint vao = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    EXPECT_EQ(vao, 0) << "Create left a vertex array of its own bound";
    EXPECT_NE(r.texture()->GetId(), 0u) << "plane textures are always made";
    r.SetViewport(0, 0, kW, kH);
    I420Image frame = MakeRect(kW, kH, kKeyGreen, kSkin, 8, 6, 24, 18);
    Feed(r, frame);
    r.DrawFrame();
    surfaces[i++] = ReadSurface();
  }
  EXPECT_EQ(surfaces[0].pixels, surfaces[1].pixels);
}

TEST_F(FboCreateTest, SecondCreateReplacesEverythingButTheFrameBuffersAndLeaksNothing) {
  FboProbe r;
  CreateAndDraw(r, grey_);
  const Names first = NamesOf(r, false);
  const GLuint targets[3] = {r.target(0), r.target(1), r.target(2)};

  ASSERT_EQ(r.Create(false, false, false), 0);
  log_.Clear();
  r.DrawFrame();
  EXPECT_EQ(log_.CountContaining("matting targets"), 0u) << "size unchanged: nothing built";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.target(i), targets[i]) << i;
  EXPECT_EQ(r.fbo_width(), kW);
  EXPECT_EQ(r.fbo_height(), kH);
  EXPECT_COLOR_NEAR(ReadSurface().At(16, 12), Opaque(kGrey), 2);  // YUV round trip

  const std::vector<std::string> alive = Alive(Without(first, NamesOf(r, true)));
  EXPECT_TRUE(alive.empty()) << ::testing::PrintToString(alive);
}

TEST_F(FboCreateTest, DestructionLeaksNoGlObject) {
  Names names;
  {
    FboProbe r;
    CreateAndDraw(r, grey_);
    names = NamesOf(r, true);
    const size_t total = names.programs.size() + names.textures.size() + names.framebuffers.size() +
                         names.vertex_arrays.size() + names.buffers.size();
    ASSERT_EQ(Alive(names).size(), total);  // every name was made and is live
    r.DrawFrame();
  }
  const std::vector<std::string> alive = Alive(names);
  EXPECT_TRUE(alive.empty()) << ::testing::PrintToString(alive);
}

}  // namespace
}  // namespace korvo::test
