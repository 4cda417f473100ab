#ifndef KORVO_TESTS_GUEST_GL_STATE_DUMP_H_
#define KORVO_TESTS_GUEST_GL_STATE_DUMP_H_

#include <map>
#include <string>
#include <vector>

namespace korvo::test {

// Much more of a context's state than the renderers touch: bindings (frame buffers, vertex
// array, every buffer target, program, active unit, 2D and cube textures and samplers on units
// 0..3), enables, blend, depth, stencil, cull, masks, viewport, scissor box, clear values,
// pack and unpack state, and the first vertex attributes of the bound vertex array. Querying
// puts the active unit back as it was.
using GlStateDump = std::map<std::string, std::vector<double>>;
GlStateDump DumpGlState();

// "name: before -> after" for each entry that differs; empty when equal.
std::string DiffGlState(const GlStateDump& before, const GlStateDump& after);

}  // namespace korvo::test

#endif  // KORVO_TESTS_GUEST_GL_STATE_DUMP_H_
