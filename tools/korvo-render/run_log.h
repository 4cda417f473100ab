#ifndef KORVO_TOOLS_KORVO_RENDER_RUN_LOG_H_
#define KORVO_TOOLS_KORVO_RENDER_RUN_LOG_H_

// The run's log: the library's liblog lines counted and shown on stderr, and messages made
// one line for the tool's own error line.

#include <string>

namespace korvo::render {

// From now on the library's lines go to stderr: warnings and errors, the first 20 of them
// (with `verbose` every line, all of them). The error count starts again from 0.
void RouteLibraryLog(bool verbose);

// The library's error lines since RouteLibraryLog.
int LibraryErrors();

// A message as one line: whatever follows a line break (FFmpeg's advice for its own command
// line, say) joins the first with "; ".
std::string OneLine(const std::string& message);

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_RUN_LOG_H_
