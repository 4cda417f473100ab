/*
 * Draws a texture into the bound frame buffer with a small shader program and reads the pixels
 * back, so that tests can compare texels or sizes. The constructor builds the program and leaves
 * its name at 0 if a compile or the link fails, so ok() has to be checked before use. Fetch and
 * Size both go through Draw, which picks the shader's mode, and then read the result with
 * glReadPixels. They overwrite the bound frame buffer's contents.
 */
#include "tests/gl/gl_texture_probe.h"

namespace korvo::test {

namespace {

// One triangle that covers the viewport, positions made from gl_VertexID.
constexpr const char* kProbeVertex = R"(#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// mode 0: the texel under the fragment; mode 1: the level's size as (width, height) / 255.
constexpr const char* kProbeFragment = R"(#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D tex;
uniform int mode;
out vec4 color;
void main() {
  if (mode == 1) {
    ivec2 size = textureSize(tex, 0);
    color = vec4(float(size.x), float(size.y), 0.0, 255.0) / 255.0;
  } else {
    color = texelFetch(tex, ivec2(gl_FragCoord.xy), 0);
  }
}
)";

// Returns 0 on failure, after deleting the shader, so the caller has nothing to release in that
// case.
GLuint Compile(GLenum type, const char* source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

TextureProbe::TextureProbe() {
  const GLuint vs = Compile(GL_VERTEX_SHADER, kProbeVertex);
  const GLuint fs = Compile(GL_FRAGMENT_SHADER, kProbeFragment);
  if (vs != 0 && fs != 0) {
    program_ = glCreateProgram();
    glAttachShader(program_, vs);
    glAttachShader(program_, fs);
    glLinkProgram(program_);
    GLint ok = 0;
    glGetProgramiv(program_, GL_LINK_STATUS, &ok);
    // Detached whether or not the link worked, so that the glDeleteShader calls below free the
    // shaders at once instead of waiting for the program to go.
    glDetachShader(program_, vs);
    glDetachShader(program_, fs);
    if (ok != GL_TRUE) {
      glDeleteProgram(program_);
      program_ = 0;
    }
  }
  if (vs != 0) glDeleteShader(vs);
  if (fs != 0) glDeleteShader(fs);
}

TextureProbe::~TextureProbe() {
  if (program_ != 0) glDeleteProgram(program_);
}

void TextureProbe::Draw(int unit, int mode) {
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  glUseProgram(program_);
  glUniform1i(glGetUniformLocation(program_, "tex"), unit);
  glUniform1i(glGetUniformLocation(program_, "mode"), mode);
  glDisable(GL_BLEND);
  // No vertex buffer is needed: gl_VertexID 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), a
  // triangle whose clipped part is the whole viewport. Pixels outside the caller's viewport are
  // not drawn.
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glUseProgram(0);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

std::vector<Rgba> TextureProbe::Fetch(int unit, int width, int height) {
  Draw(unit, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Bottom row first, which is texel row 0.
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
  std::vector<Rgba> texels;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    texels.push_back(Rgba{bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]});
  }
  return texels;
}

// The size travels through a colour channel: a width of 200 is written as 200 / 255 and read back
// as 200 from an 8-bit target. Anything above 255 is clamped, so 300 also reads as 255. Every
// fragment gets the same colour, so one pixel is enough.
std::pair<int, int> TextureProbe::Size(int unit) {
  Draw(unit, 1);
  uint8_t pixel[4] = {};
  glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  return {pixel[0], pixel[1]};
}

}  // namespace korvo::test
