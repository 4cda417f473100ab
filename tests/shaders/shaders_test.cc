#include "image-matting/src/render/shaders.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/gl_test.h"

namespace {

using korvo::test::GlTest;

// ---------------------------------------------------------------------------------------------
// Getters

struct GetterCase {
  const char* name;
  std::string (*getter)();
  const char* body;
};

const GetterCase kGetters[] = {
    {"Vertex", ostra::getVertexShader, ostra::kVertexShaderSource},
    {"RGBAFragment", ostra::getRGBAFragmentShader, ostra::kRGBAFragmentShaderSource},
    {"Yuv2RgbVertex", ostra::getYuv2RgbVertexShader, ostra::kYuv2RgbVertexShaderSource},
    {"Yuv2RgbFragment", ostra::getYuv2RgbFragmentShader, ostra::kYuv2RgbFragmentShaderSource},
    {"Yuv2RgbPairsFragment", ostra::getYuv2RgbPairsFragmentShader,
     ostra::kYuv2RgbPairsFragmentShaderSource},
    {"CutoutVertex", ostra::getCutoutVertexShader, ostra::kCutoutVertexShaderSource},
    {"CutoutFragment", ostra::getCutoutFragmentShader, ostra::kCutoutFragmentShaderSource},
    {"RGBAExternalFragment", ostra::getRGBAExternalFragmentShader,
     ostra::kRGBAExternalFragmentShaderSource},
    {"CutoutExternalFragment", ostra::getCutoutExternalFragmentShader,
     ostra::kCutoutExternalFragmentShaderSource},
    {"EdgeSmoothVertex", ostra::getEdgeSmoothVertexShader, ostra::kEdgeSmoothVertexShader},
    {"EdgeSmoothFragment", ostra::getEdgeSmoothFragmentShader, ostra::kEdgeSmoothFragmentShader},
    {"ErosionVertex", ostra::getErosionVertexShader, ostra::kErosionVertexShader},
    {"ErosionFragment", ostra::getErosionFragmentShader, ostra::kErosionFragmentShader},
    {"MattingColorFragment", ostra::getMattingColorFragmentShader,
     ostra::kMattingColorFragmentShader},
    {"MattingBandVertex", ostra::getMattingBandVertexShader, ostra::kMattingBandVertexShader},
    {"MattingDistanceFragment", ostra::getMattingDistanceFragmentShader,
     ostra::kMattingDistanceFragmentShader},
    {"MattingCutout4Fragment", ostra::getMattingCutout4FragmentShader,
     ostra::kMattingCutout4FragmentShader},
    {"MattingErodeSmooth4Fragment", ostra::getMattingErodeSmooth4FragmentShader,
     ostra::kMattingErodeSmooth4FragmentShader},
    {"MattingErosion4Fragment", ostra::getMattingErosion4FragmentShader,
     ostra::kMattingErosion4FragmentShader},
    {"MattingSurfaceFragment", ostra::getMattingSurfaceFragmentShader,
     ostra::kMattingSurfaceFragmentShader},
};

class ShaderGetterTest : public ::testing::TestWithParam<GetterCase> {};

TEST_P(ShaderGetterTest, ReturnsVersionLineThenBody) {
  const GetterCase& c = GetParam();
  const std::string text = c.getter();
  EXPECT_EQ(text, std::string("#version 300 es") + c.body);
  ASSERT_GT(std::strlen(c.body), 0U);
  EXPECT_EQ(c.body[0], '\n') << "the version directive must stand alone on its line";
  EXPECT_EQ(text.rfind("#version", std::string::npos), 0U) << "exactly one version directive";
}

TEST_P(ShaderGetterTest, EachCallReturnsAFreshEqualString) {
  const GetterCase& c = GetParam();
  std::string first = c.getter();
  const std::string second = c.getter();
  EXPECT_EQ(first, second);
  EXPECT_NE(first.data(), second.data());
  first[0] = 'x';
  EXPECT_EQ(c.getter(), second) << "a caller's edit must not reach the next call";
}

INSTANTIATE_TEST_SUITE_P(AllTexts, ShaderGetterTest, ::testing::ValuesIn(kGetters),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShaderTextTest, VersionTextHasNoLineBreak) {
  EXPECT_STREQ(ostra::kOpenGLVersion, "#version 300 es");
  EXPECT_EQ(std::strlen(ostra::kOpenGLVersion), 15U);
}

TEST(ShaderTextTest, CutoutVertexIsTheStoredYuvVertexText) {
  EXPECT_EQ(ostra::kCutoutVertexShaderSource, ostra::kYuv2RgbVertexShaderSource);
  EXPECT_EQ(ostra::getCutoutVertexShader(), ostra::getYuv2RgbVertexShader());
  EXPECT_EQ(std::strncmp(ostra::kCutoutVertexShaderSource, "\n\n", 2), 0);
}

// ---------------------------------------------------------------------------------------------
// GL helpers: raw GL so that these tests depend on nothing but the texts.

GLuint CompileStage(GLenum type, const std::string& source, std::string* log) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    char buffer[4096] = {};
    glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
    *log += buffer;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Linked program or 0 with the driver's log in `log`.
GLuint BuildProgram(const std::string& vertex, const std::string& fragment, std::string* log) {
  GLuint vs = CompileStage(GL_VERTEX_SHADER, vertex, log);
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, fragment, log);
  if (vs == 0 || fs == 0) {
    glDeleteShader(vs);
    glDeleteShader(fs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDetachShader(program, vs);
  glDetachShader(program, fs);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char buffer[4096] = {};
    glGetProgramInfoLog(program, sizeof(buffer), nullptr, buffer);
    *log += buffer;
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// ---------------------------------------------------------------------------------------------
// Interface of each program as the renderers bind it.

struct ProgramCase {
  const char* name;
  std::string (*vertex)();
  std::string (*fragment)();
  std::map<std::string, GLint> attributes;
  std::map<std::string, GLenum> uniforms;
  const char* output;
};

const ProgramCase kPrograms[] = {
    {"PlainRgba",
     ostra::getVertexShader,
     ostra::getRGBAFragmentShader,
     {{"a_position", 0}, {"a_texCoord", 1}},
     {{"image", GL_SAMPLER_2D}},
     "outColor"},
    {"Yuv2Rgb",
     ostra::getYuv2RgbVertexShader,
     ostra::getYuv2RgbFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"y_image", GL_SAMPLER_2D}, {"u_image", GL_SAMPLER_2D}, {"v_image", GL_SAMPLER_2D}},
     "color"},
    {"Yuv2RgbPairs",
     ostra::getYuv2RgbVertexShader,
     ostra::getYuv2RgbPairsFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"y_image", GL_SAMPLER_2D}, {"uv_image", GL_SAMPLER_2D}},
     "color"},
    {"Cutout",
     ostra::getCutoutVertexShader,
     ostra::getCutoutFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"image", GL_SAMPLER_2D},
      {"similarity", GL_FLOAT},
      {"smoothness", GL_FLOAT},
      {"videoWidth", GL_FLOAT},
      {"videoHeight", GL_FLOAT}},
     "color"},
    {"Erosion",
     ostra::getErosionVertexShader,
     ostra::getErosionFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"tex_in", GL_SAMPLER_2D}, {"videoWidth", GL_FLOAT}, {"videoHeight", GL_FLOAT}},
     "color"},
    {"EdgeSmooth",
     ostra::getEdgeSmoothVertexShader,
     ostra::getEdgeSmoothFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"tex_in", GL_SAMPLER_2D}, {"videoWidth", GL_FLOAT}, {"videoHeight", GL_FLOAT}},
     "color"},
};

