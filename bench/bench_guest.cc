// What being a guest on the app's context costs a draw: saving, setting and restoring the app's
// state once (the guard every Create and draw holds), timed alone and ended by glFinish as the
// draws are.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench/bench_support.h"
#include "host/egl_host.h"
#include "image-matting/src/opengl/gl_state.h"

namespace {

void BM_GLStateGuard(benchmark::State& state) {
  const std::unique_ptr<korvo::EglHost> host = korvo::bench::StartHost(state, 64, 64);
  if (host == nullptr) return;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    { const ostra::GLStateGuard guard = ostra::GLStateGuard::ForCreate(); }
    glFinish();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
}

}  // namespace

BENCHMARK(BM_GLStateGuard)->UseManualTime()->Unit(benchmark::kMicrosecond);
