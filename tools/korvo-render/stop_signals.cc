// Catching the stop signals.

#include "tools/korvo-render/stop_signals.h"

#include <signal.h>

#include <csignal>
#include <vector>

namespace korvo::render {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int signal) { g_interrupted = signal; }

}  // namespace

// A closed terminal (SIGHUP) stops the run as Ctrl-C and kill do: the outputs go with it. A
// signal that was ignored when the tool started (nohup's SIGHUP, SIGINT in a background job of
// a script) stays ignored, as the one who started it asked.
void InstallStopHandlers() {
  g_interrupted = 0;
  static const std::vector<int> kStops = [] {
    std::vector<int> stops;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      stops.push_back(signal);
    }
    return stops;
  }();
  for (int signal : kStops) std::signal(signal, OnInterrupt);
  // A reader of stdout that has gone costs the summary only (its writes fail with EPIPE):
  // the outputs are complete and published by then.
  std::signal(SIGPIPE, SIG_IGN);
}

int StopSignal() { return g_interrupted; }

}  // namespace korvo::render
