// The app's side. The renderers draw on the app's context between the app's own draws: whatever
// state the app leaves, the video must come out right; whatever a renderer changes, the app must
// find back as it was; and on a new context, whose names start over, a renderer must rebuild
// without deleting a name that is not its own.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>
#include <GLES3/gl32.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/unit_filter.h"
#include "tests/guest/gl_state_dump.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSize = 64;
constexpr int kWarn = 5;

enum class Mode { kDirect, kKey, kMatting };
enum class Target { kSurface, kAppFrameBuffer };

const char* Name(Mode m) {
  return m == Mode::kDirect ? "direct" : m == Mode::kKey ? "key" : "matting";
}
const char* Name(Target t) { return t == Target::kSurface ? "surface" : "app_fbo"; }

GLuint Compile(GLenum type, const char* text) {
  const GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE) << "the app's shader";
  return shader;
}

// The app's overlay: its picture at half alpha, over the quad in attribute 0; with `capture`,
// its varying is captured by transform feedback.
GLuint AppProgram(bool capture = false) {
  const GLuint vs = Compile(GL_VERTEX_SHADER, R"(#version 300 es
layout(location = 0) in vec2 position;
out vec2 uv;
void main() {
  uv = position * 0.5 + 0.5;
  gl_Position = vec4(position, 0.0, 1.0);
})");
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, R"(#version 300 es
precision mediump float;
uniform sampler2D picture;
in vec2 uv;
out vec4 colour;
void main() { colour = vec4(texture(picture, uv).rgb, 0.5); })");
  const GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  if (capture) {
    const char* varyings[] = {"uv"};
    glTransformFeedbackVaryings(program, 1, varyings, GL_INTERLEAVED_ATTRIBS);
  }
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  EXPECT_EQ(ok, GL_TRUE) << "the app's program";
  return program;
}

// The app's overlay picture, 3 x 2 RGB, uploaded as an app that keeps the default unpack
// alignment of 4 does: each row padded to 12 bytes. Row 1 has a colour per column, so rows
// read at another alignment come out shifted.
const uint8_t kOverlayPixels[24] = {
    200, 40,  220, 200, 40, 220, 200, 40,  220, 9, 9, 9,  // row 0 and its padding
    40,  200, 60,  60,  40, 200, 220, 200, 40,  9, 9, 9,  // row 1 and its padding
};
const Rgba kOverlayTopLeft{60, 40, 200, 255};    // row 1, column 1
const Rgba kOverlayTopRight{220, 200, 40, 255};  // row 1, column 2

const float kRightHalf[8] = {0.0f, -1.0f, 1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 1.0f};

// What the app owns on its context.
struct App {
  GLuint program = 0;
  GLuint quad = 0;
  GLuint picture = 0;
  GLuint vertex_array = 0;
  GLuint framebuffer = 0;
  GLuint colour = 0;
  GLuint depth_stencil = 0;
  GLuint unpack_buffer = 0;
  GLuint sampler = 0;
  GLuint spare[4] = {};
  GLuint video = 0;  // key mode: the app's RGBA frame, handed over by name
  GLuint target = 0;
  GLuint feedback_program = 0;  // the overlay's program, capturing its varying
  GLuint feedback_buffer = 0;

