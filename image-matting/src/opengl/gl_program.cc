#include "image-matting/src/opengl/gl_program.h"

#include <algorithm>
#include <cstdlib>

#include "image-matting/src/opengl/gl_types.h"

namespace ostra {

const char* GLProgram::TAG = "GLProgram";

GLProgram::~GLProgram() {
  ClearShader();
  ClearProgram();
}

bool GLProgram::CreateProgram(const char* vertex_source, const char* fragment_source) {
  id_ = glCreateProgram();
  if (id_ == 0) {
    OSTRA_LOG(kLogError, TAG, "failed to create program");
    return false;
  }
  if (vertex_source != nullptr && !CompileShader(vertex_shader_, GL_VERTEX_SHADER, vertex_source)) {
    OSTRA_LOG(kLogError, TAG, "failed to compile vertex shader");
    return false;
  }
  if (fragment_source != nullptr &&
      !CompileShader(fragment_shader_, GL_FRAGMENT_SHADER, fragment_source)) {
    OSTRA_LOG(kLogError, TAG, "failed to compile frag shader");
    return false;
  }
  if (vertex_shader_ != 0) {
    glAttachShader(id_, vertex_shader_);
    OSTRA_GL_CHECK();
  }
  if (fragment_shader_ != 0) {
    glAttachShader(id_, fragment_shader_);
    OSTRA_GL_CHECK();
  }
  return LinkProgram();
}

bool GLProgram::CompileShader(unsigned& shader, unsigned type, const char* source) {
  shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  OSTRA_GL_CHECK();
  glCompileShader(shader);
  OSTRA_GL_CHECK();
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  if (status != 0) return status == GL_TRUE;
  CheckShaderError(shader);
  return false;
}

bool GLProgram::LinkProgram() {
  if (!glIsProgram(id_)) return false;
  glLinkProgram(id_);
  OSTRA_GL_CHECK();
  GLint status = 0;
  glGetProgramiv(id_, GL_LINK_STATUS, &status);
  if (status != 0) {
    // The linked program keeps its code; the shader objects are no longer needed.
    ClearShader();
    return status == GL_TRUE;
  }
  CheckProgramError(id_);
  return false;
}

void GLProgram::UseProgram() const {
  glUseProgram(id_);
  OSTRA_GL_CHECK();
}

void GLProgram::CheckShaderError(const unsigned& shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return;
  auto* buffer = static_cast<char*>(malloc(static_cast<size_t>(length)));
  glGetShaderInfoLog(shader, length, nullptr, buffer);
  OSTRA_LOG(kLogError, TAG, "GL shader check, %s", buffer);
  free(buffer);
}

void GLProgram::CheckProgramError(const unsigned& program) {
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return;
  auto* buffer = static_cast<char*>(malloc(static_cast<size_t>(length)));
  glGetProgramInfoLog(program, length, nullptr, buffer);
  OSTRA_LOG(kLogError, TAG, "GL program check, %s", buffer);
  free(buffer);
}

void GLProgram::ClearShader() {
  // After a compile failure CreateProgram attached nothing; detaching a shader that is not
  // attached is GL_INVALID_OPERATION, so only what the program holds is detached.
  GLuint attached[2] = {0, 0};
  GLsizei count = 0;
  if ((vertex_shader_ != 0 || fragment_shader_ != 0) && id_ != 0 && glIsProgram(id_)) {
    glGetAttachedShaders(id_, 2, &count, attached);
    OSTRA_GL_CHECK();
  }
  const auto detach_and_delete = [&](unsigned& shader) {
    if (shader == 0) return;
    if (std::find(attached, attached + count, shader) != attached + count) {
      glDetachShader(id_, shader);
      OSTRA_GL_CHECK();
    }
    glDeleteShader(shader);
    OSTRA_GL_CHECK();
    shader = 0;
  };
  detach_and_delete(vertex_shader_);
  detach_and_delete(fragment_shader_);
}

void GLProgram::ClearProgram() {
  if (id_ != 0) {
    glDeleteProgram(id_);
    OSTRA_GL_CHECK();
  }
  id_ = 0;
}

}  // namespace ostra
