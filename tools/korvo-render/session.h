#ifndef KORVO_TOOLS_KORVO_RENDER_SESSION_H_
#define KORVO_TOOLS_KORVO_RENDER_SESSION_H_

#include "tools/korvo-render/options.h"

namespace korvo::render {

// Runs the tool with parsed options: errors go to stderr as one line, progress to stderr,
// the summary to stdout. Returns the exit code.
int RunSession(const Options& options);

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_SESSION_H_