class ShaderProgramTest : public GlTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ShaderProgramTest, CompilesLinksAndExposesTheRenderersInterface) {
  const ProgramCase& c = GetParam();
  std::string log;
  const GLuint program = BuildProgram(c.vertex(), c.fragment(), &log);
  ASSERT_NE(program, 0U) << log;

  std::map<std::string, GLint> attributes;
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveAttrib(program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    attributes[name] = glGetAttribLocation(program, name);
  }
  EXPECT_EQ(attributes, c.attributes);

  std::map<std::string, GLenum> uniforms;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  for (GLint i = 0; i < count; ++i) {
    char name[256] = {};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
    uniforms[name] = type;
  }
  EXPECT_EQ(uniforms, c.uniforms);

  EXPECT_EQ(glGetFragDataLocation(program, c.output), 0);
  glDeleteProgram(program);
}

INSTANTIATE_TEST_SUITE_P(AllPrograms, ShaderProgramTest, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Drawing: one full-screen quad into an RGBA8 frame buffer the size of the source texture, so
// fragment (x, y) samples texel (x, y) at its centre. Pixels come back in GL order (row 0 is the
// texture's first row) to keep source and result indices the same.

struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;
};

std::ostream& operator<<(std::ostream& out, const Pixel& p) {
  return out << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

::testing::AssertionResult PixelNear(const Pixel& actual, const Pixel& expected, double tolerance) {
  const bool near = std::abs(actual.r - expected.r) <= tolerance &&
                    std::abs(actual.g - expected.g) <= tolerance &&
                    std::abs(actual.b - expected.b) <= tolerance &&
                    std::abs(actual.a - expected.a) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual << " is not within " << tolerance << " of " << expected;
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // row 0 first
  Pixel At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    return Pixel{double(rgba[i]), double(rgba[i + 1]), double(rgba[i + 2]), double(rgba[i + 3])};
  }
  void Set(int x, int y, int r, int g, int b, int a) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 4;
    rgba[i] = static_cast<uint8_t>(r);
    rgba[i + 1] = static_cast<uint8_t>(g);
    rgba[i + 2] = static_cast<uint8_t>(b);
    rgba[i + 3] = static_cast<uint8_t>(a);
  }
};

