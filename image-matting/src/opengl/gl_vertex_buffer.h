#ifndef OSTRA_OPENGL_GL_VERTEX_BUFFER_H_
#define OSTRA_OPENGL_GL_VERTEX_BUFFER_H_

#include <cstdint>
#include <vector>

#include "image-matting/src/opengl/gl_name.h"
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
  ~GLVertexBuffer() = default;
  GLVertexBuffer(const GLVertexBuffer&) = delete;
  GLVertexBuffer& operator=(const GLVertexBuffer&) = delete;

  // Makes the vertex array and binds it: the buffers made next are recorded in it.
  void CreateVertexArray();
  void BindBuffers(const VertexBuffer* buffers, int count);
  void BindElementBuffer(const VertexBuffer* buffer);
  void BindVertexArray() const;
  unsigned GetVAO() const { return vao_.get(); }
  // Names for leak checks: buffer i of BindBuffers, and the element buffer.
  unsigned GetVBO(int index) const {
    return index >= 0 && index < static_cast<int>(vbos_.size()) ? vbos_[index].get() : 0;
  }
  unsigned GetEBO() const { return ebo_.get(); }
  // Forgets the names without deleting them: their context is gone, and on another context the
  // same numbers belong to whoever made them there.
  void Abandon() {
    vao_.Abandon();
    for (GLBufferName& vbo : vbos_) vbo.Abandon();
    vbos_.clear();
    ebo_.Abandon();
  }

 private:
  GLVertexArrayName vao_;
  std::vector<GLBufferName> vbos_;
  GLBufferName ebo_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_VERTEX_BUFFER_H_
