#include "image-matting/src/render/render_pass.h"

#include <algorithm>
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
