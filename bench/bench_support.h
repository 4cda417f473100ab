#ifndef KORVO_BENCH_BENCH_SUPPORT_H_
#define KORVO_BENCH_BENCH_SUPPORT_H_

// Setup shared by the renderer benchmarks: a headless context, a renderer made on it and an
// I420 frame over a block of bytes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/i420_picture.h"

namespace korvo::bench {

// An I420 frame over `bytes`: packed planes, each stride its plane's width.
inline ostra::VideoFrame I420FrameOver(std::vector<uint8_t>& bytes, int width, int height) {
  return test::I420Frame(bytes.data(), width, height, width);
}

// A headless context of width x height, current on this thread; null (and the benchmark
// skipped) when there is none.
inline std::unique_ptr<EglHost> StartHost(benchmark::State& state, int width, int height) {
  std::string error;
  std::unique_ptr<EglHost> host = EglHost::Create(width, height, &error);
  if (host == nullptr) state.SkipWithError(error.c_str());
  return host;
}

// Creates `renderer`'s GL objects with blending and its own textures, its viewport the whole
// width x height; false (and the benchmark skipped) when Create fails.
template <typename Renderer>
bool CreateRenderer(benchmark::State& state, Renderer& renderer, int width, int height) {
  if (renderer.Create(true, true, false) != 0) {
    state.SkipWithError("Create failed");
    return false;
  }
  renderer.SetViewport(0, 0, width, height);
  return true;
}

}  // namespace korvo::bench

#endif  // KORVO_BENCH_BENCH_SUPPORT_H_
