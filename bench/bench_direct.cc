// The direct renderer's two per-frame costs: RenderFrame's copy of an accepted I420 frame, held
// against a plain memcpy of the same bytes, and DrawFrame (upload and draw, ended by glFinish)
// on the headless context.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "host/egl_host.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> PatternI420(int width, int height) {
  std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 3 / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return bytes;
}

// RenderFrame of a frame it accepts (the stored buffer already has its size), timed alone;
// a memcpy of the same bytes into a buffer of the same size runs right after it in every
// iteration, so both see the same cache state. "copy_over_memcpy" is the ratio of the two.
void BM_RenderFrameCopy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  std::vector<uint8_t> bytes = PatternI420(width, height);
  std::vector<uint8_t> target(bytes.size());
  ostra::VideoFrame frame = korvo::bench::I420FrameOver(bytes, width, height);
  ostra::OpenGLRender renderer;  // RenderFrame makes no GL call: no context needed
  renderer.RenderFrame(&frame);  // the one allocation, outside the timing

  double render_seconds = 0;
  double memcpy_seconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    renderer.RenderFrame(&frame);
    const auto rendered = Clock::now();
    memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
    const auto copied = Clock::now();
    const std::chrono::duration<double> render = rendered - start;
    const std::chrono::duration<double> plain = copied - rendered;
    state.SetIterationTime(render.count());
    render_seconds += render.count();
    memcpy_seconds += plain.count();
  }
  const double n = static_cast<double>(state.iterations());
  if (n > 0 && memcpy_seconds > 0) {
    state.counters["memcpy_us"] = memcpy_seconds / n * 1e6;
    state.counters["copy_over_memcpy"] = render_seconds / memcpy_seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

// The plain memcpy alone, for reference.
void BM_PlainMemcpy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  std::vector<uint8_t> bytes = PatternI420(width, height);
  std::vector<uint8_t> target(bytes.size());
  for (auto _ : state) {
    memcpy(target.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
}

// DrawFrame on a pbuffer of the frame's size: the upload of the three planes and the one draw,
// finished with glFinish.
void BM_OpenGLRenderDrawFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const std::unique_ptr<korvo::EglHost> host = korvo::bench::StartHost(state, width, height);
  if (host == nullptr) return;
  {
    ostra::OpenGLRender renderer;
    if (!korvo::bench::CreateRenderer(state, renderer, width, height)) return;
    std::vector<uint8_t> bytes = PatternI420(width, height);
    ostra::VideoFrame frame = korvo::bench::I420FrameOver(bytes, width, height);
    renderer.RenderFrame(&frame);
    renderer.DrawFrame();  // first upload allocates the texture storage; not timed
    glFinish();
    for (auto _ : state) {
      const auto start = Clock::now();
      renderer.DrawFrame();
      glFinish();
      const std::chrono::duration<double> took = Clock::now() - start;
      state.SetIterationTime(took.count());
    }
    if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
  }
}

}  // namespace

BENCHMARK(BM_RenderFrameCopy)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainMemcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenGLRenderDrawFrame)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