  void Make(Target where) {
    program = AppProgram();
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "picture"), 0);
    glGenBuffers(1, &quad);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof(kRightHalf), kRightHalf, GL_STATIC_DRAW);
    glGenTextures(1, &picture);
    glBindTexture(GL_TEXTURE_2D, picture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glGenVertexArrays(1, &vertex_array);
    glGenBuffers(1, &unpack_buffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, unpack_buffer);
    glBufferData(GL_PIXEL_UNPACK_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glGenSamplers(1, &sampler);
    // Mipmapped filtering on textures without mipmaps: incomplete, they sample as black.
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glGenTextures(4, spare);
    for (GLuint t : spare) {
      glBindTexture(GL_TEXTURE_2D, t);
      const uint8_t white[4] = {255, 255, 255, 255};
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    }
    // Green screen with a grey square in the middle, as a camera texture might hand it over.
    video = MakeRgbaTexture(kSize, kSize, [](int x, int y) {
      const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
      return inside ? Rgba{128, 128, 128, 255} : Rgba{0, 255, 0, 255};
    });
    feedback_program = AppProgram(/*capture=*/true);
    glGenBuffers(1, &feedback_buffer);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, feedback_buffer);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, 4096, nullptr, GL_DYNAMIC_COPY);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, 0);
    if (where == Target::kAppFrameBuffer) {
      glGenTextures(1, &colour);
      glBindTexture(GL_TEXTURE_2D, colour);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      glGenRenderbuffers(1, &depth_stencil);
      glBindRenderbuffer(GL_RENDERBUFFER, depth_stencil);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kSize, kSize);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                depth_stencil);
      EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
                static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
      target = framebuffer;
    }
  }

  // The state an ordinary app keeps between its draws: its target, its program, the default
  // vertex array with its quad in attribute 0, its picture on unit 0, translucent UI blending.
  void Baseline() const {
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glUseProgram(program);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, picture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glViewport(0, 0, kSize, kSize);
  }

  // The app's background before the video: opaque magenta, depth 0.25, stencil 0. Anything the
  // video draw misses shows as magenta.
  void Background() const {
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClearDepthf(0.25f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  }

  // The app's overlay after the video, drawn ES2-style: it fills attribute 0 of whatever vertex
  // array is bound, binds its picture on whatever unit is active, uploads with the alignment it
  // set, and draws with the program and blend it left.
  void Overlay() const {
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glBindTexture(GL_TEXTURE_2D, picture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 3, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, kOverlayPixels);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
};

// One piece of state an app may leave behind before asking for the video.
struct AppRow {
  const char* name;
  std::function<void(const App&)> leave;
};

std::vector<AppRow> AppRows() {
  return {
      {"defaults", [](const App&) {}},
      {"scissor",
       [](const App&) {
         glEnable(GL_SCISSOR_TEST);
         glScissor(0, 0, 16, 16);
       }},
      {"depth_test",
       [](const App&) {
         // Every fragment at depth 0.5 fails against the 0.25 the app cleared to.
         glEnable(GL_DEPTH_TEST);
         glDepthFunc(GL_LESS);
       }},
      {"stencil_test",
       [](const App&) {
         glEnable(GL_STENCIL_TEST);
         glStencilFunc(GL_NEVER, 1, 0xFF);
       }},
      {"cull_cw",
       [](const App&) {
         glEnable(GL_CULL_FACE);
         glCullFace(GL_BACK);
         glFrontFace(GL_CW);
       }},
      {"unpack_buffer",
       [](const App& app) {
         glBindBuffer(GL_PIXEL_UNPACK_BUFFER, app.unpack_buffer);
         glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
         glPixelStorei(GL_UNPACK_ROW_LENGTH, 5);
         glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
         glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
       }},
      {"pack_buffer",
       [](const App& app) {
         glBindBuffer(GL_PIXEL_PACK_BUFFER, app.unpack_buffer);
         glPixelStorei(GL_PACK_ALIGNMENT, 8);
         glPixelStorei(GL_PACK_ROW_LENGTH, 7);
         glPixelStorei(GL_PACK_SKIP_ROWS, 3);
         glPixelStorei(GL_PACK_SKIP_PIXELS, 2);
       }},
      {"blend_off", [](const App&) { glDisable(GL_BLEND); }},
      {"blend_own",
       [](const App&) {
         glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
         glBlendEquation(GL_FUNC_REVERSE_SUBTRACT);
         glBlendColor(0.1f, 0.2f, 0.3f, 0.4f);
       }},
      {"colour_mask", [](const App&) { glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE); }},
      {"rasterizer_discard", [](const App&) { glEnable(GL_RASTERIZER_DISCARD); }},
      {"sampler_objects",
       [](const App& app) {
         for (GLuint unit = 0; unit < 3; ++unit) glBindSampler(unit, app.sampler);
       }},
      {"unit_3_active",
       [](const App& app) {
         for (GLuint unit = 0; unit < 4; ++unit) {
           glActiveTexture(GL_TEXTURE0 + unit);
           glBindTexture(GL_TEXTURE_2D, app.spare[unit]);
         }
       }},
      {"own_vertex_array",
       [](const App& app) {
         glBindVertexArray(app.vertex_array);
         glBindBuffer(GL_ARRAY_BUFFER, app.quad);
         glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, app.quad);
       }},
      {"own_viewport",
       [](const App&) {
         glViewport(10, 12, 20, 22);
         glClearColor(0.3f, 0.6f, 0.9f, 1.0f);
       }},
      {"pending_error", [](const App&) { glEnable(0x1234); }},
      // Advanced equations are one for both parts, set with glBlendEquation only (ES 3.2).
      {"advanced_blend_multiply",
       [](const App&) {
         if (GlVersion() >= 32) glBlendEquation(GL_MULTIPLY);
       }},
      {"advanced_blend_overlay",
       [](const App&) {
         if (GlVersion() >= 32) glBlendEquation(GL_OVERLAY);
       }},
      {"buffer_bindings",
       [](const App& app) {
         glBindBuffer(GL_COPY_WRITE_BUFFER, app.unpack_buffer);
         glBindBuffer(GL_COPY_READ_BUFFER, app.quad);
         glBindBuffer(GL_PIXEL_PACK_BUFFER, app.quad);
         glBindBufferBase(GL_UNIFORM_BUFFER, 0, app.feedback_buffer);
         if (GlVersion() >= 31) glBindBuffer(GL_DRAW_INDIRECT_BUFFER, app.quad);
       }},
      {"srgb_encoding_off",
       [](const App&) {
         if (GlHasExtension("GL_EXT_sRGB_write_control")) glDisable(GL_FRAMEBUFFER_SRGB_EXT);
       }},
      {"sample_mask_single_sampled",
       [](const App&) {
         // No samples to mask: left on, as it changes nothing here.
         if (GlVersion() < 31) return;
         glEnable(GL_SAMPLE_MASK);
         glSampleMaski(0, 0x1);
       }},
      {"per_draw_buffer_blend",
       [](const App&) {
         // Draw buffer 1's own blend and mask (ES 3.2), unlike draw buffer 0's.
         if (GlVersion() < 32) return;
         glBlendFuncSeparatei(1, GL_ONE, GL_ONE, GL_ZERO, GL_ONE);
         glBlendEquationSeparatei(1, GL_FUNC_SUBTRACT, GL_MAX);
         glColorMaski(1, GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
         glDisablei(GL_BLEND, 1);
       }},
      {"dither_off", [](const App&) { glDisable(GL_DITHER); }},
      {"rasterization_and_hints",
       [](const App&) {
         glPolygonOffset(1.0f, 2.0f);
         glEnable(GL_POLYGON_OFFSET_FILL);
         glDepthRangef(0.2f, 0.8f);
         glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
         glHint(GL_GENERATE_MIPMAP_HINT, GL_NICEST);
         glHint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, GL_FASTEST);
         glPixelStorei(GL_PACK_ALIGNMENT, 1);
         glVertexAttrib4f(1, 0.1f, 0.2f, 0.3f, 0.4f);
       }},
      {"transform_feedback",
       [](const App& app) {
         // Active and not paused: a draw, or a change of program, would raise an error.
         GLboolean active = GL_FALSE;
         glGetBooleanv(GL_TRANSFORM_FEEDBACK_ACTIVE, &active);
         if (active == GL_TRUE) glEndTransformFeedback();
         glUseProgram(app.feedback_program);
         glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, app.feedback_buffer);
         glBeginTransformFeedback(GL_TRIANGLES);
       }},
  };
}

