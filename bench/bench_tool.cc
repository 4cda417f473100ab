// korvo-render's whole run at 720p through the matting renderer, in frames per second: read,
// RenderFrame, DrawFrame, read-back, composite or key, write. A Y4M clip to PNG frames, and
// (with FFmpeg) an H.264 MP4 to a WebM with alpha, from the same demo pictures.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/korvo-render/demo_clip.h"
#include "tools/korvo-render/options.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/session.h"
#include "tools/korvo-render/y4m.h"
#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_writer.h"
#endif

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// Frames of the clip: 30 (one second), or KORVO_BENCH_TOOL_FRAMES (the smoke run takes 2, as
// the arm64 build runs it under an emulator).
int Frames() {
  static const int frames = [] {
    const char* text = std::getenv("KORVO_BENCH_TOOL_FRAMES");
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : 30;
  }();
  return frames;
}

// A directory of the run's clips, made once: the demo's green-screen shot at 720p.
class Clips {
 public:
  static Clips& Get() {
    static Clips clips;
    return clips;
  }
  const std::string& y4m() const { return y4m_; }
  const std::string& mp4() const { return mp4_; }
  std::string Out(const std::string& name) const { return (dir_ / name).string(); }
  const std::string& error() const { return error_; }

 private:
  Clips() {
    const char* tmp = std::getenv("TMPDIR");
    dir_ = std::filesystem::path(tmp != nullptr ? tmp : "/tmp") /
           ("korvo-bench-tool-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    y4m_ = Out("clip.y4m");
    korvo::Y4mInfo info;
    info.width = kWidth;
    info.height = kHeight;
    std::unique_ptr<korvo::Y4mWriter> y4m = korvo::Y4mWriter::Create(y4m_, info, &error_);
#ifdef KORVO_RENDER_FFMPEG
    mp4_ = Out("clip.mp4");
    std::unique_ptr<korvo::AvWriter> mp4 =
        korvo::AvWriter::Create(mp4_, korvo::AvOutputKind::kMp4, kWidth, kHeight, 30, 1, &error_);
    if (mp4 == nullptr) return;
#endif
    if (y4m == nullptr) return;
    const korvo::render::DemoClip demo(kWidth, kHeight);
    korvo::RgbaImage picture;
    korvo::render::Matte truth;
    std::vector<uint8_t> i420;
    for (int i = 0; i < Frames(); ++i) {
      demo.Render(i, &picture, &truth);
      korvo::render::RgbaToI420(picture, &i420);
      if (!y4m->WriteFrame(i420.data(), &error_)) return;
#ifdef KORVO_RENDER_FFMPEG
      if (!mp4->WriteFrame(picture, i, &error_)) return;
#endif
    }
    if (!y4m->Commit(&error_)) return;
#ifdef KORVO_RENDER_FFMPEG
    if (!mp4->Commit(&error_)) return;
#endif
  }
  ~Clips() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
  std::string y4m_;
  std::string mp4_;
  std::string error_;
};

void RunTool(benchmark::State& state, korvo::render::Options options) {
  const Clips& clips = Clips::Get();
  if (!clips.error().empty()) {
    state.SkipWithError(clips.error().c_str());
    return;
  }
  options.report = false;
  options.force = true;  // each iteration writes over the last one's outputs
  for (auto _ : state) {
    if (korvo::render::RunSession(options) != korvo::render::kExitOk) {
      state.SkipWithError("korvo-render failed (its line is on stderr)");
      return;
    }
  }
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(Frames()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ToolY4mToPng(benchmark::State& state) {
  korvo::render::Options options;
  options.input = Clips::Get().y4m();
  options.out_dir = Clips::Get().Out("frames");
  RunTool(state, options);
}

#ifdef KORVO_RENDER_FFMPEG
void BM_ToolMp4ToWebm(benchmark::State& state) {
  korvo::render::Options options;
  options.input = Clips::Get().mp4();
  options.out_videos = {Clips::Get().Out("keyed.webm")};
  RunTool(state, options);
}

// The composite twin: the same clip over a flat colour to an H.264 MP4, against FFmpeg's
// overlay and libx264 at crf 18.
void BM_ToolMp4ToMp4(benchmark::State& state) {
  korvo::render::Options options;
  options.input = Clips::Get().mp4();
  options.background = korvo::render::Options::Background::kColour;
  options.background_rgb[0] = 0x20;
  options.background_rgb[1] = 0x50;
  options.background_rgb[2] = 0xa0;
  options.out_videos = {Clips::Get().Out("composite.mp4")};
  RunTool(state, options);
}
#endif

}  // namespace

BENCHMARK(BM_ToolY4mToPng)->Unit(benchmark::kMillisecond)->UseRealTime();
#ifdef KORVO_RENDER_FFMPEG
BENCHMARK(BM_ToolMp4ToWebm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToolMp4ToMp4)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
