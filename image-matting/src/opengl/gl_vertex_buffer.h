// GLVertexBuffer: a vertex array of attribute records, and the rectangle the renderers draw
// with its vertex array per context.
#ifndef OSTRA_OPENGL_GL_VERTEX_BUFFER_H_
#define OSTRA_OPENGL_GL_VERTEX_BUFFER_H_

#include <cstdint>
#include <vector>

#include "image-matting/src/opengl/gl_context_slots.h"
#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_state.h"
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

// One vertex array with a buffer per attribute and one element buffer; or the renderers'
// full-viewport rectangle. Both record their attributes and element buffer the same way.
//
// The rectangle: positions and up to two sets of texture coordinates in one buffer, shared by
// the contexts that share objects. Vertex arrays are not shared, so the rectangle keeps one per
// context it drew on, in that context's slot (GLContextSlots), with the slot's own element
// buffer, by which the slot is recognised there.
class GLVertexBuffer {
 public:
  static constexpr int kMaxTexCoordSets = 2;

  GLVertexBuffer() = default;
  ~GLVertexBuffer() = default;
  GLVertexBuffer(const GLVertexBuffer&) = delete;
  GLVertexBuffer& operator=(const GLVertexBuffer&) = delete;

  // Makes the vertex array and binds it: the buffers made next are recorded in it.
  void CreateVertexArray();
  void BindBuffers(const VertexBuffer* buffers, int count);
  void BindElementBuffer(const VertexBuffer* buffer);
  void BindVertexArray() const;

  // The rectangle: 4 vertices of 3 floats; `sets` of 4 vertices of 2 floats; 6 indices.
  bool CreateRectangle(const float* positions, const float* const* tex_coords, int sets,
                       const uint16_t* indices);
  bool rectangle_created() const { return static_cast<bool>(vertices_); }

  // One draw's use of the rectangle on the current context, reading texture coordinate set
  // `set`: binds the context's vertex array (made, with its slot, on the first draw there).
  class Binding {
   public:
    Binding(GLVertexBuffer& rectangle, GLStateGuard* state, int set);
    ~Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    void UseTexCoords(int set);
    void Draw() const;
    // The current context's slot: its frame buffers too.
    GLContextSlot* slot() const { return slot_; }

   private:
    GLVertexBuffer& rectangle_;
    GLStateGuard* state_;
    GLContextSlot* slot_ = nullptr;
  };

  GLContextSlots& slots() { return slots_; }
  const GLContextSlots& slots() const { return slots_; }
  // The rectangle's vertex arrays made so far, one per context.
  size_t vertex_arrays() const { return slots_.size(); }
  GLuint vertex_array(size_t i) const {
    return i < slots_.size() ? slots_.slot(i).vertex_array.get() : 0;
  }
  GLuint vertex_buffer() const { return vertices_.get(); }
  GLuint element_buffer(size_t i) const {
    return i < slots_.size() ? slots_.slot(i).elements.get() : 0;
  }
  unsigned GetVAO() const { return vao_.get(); }
  // Names for leak checks: buffer i of BindBuffers, and the element buffer.
  unsigned GetVBO(int index) const {
    return index >= 0 && index < static_cast<int>(vbos_.size()) ? vbos_[index].get() : 0;
  }
  unsigned GetEBO() const { return ebo_.get(); }

 private:
  // Makes the current context's slot: its element buffer and vertex array, bound.
  GLContextSlot* AddSlot(GLStateGuard* state);

  GLVertexArrayName vao_;
  std::vector<GLBufferName> vbos_;
  GLBufferName ebo_;

  GLBufferName vertices_;
  int sets_ = 0;
  uint16_t indices_[6] = {};
  // Declared last: destroyed first, while the buffers its vertex arrays read still exist.
  GLContextSlots slots_;
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_VERTEX_BUFFER_H_
