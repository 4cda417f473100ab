#include "image-matting/src/render/render_pass.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
#include "log/ostra_log.h"

namespace ostra {

namespace {
constexpr GLsizeiptr kPositionBytes = sizeof(float) * 4 * 3;
constexpr GLsizeiptr kTexCoordBytes = sizeof(float) * 4 * 2;

// The texture at colour attachment 0 of the bound draw frame buffer; 0 for none or another kind.
GLuint AttachedTexture() {
  GLint type = GL_NONE;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
  if (type != GL_TEXTURE) return 0;
  GLint name = 0;
  glGetFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                        GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
  return static_cast<GLuint>(name);
}
}  // namespace

std::unique_ptr<GLContextMark> RenewContextObjects(std::unique_ptr<ContextObjects>* objects,
                                                   const char* tag) {
  // Without any context nothing can be built, and the objects of the last one may be alive on
  // it still: the build that follows fails and says so.
  if (!GLContextMark::AnyContextCurrent()) return nullptr;
  std::unique_ptr<GLContextMark> mark;
  if (*objects != nullptr && (*objects)->mark.IsCurrent()) {
    mark = std::make_unique<GLContextMark>(std::move((*objects)->mark));
    objects->reset();
    return mark;
  }
  if (*objects != nullptr) {
    OSTRA_LOG(kLogInfo, tag, "new GL context, rebuilding; the old context's names are left alone");
    const ScopedGLAbandon abandon;
    objects->reset();
  }
  mark = std::make_unique<GLContextMark>();
  mark->Create();
  return mark;
}

void DropContextObjects(std::unique_ptr<ContextObjects>* objects, const char* tag) {
  if (*objects == nullptr) return;
  if ((*objects)->mark.IsCurrent()) {
    objects->reset();
    return;
  }
  OSTRA_LOG(kLogWarning, tag,
            "GL objects not deleted: the context they were made on is not current here");
  const ScopedGLAbandon abandon;
  objects->reset();
}

void ContextObjects::CreateAppSampler() {
  if (app_sampler.Make()) {
    const GLuint sampler = app_sampler.get();
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  external_textures = extensions != nullptr &&
                      std::strstr(extensions, "GL_OES_EGL_image_external_essl3") != nullptr;
  OSTRA_GL_CHECK();
}

std::string ExternalImageVariant(const std::string& fragment) {
  std::string text = fragment;
  const std::string version = "#version 300 es";
  if (text.compare(0, version.size(), version) == 0) {
    text.insert(version.size(), "\n#extension GL_OES_EGL_image_external_essl3 : require");
  }
  auto replace = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  for (const char* precision : {"lowp", "mediump", "highp"}) {
    const std::string line = std::string("precision ") + precision + " sampler2D;";
    if (text.find(line) != std::string::npos) {
      replace(line, line + "\nprecision " + precision + " samplerExternalOES;");
      break;
    }
  }
  replace("uniform sampler2D image;", "uniform samplerExternalOES image;");
  return text;
}

bool Rectangle::Create(const float* positions, const float* const* tex_coords, int sets,
                       const uint16_t* indices) {
  sets_ = sets < kMaxTexCoordSets ? sets : kMaxTexCoordSets;
  if (!vertices_.Make() || !elements_.Make()) return false;
  // Bound to the copy target only: no vertex array of the app's records these buffers.
  glBindBuffer(GL_COPY_WRITE_BUFFER, vertices_.get());
  glBufferData(GL_COPY_WRITE_BUFFER, kPositionBytes + sets_ * kTexCoordBytes, nullptr,
               GL_STATIC_DRAW);
  glBufferSubData(GL_COPY_WRITE_BUFFER, 0, kPositionBytes, positions);
  for (int i = 0; i < sets_; ++i) {
    glBufferSubData(GL_COPY_WRITE_BUFFER, kPositionBytes + i * kTexCoordBytes, kTexCoordBytes,
                    tex_coords[i]);
  }
  glBindBuffer(GL_COPY_WRITE_BUFFER, elements_.get());
  glBufferData(GL_COPY_WRITE_BUFFER, 6 * sizeof(uint16_t), indices, GL_STATIC_DRAW);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  OSTRA_GL_CHECK_RETURN();
  return true;
}

Rectangle::~Rectangle() {
  if (vertex_arrays_.empty()) return;
  if (ScopedGLAbandon::Active() || !GLContextMark::AnyContextCurrent()) {
    vertex_arrays_.clear();
    return;
  }
  // Checking a name binds it: the app's binding is put back afterwards.
  GLint bound = 0;
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
  bool left = false;
  for (const VertexArray& array : vertex_arrays_) {
    if (glIsVertexArray(array.name) != GL_TRUE) {
      left = true;
      continue;
    }
    glBindVertexArray(array.name);
    if (!RecordsOwnElements()) {
      left = true;
      continue;
    }
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &array.name);
    NoteGLDeletion();
    if (static_cast<GLuint>(bound) == array.name) bound = 0;
  }
  glBindVertexArray(static_cast<GLuint>(bound));
  vertex_arrays_.clear();
  if (left) {
    OSTRA_LOG(kLogWarning, "OpenGL",
              "GL objects not deleted: the context they were made on is not current here");
  }
}

bool Rectangle::RecordsOwnElements() const {
  GLint elements = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elements);
  return elements_ && static_cast<GLuint>(elements) == elements_.get();
}

