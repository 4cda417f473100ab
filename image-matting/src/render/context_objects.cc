#include "image-matting/src/render/context_objects.h"

#include <cstring>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
#include "log/ostra_log.h"

namespace ostra {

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
  GLContextSlots::WarnLeft(tag);
  const ScopedGLAbandon abandon;
  objects->reset();
}

bool ContextObjects::BuildPass(RenderPass* pass, GLContextSlot* slot, GLStateGuard* state,
                               const std::string& vertex, const std::string& fragment,
                               std::initializer_list<const char*> samplers,
                               std::initializer_list<const char*> uniforms,
                               std::initializer_list<RenderPass::Constant> constants) {
  const auto index = static_cast<int>(passes_.size());
  if (!pass->Build(index, slot, state, vertex, fragment, samplers, uniforms, constants)) {
    return false;
  }
  passes_.push_back(pass);
  return true;
}

bool ContextObjects::SelectPrograms(GLContextSlot* slot, GLStateGuard* state) {
  for (RenderPass* pass : passes_) {
    if (!pass->Select(slot, state)) {
      OSTRA_LOG(kLogError, "OpenGL", "programs not built on this context: nothing drawn");
      return false;
    }
  }
  return true;
}

void ContextObjects::DropPassesFrom(size_t count, GLContextSlot* slot) {
  if (count < passes_.size()) passes_.resize(count);
  if (slot != nullptr && count < slot->programs.size()) slot->programs.resize(count);
}

void ContextObjects::CreateAppSampler() {
  if (app_sampler.Make()) {
    const GLuint sampler = app_sampler.get();
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
}

void ContextObjects::LearnExtensions() {
  const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  external_textures = extensions != nullptr &&
                      std::strstr(extensions, "GL_OES_EGL_image_external_essl3") != nullptr;
  OSTRA_GL_CHECK();
}

}  // namespace ostra
