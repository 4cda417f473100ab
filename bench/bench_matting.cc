// DrawFrame of the matting renderer next to the direct renderer's, at 720p and 1080p, on the
// headless context. Each iteration ends with glFinish so the GPU work is inside the timing.
// The matting runs report "matting_over_direct": their time per draw over the direct
// renderer's at the same size, measured earlier in the same run.
//
// BM_MattingNewFrame draws a new frame each time (two moving green-screen pictures in turn, each
// handed over before its draw, the hand-over not timed): the upload and the passes, as a player
// draws. Counters per draw: "wall_ms" and "cpu_ms", the process's CPU time with llvmpipe's
// threads; "pass_bytes_per_px", the bytes the draw's passes move per output pixel, from the pass
// table (OpenGLFboRender::PassBytesPerPixel; docs/performance.md has the formula). To compare two
// builds, run their binaries in turn, several times each.
//
// BM_MattingViewMemory gives the resident memory each matting view adds, for 1, 2 and 4 views.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "host/egl_host.h"
#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/green_screen.h"

namespace {

// Seconds per draw of the direct renderer, by frame size.
std::map<std::pair<int, int>, double>& DirectSeconds() {
  static std::map<std::pair<int, int>, double> seconds;
  return seconds;
}

// A green-screen picture with a grey block in the middle, as one I420 block.
std::vector<uint8_t> GreenScreenI420(int width, int height) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = luma / 4;
  std::vector<uint8_t> bytes(luma + 2 * chroma);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool subject = x > width / 3 && x < 2 * width / 3 && y > height / 4;
      bytes[static_cast<size_t>(y) * width + x] = subject ? 128 : 150;
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      const bool subject = 2 * x > width / 3 && 2 * x < 2 * width / 3 && 2 * y > height / 4;
      const size_t i = static_cast<size_t>(y) * (width / 2) + x;
      bytes[luma + i] = subject ? 128 : 54;
      bytes[luma + chroma + i] = subject ? 128 : 34;
    }
  }
  return bytes;
}

template <typename Renderer>
void RunDraws(benchmark::State& state, bool matting) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::unique_ptr<korvo::EglHost> host = korvo::bench::StartHost(state, width, height);
  if (host == nullptr) return;
  {
    Renderer renderer;
    if (!korvo::bench::CreateRenderer(state, renderer, width, height)) return;
    std::vector<uint8_t> bytes = GreenScreenI420(width, height);
    ostra::VideoFrame frame = korvo::bench::I420FrameOver(bytes, width, height);
    renderer.RenderFrame(&frame);
    renderer.DrawFrame();  // first draw builds the matting frame buffers; not timed
    glFinish();

    double total = 0;
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      renderer.DrawFrame();
      glFinish();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      state.SetIterationTime(took.count());
      total += took.count();
    }
    if (state.iterations() > 0) {
      const double per_draw = total / static_cast<double>(state.iterations());
      const std::pair<int, int> size{width, height};
      if (!matting) {
        DirectSeconds()[size] = per_draw;
      } else if (DirectSeconds().count(size) != 0) {
        state.counters["matting_over_direct"] = per_draw / DirectSeconds()[size];
      }
    }
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
  state.counters["megapixels_per_s"] = benchmark::Counter(
      static_cast<double>(width) * height * 1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_DirectDrawFrame(benchmark::State& state) { RunDraws<ostra::OpenGLRender>(state, false); }

void BM_MattingDrawFrame(benchmark::State& state) { RunDraws<ostra::OpenGLFboRender>(state, true); }

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void BM_MattingNewFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::unique_ptr<korvo::EglHost> host = korvo::bench::StartHost(state, width, height);
  if (host == nullptr) return;
  {
    ostra::OpenGLFboRender renderer;
    if (!korvo::bench::CreateRenderer(state, renderer, width, height)) return;
    std::vector<uint8_t> pictures[2] = {korvo::test::GreenScreenI420(width, height, 0),
                                        korvo::test::GreenScreenI420(width, height, 1)};
    ostra::VideoFrame frames[2] = {korvo::bench::I420FrameOver(pictures[0], width, height),
                                   korvo::bench::I420FrameOver(pictures[1], width, height)};
    renderer.RenderFrame(&frames[1]);
    renderer.DrawFrame();  // builds the targets; not timed
    glFinish();

    double wall = 0;
    double cpu = 0;
    size_t next = 0;
    for (auto _ : state) {
      renderer.RenderFrame(&frames[next]);
      next ^= 1;
      const double cpu_start = CpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      renderer.DrawFrame();
      glFinish();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      cpu += CpuSeconds() - cpu_start;
      state.SetIterationTime(took.count());
      wall += took.count();
    }
    if (state.iterations() > 0) {
      const double draws = static_cast<double>(state.iterations());
      state.counters["wall_ms"] = wall * 1e3 / draws;
      state.counters["cpu_ms"] = cpu * 1e3 / draws;
      state.counters["pass_bytes_per_px"] =
          ostra::OpenGLFboRender::PassBytesPerPixel(width, height, /*i420=*/true, /*fused=*/true);
    }
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
}

// Resident memory of the process, in bytes (VmRSS).
double ResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
  }
  return 0;
}

// The memory a matting view adds: a first view warms the driver, then 1, 2 and 4 more views on
// the same context each draw a frame three times, all kept; "rss_per_view_N_mb" is what each of
// those N views added to the process's resident memory (llvmpipe keeps textures in client memory,
// so it counts them). One iteration: the figure is a size, not a time. Run one size a process:
// memory that one size's views gave back would be reused by the next size's.
void BM_MattingViewMemory(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::unique_ptr<korvo::EglHost> host = korvo::bench::StartHost(state, width, height);
  if (host == nullptr) return;
  std::vector<uint8_t> picture = korvo::test::GreenScreenI420(width, height, 0);
  ostra::VideoFrame frame = korvo::bench::I420FrameOver(picture, width, height);
  auto add_views = [&](std::vector<std::unique_ptr<ostra::OpenGLFboRender>>* views, int count) {
    for (int i = 0; i < count; ++i) {
      views->push_back(std::make_unique<ostra::OpenGLFboRender>());
      if (!korvo::bench::CreateRenderer(state, *views->back(), width, height)) return false;
      for (int draw = 0; draw < 3; ++draw) {
        views->back()->RenderFrame(&frame);
        views->back()->DrawFrame();
      }
      glFinish();
    }
    return true;
  };
  for (auto _ : state) {
    // Every view stays until the end, so that none reuses the memory of another.
    std::vector<std::unique_ptr<ostra::OpenGLFboRender>> views;
    if (!add_views(&views, 1)) return;
    for (const int count : {1, 2, 4}) {
      const double before = ResidentBytes();
      if (!add_views(&views, count)) return;
      state.counters["rss_per_view_" + std::to_string(count) + "_mb"] =
          (ResidentBytes() - before) / count / 1e6;
    }
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
}

}  // namespace

// Registered in this order so each direct figure exists before the matting run that divides by it.
BENCHMARK(BM_DirectDrawFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MattingDrawFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MattingNewFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MattingViewMemory)->Args({1280, 720})->Args({1920, 1080})->Iterations(1);