bool Rectangle::IsOwn(GLuint vertex_array, GLStateGuard* state) const {
  if (glIsVertexArray(vertex_array) != GL_TRUE) return false;
  state->BindVertexArray(vertex_array);
  return RecordsOwnElements();
}

Rectangle::Binding::Binding(const Rectangle& rectangle, GLStateGuard* state, int set)
    : rectangle_(rectangle), state_(state) {
  for (VertexArray& array : rectangle_.vertex_arrays_) {
    if (rectangle_.IsOwn(array.name, state_)) {
      array_ = &array;
      UseTexCoords(set);
      return;
    }
  }
  // First draw on this context: a vertex array of its own, which keeps the attributes.
  GLuint name = 0;
  glGenVertexArrays(1, &name);
  rectangle_.vertex_arrays_.push_back(VertexArray{name, -1});
  array_ = &rectangle_.vertex_arrays_.back();
  state_->BindVertexArray(name);
  state_->BindArrayBuffer(rectangle_.vertices_.get());
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
  glEnableVertexAttribArray(1);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, rectangle_.elements_.get());
  UseTexCoords(set);
  OSTRA_GL_CHECK_CALL();
}

void Rectangle::Binding::UseTexCoords(int set) {
  if (array_ == nullptr || set == array_->set || set < 0 || set >= rectangle_.sets_) return;
  array_->set = set;
  // The pointer reads the buffer bound to GL_ARRAY_BUFFER when it is set.
  state_->BindArrayBuffer(rectangle_.vertices_.get());
  const auto offset = static_cast<uintptr_t>(kPositionBytes + set * kTexCoordBytes);
  glVertexAttribPointer(
      1, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float),
      reinterpret_cast<const void*>(offset));  // NOLINT(performance-no-int-to-ptr)
}

void Rectangle::Binding::Draw() const {
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  OSTRA_GL_CHECK_CALL();
}

PassFramebuffer::~PassFramebuffer() {
  if (framebuffers_.empty()) return;
  if (ScopedGLAbandon::Active() || !GLContextMark::AnyContextCurrent()) return;
  GLint draw = 0;
  GLint read = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
  bool left = false;
  for (const GLuint framebuffer : framebuffers_) {
    bool own = false;
    if (glIsFramebuffer(framebuffer) == GL_TRUE) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
      own = IsTarget(AttachedTexture());
    }
    if (!own) {
      left = true;
      continue;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    NoteGLDeletion();
    if (static_cast<GLuint>(draw) == framebuffer) draw = 0;
    if (static_cast<GLuint>(read) == framebuffer) read = 0;
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
  if (left) {
    OSTRA_LOG(kLogWarning, "OpenGL",
              "GL objects not deleted: the context they were made on is not current here");
  }
}

void PassFramebuffer::AddTargets(const std::vector<GLuint>& textures) {
  // Bounded: a frame buffer left with a target of many sizes ago is made anew.
  constexpr size_t kKept = 30;
  targets_.insert(targets_.end(), textures.begin(), textures.end());
  if (targets_.size() > kKept) targets_.erase(targets_.begin(), targets_.end() - kKept);
}

bool PassFramebuffer::IsTarget(GLuint texture) const {
  return texture != 0 && std::find(targets_.begin(), targets_.end(), texture) != targets_.end();
}

bool PassFramebuffer::IsOwn(GLuint framebuffer, GLStateGuard* state, GLuint* attached) const {
  if (glIsFramebuffer(framebuffer) != GL_TRUE) return false;
  state->BindDrawFramebuffer(framebuffer);
  *attached = AttachedTexture();
  return IsTarget(*attached);
}

size_t PassFramebuffer::Bind(GLStateGuard* state) {
  for (size_t place = 0; place < framebuffers_.size(); ++place) {
    GLuint attached = 0;
    if (IsOwn(framebuffers_[place], state, &attached)) {
      bound_ = framebuffers_[place];
      attached_ = attached;
      return place;
    }
  }
  // First draw on this context, or its frame buffer lost its target: one of its own.
  return AddForThisContext(state);
}

void PassFramebuffer::BindCompanion(size_t place, GLStateGuard* state) {
  if (place < framebuffers_.size()) {
    if (bound_ != framebuffers_[place]) {
      bound_ = framebuffers_[place];
      attached_ = 0;  // not known: attached again
    }
    state->BindDrawFramebuffer(bound_);
    return;
  }
  // Made for every place the other one made, in the same draws, so `place` is the next one.
  AddForThisContext(state);
}

size_t PassFramebuffer::AddForThisContext(GLStateGuard* state) {
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  framebuffers_.push_back(framebuffer);
  state->BindDrawFramebuffer(framebuffer);
  bound_ = framebuffer;
  attached_ = 0;
  return framebuffers_.size() - 1;
}

void PassFramebuffer::Attach(GLuint texture) {
  if (attached_ != texture) {
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    attached_ = texture;
  }
  // The pass writes every texel: a tiled GPU need not load the old ones.
  const GLenum attachment = GL_COLOR_ATTACHMENT0;
  glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment);
}

