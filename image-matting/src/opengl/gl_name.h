// GLName: the one move-only holder of a GL name, by kind; ScopedGLAbandon, which forgets names.
#ifndef OSTRA_OPENGL_GL_NAME_H_
#define OSTRA_OPENGL_GL_NAME_H_

#include <GLES3/gl3.h>

#include <cstdint>
#include <utility>

namespace ostra {

// While one lives on a thread, GL names released there are forgotten instead of deleted: their
// context is gone (or not current), and on the context that is current the same numbers may
// belong to whoever made them there. Destroying the owners of a lost context inside one
// abandons all of them at once.
class ScopedGLAbandon {
 public:
  ScopedGLAbandon();
  ~ScopedGLAbandon();
  ScopedGLAbandon(const ScopedGLAbandon&) = delete;
  ScopedGLAbandon& operator=(const ScopedGLAbandon&) = delete;

  static bool Active();
};

// Counts the names deleted on this thread, so that a caller can tell cheaply whether a name it
// saw before may have been deleted meanwhile.
uint64_t GLDeletions();
void NoteGLDeletion();

// The kinds of GL object: how a name is made and deleted.
struct GLTextureKind {
  static GLuint Make() {
    GLuint name = 0;
    glGenTextures(1, &name);
    return name;
  }
  static void Delete(GLuint name) { glDeleteTextures(1, &name); }
};
struct GLBufferKind {
  static GLuint Make() {
    GLuint name = 0;
    glGenBuffers(1, &name);
    return name;
  }
  static void Delete(GLuint name) { glDeleteBuffers(1, &name); }
};
struct GLFramebufferKind {
  static GLuint Make() {
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    return name;
  }
  static void Delete(GLuint name) { glDeleteFramebuffers(1, &name); }
};
struct GLVertexArrayKind {
  static GLuint Make() {
    GLuint name = 0;
    glGenVertexArrays(1, &name);
    return name;
  }
  static void Delete(GLuint name) { glDeleteVertexArrays(1, &name); }
};
struct GLSamplerKind {
  static GLuint Make() {
    GLuint name = 0;
    glGenSamplers(1, &name);
    return name;
  }
  static void Delete(GLuint name) { glDeleteSamplers(1, &name); }
};
struct GLProgramKind {
  static GLuint Make() { return glCreateProgram(); }
  static void Delete(GLuint name) { glDeleteProgram(name); }
};
struct GLShaderKind {
  static void Delete(GLuint name) { glDeleteShader(name); }
};

// Sole owner of one GL name of kind `Kind`: deletes it when destroyed or reset (unless a
// ScopedGLAbandon lives on the thread), forgets it on Abandon. Move-only.
template <typename Kind>
class GLName {
 public:
  GLName() = default;
  explicit GLName(GLuint name) : name_(name) {}
  ~GLName() { Reset(); }
  GLName(GLName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
  GLName& operator=(GLName&& other) noexcept {
    if (this != &other) {
      Reset();
      name_ = std::exchange(other.name_, 0);
    }
    return *this;
  }
  GLName(const GLName&) = delete;
  GLName& operator=(const GLName&) = delete;

  // Replaces the name with a new one of the kind; false when GL gave none.
  bool Make() {
    Reset();
    name_ = Kind::Make();
    return name_ != 0;
  }
  // Takes `name`, deleting the name held before.
  void Reset(GLuint name = 0) {
    if (name_ != 0 && name_ != name) {
      if (!ScopedGLAbandon::Active()) {
        Kind::Delete(name_);
        NoteGLDeletion();
      }
    }
    name_ = name;
  }
  // Forgets the name without deleting it.
  void Abandon() { name_ = 0; }
  GLuint get() const { return name_; }
  explicit operator bool() const { return name_ != 0; }

 private:
  GLuint name_ = 0;
};

using GLTextureName = GLName<GLTextureKind>;
using GLBufferName = GLName<GLBufferKind>;
using GLFramebufferName = GLName<GLFramebufferKind>;
using GLVertexArrayName = GLName<GLVertexArrayKind>;
using GLSamplerName = GLName<GLSamplerKind>;
using GLProgramName = GLName<GLProgramKind>;
using GLShaderName = GLName<GLShaderKind>;

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_NAME_H_
