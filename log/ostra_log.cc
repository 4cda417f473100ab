#include "log/ostra_log.h"

#include <android/log.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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
  const auto index = static_cast<uint32_t>(severity);
  return index < sizeof(kPriorities) / sizeof(kPriorities[0]) ? kPriorities[index] : 0;
}

bool OstraLog::FormatLine(std::string* out, const char* file, int line, const char* format,
                          va_list args) {
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return false;
  tm local{};
  const time_t seconds = now.tv_sec;
  if (localtime_r(&seconds, &local) == nullptr) return false;

  StringBuilder builder;
  builder.AppendFormat("[%d-%02d-%02d %02d:%02d:%02d.%03d][%d][%s:%d] ", local.tm_year + 1900,
                       local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                       static_cast<int>(now.tv_usec / 1000), static_cast<int>(gettid()), file,
                       line);

  char* message = static_cast<char*>(malloc(kMessageBufferSize));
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
  // "%.*s": a '%' in the line is printed as it stands, and the exact length is passed.
  __android_log_print(Priority(severity), tag, "%.*s", static_cast<int>(text.size()),
                      text.c_str());
}

StringBuilder& StringBuilder::AppendFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const size_t start = text_.size();
    text_.resize(start + static_cast<size_t>(length));
    vsnprintf(&text_[start], static_cast<size_t>(length) + 1, format, again);
  }
  va_end(again);
  return *this;
}

}  // namespace ostra
