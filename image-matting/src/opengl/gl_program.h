// GLProgram: one GL program, compiled and linked from two texts, with its uniform lookups.
#ifndef OSTRA_OPENGL_GL_PROGRAM_H_
#define OSTRA_OPENGL_GL_PROGRAM_H_

#include "image-matting/src/opengl/gl_name.h"

namespace ostra {

// Owns one GL program and, until it links, its two shaders.
class GLProgram {
 public:
  static const char* TAG;

  GLProgram() = default;
  ~GLProgram();
  GLProgram(const GLProgram&) = delete;
  GLProgram& operator=(const GLProgram&) = delete;

  bool CreateProgram(const char* vertex_source, const char* fragment_source);
  static bool CompileShader(unsigned& shader, unsigned type, const char* source);
  bool LinkProgram();
  void UseProgram() const;
  static void CheckShaderError(const unsigned& shader);
  static void CheckProgramError(const unsigned& program);
  void ClearShader();
  void ClearProgram();
  unsigned GetId() const { return id_.get(); }
  // Location of a uniform of the linked program, -1 when it has none of that name. Looked up
  // once after linking, never per draw.
  int GetUniformLocation(const char* name) const;

 private:
  GLProgramName id_;
  GLShaderName vertex_shader_;
  GLShaderName fragment_shader_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_PROGRAM_H_
