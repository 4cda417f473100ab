#include "image-matting/src/opengl/gl_vertex_buffer.h"

namespace ostra {

GLVertexBuffer::~GLVertexBuffer() {
  if (vao_ != 0) {
    glDeleteVertexArrays(1, &vao_);
    vao_ = 0;
  }
  if (vbos_ != nullptr) {
    glDeleteBuffers(vbo_count_, vbos_);
    delete[] vbos_;
    vbos_ = nullptr;
    vbo_count_ = 0;
  }
  if (ebo_ != 0) {
    glDeleteBuffers(1, &ebo_);
    ebo_ = 0;
  }
}

void GLVertexBuffer::BindVAO() {
  glGenVertexArrays(1, &vao_);
  OSTRA_GL_CHECK();
  glBindVertexArray(vao_);
  OSTRA_GL_CHECK();
}

void GLVertexBuffer::BindBuffers(const VertexBuffer* buffers, int count) {
  if (buffers == nullptr || count <= 0) return;
  if (vbos_ != nullptr) {
    // Called once per object; a second call replaces the buffers instead of leaking them.
    glDeleteBuffers(vbo_count_, vbos_);
    delete[] vbos_;
  }
  vbo_count_ = count;
  vbos_ = new unsigned[static_cast<size_t>(count)]();
  glGenBuffers(count, vbos_);
  for (int i = 0; i < count; ++i) {
    const VertexBuffer& record = buffers[i];
    glBindBuffer(GL_ARRAY_BUFFER, vbos_[i]);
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
  if (ebo_ != 0) glDeleteBuffers(1, &ebo_);
  glGenBuffers(1, &ebo_);
  OSTRA_GL_CHECK();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
  OSTRA_GL_CHECK();
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, buffer->size, buffer->data, GLTypes::Map(buffer->usage));
  OSTRA_GL_CHECK();
}

void GLVertexBuffer::EnableVAO() const {
  glBindVertexArray(vao_);
  OSTRA_GL_CHECK();
}

}  // namespace ostra
