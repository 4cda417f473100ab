#ifndef KORVO_TOOLS_KORVO_RENDER_STOP_SIGNALS_H_
#define KORVO_TOOLS_KORVO_RENDER_STOP_SIGNALS_H_

// The signals that stop a run (Ctrl-C, kill, a closed terminal) and the one that does not (a
// reader of stdout that has gone).

namespace korvo::render {

// Clears the signal seen and catches SIGINT, SIGTERM and SIGHUP from now on; SIGPIPE is
// ignored.
void InstallStopHandlers();

// The number of the signal that stopped the run, 0 while none has.
int StopSignal();

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_STOP_SIGNALS_H_