Picture Uniform(int width, int height, int r, int g, int b, int a) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p.Set(x, y, r, g, b, a);
  }
  return p;
}

// Sources are filtered and wrapped as the renderers' textures are: linear, clamp to edge.
GLuint MakeTexture(GLint internal_format, GLenum format, GLenum type, int width, int height,
                   const void* data, GLint filter = GL_LINEAR) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glActiveTexture(GL_TEXTURE6);  // a spare unit, so the samplers' bindings stay put
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, type, data);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

GLuint MakeRgbaTexture(const Picture& p) {
  return MakeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, p.width, p.height, p.rgba.data());
}

class ShaderMathTest : public GlTest {
 protected:
  void TearDown() override {
    if (program_ != 0) glDeleteProgram(program_);
    for (GLuint t : textures_) glDeleteTextures(1, &t);
    GlTest::TearDown();
  }

  // Builds the pair and makes it current; fails the test when it does not build.
  void Use(const std::string& vertex, const std::string& fragment) {
    if (program_ != 0) glDeleteProgram(program_);
    std::string log;
    program_ = BuildProgram(vertex, fragment, &log);
    ASSERT_NE(program_, 0U) << log;
    glUseProgram(program_);
  }
  void SetFloat(const char* name, float value) {
    const GLint location = glGetUniformLocation(program_, name);
    ASSERT_GE(location, 0) << name;
    glUniform1f(location, value);
  }
  void BindSampler(const char* name, int unit, GLuint texture) {
    const GLint location = glGetUniformLocation(program_, name);
    ASSERT_GE(location, 0) << name;
    glUniform1i(location, unit);
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    textures_.push_back(texture);
  }
  // Binds `texture` at unit 0 and sets the texel-size uniforms from its size.
  void BindSource(const char* sampler, GLuint texture, int width, int height) {
    BindSampler(sampler, 0, texture);
    SetFloat("videoWidth", static_cast<float>(width));
    SetFloat("videoHeight", static_cast<float>(height));
  }

  // Draws the quad (3-component positions at location 0, texture coordinates at 1) into a
  // width x height RGBA8 target and reads it back.
  Picture Draw(int width, int height) {
    GLuint target = 0, fbo = 0, vao = 0, vbo = 0;
    glGenTextures(1, &target);
    glActiveTexture(GL_TEXTURE7);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    const float quad[] = {
        -1, -1, 0, 0, 0,  //
        1,  -1, 0, 1, 0,  //
        -1, 1,  0, 0, 1,  //
        1,  1,  0, 1, 1,
    };
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    // GL takes the offset into the bound buffer as a pointer.
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float),
                          reinterpret_cast<const void*>(3 * sizeof(float)));  // NOLINT

    glEnableVertexAttribArray(1);

    glViewport(0, 0, width, height);
    glDisable(GL_BLEND);
    glClearColor(0.5f, 0.25f, 0.75f, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

    Picture out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.rgba.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glBindVertexArray(0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
    return out;
  }

  GLuint program_ = 0;
  std::vector<GLuint> textures_;
};

// ---------------------------------------------------------------------------------------------
// Plain RGBA pair

