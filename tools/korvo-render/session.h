#ifndef KORVO_TOOLS_KORVO_RENDER_SESSION_H_
#define KORVO_TOOLS_KORVO_RENDER_SESSION_H_

// One run of the tool, and the display released at the end of the process.

#include "tools/korvo-render/options.h"

namespace korvo::render {

// Runs the tool with parsed options: errors go to stderr as one line, progress to stderr,
// the summary to stdout. Returns the exit code.
int RunSession(const Options& options);

// Ends the process's use of the headless display, after the last session: the GL driver's
// threads (llvmpipe's rasterisers and its compute pool) are joined there rather than left
// running into exit. For the tool's main; a process that keeps other EGL hosts (the
// benchmarks) must not call it, since the display is shared by all of them.
void ReleaseDisplay();

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_SESSION_H_