// A renderer of one mode with the frame it shows: uniform colour for the direct renderer, grey
// square on green screen for the key and matting modes.
struct Video {
  std::unique_ptr<ostra::OpenGLRender> renderer;
  I420Image planes;

  void Make(Mode mode) {
    if (mode == Mode::kMatting) {
      renderer = std::make_unique<ostra::OpenGLFboRender>();
    } else {
      renderer = std::make_unique<ostra::OpenGLRender>();
    }
  }
  // A matting Create calibrates the driver's filter anew here (once a process otherwise), so
  // that the calibration's read-back meets every app state of the suite too; with
  // KORVO_GUEST_CALIBRATE=once (the emulated build), as the library does, once.
  static bool CalibratesEachCreate() {
    const char* calibrate = std::getenv("KORVO_GUEST_CALIBRATE");
    return calibrate == nullptr || std::string(calibrate) != "once";
  }
  int Create(Mode mode) {
    if (mode == Mode::kMatting && CalibratesEachCreate()) ostra::SetUnitFilter(nullptr);
    return renderer->Create(true, true, mode == Mode::kKey);
  }

  void Feed(Mode mode, const App& app) {
    ostra::VideoFrame frame{};
    if (mode == Mode::kKey) {
      frame.format = ostra::kVideoFormatRGBA;
      frame.texture_id = app.video;
      renderer->RenderFrame(&frame);
      return;
    }
    if (mode == Mode::kDirect) {
      planes = MakeI420Uniform(kSize, kSize, 120, 100, 160);
    } else {
      planes = MakeI420(kSize, kSize, [](int x, int y, double* r, double* g, double* b) {
        const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        *r = inside ? 0.5 : 0.0;
        *g = inside ? 0.5 : 1.0;
        *b = inside ? 0.5 : 0.0;
      });
    }
    frame = I420Frame(planes);
    renderer->RenderFrame(&frame);
  }
};

