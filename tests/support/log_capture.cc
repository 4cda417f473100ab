/*
 * Collects the process's Android log lines in a vector that tests can search. Constructing a
 * LogCapture allocates the vector, empties the log's table of repeats and then installs
 * CaptureLogger; destroying it installs the stderr logger before freeing the vector. The vector is
 * a global behind a mutex because the logger is a plain function without a user pointer and may be
 * called from several threads. Searches run on the copy that Lines() returns, so the lock is held
 * only while copying.
 */
#include "tests/support/log_capture.h"

#include <android/log.h>

#include <mutex>

#include "log/ostra_log.h"

namespace korvo::test {

namespace {

std::mutex g_lines_mutex;
std::vector<LogLine>* g_lines = nullptr;

void CaptureLogger(const __android_logger_data* data, const char* message) {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  // A thread that picked up this logger just before the destructor replaced it can still arrive
  // once the vector is gone; its line is dropped.
  if (g_lines == nullptr) return;
  g_lines->push_back(LogLine{data->priority, data->tag != nullptr ? data->tag : "",
                             message != nullptr ? message : ""});
}

}  // namespace

std::string LogLine::Message() const {
  // The prefix has three bracketed fields followed by one blank.
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // A line that breaks the pattern comes back whole: "[x] hi" fails in the second round, where a
    // blank stands instead of '['.
    if (pos >= text.size() || text[pos] != '[') return text;
    pos = text.find(']', pos);
    if (pos == std::string::npos) return text;
    ++pos;
  }
  if (pos < text.size() && text[pos] == ' ') ++pos;
  return text.substr(pos);
}

std::string LogLine::Site() const {
  size_t start = 0;
  // Two closing brackets are skipped, then the third field must open at once: "[d t][7][a.cc:12]
  // hi" gives "a.cc:12".
  for (int i = 0; i < 2; ++i) {
    start = text.find(']', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  const size_t end = text.find(']', start);
  if (start >= text.size() || text[start] != '[' || end == std::string::npos) return "";
  return text.substr(start + 1, end - start - 1);
}

LogCapture::LogCapture() {
  {
    // The block ends the lock before the calls into the log library below, since CaptureLogger
    // takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines = new std::vector<LogLine>();
  }
  // Each capture sees the log as a new process would: no line of an earlier test counts as a
  // repeat. (A library loaded apart, as the JVM suites load the .so, keeps its own table.)
  ostra::OstraLog::ResetLimitForTesting();
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(CaptureLogger);
}

LogCapture::~LogCapture() {
  __android_log_set_logger(__android_log_stderr_logger);
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  delete g_lines;
  g_lines = nullptr;
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  return *g_lines;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_lines_mutex);
  g_lines->clear();
}

size_t LogCapture::Count(const std::string& tag, const std::string& message) const {
  size_t count = 0;
  for (const LogLine& line : Lines()) {
    if (line.tag == tag && line.Message() == message) ++count;
  }
  return count;
}

size_t LogCapture::CountContaining(const std::string& fragment) const {
  size_t count = 0;
  for (const LogLine& line : Lines()) {
    if (line.Message().find(fragment) != std::string::npos) ++count;
  }
  return count;
}

std::string LogCapture::Dump() const {
  std::string out;
  for (const LogLine& line : Lines()) {
    out += std::to_string(line.priority) + " " + line.tag + ": " + line.text + "\n";
  }
  return out.empty() ? "(no log lines)\n" : out;
}

std::string LogCapture::Problems() const {
  std::string out;
  for (const LogLine& line : Lines()) {
    if (line.priority >= ANDROID_LOG_WARN) out += line.tag + ": " + line.text + "\n";
  }
  return out;
}

}  // namespace korvo::test
