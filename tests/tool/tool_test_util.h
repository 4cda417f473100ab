#ifndef KORVO_TESTS_TOOL_TOOL_TEST_UTIL_H_
#define KORVO_TESTS_TOOL_TOOL_TEST_UTIL_H_

// What the tool suites share: the demo's green, a scratch directory per test, running the tool
// as a program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvo::test {

// The demo's screen green in 0..1, the colour every tool suite keys out.
constexpr double kScreenGreen[3] = {0.16, 0.68, 0.22};

// A fresh directory per test under the build's test output, removed when the test passes.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("KORVO_TEST_OUTPUT");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(base != nullptr ? base : "/tmp") / "tool" /
            (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` without the line Mesa prints on stderr when the environment overrides a driconf option
// ("ATTENTION: default value of option force_gl_names_reuse overridden by environment."): the
// driver's, not the tool's, and there whenever a CI run sets such an option.
inline std::string WithoutDriverNotices(const std::string& text) {
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bool notice = line.rfind("ATTENTION: default value of option ", 0) == 0 &&
                        line.find(" overridden by environment.") != std::string::npos;
    if (!notice) kept += line + (lines.eof() ? "" : "\n");
  }
  return kept;
}

#ifdef KORVO_RENDER_BINARY
// The tool's stdout and stderr go to files outside its directory, so that a test can list
// what a run left behind.
inline std::string CapturePath(const ScratchDir& dir, const char* name) {
  return dir.path().string() + "." + name;
}

// How a run is started, as shells may start it.
struct StartAs {
  std::vector<int> ignored_signals;  // ignored when it starts (nohup, background jobs)
  bool stdout_reader_gone = false;   // stdout a pipe whose reader has closed (`| true`)
};

// Starts korvo-render (KORVO_RENDER_BINARY, through KORVO_RENDER_EMULATOR when cross-built) in
// `dir` with `args`; WaitTool collects it.
inline pid_t StartTool(const ScratchDir& dir, const std::vector<std::string>& args,
                       const StartAs& as = {}) {
  const std::string out_path = CapturePath(dir, "stdout");
  const std::string err_path = CapturePath(dir, "stderr");
  // The emulator and its arguments, ';'-separated as CMake lists them, then the tool.
  std::vector<std::string> argv_text;
  std::stringstream emulator(KORVO_RENDER_EMULATOR);
  for (std::string part; std::getline(emulator, part, ';');) {
    if (!part.empty()) argv_text.push_back(part);
  }
  argv_text.push_back(KORVO_RENDER_BINARY);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_ends[2] = {-1, -1};
  if (as.stdout_reader_gone && pipe(pipe_ends) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = as.stdout_reader_gone
                        ? pipe_ends[1]
                        : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (as.stdout_reader_gone) close(pipe_ends[0]);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    for (int signal : as.ignored_signals) ::signal(signal, SIG_IGN);
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    // The environment as it is: an ASan build of the tool sets its own defaults (main.cc).
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (as.stdout_reader_gone) {
    close(pipe_ends[0]);
    close(pipe_ends[1]);
  }
  return pid;
}

// Waits for a run that StartTool began; its stdout and stderr come back as text.
inline RunResult WaitTool(const ScratchDir& dir, pid_t pid) {
  RunResult result;
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const std::string out_path = CapturePath(dir, "stdout");
  const std::string err_path = CapturePath(dir, "stderr");
  result.out = ReadAll(out_path);
  result.err = WithoutDriverNotices(ReadAll(err_path));
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

// Runs korvo-render in `dir` with `args` to its end.
inline RunResult RunTool(const ScratchDir& dir, const std::vector<std::string>& args) {
  return WaitTool(dir, StartTool(dir, args));
}
#endif  // KORVO_RENDER_BINARY

inline size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n' ? 1 : 0;
  return n;
}

}  // namespace korvo::test

#endif  // KORVO_TESTS_TOOL_TOOL_TEST_UTIL_H_
