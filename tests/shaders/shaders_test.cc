#include "image-matting/src/render/shaders.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/gl_test.h"

namespace {

using korvo::test::GlTest;
using korvo::test::Rgba;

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
    {"CutoutVertex", ostra::getCutoutVertexShader, ostra::kCutoutVertexShaderSource},
    {"CutoutFragment", ostra::getCutoutFragmentShader, ostra::kCutoutFragmentShaderSource},
    {"EdgeSmoothVertex", ostra::getEdgeSmoothVertexShader, ostra::kEdgeSmoothVertexShader},
    {"EdgeSmoothFragment", ostra::getEdgeSmoothFragmentShader, ostra::kEdgeSmoothFragmentShader},
    {"ErosionVertex", ostra::getErosionVertexShader, ostra::kErosionVertexShader},
    {"ErosionFragment", ostra::getErosionFragmentShader, ostra::kErosionFragmentShader},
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
    {"PlainRgba", ostra::getVertexShader, ostra::getRGBAFragmentShader,
     {{"a_position", 0}, {"a_texCoord", 1}}, {{"image", GL_SAMPLER_2D}}, "outColor"},
    {"Yuv2Rgb", ostra::getYuv2RgbVertexShader, ostra::getYuv2RgbFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"y_image", GL_SAMPLER_2D}, {"u_image", GL_SAMPLER_2D}, {"v_image", GL_SAMPLER_2D}},
     "color"},
    {"Cutout", ostra::getCutoutVertexShader, ostra::getCutoutFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"image", GL_SAMPLER_2D},
      {"similarity", GL_FLOAT},
      {"smoothness", GL_FLOAT},
      {"videoWidth", GL_FLOAT},
      {"videoHeight", GL_FLOAT}},
     "color"},
    {"Erosion", ostra::getErosionVertexShader, ostra::getErosionFragmentShader,
     {{"aPos", 0}, {"aTexCoord", 1}},
     {{"tex_in", GL_SAMPLER_2D}, {"videoWidth", GL_FLOAT}, {"videoHeight", GL_FLOAT}},
     "color"},
    {"EdgeSmooth", ostra::getEdgeSmoothVertexShader, ostra::getEdgeSmoothFragmentShader,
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

}  // namespace