TEST_F(ShaderMathTest, RgbaPairShowsEachTexelUnchangedAlphaIncluded) {
  Use(ostra::getVertexShader(), ostra::getRGBAFragmentShader());
  Picture source = Uniform(2, 2, 0, 0, 0, 0);
  source.Set(0, 0, 10, 20, 30, 40);
  source.Set(1, 0, 255, 0, 128, 255);
  source.Set(0, 1, 1, 254, 77, 0);
  source.Set(1, 1, 200, 100, 50, 129);
  BindSampler("image", 0, MakeRgbaTexture(source));
  const Picture out = Draw(2, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      // A texel-centre sample of an 8-bit texel written back to an 8-bit target is exact.
      EXPECT_TRUE(PixelNear(out.At(x, y), source.At(x, y), 0)) << x << "," << y;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// YUV to RGB

constexpr int kYuvWidth = 4;
constexpr int kYuvHeight = 4;

class YuvShaderTest : public ShaderMathTest {
 protected:
  template <typename T>
  Pixel DrawUniform(GLint internal, GLenum type, T y, T u, T v) {
    Use(ostra::getYuv2RgbVertexShader(), ostra::getYuv2RgbFragmentShader());
    const std::vector<T> luma(kYuvWidth * kYuvHeight, y);
    const std::vector<T> cb(kYuvWidth * kYuvHeight / 4, u);
    const std::vector<T> cr(kYuvWidth * kYuvHeight / 4, v);
    BindSampler("y_image", 0,
                MakeTexture(internal, GL_RED, type, kYuvWidth, kYuvHeight, luma.data()));
    BindSampler("u_image", 1,
                MakeTexture(internal, GL_RED, type, kYuvWidth / 2, kYuvHeight / 2, cb.data()));
    BindSampler("v_image", 2,
                MakeTexture(internal, GL_RED, type, kYuvWidth / 2, kYuvHeight / 2, cr.data()));
    const Picture out = Draw(kYuvWidth, kYuvHeight);
    for (int py = 0; py < kYuvHeight; ++py) {
      for (int px = 0; px < kYuvWidth; ++px) {
        EXPECT_TRUE(PixelNear(out.At(px, py), out.At(0, 0), 0)) << px << "," << py;
      }
    }
    return out.At(0, 0);
  }
};

TEST_F(YuvShaderTest, NeutralChromaGivesGreyWithOpaqueAlpha) {
  // Half floats hold 0, 0.5 and 1 exactly, so the chroma is truly neutral (8 bits cannot say
  // 0.5).
  for (const float y : {0.0f, 0.5f, 1.0f}) {
    const Pixel p = DrawUniform<float>(GL_R16F, GL_FLOAT, y, 0.5f, 0.5f);
    const double grey = y * 255.0;
    // Only the target's rounding to 8 bits (half a step; 127.5 may go either way).
    EXPECT_TRUE(PixelNear(p, Pixel{grey, grey, grey, 255}, 0.5)) << "Y " << y;
  }
}

TEST_F(YuvShaderTest, ColouredSamplesFollowTheAnalogueCoefficientsAndClampOnWrite) {
  struct Case {
    int y, u, v;
  };
  const Case cases[] = {
      {150, 90, 170},   // everything in range
      {60, 200, 40},    // blue-ish
      {235, 128, 240},  // red above 1: clamped by the colour buffer
      {20, 60, 128},    // blue below 0: clamped by the colour buffer
  };
  for (const Case& c : cases) {
    double r = 0, g = 0, b = 0;
    korvo::test::YuvToRgb(c.y / 255.0, c.u / 255.0, c.v / 255.0, &r, &g, &b);
    auto to_byte = [](double x) { return std::clamp(x, 0.0, 1.0) * 255.0; };
    const Pixel expected{to_byte(r), to_byte(g), to_byte(b), 255};
    const Pixel p = DrawUniform<uint8_t>(GL_R8, GL_UNSIGNED_BYTE, static_cast<uint8_t>(c.y),
                                         static_cast<uint8_t>(c.u), static_cast<uint8_t>(c.v));
    // Inputs are exact 8-bit values and the maths is fp32: only the output rounding (half a
    // step) plus float noise.
    EXPECT_TRUE(PixelNear(p, expected, 0.6)) << "YUV " << c.y << "," << c.u << "," << c.v;
  }
}

TEST_F(YuvShaderTest, InvertsTheAnalogueRgbToYuvTransform) {
  const double colours[][3] = {{0.8, 0.3, 0.1}, {0.1, 0.6, 0.9}, {0.5, 0.5, 0.2}};
  for (const auto& c : colours) {
    double y = 0, u = 0, v = 0;
    korvo::test::RgbToYuv(c[0], c[1], c[2], &y, &u, &v);
    const Pixel p = DrawUniform<float>(GL_R16F, GL_FLOAT, static_cast<float>(y),
                                       static_cast<float>(u), static_cast<float>(v));
    // One step: half floats keep Y, U, V to 2^-11 (at most 0.3 of a step after the 2.03
    // factor), plus the target's rounding.
    EXPECT_TRUE(PixelNear(p, Pixel{c[0] * 255, c[1] * 255, c[2] * 255, 255}, 1.0))
        << c[0] << "," << c[1] << "," << c[2];
  }
}

// The renderers keep chroma as pairs in one RG8 texture: filtered there, each channel must give
// the bytes its own R8 plane gives, at texel centres and between them (a picture drawn at other
// sizes than its planes', so every tap interpolates).
TEST_F(YuvShaderTest, PairsGiveThePlanarTextsBytes) {
  constexpr int kW = 8;
  constexpr int kH = 6;
  std::vector<uint8_t> luma(kW * kH), cb(kW * kH / 4), cr(kW * kH / 4), pairs(kW * kH / 2);
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i * 53 + 7);
  for (size_t i = 0; i < cb.size(); ++i) {
    cb[i] = static_cast<uint8_t>(i * 91 + 30);
    cr[i] = static_cast<uint8_t>(i * 37 + 200);
    pairs[2 * i] = cb[i];
    pairs[2 * i + 1] = cr[i];
  }
  for (const auto& size : {std::make_pair(kW, kH), std::make_pair(13, 7), std::make_pair(29, 31)}) {
    SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
    Use(ostra::getYuv2RgbVertexShader(), ostra::getYuv2RgbFragmentShader());
    BindSampler("y_image", 0, MakeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kW, kH, luma.data()));
    BindSampler("u_image", 1,
                MakeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kW / 2, kH / 2, cb.data()));
    BindSampler("v_image", 2,
                MakeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kW / 2, kH / 2, cr.data()));
    const Picture planar = Draw(size.first, size.second);
    Use(ostra::getYuv2RgbVertexShader(), ostra::getYuv2RgbPairsFragmentShader());
    BindSampler("y_image", 0, MakeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, kW, kH, luma.data()));
    BindSampler("uv_image", 1,
                MakeTexture(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, kW / 2, kH / 2, pairs.data()));
    const Picture paired = Draw(size.first, size.second);
    for (int y = 0; y < size.second; ++y) {
      for (int x = 0; x < size.first; ++x) {
        ASSERT_TRUE(PixelNear(paired.At(x, y), planar.At(x, y), 0)) << x << "," << y;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Cutout

// The values the matting renderer passes.
constexpr float kSimilarity = 0.409f;
constexpr float kSmoothness = 0.08f;

// Chroma distance from the key, from the BT.709 studio-range Cb/Cr rows.
double KeyDistance(double r, double g, double b) {
  auto cb = [](double r, double g, double b) {
    return -0.100644 * r - 0.338572 * g + 0.439216 * b + 0.501961;
  };
  auto cr = [](double r, double g, double b) {
    return 0.439216 * r - 0.398942 * g - 0.040274 * b + 0.501961;
  };
  return std::hypot(cb(r, g, b) - cb(0, 1, 0), cr(r, g, b) - cr(0, 1, 0));
}

// Alpha (0..255) of a colour over a uniform neighbourhood of itself, where every tap is that
// colour and the filtered distance is its own distance; the yellow rule is left out.
double RampAlpha(double r, double g, double b) {
  const double x = std::clamp((KeyDistance(r, g, b) - kSimilarity) / kSmoothness, 0.0, 1.0);
  return std::pow(x, 1.5) * 255.0;
}

class CutoutShaderTest : public ShaderMathTest {
 protected:
  Picture Run(const Picture& source, float similarity, float smoothness) {
    Use(ostra::getCutoutVertexShader(), ostra::getCutoutFragmentShader());
    BindSource("image", MakeRgbaTexture(source), source.width, source.height);
    SetFloat("similarity", similarity);
    SetFloat("smoothness", smoothness);
    return Draw(source.width, source.height);
  }
};

struct UniformCutoutCase {
  const char* what;
  int r, g, b;
  Pixel expected;  // 0..255
};

// Uniform 8x8 sources: every tap, blended or not, is the same colour, so only the keying and
// despill maths shows.
const UniformCutoutCase kUniformCutout[] = {
    // Key green: distance 0, transparent; despill takes a tenth of the green out: 0.9 * 255.
    {"key green", 0, 255, 0, {0, 229.5, 0, 0}},
    // Greys lie 0.5233 from the key: (0.5233 - 0.409) / 0.08 > 1, fully opaque, colour kept.
    {"black", 0, 0, 0, {0, 0, 0, 255}},
    {"mid grey", 128, 128, 128, {128, 128, 128, 255}},
    {"white", 255, 255, 255, {255, 255, 255, 255}},
    // Yellow sits 0.4506 from the key (alpha 96 by distance alone); the yellow rule forces 1.
    // Its green does not exceed red, so despill leaves it.
    {"yellow", 255, 255, 0, {255, 255, 0, 255}},
    // Yellow-green at 0.236 from the key would be transparent; red and green above 100/255 and
    // 1.5 x blue make it opaque. Green: 0.1 * (115 + 26) / 2 + 0.9 * 230 = 214.05.
    {"yellow rule", 115, 230, 26, {115, 214.05, 26, 255}},
    // The same with red below 100/255: no rule, transparent by distance (0.209).
    {"red under the yellow bound", 99, 230, 26, {99, 213.25, 26, 0}},
    // Red above 100/255 but not above 1.5 x blue: no rule, transparent by distance (0.251).
    {"red under one and a half blue", 110, 230, 80, {110, 216.5, 80, 0}},
    // 0.2093 from the key: transparent. Green: 0.1 * 0.2 + 0.9 * 0.8 = 0.74.
    {"greenish", 51, 204, 51, {51, 188.7, 51, 0}},
    // Green exceeds red by only 8/255: despill leaves it; 0.497 from the key, opaque.
    {"green barely above red", 200, 208, 190, {200, 208, 190, 255}},
};

class UniformCutoutTest : public CutoutShaderTest,
                          public ::testing::WithParamInterface<UniformCutoutCase> {};

TEST_P(UniformCutoutTest, KeysAndDespillsAUniformColour) {
  const UniformCutoutCase& c = GetParam();
  const Picture out = Run(Uniform(8, 8, c.r, c.g, c.b, 255), kSimilarity, kSmoothness);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // One step: the target's rounding of fractional expectations (229.5, 188.7) plus fp32
      // noise; alpha here is 0 or 1 far from the ramp's ends.
      ASSERT_TRUE(PixelNear(out.At(x, y), c.expected, 1.0)) << c.what << " at " << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Colours, UniformCutoutTest, ::testing::ValuesIn(kUniformCutout),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

TEST_F(CutoutShaderTest, AlphaRisesAsThePowerOneAndAHalfOfTheRamp) {
  struct Case {
    int r, g, b;
  };
  // Pale greens (t, 1, t) lie 0.5233 t from the key; these land inside the ramp. The last one
  // has green 8/255 above blue, so despill leaves it.
  const Case cases[] = {{219, 255, 219}, {211, 255, 211}, {150, 200, 192}};
  for (const Case& c : cases) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double alpha = RampAlpha(r, g, b);
    ASSERT_GT(alpha, 10.0);
    ASSERT_LT(alpha, 245.0);
    double green = g;
    if (g > (r + b) / 2 && g - r > 10 / 255.0 && g - b > 10 / 255.0)
      green = 0.1 * (r + b) / 2 + 0.9 * g;
    const Picture out = Run(Uniform(8, 8, c.r, c.g, c.b, 255), kSimilarity, kSmoothness);
    // Two steps: the ramp multiplies the distance by 12.5 before the power, so fp32 noise and
    // the target's rounding together stay under two steps.
    EXPECT_TRUE(PixelNear(out.At(3, 4), Pixel{double(c.r), green * 255.0, double(c.b), alpha}, 2.0))
        << c.r << "," << c.g << "," << c.b;
  }
}

// The smoothing pattern, checked on black with key-green texels. Chroma is affine in the
// colour, so a blend with green weight w lies (1 - w) x 0.5233 from the key, and the filtered
// distance is 0.5233 x (1 - W / 9) with W the summed green weight of the nine terms: the
// unsmoothed centre plus the eight smoothed neighbours. With similarity 0 and smoothness 1 the
// alpha is that distance to the power 1.5.
class CutoutPatternTest : public CutoutShaderTest {
 protected:
  // Bilinear weight of the green texels at point (u, v) in texel units (centres at i + 0.5),
  // clamp to edge.
  static double GreenAt(const std::vector<int>& mask, int w, int h, double u, double v) {
    const double fu = u - 0.5, fv = v - 0.5;
    const int i0 = static_cast<int>(std::floor(fu)), j0 = static_cast<int>(std::floor(fv));
    const double a = fu - i0, b = fv - j0;
    auto m = [&](int i, int j) {
      i = std::clamp(i, 0, w - 1);
      j = std::clamp(j, 0, h - 1);
      return mask[static_cast<size_t>(j) * w + i];
    };
    return (1 - a) * (1 - b) * m(i0, j0) + a * (1 - b) * m(i0 + 1, j0) +
           (1 - a) * b * m(i0, j0 + 1) + a * b * m(i0 + 1, j0 + 1);
  }
  static double Smoothed(const std::vector<int>& mask, int w, int h, double u, double v) {
    const double cross = GreenAt(mask, w, h, u + 1, v + 0.5) + GreenAt(mask, w, h, u - 1, v - 0.5) +
                         GreenAt(mask, w, h, u + 0.5, v - 1) + GreenAt(mask, w, h, u - 0.5, v + 1);
    return (2 * cross + GreenAt(mask, w, h, u, v)) / 9;
  }
  static double ExpectedAlpha(const std::vector<int>& mask, int w, int h, int x, int y) {
    const double u = x + 0.5, v = y + 0.5;
    double weight = GreenAt(mask, w, h, u, v);
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx != 0 || dy != 0) weight += Smoothed(mask, w, h, u + dx, v + dy);
      }
    }
    const double distance = KeyDistance(0, 0, 0) * (1 - weight / 9);
    return std::pow(distance, 1.5) * 255.0;
  }

  void Check(const std::vector<int>& mask, int w, int h) {
    Picture source = Uniform(w, h, 0, 0, 0, 255);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        if (mask[static_cast<size_t>(y) * w + x] != 0) source.Set(x, y, 0, 255, 0, 255);
      }
    }
    const Picture out = Run(source, 0.0f, 1.0f);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Two steps: linear filtering of 8-bit texels in fixed point may round a half blend by
        // half a step (under 0.3 of an alpha step here), plus the target's rounding.
        EXPECT_NEAR(out.At(x, y).a, ExpectedAlpha(mask, w, h, x, y), 2.0) << x << "," << y;
      }
    }
    if (HasFailure()) {
      korvo::test::Image image{w, h, out.rgba};
      korvo::test::DumpImage(image, "-cutout");
    }
  }
};

