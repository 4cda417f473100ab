/*
 * Keeps a renderer's unshared GL objects in one slot per context and tells which slot belongs to
 * the current context. The test binds a slot's vertex array and compares the element buffer it
 * records with the slot's own. Find runs it through the state guard, while AnyCurrent and the
 * destructor bind directly and put the bindings back themselves. The destructor deletes the
 * current context's objects and abandons those of other contexts.
 */
#include "image-matting/src/opengl/gl_context_slots.h"

#include <algorithm>

#include "image-matting/src/opengl/gl_context_mark.h"
#include "log/ostra_log.h"

namespace ostra {

bool GLContextSlots::IsCurrent(const GLContextSlot& slot, GLStateGuard* state) {
  // A slot fresh from Add has neither name yet, so it matches no context until both are made.
  if (!slot.vertex_array || !slot.elements) return false;
  if (glIsVertexArray(slot.vertex_array.get()) != GL_TRUE) return false;
  if (state != nullptr) {
    state->BindVertexArray(slot.vertex_array.get());
  } else {
    glBindVertexArray(slot.vertex_array.get());
  }
  GLint elements = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
  // The element buffer binding is part of the vertex array, so the bind above brings in the number
  // compared here.
  return static_cast<GLuint>(elements) == slot.elements.get();
}

GLContextSlot* GLContextSlots::Find(GLStateGuard* state) {
  for (const std::unique_ptr<GLContextSlot>& slot : slots_) {
    if (IsCurrent(*slot, state)) return slot.get();
  }
  return nullptr;
}

bool GLContextSlots::AnyCurrent() const {
  // GL is queried only when there is a slot to look for and a context to ask.
  if (slots_.empty() || !GLContextMark::AnyContextCurrent()) return false;
  GLint bound = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  bool found = false;
  for (const std::unique_ptr<GLContextSlot>& slot : slots_) {
    if (IsCurrent(*slot, nullptr)) {
      found = true;
      break;
    }
  }
  glBindVertexArray(static_cast<GLuint>(bound));
  return found;
}

GLContextSlot* GLContextSlots::Add() {
  slots_.push_back(std::make_unique<GLContextSlot>());
  return slots_.back().get();
}

void GLContextSlots::ForgetAttachments() {
  for (const std::unique_ptr<GLContextSlot>& slot : slots_) {
    for (GLPassFramebuffer& framebuffer : slot->framebuffers) framebuffer.ForgetAttachments();
  }
}

GLContextSlots::~GLContextSlots() {
  if (slots_.empty()) return;
  const bool can_delete = !ScopedGLAbandon::Active() && GLContextMark::AnyContextCurrent();
  bool left = false;
  GLint vertex_array = 0;
  GLint draw = 0;
  GLint read = 0;
  if (can_delete) {
    // Checking a slot binds its vertex array: the bindings found are put back afterwards.
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  }
  for (const std::unique_ptr<GLContextSlot>& slot : slots_) {
    if (can_delete && IsCurrent(*slot, nullptr)) {
      glBindVertexArray(0);
      // Deleting a bound object resets its binding to 0, so its old name must not be bound again:
      // if 7 was bound and the slot owns 7, 0 is put back. The frame buffers below follow the same
      // rule.
      if (static_cast<GLuint>(vertex_array) == slot->vertex_array.get()) vertex_array = 0;
      for (const GLPassFramebuffer& framebuffer : slot->framebuffers) {
        if (static_cast<GLuint>(draw) == framebuffer.name()) draw = 0;
        if (static_cast<GLuint>(read) == framebuffer.name()) read = 0;
      }
      continue;  // its names are deleted with it
    }
    // Another context's objects: their names here may be anyone's. The element buffer is
    // shared, and deleted with the slot. Its programs and record are left to their context: a
    // program deleted here might still have draws queued there.
    left = left || (can_delete && static_cast<bool>(slot->vertex_array));
    slot->vertex_array.Abandon();
    for (GLPassFramebuffer& framebuffer : slot->framebuffers) framebuffer.Abandon();
    // It lives until the end of this iteration, so it covers this slot's programs and record but
    // not the deletions of slots_.clear() below.
    const ScopedGLAbandon abandon;
    slot->programs.clear();
    slot->context.reset();
  }
  slots_.clear();
  if (can_delete) {
    glBindVertexArray(static_cast<GLuint>(vertex_array));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  }
  if (left) WarnLeft("OpenGL");
}

void GLContextSlots::WarnLeft(const char* tag) {
  OSTRA_LOG(kLogWarning, tag,
            "GL objects not deleted: the context they were made on is not current here");
}

}  // namespace ostra
