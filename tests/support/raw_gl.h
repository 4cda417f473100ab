#ifndef KORVO_TESTS_SUPPORT_RAW_GL_H_
#define KORVO_TESTS_SUPPORT_RAW_GL_H_

// Owners of raw GL names for test and benchmark pipelines that run passes without the library's
// GL owners: each deletes its name with itself, on the context current then.

#include <GLES3/gl3.h>

#include <cstdint>
#include <string>
#include <utility>

namespace korvo::test {

// One GL name and the call that deletes it.
template <void (*Delete)(GLuint)>
class GlName {
 public:
  GlName() = default;
  explicit GlName(GLuint id) : id_(id) {}
  ~GlName() { Reset(); }
  GlName(GlName&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  GlName& operator=(GlName&& other) noexcept {
    if (this != &other) {
      Reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  GlName(const GlName&) = delete;
  GlName& operator=(const GlName&) = delete;

  GLuint get() const { return id_; }
  void Reset() {
    if (id_ != 0) Delete(id_);
    id_ = 0;
  }

 private:
  GLuint id_ = 0;
};

void DeleteTextureName(GLuint id);
void DeleteFramebufferName(GLuint id);
void DeleteBufferName(GLuint id);
void DeleteVertexArrayName(GLuint id);
void DeleteProgramName(GLuint id);

using TextureName = GlName<DeleteTextureName>;
using FramebufferName = GlName<DeleteFramebufferName>;
using BufferName = GlName<DeleteBufferName>;
using VertexArrayName = GlName<DeleteVertexArrayName>;
using ProgramName = GlName<DeleteProgramName>;

// Compiles and links the two texts; an empty name (and the compiler's log on stderr) when either
// fails.
ProgramName LinkProgram(const std::string& vertex, const std::string& fragment);

// A 2D texture with its filters and CLAMP_TO_EDGE on both axes, left bound on the active unit.
TextureName MakeTexture(GLenum filter);

// A frame buffer with `texture` as its colour attachment 0; an empty name when incomplete. Leaves
// frame buffer 0 bound.
FramebufferName MakeFramebuffer(GLuint texture);

// The quad of four corners (bottom left, bottom right, top left, top right) as two triangles
// 0-1-2 and 1-3-2: positions at location 0, `tex_coords` (eight floats, one pair a corner) at
// location 1.
class Quad {
 public:
  explicit Quad(const float* tex_coords);
  void Bind() const { glBindVertexArray(vao_.get()); }
  void Draw() const { glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr); }

 private:
  VertexArrayName vao_;
  BufferName positions_;
  BufferName tex_coords_;
  BufferName indices_;
};

// Texture coordinates of the renderer's quads: off-screen passes keep the source's row order,
// the on-screen pass flips t so the frame's first row is at the top.
extern const float kOffscreenTexCoords[8];
extern const float kScreenTexCoords[8];

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_RAW_GL_H_
