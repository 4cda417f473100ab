/*
 * Finds or makes the record kept for a GL context on the calling thread. Current walks a
 * process-wide list of weak pointers under a mutex, drops the dead ones and asks each record made
 * on this thread whether the GL bindings match it. When none does, it builds a record and lists
 * it. Find and Share keep weak references to programs by key, so the record alone keeps no program
 * alive.
 */
#include "image-matting/src/opengl/gl_context_record.h"

#include <mutex>
#include <utility>

namespace ostra {

namespace {

std::mutex g_records_mutex_;
// The records alive; each goes with the last slot that holds it.
std::vector<std::weak_ptr<GLContextRecord>> g_records_;

}  // namespace

bool GLContextRecord::IsCurrent(GLStateGuard* state) const {
  // Tested before the bind: binding a name this context does not know is GL_INVALID_OPERATION.
  if (!vertex_array_ || glIsVertexArray(vertex_array_.get()) != GL_TRUE) return false;
  state->BindVertexArray(vertex_array_.get());
  GLint elements = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
  // The element buffer's number alone could be another share group's buffer: its bytes tell.
  return static_cast<GLuint>(elements) == mark_.GetId() && mark_.IsCurrent();
}

std::shared_ptr<GLContextRecord> GLContextRecord::Current(GLStateGuard* state) {
  const std::thread::id thread = std::this_thread::get_id();
  const std::lock_guard<std::mutex> lock(g_records_mutex_);
  for (auto it = g_records_.begin(); it != g_records_.end();) {
    std::shared_ptr<GLContextRecord> record = it->lock();
    if (record == nullptr) {
      it = g_records_.erase(it);
      continue;
    }
    // The thread is compared first, so GL is asked only about records made on this thread.
    if (record->thread_ == thread && record->IsCurrent(state)) return record;
    ++it;
  }
  if (!GLContextMark::AnyContextCurrent()) return nullptr;
  auto record = std::make_shared<GLContextRecord>();
  record->thread_ = thread;
  if (!record->mark_.Create() || !record->vertex_array_.Make()) return nullptr;
  state->BindVertexArray(record->vertex_array_.get());
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, record->mark_.GetId());
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &record->max_texture_size_);
  // Listed only once it is complete: a failure above drops the record and leaves the list as it
  // was.
  g_records_.push_back(record);
  return record;
}

std::shared_ptr<GLPassProgram> GLContextRecord::Find(const std::string& key) const {
  const auto it = programs_.find(key);
  return it != programs_.end() ? it->second.lock() : nullptr;
}

void GLContextRecord::Share(const std::string& key, const std::shared_ptr<GLPassProgram>& program) {
  // Swept at each Share, so keys whose programs are gone do not pile up.
  for (auto it = programs_.begin(); it != programs_.end();) {
    it = it->second.expired() ? programs_.erase(it) : std::next(it);
  }
  programs_[key] = program;
}

}  // namespace ostra