TEST_F(CutoutPatternTest, OneGreenTexelSpreadsThroughTheRotatedCross) {
  std::vector<int> mask(size_t{64}, 0);
  mask[4 * 8 + 3] = 1;
  Check(mask, 8, 8);
}

TEST_F(CutoutPatternTest, TapsPastTheBorderRepeatTheBorderTexel) {
  std::vector<int> mask(size_t{64}, 0);
  for (int y = 0; y < 8; ++y) mask[static_cast<size_t>(y) * 8] = 1;      // left column
  for (int x = 0; x < 8; ++x) mask[static_cast<size_t>(7) * 8 + x] = 1;  // last row
  Check(mask, 8, 8);
}

// The yellow rule and the despill on every byte pair that sits on or next to one of their
// thresholds, one texel each. With similarity 2 no colour is keyed in by its distance, so alpha
// is the yellow rule's alone; both rules read the texel's own colour, whatever its neighbours.
struct ThresholdTexel {
  int r, g, b;
};

std::vector<ThresholdTexel> ThresholdTexels() {
  std::vector<ThresholdTexel> texels;
  for (int n = 95; n <= 106; ++n) {
    texels.push_back({n, 255, 0});  // red against 100
    texels.push_back({255, n, 0});  // green against 100
  }
  for (int b = 60; b <= 169; ++b) {
    // Red, then green, against 1.5 x blue: 2r - 3b is -1, 0, 1 or -2, 0, 2.
    for (int k = (3 * b) / 2 - 1; k <= (3 * b) / 2 + 1; ++k) {
      texels.push_back({k, 255, b});
      texels.push_back({255, k, b});
    }
  }
  for (int n = 0; n <= 243; ++n) {
    for (int d = 9; d <= 12; ++d) {
      texels.push_back({n, n + d, 0});                 // green against red + 10
      texels.push_back({0, n + d, n});                 // green against blue + 10
      texels.push_back({n, n + d, std::min(n, 200)});  // both
    }
  }
  return texels;
}

