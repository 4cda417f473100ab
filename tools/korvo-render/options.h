#ifndef KORVO_TOOLS_KORVO_RENDER_OPTIONS_H_
#define KORVO_TOOLS_KORVO_RENDER_OPTIONS_H_

// The tool's options, exit codes and renderer names, and the command-line parser.

#include <cstdint>
#include <string>
#include <vector>

namespace korvo::render {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // bad input, GL or output trouble
constexpr int kExitUsage = 2;    // unknown option, bad value, missing input
// Stopped by SIGINT, SIGTERM or SIGHUP: 128 + the signal's number, as shells report it.
constexpr int kExitSignalBase = 128;

enum class RendererKind { kDirect, kKey, kMatting };

// Whether this build reads and writes video files through FFmpeg.
#ifdef KORVO_RENDER_FFMPEG
constexpr bool kHaveFfmpeg = true;
#else
constexpr bool kHaveFfmpeg = false;
#endif

struct Options {
  bool demo = false;
  std::string input;  // a .y4m path, or with FFmpeg any video file, when not --demo
  RendererKind renderer = RendererKind::kMatting;
  int surface_width = 0;  // 0: the frame size
  int surface_height = 0;
  int frames = 0;  // 0: every frame of the input (the demo: its default length)
  enum class Background { kChecker, kColour, kImage } background = Background::kChecker;
  uint8_t background_rgb[3] = {0, 0, 0};
  std::string background_png;
  std::string out_dir;  // PNG frames
  std::string out_y4m;  // composited video
  // .webm, .mov (keyed, with alpha) and .mp4 (composited) files, at most one of each kind.
  std::vector<std::string> out_videos;
  int every = 1;
  std::string sheet;
  bool force = false;  // overwrite outputs that exist already
  // Hand a video file's samples to the renderer with their own matrix and range, as an app
  // does, rather than converted to the renderers' reading (full-range BT.601).
  bool as_phone = false;
  bool no_audio = false;  // leave the input's audio out of the video outputs
  bool verbose = false;
  // Not on the command line: the progress line and the summary (the benchmarks run without).
  bool report = true;
};

enum class ParseResult { kRun, kHelp, kError };

// `args` without the program name. On kError, `error` is one line naming the problem.
ParseResult ParseOptions(const std::vector<std::string>& args, Options* options,
                         std::string* error);

std::string HelpText();

const char* RendererName(RendererKind kind);

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_OPTIONS_H_
