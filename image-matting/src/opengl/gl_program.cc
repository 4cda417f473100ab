/*
 * Compiles up to two shaders, links them into one program and owns all three names. CreateProgram
 * drives the sequence: make the program, compile, attach, then link through LinkProgram, which
 * frees the shaders on success. Every step stops at the first failure with a log line, and what
 * was made so far stays held until it is replaced or the object is destroyed. Cleanup also
 * respects ScopedGLAbandon, under which it makes no GL calls.
 */
#include "image-matting/src/opengl/gl_program.h"

#include <algorithm>
#include <cstdlib>

#include "image-matting/src/opengl/gl_check.h"

namespace ostra {

const char* GLProgram::TAG = "GLProgram";

GLProgram::~GLProgram() {
  // Shaders first: detaching them needs the program's name, which ClearProgram drops.
  ClearShader();
  ClearProgram();
}

bool GLProgram::CreateProgram(const char* vertex_source, const char* fragment_source) {
  // Make deletes a program held from an earlier call, so calling CreateProgram again replaces it.
  if (!id_.Make()) {
    OSTRA_LOG(kLogError, TAG, "failed to create program");
    return false;
  }
  // Each shader is held from the moment it exists, so that a failure deletes it.
  const auto compile = [](GLShaderName* held, unsigned type, const char* source) {
    unsigned shader = 0;
    const bool compiled = CompileShader(shader, type, source);
    // CompileShader sets the name even when compiling fails, so the failed shader is taken over
    // here too.
    held->Reset(shader);
    return compiled;
  };
  // A null source skips its stage; the loop below then attaches only the shader that exists.
  if (vertex_source != nullptr && !compile(&vertex_shader_, GL_VERTEX_SHADER, vertex_source)) {
    OSTRA_LOG(kLogError, TAG, "failed to compile vertex shader");
    return false;
  }
  if (fragment_source != nullptr &&
      !compile(&fragment_shader_, GL_FRAGMENT_SHADER, fragment_source)) {
    OSTRA_LOG(kLogError, TAG, "failed to compile frag shader");
    return false;
  }
  for (const GLShaderName* shader : {&vertex_shader_, &fragment_shader_}) {
    if (!*shader) continue;
    glAttachShader(id_.get(), shader->get());
    OSTRA_GL_CHECK();
  }
  return LinkProgram();
}

bool GLProgram::CompileShader(unsigned& shader, unsigned type, const char* source) {
  // The caller owns the name written here, whatever the result returned.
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
  // This also refuses name 0, which is never a program, before GL can raise an error for it.
  if (!glIsProgram(id_.get())) return false;
  glLinkProgram(id_.get());
  OSTRA_GL_CHECK();
  GLint status = 0;
  glGetProgramiv(id_.get(), GL_LINK_STATUS, &status);
  if (status != 0) {
    // The linked program keeps its code; the shader objects are no longer needed.
    ClearShader();
    return status == GL_TRUE;
  }
  CheckProgramError(id_.get());
  return false;
}

void GLProgram::UseProgram() const {
  glUseProgram(id_.get());
  OSTRA_GL_CHECK();
}

int GLProgram::GetUniformLocation(const char* name) const {
  return id_ ? glGetUniformLocation(id_.get(), name) : -1;
}

void GLProgram::CheckShaderError(const unsigned& shader) {
  GLint length = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0) return;
  // The length GL reports includes the terminating null, so no extra byte is needed for the log.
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
  if (ScopedGLAbandon::Active()) {
    vertex_shader_.Reset();  // forgotten, not deleted, while abandoning
    fragment_shader_.Reset();
    return;
  }
  GLuint attached[2] = {0, 0};
  GLsizei count = 0;
  if ((vertex_shader_ || fragment_shader_) && id_ && glIsProgram(id_.get())) {
    glGetAttachedShaders(id_.get(), 2, &count, attached);
    OSTRA_GL_CHECK();
  }
  for (GLShaderName* shader : {&vertex_shader_, &fragment_shader_}) {
    if (!*shader) continue;
    // When nothing was queried count is 0, the range is empty and no shader is detached.
    if (std::find(attached, attached + count, shader->get()) != attached + count) {
      glDetachShader(id_.get(), shader->get());
      OSTRA_GL_CHECK();
    }
    // Reset follows the detach because GL only marks an attached shader for deletion and keeps it
    // until it is detached.
    shader->Reset();
    OSTRA_GL_CHECK();
  }
}

void GLProgram::ClearProgram() {
  // Read before Reset clears the name: GL is checked only when a program was really deleted.
  const bool had = static_cast<bool>(id_);
  id_.Reset();
  if (had && !ScopedGLAbandon::Active()) OSTRA_GL_CHECK();
}

}  // namespace ostra
