#ifndef KORVO_TESTS_GUEST_GL_STATE_DUMP_H_
#define KORVO_TESTS_GUEST_GL_STATE_DUMP_H_

#include <map>
#include <string>
#include <vector>

namespace korvo::test {

// Every row of the state table (gl_state_table.h) that the context has and a get command reads:
// the context's state, texture units 0..3, attributes and vertex bindings 0..3 of the bound
// vertex array, the bound draw frame buffer's draw buffers, the per-draw-buffer blend state
// and colour mask, index 0 of the indexed buffer bindings, the active queries; the extension
// rows where the extension is offered. Querying puts the active unit back as it was, and
// raises no error.
using GlStateDump = std::map<std::string, std::vector<double>>;
GlStateDump DumpGlState();

// The current context's ES version (major * 10 + minor), and whether it offers an extension.
int GlVersion();
bool GlHasExtension(const char* name);

// "name: before -> after" for each entry that differs; empty when equal.
std::string DiffGlState(const GlStateDump& before, const GlStateDump& after);

}  // namespace korvo::test

#endif  // KORVO_TESTS_GUEST_GL_STATE_DUMP_H_
