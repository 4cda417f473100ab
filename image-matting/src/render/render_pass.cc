/*
 * Turns shader texts and uniform lists into a GL program and spares GL the uniform calls that
 * would change nothing. Build records the recipe and runs Select, which takes the program from the
 * renderer's slot or has Make find it in the context's record, or compile and share it there.
 * Uniform values are remembered beside the program, so renderers sharing it see each other's
 * changes. Setters act on the current program, so Use comes before them.
 */
#include "image-matting/src/render/render_pass.h"

#include <cstring>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
#include "log/ostra_log.h"

namespace ostra {

bool RenderPass::Build(int index, GLContextSlot* slot, GLStateGuard* state,
                       const std::string& vertex, const std::string& fragment,
                       std::initializer_list<const char*> samplers,
                       std::initializer_list<const char*> uniforms,
                       std::initializer_list<Constant> constants) {
  auto recipe = std::make_shared<Recipe>();
  recipe->vertex = vertex;
  recipe->fragment = fragment;
  recipe->samplers.assign(samplers.begin(), samplers.end());
  recipe->uniforms.assign(uniforms.begin(), uniforms.end());
  recipe->constants.assign(constants.begin(), constants.end());
  std::string& key = recipe->key;
  key = vertex + '\0' + fragment;
  for (const std::string& name : recipe->samplers) (key += '\0') += name;
  key += '\1';
  for (const std::string& name : recipe->uniforms) (key += '\0') += name;
  key += '\1';
  for (const Constant& constant : recipe->constants) {
    (key += std::to_string(constant.first)) += '=';
    // The float goes in as its raw four bytes, so constants need no separator: {0, 0.5f} adds "0="
    // and four bytes.
    key.append(reinterpret_cast<const char*>(&constant.second), sizeof(float));
  }
  recipe_ = std::move(recipe);
  index_ = static_cast<size_t>(index);
  program_ = nullptr;
  if (slot != nullptr && Select(slot, state)) return true;
  recipe_.reset();
  return false;
}

bool RenderPass::Select(GLContextSlot* slot, GLStateGuard* state) {
  if (recipe_ == nullptr) return false;
  // The entry is found by index alone, without comparing keys, so passes of one renderer need
  // different indices.
  if (index_ < slot->programs.size() && slot->programs[index_] != nullptr) {
    program_ = slot->programs[index_].get();
    return true;
  }
  program_ = nullptr;
  return Make(slot, state);
}

bool RenderPass::Make(GLContextSlot* slot, GLStateGuard* state) {
  if (slot->context == nullptr) return false;
  const Recipe& recipe = *recipe_;
  std::shared_ptr<GLPassProgram> program = slot->context->Find(recipe.key);
  // A program found in the record already has its samplers and constants, and is not made current
  // here.
  if (program == nullptr) {
    program = std::make_shared<GLPassProgram>();
    if (!program->program.CreateProgram(recipe.vertex.c_str(), recipe.fragment.c_str())) {
      return false;
    }
    // Sampler units and constants are program state: set once here, for every draw to come.
    state->UseProgram(program->program.GetId());
    GLint unit = 0;
    for (const std::string& name : recipe.samplers) {
      const GLint location = program->program.GetUniformLocation(name.c_str());
      if (location >= 0) glUniform1i(location, unit);
      // Counts even when the sampler has no location, so the i-th name keeps unit i.
      ++unit;
    }
    for (const std::string& name : recipe.uniforms) {
      // A location of -1 is stored too, keeping positions equal to the indices the setters take.
      program->locations.push_back(program->program.GetUniformLocation(name.c_str()));
    }
    program->values.assign(program->locations.size(), GLPassProgram::Value{});
    program->set.assign(program->locations.size(), false);
    // SetFloat works through program_. It is cleared again before the check, so an early return
    // leaves no pointer to a program that only this function owns.
    program_ = program.get();
    for (const Constant& constant : recipe.constants) SetFloat(constant.first, constant.second);
    program_ = nullptr;
    OSTRA_GL_CHECK_RETURN();
    slot->context->Share(recipe.key, program);
  }
  if (slot->programs.size() <= index_) slot->programs.resize(index_ + 1);
  slot->programs[index_] = program;
  program_ = program.get();
  return true;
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

namespace {

// Comparing bits makes a repeated NaN count as unchanged, while 0.0f and -0.0f differ.
template <typename T>
uint32_t Bits(T value) {
  static_assert(sizeof(T) == sizeof(uint32_t), "one 32-bit component");
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

// The value is recorded before GL has it, so a caller must make the GL call whenever this returns
// false. Setting 0.5f twice gives false, then true.
bool RenderPass::Holds(int index, const GLPassProgram::Value& value) {
  if (program_ == nullptr || index < 0) return true;
  GLPassProgram& p = *program_;
  const auto i = static_cast<size_t>(index);
  if (i >= p.locations.size()) return true;
  if (p.set[i] && p.values[i] == value) return true;
  p.values[i] = value;
  p.set[i] = true;
  return p.locations[i] < 0;
}

void RenderPass::SetInt(int index, GLint value) {
  if (!Holds(index, {Bits(value), 0})) glUniform1i(uniform(index), value);
}

void RenderPass::SetInt2(int index, GLint x, GLint y) {
  if (!Holds(index, {Bits(x), Bits(y)})) glUniform2i(uniform(index), x, y);
}

void RenderPass::SetFloat2(int index, float x, float y) {
  if (!Holds(index, {Bits(x), Bits(y)})) glUniform2f(uniform(index), x, y);
}

void RenderPass::SetFloat(int index, float value) {
  if (!Holds(index, {Bits(value), 0})) glUniform1f(uniform(index), value);
}

}  // namespace ostra
