// The progress line on stderr.

#include "tools/korvo-render/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvo::render {

namespace {

// The terminal's width, re-read each time so that a resized window is followed.
int TerminalColumns() {
  // Zeroed, and passed on as 0 when the ioctl fails, for instance with stderr sent to a file;
  // ProgressColumns then falls back.
  winsize size{};
  const bool reported = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0;
  return ProgressColumns(reported ? size.ws_col : 0, getenv("COLUMNS"));
}

}  // namespace

int ProgressColumns(int reported, const char* columns_variable) {
  if (reported > 0) return reported;
  if (columns_variable != nullptr) {
    char* end = nullptr;
    const long columns = strtol(columns_variable, &end, 10);
    // The whole variable must be a number, so "80x" and an empty text are refused. The upper limit
    // also rejects the LONG_MAX that strtol gives on overflow, and keeps the cast to int in range.
    if (end != columns_variable && *end == '\0' && columns > 0 && columns <= 10000) {
      return static_cast<int>(columns);
    }
  }
  return 80;
}

std::string ProgressText(int64_t done, int64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char text[96];
  // Past a total the container underestimated (files joined end to end), it is no total.
  if (total > 0 && done <= total) {
    const int64_t left_frames = std::max<int64_t>(total - done, 0);
    // With 120 of 300 frames done at 16.2 fps, 180 / 16.2 rounds to 11 seconds, shown as 0:11. A
    // rate of 0 gives 0:00 rather than a division by zero.
    const long long left = rate > 0 ? std::llround(static_cast<double>(left_frames) / rate) : 0;
    snprintf(text, sizeof(text), "%lld/%lld frames, %.1f fps, %lld:%02lld left",
             static_cast<long long>(done), static_cast<long long>(total), rate, left / 60,
             left % 60);
  } else {
    snprintf(text, sizeof(text), "%lld frames, %.1f fps", static_cast<long long>(done), rate);
  }
  return text;
}

std::string FitProgressLine(int64_t done, int64_t total, const std::string& text, int columns) {
  // Clamped before the cast: 0 columns would otherwise turn -1 into a huge size_t.
  const size_t room = static_cast<size_t>(std::max(columns - 1, 0));
  constexpr int kBar = 30;
  constexpr size_t kBarWidth = kBar + 3;  // "[" + kBar + "] "
  // A text of 35 characters needs 68 with the bar, so the bar appears from 69 columns on.
  if (total > 0 && done <= total && text.size() + kBarWidth <= room) {
    // 120 of 300 frames fill 30 * 120 / 300 = 12 cells and leave 18 blank.
    const int filled = static_cast<int>(kBar * std::min<int64_t>(done, total) / total);
    return "[" + std::string(static_cast<size_t>(filled), '=') +
           std::string(static_cast<size_t>(kBar - filled), ' ') + "] " + text;
  }
  return text.substr(0, room);
}

Progress::Progress(int64_t total, bool terminal, bool enabled)
    : total_(total), terminal_(terminal), enabled_(enabled), start_(Clock::now()) {}

void Progress::Update(int done) {
  if (!enabled_ || (total_ >= 0 && total_ <= kFewFrames)) return;
  const auto now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - start_).count();
  if (terminal_) {
    // At most ten redraws a second, but the last frame is drawn regardless, so that the line ends
    // on the full count.
    if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const std::string line =
        FitProgressLine(done, total_, ProgressText(done, total_, seconds), TerminalColumns());
    // The escape sequence erases to the end of the line, clearing what a longer earlier line left
    // behind.
    fprintf(stderr, "\r%s\x1b[K", line.c_str());
    fflush(stderr);
    drawn_ = true;
  } else {
    // A total of 300 prints every 30 frames; totals below 20 print every frame, and an unknown
    // total every 100.
    const int step = total_ > 0 ? static_cast<int>(std::max<int64_t>(total_ / 10, 1)) : 100;
    if (done % step == 0) {
      fprintf(stderr, "korvo-render: %s\n", ProgressText(done, total_, seconds).c_str());
    }
  }
}

void Progress::Finish() {
  // Clearing the flag lets the destructor call this again without a second newline.
  if (drawn_) fputc('\n', stderr);
  drawn_ = false;
}

}  // namespace korvo::render
