#include "image-matting/src/render/render_pass.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
#include "image-matting/src/opengl/gl_context_mark.h"
#include "log/ostra_log.h"

namespace ostra {

// Programs of one share group, made on one thread.
struct ProgramGroup {
  GLContextMark mark;
  std::thread::id thread;
  std::map<std::string, std::weak_ptr<RenderPass::Program>> programs;
  // Set once a renderer of the group drew on a second context, or was destroyed or created
  // again on a context it never drew on: from then on the group's programs are never deleted
  // (see RenderPass::KeepAcrossContexts).
  bool keep = false;
  std::vector<std::shared_ptr<RenderPass::Program>> kept;
};

struct RenderPass::Program {
  // First, so that it goes last: the group's mark outlives every program of the group.
  std::shared_ptr<ProgramGroup> group;
  GLProgram program;
  std::vector<GLint> locations;
  std::vector<float> values;
  std::vector<float> seconds;
  std::vector<bool> set;
};

namespace {

std::mutex g_programs_mutex_;
// Groups whose programs are alive; a group goes with its last program, unless it is kept.
std::vector<std::weak_ptr<ProgramGroup>> g_program_groups_;
// The kept groups. Never destroyed at exit (no context is current then); a kept group whose
// contexts are gone is forgotten, its names abandoned, once more than a few are kept.
std::vector<std::shared_ptr<ProgramGroup>>* g_kept_groups_ =
    new std::vector<std::shared_ptr<ProgramGroup>>();
constexpr size_t kMaxKeptGroups = 4;

// With g_programs_mutex_ held: keeps `group` for good, forgetting the oldest kept group that is
// not current when there are too many. A forgotten group's programs are abandoned, not deleted:
// its context may be gone, and the numbers another's.
void KeepGroup(const std::shared_ptr<ProgramGroup>& group) {
  if (group->keep) return;
  group->keep = true;
  for (auto& entry : group->programs) {
    if (std::shared_ptr<RenderPass::Program> program = entry.second.lock()) {
      group->kept.push_back(std::move(program));
    }
  }
  std::vector<std::shared_ptr<ProgramGroup>>& kept = *g_kept_groups_;
  kept.push_back(group);
  if (kept.size() <= kMaxKeptGroups) return;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (*it == group || (*it)->mark.IsCurrent()) continue;
    const ScopedGLAbandon abandon;
    std::shared_ptr<ProgramGroup> forgotten = std::move(*it);
    kept.erase(it);
    forgotten->kept.clear();
    forgotten->programs.clear();
    return;
  }
}

// The group of the current context's share group on this thread, made when there is none.
// With g_programs_mutex_ held.
std::shared_ptr<ProgramGroup> CurrentGroup() {
  const std::thread::id thread = std::this_thread::get_id();
  std::shared_ptr<ProgramGroup> found;
  auto it = g_program_groups_.begin();
  while (it != g_program_groups_.end()) {
    std::shared_ptr<ProgramGroup> group = it->lock();
    if (group == nullptr) {
      it = g_program_groups_.erase(it);
      continue;
    }
    if (found == nullptr && group->thread == thread && group->mark.IsCurrent()) found = group;
    ++it;
  }
  if (found != nullptr) return found;
  found = std::make_shared<ProgramGroup>();
  if (!found->mark.Create()) return nullptr;
  found->thread = thread;
  g_program_groups_.push_back(found);
  return found;
}

std::string ProgramKey(const std::string& vertex, const std::string& fragment,
                       std::initializer_list<const char*> samplers,
                       std::initializer_list<const char*> uniforms) {
  std::string key = vertex;
  key += '\0';
  key += fragment;
  for (const char* name : samplers) (key += '\0') += name;
  key += '\1';
  for (const char* name : uniforms) (key += '\0') += name;
  return key;
}

}  // namespace

bool RenderPass::Build(const std::string& vertex, const std::string& fragment,
                       std::initializer_list<const char*> samplers,
                       std::initializer_list<const char*> uniforms) {
  const std::lock_guard<std::mutex> lock(g_programs_mutex_);
  std::shared_ptr<ProgramGroup> group = CurrentGroup();
  if (group == nullptr) return false;
  const std::string key = ProgramKey(vertex, fragment, samplers, uniforms);
  std::weak_ptr<Program>& shared = group->programs[key];
  if (std::shared_ptr<Program> existing = shared.lock()) {
    program_ = std::move(existing);
    return true;
  }
  auto program = std::make_shared<Program>();
  program->group = group;
  if (!program->program.CreateProgram(vertex.c_str(), fragment.c_str())) return false;
  // Sampler units are program state: set once here, for every draw to come. The Create that
  // builds the pass puts the app's program back afterwards.
  glUseProgram(program->program.GetId());
  GLint unit = 0;
  for (const char* name : samplers) {
    const GLint location = program->program.GetUniformLocation(name);
    if (location >= 0) glUniform1i(location, unit);
    ++unit;
  }
  for (const char* name : uniforms) {
    program->locations.push_back(program->program.GetUniformLocation(name));
  }
  program->values.assign(program->locations.size(), 0.0f);
  program->seconds.assign(program->locations.size(), 0.0f);
  program->set.assign(program->locations.size(), false);
  OSTRA_GL_CHECK_RETURN();
  shared = program;
  if (group->keep) group->kept.push_back(program);
  program_ = std::move(program);
  return true;
}

void RenderPass::KeepAcrossContexts() {
  if (program_ == nullptr) return;
  const std::lock_guard<std::mutex> lock(g_programs_mutex_);
  KeepGroup(program_->group);
}

GLuint RenderPass::id() const { return program_ != nullptr ? program_->program.GetId() : 0; }

GLint RenderPass::uniform(int index) const {
  if (program_ == nullptr || index < 0) return -1;
  const auto i = static_cast<size_t>(index);
  return i < program_->locations.size() ? program_->locations[i] : -1;
}

void RenderPass::Use(GLStateGuard* state) const {
  if (program_ != nullptr) state->UseProgram(program_->program.GetId());
}

bool RenderPass::Holds(int index, float a, float b) {
  if (program_ == nullptr || index < 0) return true;
  Program& p = *program_;
  const auto i = static_cast<size_t>(index);
  if (i >= p.locations.size()) return true;
  if (p.set[i] && p.values[i] == a && p.seconds[i] == b) return true;
  p.values[i] = a;
  p.seconds[i] = b;
  p.set[i] = true;
  return p.locations[i] < 0;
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