// The video's pixels at the corners and in the middle. Direct: the uniform colour everywhere
// (one step of unorm rounding). Key and matting: transparent black where the green screen was,
// opaque grey in the square (three steps: the YUV round trip, then the passes' rounding).
::testing::AssertionResult VideoShown(Mode mode, const Image& image) {
  const int points[5][2] = {{3, 3}, {60, 3}, {3, 60}, {60, 60}, {32, 32}};
  for (const auto& p : points) {
    const bool middle = p[0] == 32;
    Rgba expected;
    int tolerance = 1;
    if (mode == Mode::kDirect) {
      expected = Yuv601(120, 100, 160);
    } else if (middle) {
      expected = Rgba{128, 128, 128, 255};
      tolerance = 3;
    } else {
      expected = Rgba{0, 0, 0, 0};
    }
    auto near = ColorNear(image.At(p[0], p[1]), expected, tolerance);
    if (!near) {
      return ::testing::AssertionFailure()
             << "at (" << p[0] << ", " << p[1] << "): " << near.message();
    }
  }
  return ::testing::AssertionSuccess();
}

class GuestFixture {
 protected:
  void MakeContext(Target target) {
    std::string error;
    host_ = EglHost::Create(kSize, kSize, &error, /*depth_stencil=*/true);
    ASSERT_NE(host_, nullptr) << error;
    app_.Make(target);
    app_.Baseline();
  }

  Image ReadTarget() const {
    // Read into client memory in tight rows, whatever pack state the app left.
    const GLenum names[] = {GL_PIXEL_PACK_BUFFER_BINDING, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS,
                            GL_PACK_SKIP_PIXELS};
    GLint kept[4] = {};
    for (int i = 0; i < 4; ++i) glGetIntegerv(names[i], &kept[i]);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    for (int i = 1; i < 4; ++i) glPixelStorei(names[i], 0);
    Image image{kSize, kSize, EglHost::ReadPixels(0, 0, kSize, kSize)};
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(kept[0]));
    for (int i = 1; i < 4; ++i) glPixelStorei(names[i], kept[i]);
    if (::testing::Test::HasFailure()) DumpImage(image);
    return image;
  }

  std::unique_ptr<EglHost> host_;
  App app_;
};

using GuestParam = std::tuple<Mode, Target, int>;

class GuestStateTest : public GuestFixture, public ::testing::TestWithParam<GuestParam> {};

