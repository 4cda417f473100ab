#ifndef KORVO_TOOLS_KORVO_RENDER_RUN_REPORT_H_
#define KORVO_TOOLS_KORVO_RENDER_RUN_REPORT_H_

// What a finished run tells: its warnings on stderr (frames that did not decode, audio left
// out) and, with the summary asked for, its figures and outputs on stdout.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/korvo-render/options.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/source.h"

namespace korvo {
class AvWriter;
}  // namespace korvo

namespace korvo::render {

// What a run measured.
struct RunFigures {
  int frames = 0;
  double seconds = 0.0;  // the whole run
  double draw_seconds = 0.0;
  double draw_min = 1e9;
  double draw_max = 0.0;
  double sad_sum = 0.0;
  double mse_sum = 0.0;
  double sad_worst = 0.0;

  void AddDraw(double seconds) {
    draw_seconds += seconds;
    draw_min = std::min(draw_min, seconds);
    draw_max = std::max(draw_max, seconds);
  }
  void AddMatteError(const AlphaError& e) {
    sad_sum += e.sad;
    mse_sum += e.mse;
    sad_worst = std::max(sad_worst, e.sad);
  }
};

// A finished run, as its report reads it.
struct RunSummary {
  const Options* options = nullptr;
  const Source* source = nullptr;
  RunFigures figures;
  unsigned long long frames_dropped = 0;  // the renderer's own count
  int frame_w = 0;
  int frame_h = 0;
  int surface_w = 0;
  int surface_h = 0;
  int shown_w = 0;  // the surface as shown
  int shown_h = 0;
  int rotation = 0;           // degrees clockwise, to show the picture
  size_t frames_written = 0;  // PNG frames, with --out DIR
  bool wrote_y4m = false;
  std::string sheet_path;  // the contact sheet written; empty: none
  int library_errors = 0;
  std::vector<const AvWriter*> videos;  // .webm, .mov, .mp4, .mkv
};

void Report(const RunSummary& run);

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_RUN_REPORT_H_
