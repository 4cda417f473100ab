#ifndef OSTRA_OPENGL_GL_VERTEX_BUFFER_H_
#define OSTRA_OPENGL_GL_VERTEX_BUFFER_H_

#include <cstdint>

#include "image-matting/src/opengl/gl_types.h"

namespace ostra {

// Describes one vertex attribute's data (or, for the element buffer, the indices).
struct VertexBuffer {
  const void* data;
  uint32_t location;
  int32_t size;
  int32_t components;
  BufferUsage usage;
};

// One vertex array with a buffer per attribute and one element buffer.
class GLVertexBuffer {
 public:
  GLVertexBuffer() = default;
  ~GLVertexBuffer();
  GLVertexBuffer(const GLVertexBuffer&) = delete;
  GLVertexBuffer& operator=(const GLVertexBuffer&) = delete;

  void BindVAO();
  void BindBuffers(const VertexBuffer* buffers, int count);
  void BindElementBuffer(const VertexBuffer* buffer);
  void EnableVAO() const;
  unsigned GetVAO() const { return vao_; }
  // Names for leak checks: buffer i of BindBuffers, and the element buffer.
  unsigned GetVBO(int index) const { return vbos_ != nullptr && index < vbo_count_ ? vbos_[index] : 0; }
  unsigned GetEBO() const { return ebo_; }
  // Forgets the names without deleting them: their context is gone, and on another context the
  // same numbers belong to whoever made them there.
  void Abandon() {
    vao_ = 0;
    delete[] vbos_;
    vbos_ = nullptr;
    vbo_count_ = 0;
    ebo_ = 0;
  }

 private:
  unsigned vao_ = 0;
  unsigned* vbos_ = nullptr;
  unsigned ebo_ = 0;
  int32_t vbo_count_ = 0;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_VERTEX_BUFFER_H_
