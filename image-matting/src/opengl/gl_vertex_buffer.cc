#include "image-matting/src/opengl/gl_vertex_buffer.h"

namespace ostra {

void GLVertexBuffer::CreateVertexArray() {
  vao_.Make();
  OSTRA_GL_CHECK();
  glBindVertexArray(vao_.get());
  OSTRA_GL_CHECK();
}

void GLVertexBuffer::BindBuffers(const VertexBuffer* buffers, int count) {
  if (buffers == nullptr || count <= 0) return;
  // Called once per object; a second call replaces the buffers instead of leaking them.
  vbos_.clear();
  vbos_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const VertexBuffer& record = buffers[i];
    vbos_[static_cast<size_t>(i)].Make();
    glBindBuffer(GL_ARRAY_BUFFER, vbos_[static_cast<size_t>(i)].get());
    OSTRA_GL_CHECK();
    glBufferData(GL_ARRAY_BUFFER, record.size, record.data, GLTypes::Map(record.usage));
    OSTRA_GL_CHECK();
    glEnableVertexAttribArray(record.location);
    OSTRA_GL_CHECK();
    glVertexAttribPointer(record.location, record.components, GL_FLOAT, GL_FALSE,
                          record.components * static_cast<GLsizei>(sizeof(float)), nullptr);
    OSTRA_GL_CHECK();
  }
}

void GLVertexBuffer::BindElementBuffer(const VertexBuffer* buffer) {
  if (buffer == nullptr) return;
  ebo_.Make();
  OSTRA_GL_CHECK();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_.get());
  OSTRA_GL_CHECK();
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, buffer->size, buffer->data, GLTypes::Map(buffer->usage));
  OSTRA_GL_CHECK();
}

void GLVertexBuffer::BindVertexArray() const {
  glBindVertexArray(vao_.get());
  OSTRA_GL_CHECK_CALL();
}

}  // namespace ostra