TEST_F(CutoutShaderTest, RulesDecideBytesOnTheirThresholdsAsWholeNumbersDo) {
  const std::vector<ThresholdTexel> texels = ThresholdTexels();
  constexpr int kW = 64;
  const int h = static_cast<int>((texels.size() + kW - 1) / kW);
  Picture source = Uniform(kW, h, 0, 0, 0, 255);
  for (size_t i = 0; i < texels.size(); ++i) {
    source.Set(static_cast<int>(i % kW), static_cast<int>(i / kW), texels[i].r, texels[i].g,
               texels[i].b, 255);
  }
  const Picture out = Run(source, 2.0f, kSmoothness);
  int yellow = 0, despilled = 0, failures = 0;
  for (size_t i = 0; i < texels.size() && failures < 20; ++i) {
    const auto [r, g, b] = texels[i];
    const bool is_yellow = 2 * r > 3 * b && 2 * g > 3 * b && r > 100 && g > 100;
    const bool is_spill = 2 * g > r + b && g - r > 10 && g - b > 10;
    yellow += is_yellow;
    despilled += is_spill;
    const double green = is_spill ? 0.1 * (r + b) / 2.0 + 0.9 * g : g;
    const Pixel p = out.At(static_cast<int>(i % kW), static_cast<int>(i / kW));
    // The despilled green is at least 1.1 steps from the green kept; the target rounds it by
    // up to half a step.
    const bool right =
        p.r == r && p.b == b && std::abs(p.g - green) <= 0.5 + 1e-3 && p.a == (is_yellow ? 255 : 0);
    if (!right) {
      ++failures;
      ADD_FAILURE() << "(" << r << ", " << g << ", " << b << ") gave " << p << ", wanted yellow "
                    << is_yellow << ", despill " << is_spill;
    }
  }
  // Both ways of each rule are in the table.
  EXPECT_GT(yellow, 100);
  EXPECT_LT(yellow, static_cast<int>(texels.size()) - 100);
  EXPECT_GT(despilled, 1000);
  EXPECT_LT(despilled, static_cast<int>(texels.size()) - 1000);
}