TEST_P(GuestStateTest, VideoIsRightAndAppStateIsKept) {
  const auto [mode, target, row_index] = GetParam();
  const AppRow row = AppRows()[static_cast<size_t>(row_index)];
  MakeContext(target);
  ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the app's own set-up";
  LogCapture log;
  Video video;
  video.Make(mode);

  app_.Background();
  row.leave(app_);
  const GlStateDump before_create = DumpGlState();
  ASSERT_EQ(video.Create(mode), 0) << log.Dump();
  EXPECT_EQ(DiffGlState(before_create, DumpGlState()), "") << "Create changed the app's state";
  // The calibration read back what it drew whatever the app's pack state: on llvmpipe it proves
  // the lean passes.
  const auto* gl_renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (mode == Mode::kMatting && Video::CalibratesEachCreate() &&
      std::string(gl_renderer).find("llvmpipe") != std::string::npos) {
    EXPECT_EQ(log.CountContaining("matting: lean passes"), 1u) << log.Dump();
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  video.renderer->SetViewport(0, 0, kSize, kSize);
  video.Feed(mode, app_);

  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE("draw " + std::to_string(draw));
    app_.Background();
    row.leave(app_);
    log.Clear();
    const GlStateDump before = DumpGlState();
    video.renderer->DrawFrame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(DiffGlState(before, DumpGlState()), "") << "the draw changed the app's state";
    EXPECT_TRUE(VideoShown(mode, ReadTarget()));

    size_t pending_lines = 0;
    for (const LogLine& line : log.Lines()) {
      if (line.Message().find("GL error pending before the renderer's draw, not its own: "
                              "GL_INVALID_ENUM") != std::string::npos) {
        ++pending_lines;
        EXPECT_EQ(line.priority, kWarn);
        continue;
      }
      EXPECT_LT(line.priority, kWarn) << line.tag << ": " << line.text;
    }
    // The second draw's line is a repeat within 5 s of the first, held back.
    EXPECT_EQ(pending_lines, std::string(row.name) == "pending_error" && draw == 0 ? 1u : 0u)
        << log.Dump();
  }
  video.renderer.reset();
  EXPECT_EQ(log.CountContaining("not deleted"), 0u) << log.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GuestStateTest,
    ::testing::Combine(::testing::Values(Mode::kDirect, Mode::kKey, Mode::kMatting),
                       ::testing::Values(Target::kSurface, Target::kAppFrameBuffer),
                       ::testing::Range(0, static_cast<int>(AppRows().size()))),
    [](const ::testing::TestParamInfo<GuestParam>& info) {
      return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param)) +
             "_" + AppRows()[static_cast<size_t>(std::get<2>(info.param))].name;
    });

using OverlayParam = std::tuple<Mode, Target>;

class GuestOverlayTest : public GuestFixture, public ::testing::TestWithParam<OverlayParam> {};

// The app's overlay after the video relies on the state it left: vertex array, active unit,
// program, blend function and unpack alignment. The next video draw is whole again.
TEST_P(GuestOverlayTest, AppDrawsOverTheVideoAndTheNextVideoIsWhole) {
  const auto [mode, target] = GetParam();
  MakeContext(target);
  LogCapture log;
  Video video;
  video.Make(mode);
  ASSERT_EQ(video.Create(mode), 0) << log.Dump();
  video.renderer->SetViewport(0, 0, kSize, kSize);
  video.Feed(mode, app_);

  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    app_.Background();
    video.renderer->DrawFrame();
    const Image under = ReadTarget();
    ASSERT_TRUE(VideoShown(mode, under));
    app_.Overlay();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const Image over = ReadTarget();
    // Colour: half the overlay, half the video; alpha 0.5 * 0.5 + (1 - 0.5) * the video's.
    for (const auto& [x, picture] :
         {std::pair<int, Rgba>{40, kOverlayTopLeft}, {56, kOverlayTopRight}}) {
      const Rgba below = under.At(x, 8);
      const Rgba expected{(picture.r + below.r) / 2, (picture.g + below.g) / 2,
                          (picture.b + below.b) / 2, 64 + below.a / 2};
      EXPECT_TRUE(ColorNear(over.At(x, 8), expected, 2)) << "overlay at x " << x;
    }
    EXPECT_EQ(over.At(20, 8), under.At(20, 8)) << "the overlay covers the right half only";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GuestOverlayTest,
    ::testing::Combine(::testing::Values(Mode::kDirect, Mode::kKey, Mode::kMatting),
                       ::testing::Values(Target::kSurface, Target::kAppFrameBuffer)),
    [](const ::testing::TestParamInfo<OverlayParam>& info) {
      return std::string(Name(std::get<0>(info.param))) + "_" + Name(std::get<1>(info.param));
    });

}  // namespace
}  // namespace korvo::test

