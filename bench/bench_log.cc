// The cost of one log line: OSTRA_LOG formats the "[date time][tid][file:line] " prefix and the
// message, then hands the line to liblog. The logger is swapped for one that drops the line, so
// the figure is the library's own work plus liblog's dispatch, not the terminal's. Held against
// a plain snprintf of the same message, the floor of any printf-style log. A warning repeated
// within 5 s is held back: BM_LogLineHeldBack is what such a repeat costs.
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <cstdio>

#include "log/ostra_log.h"

namespace {

void DropLine(const __android_logger_data* /*data*/, const char* message) {
  benchmark::DoNotOptimize(message);
}

// Keeps liblog's own filter from discarding the line before the logger sees it.
class QuietLog {
 public:
  QuietLog() {
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(DropLine);
  }
  ~QuietLog() { __android_log_set_logger(__android_log_stderr_logger); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
};

// A line that is printed: PrintLog, which holds nothing back (OSTRA_LOG would print only the
// first of these warnings).
void BM_LogLine(benchmark::State& state) {
  QuietLog quiet;
  for (auto _ : state) {
    ostra::OstraLog::PrintLog(ostra::kLogWarning, "OpenGLRender", "opengl_renderer.cc", 205,
                              "drop frame due to render busy");
  }
}

// The same warning through OSTRA_LOG: after the first, every repeat within 5 s is held back.
void BM_LogLineHeldBack(benchmark::State& state) {
  QuietLog quiet;
  for (auto _ : state) {
    OSTRA_LOG(ostra::kLogWarning, "OpenGLRender", "drop frame due to render busy");
  }
}

void BM_LogLineWithArguments(benchmark::State& state) {
  QuietLog quiet;
  int width = 1280;
  for (auto _ : state) {
    benchmark::DoNotOptimize(width);
    OSTRA_LOG(ostra::kLogInfo, "OpenGLRender", "set viewport, x=%d, y=%d width=%d, height=%d", 0, 0,
              width, 720);
  }
}

void BM_SnprintfOnly(benchmark::State& state) {
  char text[256];
  int width = 1280;
  for (auto _ : state) {
    benchmark::DoNotOptimize(width);
    snprintf(text, sizeof(text), "set viewport, x=%d, y=%d width=%d, height=%d", 0, 0, width, 720);
    benchmark::DoNotOptimize(text);
  }
}

}  // namespace

BENCHMARK(BM_LogLine);
BENCHMARK(BM_LogLineHeldBack);
BENCHMARK(BM_LogLineWithArguments);
BENCHMARK(BM_SnprintfOnly);
