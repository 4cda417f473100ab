/*
 * Formats log lines and hands them to Android's logger, with a limited path that holds back
 * repeated errors and warnings. Both paths put time, thread and call site in front of the message.
 * The limited one formats the message first, asks the process-wide limiter for a verdict on its
 * key, and builds the full line only when it may print. The limiter and its clock are the state
 * threads share.
 */
#include "log/ostra_log.h"

#include <android/log.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log/log_limiter.h"
#include "log/string_builder.h"

#if defined(__GLIBC__) && !__GLIBC_PREREQ(2, 30)
#include <sys/syscall.h>
static pid_t gettid() { return static_cast<pid_t>(syscall(SYS_gettid)); }
#endif

namespace ostra {

namespace {
constexpr int32_t kPriorities[] = {ANDROID_LOG_ERROR, ANDROID_LOG_WARN, ANDROID_LOG_INFO,
                                   ANDROID_LOG_VERBOSE};
constexpr int kMessageBufferSize = 4096;
}  // namespace

int OstraLog::Priority(int32_t severity) {
  // The cast turns a negative severity into a huge index, so one comparison rejects both ends: -1
  // becomes 4294967295 and yields 0.
  const auto index = static_cast<uint32_t>(severity);
  return index < sizeof(kPriorities) / sizeof(kPriorities[0]) ? kPriorities[index] : 0;
}

namespace {

std::atomic<int64_t (*)()> g_limit_clock{nullptr};

int64_t LimitNow() {
  const auto clock = g_limit_clock.load(std::memory_order_acquire);
  if (clock != nullptr) return clock();
  // A steady clock does not jump when the wall time is set, which would stretch or cut the
  // limiter's interval.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool EveryRepeatPrinted() {
  return &OstraLogEveryRepeatForTesting != nullptr && OstraLogEveryRepeatForTesting();
}

// One table for the process, never destroyed: a line logged while static objects are torn
// down still finds it.
LogLimiter& Limiter() {
  static LogLimiter* const limiter = new LogLimiter();
  return *limiter;
}

// "[YYYY-MM-DD hh:mm:ss.mmm][tid][file:line] "; false when the clock cannot be read.
bool AppendPrefix(StringBuilder* builder, const char* file, int line) {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return false;
  tm local{};
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return false;
  // localtime_r counts years from 1900 and months from 0, so both are shifted; 45678 microseconds
  // print as 045.
  builder->AppendFormat("[%d-%02d-%02d %02d:%02d:%02d.%03d][%d][%s:%d] ", local.tm_year + 1900,
                        local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                        static_cast<int>(now.tv_usec / 1000), static_cast<int>(gettid()), file,
                        line);
  return true;
}

void Write(int priority, const char* tag, const std::string& text) {
  // "%.*s": a '%' in the line is printed as it stands, and the exact length is passed.
  __android_log_print(priority, tag, "%.*s", static_cast<int>(text.size()), text.c_str());
}

}  // namespace

bool OstraLog::FormatLine(std::string* out, const char* file, int line, const char* format,
                          va_list args) {
  StringBuilder builder;
  if (!AppendPrefix(&builder, file, line)) return false;
  char* message = static_cast<char*>(malloc(kMessageBufferSize));
  // At most 4095 bytes and the terminator are kept; a longer message is cut. This uses up args, so
  // the caller may only end the list afterwards.
  vsnprintf(message, kMessageBufferSize, format, args);
  const char* text = message;
  builder << text;
  free(message);
  *out = builder.str();
  return true;
}

void OstraLog::PrintLog(OstraLogSeverity severity, const char* tag, const char* file, int line,
                        const char* format, ...) {
  std::string text;
  va_list args;
  va_start(args, format);
  const bool formatted = FormatLine(&text, file, line, format, args);
  va_end(args);
  if (!formatted) return;
  Write(Priority(severity), tag, text);
}

void OstraLog::PrintLogLimited(OstraLogSeverity severity, const char* tag, const char* file,
                               int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  if ((severity != kLogError && severity != kLogWarning) || EveryRepeatPrinted()) {
    std::string text;
    const bool formatted = FormatLine(&text, file, line, format, args);
    va_end(args);
    if (formatted) Write(Priority(severity), tag, text);
    return;
  }
  // The text decides whether the line is a repeat, so it is formatted first, on the stack: a
  // line held back allocates nothing.
  char message[kMessageBufferSize];
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  const int priority = Priority(severity);
  // The key leaves out the time and thread id, which are added only later; with them in it, hardly
  // a repeat would match.
  const LogLimiter::Verdict verdict =
      Limiter().Admit(LogLineKey(priority, tag, file, line, message), LimitNow());
  if (!verdict.print) return;

  StringBuilder builder;
  if (!AppendPrefix(&builder, file, line)) return;
  const char* text = message;
  builder << text;
  // A line printed at 0 s and repeated at 1, 2 and 3 s comes out again at 6 s with "[3 identical
  // lines held back in 6.0 s]", given the default 5 s interval.
  if (verdict.held_back > 0) {
    builder.AppendFormat(" [%llu identical %s held back in %.1f s]",
                         static_cast<unsigned long long>(verdict.held_back),
                         verdict.held_back == 1 ? "line" : "lines",
                         static_cast<double>(verdict.since_ns) / 1e9);
  }
  Write(priority, tag, builder.str());
}

void OstraLog::SetLimitClockForTesting(int64_t (*now_ns)()) {
  g_limit_clock.store(now_ns, std::memory_order_release);
}

void OstraLog::ResetLimitForTesting() { Limiter().Clear(); }

StringBuilder& StringBuilder::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // Measuring uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const size_t start = text_.size();
    text_.resize(start + static_cast<size_t>(length));
    // The extra byte lets vsnprintf put its terminator on the string's own: "7-03" has length 4
    // and is written with a limit of 5.
    vsnprintf(&text_[start], static_cast<size_t>(length) + 1, format, again);
  }
  va_end(again);
  return *this;
}

}  // namespace ostra
