#ifndef KORVO_TOOLS_KORVO_RENDER_PROGRESS_H_
#define KORVO_TOOLS_KORVO_RENDER_PROGRESS_H_

// The progress line: its text, its width, and the line on stderr.

#include <chrono>
#include <cstdint>
#include <string>

namespace korvo::render {

// "120/300 frames, 16.2 fps, 0:11 left" (without a known total, or past one that the
// container underestimated: "120 frames, 16.2 fps").
std::string ProgressText(int64_t done, int64_t total, double seconds);

// The width to fit the line to: the terminal's, else (a terminal that reports 0 columns, as
// some serial consoles and containers do) $COLUMNS, else 80.
int ProgressColumns(int reported, const char* columns_variable);

// The terminal's line: a bar when there is room for it, then the text, cut so that the line
// stays within `columns` - 1 characters and never wraps (a wrapped line cannot be redrawn
// with a carriage return).
std::string FitProgressLine(int64_t done, int64_t total, const std::string& text, int columns);

// A bar on a terminal, a plain line every tenth of the run otherwise; silent for runs of a
// few frames. Both give frames done (of the total when known), the rate and the time left.
class Progress {
 public:
  Progress(int64_t total, bool terminal, bool enabled);
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(int done);
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFewFrames = 5;
  int64_t total_;
  bool terminal_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_PROGRESS_H_
