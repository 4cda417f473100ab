#ifndef OSTRA_LOG_OSTRA_LOG_H_
#define OSTRA_LOG_OSTRA_LOG_H_

#include <cstdarg>
#include <cstdint>
#include <string>

namespace ostra {

enum OstraLogSeverity : int32_t {
  kLogError = 0,
  kLogWarning = 1,
  kLogInfo = 2,
  kLogVerbose = 3,
};

// The part of `path` after its last '/', or `path` itself when it has none.
constexpr const char* Basename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

class OstraLog {
 public:
  // Writes "[YYYY-MM-DD hh:mm:ss.mmm][tid][file:line] message" to the Android log.
  static void PrintLog(OstraLogSeverity severity, const char* tag, const char* file, int line,
                       const char* format, ...) __attribute__((format(printf, 5, 6)));

  // The whole line that PrintLog hands to the log: the prefix and the message cut to 4095
  // bytes. False (and nothing written) when the clock cannot be read.
  static bool FormatLine(std::string* out, const char* file, int line, const char* format,
                         va_list args);

  // As PrintLog, for lines that may repeat at the draw or frame rate; OSTRA_LOG calls this. A
  // warning or error is printed as PrintLog prints it the first time. A repeat of it (the same
  // tag, file, line and message text) is printed at most once every 5 s, and when repeats were
  // held back in between it ends in " [N identical lines held back in S.S s]" ("line" for one):
  // N repeats were not printed in the S.S seconds since the line was last printed. Info and
  // verbose lines are always printed, and so is every line while a test says so (below). A line
  // held back costs a format into a stack buffer, a hash and a short lock; it allocates nothing.
  static void PrintLogLimited(OstraLogSeverity severity, const char* tag, const char* file,
                              int line, const char* format, ...)
      __attribute__((format(printf, 5, 6)));

  // Android log priority for a severity: {6, 5, 4, 2} for 0..3, 0 for anything else.
  static int Priority(int32_t severity);

  // Test hooks for PrintLogLimited. The monotonic clock it reads, in nanoseconds (nullptr: the
  // steady clock); and forgetting every line seen, with the repeats held back for it.
  static void SetLimitClockForTesting(int64_t (*now_ns)());
  static void ResetLimitForTesting();
};

}  // namespace ostra

// Test hook for programs that load the library as an app does (the JVM suites), which cannot
// reach its hidden functions: a program that defines this function and exports it from its
// executable has every repeat printed while it returns true. Looked up when the library is
// loaded; an app defines no such function, and the limit then always applies.
extern "C" __attribute__((weak, visibility("default"))) bool OstraLogEveryRepeatForTesting();

// The call site's own file basename and line reach the log line. Repeated warnings and errors
// are held back as PrintLogLimited describes.
#define OSTRA_LOG(severity, tag, ...)                                                          \
  ::ostra::OstraLog::PrintLogLimited((severity), (tag), ::ostra::Basename(__FILE__), __LINE__, \
                                     __VA_ARGS__)

#endif  // OSTRA_LOG_OSTRA_LOG_H_
