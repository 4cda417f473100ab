#include "image-matting/src/opengl/gl_vertex_buffer.h"

#include <algorithm>

#include "image-matting/src/opengl/gl_check.h"
#include "log/ostra_log.h"

namespace ostra {

namespace {

constexpr GLsizeiptr kPositionBytes = sizeof(float) * 4 * 3;
constexpr GLsizeiptr kTexCoordBytes = sizeof(float) * 4 * 2;

// Records attribute `location` in the bound vertex array: `components` floats a vertex, tightly
// packed, from `offset` bytes into the buffer bound to GL_ARRAY_BUFFER.
void DescribeAttribute(GLuint location, GLint components, uintptr_t offset) {
  glVertexAttribPointer(
      location, components, GL_FLOAT, GL_FALSE, components * static_cast<GLsizei>(sizeof(float)),
      reinterpret_cast<const void*>(offset));  // NOLINT(performance-no-int-to-ptr)
}

// `buffer` becomes the bound vertex array's element buffer, filled with `bytes` of `indices`.
void FillElements(GLuint buffer, GLsizeiptr bytes, const void* indices, GLenum usage) {
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, bytes, indices, usage);
}

}  // namespace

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
    DescribeAttribute(record.location, record.components, 0);
    OSTRA_GL_CHECK();
  }
}

void GLVertexBuffer::BindElementBuffer(const VertexBuffer* buffer) {
  if (buffer == nullptr) return;
  ebo_.Make();
  OSTRA_GL_CHECK();
  FillElements(ebo_.get(), buffer->size, buffer->data, GLTypes::Map(buffer->usage));
  OSTRA_GL_CHECK();
}

void GLVertexBuffer::BindVertexArray() const {
  glBindVertexArray(vao_.get());
  OSTRA_GL_CHECK();
}

bool GLVertexBuffer::CreateRectangle(const float* positions, const float* const* tex_coords,
                                     int sets, const uint16_t* indices) {
  sets_ = sets < kMaxTexCoordSets ? sets : kMaxTexCoordSets;
  std::copy(indices, indices + 6, indices_);
  if (!vertices_.Make()) return false;
  // Bound to the copy target only: no vertex array of the app's records the buffer.
  glBindBuffer(GL_COPY_WRITE_BUFFER, vertices_.get());
  glBufferData(GL_COPY_WRITE_BUFFER, kPositionBytes + sets_ * kTexCoordBytes, nullptr,
               GL_STATIC_DRAW);
  glBufferSubData(GL_COPY_WRITE_BUFFER, 0, kPositionBytes, positions);
  for (int i = 0; i < sets_; ++i) {
    glBufferSubData(GL_COPY_WRITE_BUFFER, kPositionBytes + i * kTexCoordBytes, kTexCoordBytes,
                    tex_coords[i]);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  if (!CheckGlError(Basename(__FILE__), __LINE__)) {
    vertices_.Reset();
    return false;
  }
  return true;
}

GLContextSlot* GLVertexBuffer::AddSlot(GLStateGuard* state) {
  GLContextSlot* slot = slots_.Add();
  slot->context = GLContextRecord::Current(state);
  // The element buffer is the slot's own, so that its vertex array tells the slot from any other.
  slot->elements.Make();
  slot->vertex_array.Make();
  state->BindVertexArray(slot->vertex_array.get());
  FillElements(slot->elements.get(), sizeof(indices_), indices_, GL_STATIC_DRAW);
  state->BindArrayBuffer(vertices_.get());
  glEnableVertexAttribArray(0);
  DescribeAttribute(0, 3, 0);
  glEnableVertexAttribArray(1);
  return slot;
}

GLVertexBuffer::Binding::Binding(GLVertexBuffer& rectangle, GLStateGuard* state, int set)
    : rectangle_(rectangle), state_(state) {
  slot_ = rectangle_.slots_.Find(state_);
  // First draw on this context: a slot of its own, whose vertex array keeps the attributes.
  if (slot_ == nullptr) slot_ = rectangle_.AddSlot(state_);
  UseTexCoords(set);
}

void GLVertexBuffer::Binding::UseTexCoords(int set) {
  if (set == slot_->tex_coords || set < 0 || set >= rectangle_.sets_) return;
  slot_->tex_coords = set;
  // The pointer reads the buffer bound to GL_ARRAY_BUFFER when it is set.
  state_->BindArrayBuffer(rectangle_.vertices_.get());
  DescribeAttribute(1, 2, static_cast<uintptr_t>(kPositionBytes + set * kTexCoordBytes));
}

void GLVertexBuffer::Binding::Draw() const {
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
}

}  // namespace ostra