namespace korvo::test {
namespace {

// A multisampled frame buffer of the app's (as a 4x MSAA surface is) with the app's coverage
// state left on: the video keeps its full coverage, and the app finds its state back.
class GuestMultisampleTest : public GuestFixture,
                             public ::testing::TestWithParam<std::tuple<Mode, int>> {};

TEST_P(GuestMultisampleTest, CoverageStateLeavesTheVideoWhole) {
  const auto [mode, coverage] = GetParam();
  MakeContext(Target::kSurface);
  const int needs = coverage == 2 ? 31 : coverage == 3 ? 32 : 30;
  if (GlVersion() < needs)
    GTEST_SKIP() << "the context is older than ES " << needs / 10 << "." << needs % 10;
  GLuint samples = 0;
  glGenRenderbuffers(1, &samples);
  glBindRenderbuffer(GL_RENDERBUFFER, samples);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kSize, kSize);
  GLuint msaa = 0;
  glGenFramebuffers(1, &msaa);
  glBindFramebuffer(GL_FRAMEBUFFER, msaa);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, samples);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  GLint sample_buffers = 0;
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sample_buffers);
  ASSERT_EQ(sample_buffers, 1);
  app_.target = msaa;

  Video video;
  video.Make(mode);
  ASSERT_EQ(video.Create(mode), 0);
  video.renderer->SetViewport(0, 0, kSize, kSize);
  video.Feed(mode, app_);
  for (int draw = 0; draw < 2; ++draw) {
    SCOPED_TRACE("draw " + std::to_string(draw));
    app_.Baseline();
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (coverage == 0) {
      glEnable(GL_SAMPLE_COVERAGE);
      glSampleCoverage(0.5f, GL_FALSE);
    } else if (coverage == 1) {
      glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    } else if (coverage == 2) {
      // One sample of four: a quarter of the video's colour once resolved.
      glEnable(GL_SAMPLE_MASK);
      glSampleMaski(0, 0x1);
    } else {
      glEnable(GL_SAMPLE_SHADING);
      glMinSampleShading(1.0f);
    }
    const GlStateDump before = DumpGlState();
    video.renderer->DrawFrame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(DiffGlState(before, DumpGlState()), "") << "the draw changed the app's state";
    glDisable(GL_SAMPLE_COVERAGE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (coverage >= 2) glDisable(coverage == 2 ? GL_SAMPLE_MASK : GL_SAMPLE_SHADING);
    // Resolved onto the surface, then read.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, kSize, kSize, 0, 0, kSize, kSize, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_TRUE(VideoShown(mode, ReadTarget()));
  }
  video.renderer.reset();
  glDeleteFramebuffers(1, &msaa);
  glDeleteRenderbuffers(1, &samples);
}

const char* const kMultisampleStates[] = {"_sample_coverage", "_alpha_to_coverage", "_sample_mask",
                                          "_sample_shading"};

INSTANTIATE_TEST_SUITE_P(Coverage, GuestMultisampleTest,
                         ::testing::Combine(::testing::Values(Mode::kDirect, Mode::kKey,
                                                              Mode::kMatting),
                                            ::testing::Values(0, 1, 2, 3)),
                         [](const ::testing::TestParamInfo<std::tuple<Mode, int>>& info) {
                           return std::string(Name(std::get<0>(info.param))) +
                                  kMultisampleStates[std::get<1>(info.param)];
                         });

}  // namespace
}  // namespace korvo::test
