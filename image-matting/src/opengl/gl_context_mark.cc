#include "image-matting/src/opengl/gl_context_mark.h"

#include <GLES3/gl3.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "image-matting/src/opengl/gl_check.h"

namespace ostra {

namespace {

std::atomic<uint64_t> g_mark_count_{0};

// The buffer is bound only to the copy-read target, which no draw or upload reads.
class ScopedCopyReadBinding {
 public:
  explicit ScopedCopyReadBinding(GLuint buffer) {
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous_);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
  }
  ~ScopedCopyReadBinding() { glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previous_)); }
  ScopedCopyReadBinding(const ScopedCopyReadBinding&) = delete;
  ScopedCopyReadBinding& operator=(const ScopedCopyReadBinding&) = delete;

 private:
  GLint previous_ = 0;
};

}  // namespace

bool GLContextMark::Create() {
  // A count unique in the process, and the mark's address and the time so that a buffer of the
  // app's is not likely to hold the same bytes either.
  const uint64_t count = g_mark_count_.fetch_add(1) + 1;
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
  const auto now =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t words[2] = {count ^ (now << 20), address ^ now};
  memcpy(token_, words, sizeof(token_));

  buffer_.Make();
  OSTRA_GL_CHECK_RETURN();
  if (!buffer_) {
    OSTRA_LOG(kLogError, "OpenGL", "failed to create context mark buffer");
    return false;
  }
  const ScopedCopyReadBinding binding(buffer_.get());
  glBufferData(GL_COPY_READ_BUFFER, kTokenSize, token_, GL_STATIC_READ);
  OSTRA_GL_CHECK_RETURN();
  return true;
}

bool GLContextMark::AnyContextCurrent() { return glGetString(GL_VERSION) != nullptr; }

bool GLContextMark::IsCurrent() const {
  if (!buffer_ || glIsBuffer(buffer_.get()) != GL_TRUE) return false;
  const ScopedCopyReadBinding binding(buffer_.get());
  GLint size = 0;
  GLint mapped = GL_FALSE;
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_SIZE, &size);
  glGetBufferParameteriv(GL_COPY_READ_BUFFER, GL_BUFFER_MAPPED, &mapped);
  // Mapping a buffer that is mapped already would raise an error: such a buffer is not ours.
  if (size != kTokenSize || mapped != GL_FALSE) return false;
  const void* bytes = glMapBufferRange(GL_COPY_READ_BUFFER, 0, kTokenSize, GL_MAP_READ_BIT);
  if (bytes == nullptr) return false;
  const bool same = memcmp(bytes, token_, kTokenSize) == 0;
  glUnmapBuffer(GL_COPY_READ_BUFFER);
  return same;
}

}  // namespace ostra
