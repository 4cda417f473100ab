// The library's log lines on stderr, and one-line messages.

#include "tools/korvo-render/run_log.h"

#include <android/log.h>

#include <atomic>
#include <cstdio>

namespace korvo::render {

namespace {

// Counts the library's log lines and prints them to stderr by installing ToolLogger as liblog's
// logger. RouteLibraryLog resets the state below before installing it, and LibraryErrors reads the
// count back. The values are atomic because a line may be logged from whichever thread the library
// runs on. OneLine stands apart and only reshapes text.
std::atomic<int> g_library_errors{0};
std::atomic<bool> g_verbose{false};
std::atomic<int> g_forwarded{0};
constexpr int kMaxForwardedLines = 20;

void ToolLogger(const __android_logger_data* data, const char* message) {
  if (message == nullptr) return;
  // Counted ahead of the filters below, so errors past the display limit still count.
  if (data->priority >= ANDROID_LOG_ERROR) ++g_library_errors;
  if (data->priority < ANDROID_LOG_WARN && !g_verbose) return;
  // Each line takes its own number, so just one sees 20 and the notice prints once.
  const int shown = g_forwarded++;
  if (shown < kMaxForwardedLines || g_verbose) {
    fprintf(stderr, "korvo-render: log %s: %s\n", data->tag != nullptr ? data->tag : "", message);
  } else if (shown == kMaxForwardedLines) {
    fprintf(stderr, "korvo-render: log: further lines not shown (--verbose shows all)\n");
  }
}

}  // namespace

void RouteLibraryLog(bool verbose) {
  g_verbose = verbose;
  g_library_errors = 0;
  g_forwarded = 0;
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(ToolLogger);
}

int LibraryErrors() { return g_library_errors.load(); }

std::string OneLine(const std::string& message) {
  std::string line;
  size_t start = 0;
  // Empty pieces are skipped: "a\r\n\nb" becomes "a; b".
  while (start <= message.size()) {
    size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) end = message.size();
    if (end > start) line += (line.empty() ? "" : "; ") + message.substr(start, end - start);
    start = end + 1;
  }
  return line;
}

}  // namespace korvo::render
