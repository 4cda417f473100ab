// The matting passes as the renderer runs them (tests/support/matting_reference) against the
// prototype that computes each texel's distance once (tests/fbo/matting_fast), on the headless
// context. Each iteration draws the same uploaded picture once with each (the upload, the same
// for both, is not timed), each draw ended by glFinish; the two draws alternate, so that both
// see the same load from whatever else runs on the machine. The iteration's time is the
// prototype's draw.
//
// Arguments: frame width and height, viewport width and height, rows per band (0: automatic),
// cutout texels per fragment (1 or 4).
// Counters, per draw: "reference_ms" and "prototype_ms" (wall time), "over_reference" (their
// ratio), "reference_cpu_ms" and "prototype_cpu_ms" (the process's CPU time, llvmpipe's threads
// included: the work done, whatever the machine's other load), "cpu_over_reference";
// "reference_MB" and "prototype_MB": the view's GL storage, pass targets and plane textures, in
// 10^6 bytes.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "host/egl_host.h"
#include "tests/fbo/matting_fast.h"
#include "tests/support/green_screen.h"
#include "tests/support/matting_reference.h"

namespace {

using korvo::test::MattingFast;
using korvo::test::MattingPicture;
using korvo::test::MattingReference;
using korvo::test::PictureTextures;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Took {
  double wall = 0;
  double cpu = 0;
};

// One draw ended by glFinish, added to `took`.
template <typename Pipeline>
void TimedDraw(Pipeline& pipeline, const MattingPicture& picture, int viewport_width,
               int viewport_height, Took* took) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  pipeline.Draw(picture, 0, viewport_width, viewport_height);
  glFinish();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  took->wall += wall.count();
  took->cpu += CpuSeconds() - cpu;
}

void BM_MattingPasses(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const int viewport_width = static_cast<int>(state.range(2));
  const int viewport_height = static_cast<int>(state.range(3));
  const std::unique_ptr<korvo::EglHost> host =
      korvo::bench::StartHost(state, viewport_width, viewport_height);
  if (host == nullptr) return;
  MattingReference reference;
  MattingFast prototype(static_cast<int>(state.range(4)), state.range(5) != 0
                                                              ? MattingFast::Cutout::kFourTexels
                                                              : MattingFast::Cutout::kOneTexel);
  if (!reference.ok() || !prototype.ok()) {
    state.SkipWithError("programs did not build");
    return;
  }
  std::vector<uint8_t> bytes = korvo::test::GreenScreenI420(width, height, 0);
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  const PictureTextures picture = PictureTextures::I420(
      width, height, bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma);

  // The first draws build the targets and the shader variants; not timed.
  Took untimed;
  TimedDraw(reference, picture.picture(), viewport_width, viewport_height, &untimed);
  TimedDraw(prototype, picture.picture(), viewport_width, viewport_height, &untimed);

  Took ref;
  Took fast;
  for (auto _ : state) {
    TimedDraw(reference, picture.picture(), viewport_width, viewport_height, &ref);
    const double before = fast.wall;
    TimedDraw(prototype, picture.picture(), viewport_width, viewport_height, &fast);
    state.SetIterationTime(fast.wall - before);
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
  if (state.iterations() == 0) return;
  const double draws = static_cast<double>(state.iterations());
  state.counters["reference_ms"] = ref.wall * 1e3 / draws;
  state.counters["prototype_ms"] = fast.wall * 1e3 / draws;
  state.counters["over_reference"] = fast.wall / ref.wall;
  state.counters["reference_cpu_ms"] = ref.cpu * 1e3 / draws;
  state.counters["prototype_cpu_ms"] = fast.cpu * 1e3 / draws;
  state.counters["cpu_over_reference"] = fast.cpu / ref.cpu;
  state.counters["reference_MB"] =
      static_cast<double>(reference.TargetBytes() + picture.StorageBytes()) * 1e-6;
  state.counters["prototype_MB"] =
      static_cast<double>(prototype.TargetBytes() + picture.StorageBytes()) * 1e-6;
  state.counters["bands"] = prototype.bands().count;
}

constexpr int kAuto = MattingFast::kAutomaticBands;

}  // namespace

// Automatic bands at 720p and 1080p with the viewport of the frame's size and with another one;
// the cutout one texel per fragment, to show what four gain; and one band (the same passes on
// frame-sized windows), to show what the bands cost.
BENCHMARK(BM_MattingPasses)
    ->Args({1280, 720, 1280, 720, kAuto, 4})
    ->Args({1280, 720, 1280, 720, kAuto, 1})
    ->Args({1280, 720, 1280, 720, 720, 4})
    ->Args({1920, 1080, 1920, 1080, kAuto, 4})
    ->Args({1920, 1080, 1920, 1080, kAuto, 1})
    ->Args({1920, 1080, 1920, 1080, 1080, 4})
    ->Args({1920, 1080, 1280, 720, kAuto, 4})
    ->Args({1280, 720, 1920, 1080, kAuto, 4})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