// ---------------------------------------------------------------------------------------------
// Erosion and edge smoothing

Picture AlphaPicture(int w, int h, const std::function<int(int, int)>& alpha) {
  Picture p = Uniform(w, h, 0, 0, 0, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) p.Set(x, y, 30 * x + 7, 30 * y + 3, 200 - 20 * x, alpha(x, y));
  }
  return p;
}

struct AlphaCase {
  const char* what;
  std::function<int(int, int)> alpha;
};

const AlphaCase kAlphaCases[] = {
    {"uniform", [](int, int) { return 153; }},
    {"hole", [](int x, int y) { return x == 3 && y == 4 ? 0 : 255; }},
    {"corner_hole", [](int x, int y) { return x == 0 && y == 0 ? 0 : 255; }},
    {"single_opaque", [](int x, int y) { return x == 4 && y == 3 ? 255 : 0; }},
    {"corner_opaque", [](int x, int y) { return x == 0 && y == 0 ? 255 : 0; }},
    {"vertical_edge", [](int x, int) { return x < 4 ? 0 : 255; }},
    {"graded", [](int x, int y) { return 15 + 24 * ((3 * x + 5 * y) % 10); }},
};

class AlphaPassTest : public ShaderMathTest, public ::testing::WithParamInterface<AlphaCase> {
 protected:
  static constexpr int kSize = 8;

