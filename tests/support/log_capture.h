#ifndef KORVO_TESTS_SUPPORT_LOG_CAPTURE_H_
#define KORVO_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <cstddef>
#include <string>
#include <vector>

namespace korvo::test {

struct LogLine {
  int priority = 0;
  std::string tag;
  std::string text;  // the whole line as the log got it, prefix included

  // The message after the "[date time][tid][file:line] " prefix; the whole text if none.
  std::string Message() const;
  // The "file:line" of the prefix; empty if none.
  std::string Site() const;
};

// Captures every line that reaches the real Android log, through __android_log_set_logger,
// for as long as it lives. One at a time per process. It starts with the log's table of repeats
// empty (OstraLog::ResetLimitForTesting), so each test's first line of a kind is printed.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  void Clear();
  // Lines whose tag equals `tag` and whose message equals `message` exactly.
  size_t Count(const std::string& tag, const std::string& message) const;
  // Lines whose message contains `fragment` (any tag).
  size_t CountContaining(const std::string& fragment) const;
  // All lines, one per row, for failure messages.
  std::string Dump() const;
  // The warnings and errors, "tag: line" one per row; empty when there are none.
  std::string Problems() const;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_LOG_CAPTURE_H_
