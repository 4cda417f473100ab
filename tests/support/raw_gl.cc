/*
 * Compiles shader programs and makes the textures, frame buffers and quads for passes run in plain
 * GL. Results come back in move-only owners, so returning one hands over the duty to delete it,
 * and an early return frees what the owner already holds. LinkProgram and MakeFramebuffer report
 * failure as an empty owner, id 0. A GL ES 3 context must be current for these calls and wherever
 * an owner is destroyed.
 */
#include "tests/support/raw_gl.h"

#include <cstdio>
#include <vector>

namespace korvo::test {

namespace {

// The renderer's quad: bottom left, bottom right, top left, top right.
const float kPositions[12] = {
    -1.0f, -1.0f, 0.0f,  //
    1.0f,  -1.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f,  //
    1.0f,  1.0f,  0.0f,
};
// Both triangles run counter-clockwise, GL's default front face, so they face the same way.
const uint16_t kIndices[6] = {0, 1, 2, 1, 3, 2};

GLuint CompileShader(GLenum type, const std::string& text) {
  const GLuint shader = glCreateShader(type);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // The buffer starts zeroed, so it prints as an empty string if GL writes nothing; a log over
    // 4095 characters is cut.
    std::vector<char> log(4096);
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    fprintf(stderr, "shader does not compile:\n%s\n%s\n", log.data(), text.c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

const float kOffscreenTexCoords[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
const float kScreenTexCoords[8] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};

// These wrappers give the delete calls one signature, as GlName's template argument needs: most GL
// deletes take a count and an array, glDeleteProgram a single id.
void DeleteTextureName(GLuint id) { glDeleteTextures(1, &id); }
void DeleteFramebufferName(GLuint id) { glDeleteFramebuffers(1, &id); }
void DeleteBufferName(GLuint id) { glDeleteBuffers(1, &id); }
void DeleteVertexArrayName(GLuint id) { glDeleteVertexArrays(1, &id); }
void DeleteProgramName(GLuint id) { glDeleteProgram(id); }

ProgramName LinkProgram(const std::string& vertex, const std::string& fragment) {
  const GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex);
  const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment);
  // Both texts are compiled before this check, so one run prints the errors of both. Shader ids
  // have no owner, so the one that did compile is deleted by hand.
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    if (fs != 0) glDeleteShader(fs);
    return ProgramName();
  }
  ProgramName program(glCreateProgram());
  glAttachShader(program.get(), vs);
  glAttachShader(program.get(), fs);
  glLinkProgram(program.get());
  // Flagged for deletion; they go with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(program.get(), GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    std::vector<char> log(4096);
    glGetProgramInfoLog(program.get(), static_cast<GLsizei>(log.size()), nullptr, log.data());
    fprintf(stderr, "program does not link:\n%s\n", log.data());
    return ProgramName();
  }
  return program;
}

TextureName MakeTexture(GLenum filter) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // GL's default minifying filter reads mipmaps; a texture with only level 0 would be incomplete
  // under it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
  return TextureName(id);
}

FramebufferName MakeFramebuffer(GLuint texture) {
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  FramebufferName fbo(id);
  glBindFramebuffer(GL_FRAMEBUFFER, id);
  // The texture needs its storage by now, or the status check fails. The frame buffer does not own
  // it, so the caller must keep it alive.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) fbo.Reset();
  return fbo;
}

Quad::Quad(const float* tex_coords) {
  GLuint id = 0;
  glGenVertexArrays(1, &id);
  vao_ = VertexArrayName(id);
  // The vertex array is bound first so that it records the attribute setup and the index buffer
  // that follow.
  glBindVertexArray(id);
  GLuint buffers[3] = {0, 0, 0};
  glGenBuffers(3, buffers);
  positions_ = BufferName(buffers[0]);
  tex_coords_ = BufferName(buffers[1]);
  indices_ = BufferName(buffers[2]);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kPositions), kPositions, GL_STATIC_DRAW);
  // The pointer call captures the array buffer bound at that moment, so it must come before the
  // next buffer is bound; the null pointer means offset 0.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
  glBufferData(GL_ARRAY_BUFFER, 8 * sizeof(float), tex_coords, GL_STATIC_DRAW);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(1);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(kIndices), kIndices, GL_STATIC_DRAW);
  // Unbound while the index buffer is still attached: that binding belongs to the vertex array,
  // and Draw reads its indices through it.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace korvo::test