  Picture Run(const std::string& fragment, const Picture& source) {
    Use(ostra::getErosionVertexShader(), fragment);
    BindSource("tex_in", MakeRgbaTexture(source), source.width, source.height);
    return Draw(source.width, source.height);
  }
  static int AlphaClamped(const Picture& p, int x, int y) {
    return p.rgba[(static_cast<size_t>(std::clamp(y, 0, p.height - 1)) * p.width +
                   std::clamp(x, 0, p.width - 1)) *
                      4 +
                  3];
  }
};

TEST_P(AlphaPassTest, ErosionTakesTheWindowMinimumAndKeepsTheCentreColour) {
  const Picture source = AlphaPicture(kSize, kSize, GetParam().alpha);
  const Picture out = Run(ostra::getErosionFragmentShader(), source);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      int minimum = 255;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
          minimum = std::min(minimum, AlphaClamped(source, x + dx, y + dy));
      }
      Pixel expected = source.At(x, y);
      expected.a = minimum;
      // Exact: every tap sits on a texel centre, so it returns a stored byte unblended.
      EXPECT_TRUE(PixelNear(out.At(x, y), expected, 0)) << x << "," << y;
    }
  }
}

TEST_P(AlphaPassTest, SmoothingBlursAlphaWithTheBinomialKernel) {
  const Picture source = AlphaPicture(kSize, kSize, GetParam().alpha);
  const Picture out = Run(ostra::getEdgeSmoothFragmentShader(), source);
  const double weights[3] = {1, 2, 1};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      double alpha = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          alpha += weights[dx + 1] * weights[dy + 1] / 16 * AlphaClamped(source, x + dx, y + dy);
        }
      }
      Pixel expected = source.At(x, y);
      expected.a = alpha;
      // Colour is exact (texel-centre taps); alpha is a sum of exact taps rounded once by the
      // target: half a step plus fp32 noise.
      EXPECT_TRUE(PixelNear(out.At(x, y), expected, 0.6)) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, AlphaPassTest, ::testing::ValuesIn(kAlphaCases),
                         [](const auto& info) { return std::string(info.param.what); });

// The kernel's figures stated outright, so the model above cannot drift with the shader.
TEST_F(ShaderMathTest, SmoothingSoftensAnEdgeToAQuarterAndThreeQuarters) {
  Use(ostra::getEdgeSmoothVertexShader(), ostra::getEdgeSmoothFragmentShader());
  const Picture source = AlphaPicture(8, 8, [](int x, int y) {
    if (y >= 6) return x == 0 && y == 7 ? 255 : 0;  // a lone opaque corner texel above a gap
    return x < 4 ? 0 : 255;                         // a vertical edge 0 | 1 between x 3 and 4
  });
  BindSource("tex_in", MakeRgbaTexture(source), 8, 8);
  const Picture out = Draw(8, 8);
  // Half a step: one rounding of an exact weighted sum by the 8-bit target.
  EXPECT_NEAR(out.At(2, 2).a, 0.0, 0.5);
  EXPECT_NEAR(out.At(3, 2).a, 0.25 * 255, 0.5);
  EXPECT_NEAR(out.At(4, 2).a, 0.75 * 255, 0.5);
  EXPECT_NEAR(out.At(5, 2).a, 255.0, 0.5);
  // The corner texel counts at (-1,-1), (-1,0), (0,-1) and (0,0): 1/16 + 2/16 + 2/16 + 4/16.
  EXPECT_NEAR(out.At(0, 7).a, 9.0 / 16 * 255, 0.5);
  EXPECT_NEAR(out.At(1, 7).a, 3.0 / 16 * 255, 0.5);
  EXPECT_NEAR(out.At(1, 6).a, 1.0 / 16 * 255, 0.5);
}

TEST_F(ShaderMathTest, ErosionMakesThePixelsBesideATransparentTexelTransparent) {
  Use(ostra::getErosionVertexShader(), ostra::getErosionFragmentShader());
  const Picture source =
      AlphaPicture(8, 8, [](int x, int y) { return x == 5 && y == 2 ? 0 : 255; });
  BindSource("tex_in", MakeRgbaTexture(source), 8, 8);
  const Picture out = Draw(8, 8);
  for (const auto& [x, y] :
       std::vector<std::pair<int, int>>{{4, 1}, {5, 1}, {6, 3}, {4, 2}, {5, 2}}) {
    EXPECT_EQ(out.At(x, y).a, 0) << x << "," << y;
    EXPECT_EQ(out.At(x, y).r, source.At(x, y).r) << "colour passes from the centre";
  }
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{3, 2}, {7, 2}, {5, 0}, {5, 4}}) {
    EXPECT_EQ(out.At(x, y).a, 255) << x << "," << y;
  }
}

}  // namespace