void PassFramebuffer::AttachRegion(GLuint texture, GLint x, GLint y, GLsizei width,
                                   GLsizei height) {
  if (attached_ != texture) {
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    attached_ = texture;
  }
  const GLenum attachment = GL_COLOR_ATTACHMENT0;
  glInvalidateSubFramebuffer(GL_DRAW_FRAMEBUFFER, 1, &attachment, x, y, width, height);
}

void PassFramebuffer::AttachAll(const GLuint* textures, int count) {
  static const GLenum kAttachments[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                         GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
  count = std::min(count, 4);
  if (attached_ != textures[0] || attached_count_ != count) {
    // A frame buffer found on this context may hold the same textures from an earlier draw;
    // attaching them again costs a few calls on the first draw of a context only.
    for (int i = 0; i < count; ++i) {
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, kAttachments[i], GL_TEXTURE_2D, textures[i], 0);
    }
    glDrawBuffers(count, kAttachments);
    attached_ = textures[0];
    attached_count_ = count;
  }
  glInvalidateFramebuffer(GL_DRAW_FRAMEBUFFER, count, kAttachments);
}

bool RenderPass::Build(const std::string& vertex, const std::string& fragment,
                       std::initializer_list<const char*> samplers,
                       std::initializer_list<const char*> floats) {
  auto program = std::make_unique<GLProgram>();
  if (!program->CreateProgram(vertex.c_str(), fragment.c_str())) return false;
  program_ = std::move(program);
  // Sampler units are program state: set once here, for every draw to come. The Create that
  // builds the pass puts the app's program back afterwards.
  glUseProgram(program_->GetId());
  GLint unit = 0;
  for (const char* name : samplers) {
    const GLint location = program_->GetUniformLocation(name);
    if (location >= 0) glUniform1i(location, unit);
    ++unit;
  }
  floats_.clear();
  for (const char* name : floats) floats_.push_back(program_->GetUniformLocation(name));
  values_.assign(floats_.size(), 0.0f);
  seconds_.assign(floats_.size(), 0.0f);
  set_.assign(floats_.size(), false);
  OSTRA_GL_CHECK_RETURN();
  return true;
}

void RenderPass::Use(GLStateGuard* state) const {
  if (program_ != nullptr) state->UseProgram(program_->GetId());
}

bool RenderPass::Holds(int index, float a, float b) {
  if (index < 0 || static_cast<size_t>(index) >= floats_.size()) return true;
  const auto i = static_cast<size_t>(index);
  if (set_[i] && values_[i] == a && seconds_[i] == b) return true;
  values_[i] = a;
  seconds_[i] = b;
  set_[i] = true;
  return floats_[i] < 0;
}

void RenderPass::SetInt(int index, GLint value) {
  if (!Holds(index, static_cast<float>(value), 0.0f)) glUniform1i(uniform(index), value);
}

void RenderPass::SetInt2(int index, GLint x, GLint y) {
  if (!Holds(index, static_cast<float>(x), static_cast<float>(y))) {
    glUniform2i(uniform(index), x, y);
  }
}

void RenderPass::SetFloat2(int index, float x, float y) {
  if (!Holds(index, x, y)) glUniform2f(uniform(index), x, y);
}

void RenderPass::SetFloat(int index, float value) {
  if (!Holds(index, value, 0.0f)) glUniform1f(uniform(index), value);
}

}  // namespace ostra
