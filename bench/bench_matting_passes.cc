// The matting passes as the shader texts give them (tests/support/matting_reference, the four
// passes on frame-sized targets) against the matting renderer's draw, which computes each
// texel's distance once and runs in bands, on the headless context. Each iteration draws the
// same uploaded picture once with each (the upload, the same for both, is not timed), each draw
// ended by glFinish; the two draws alternate, so that both see the same load from whatever else
// runs on the machine. The iteration's time is the renderer's draw.
//
// Arguments: frame width and height, viewport width and height.
// Counters, per draw: "reference_ms" and "renderer_ms" (wall time), "over_reference" (their
// ratio), "reference_cpu_ms" and "renderer_cpu_ms" (the process's CPU time, llvmpipe's threads
// included: the work done, whatever the machine's other load), "cpu_over_reference";
// "reference_MB" and "renderer_MB": the view's GL storage, pass targets and plane textures, in
// 10^6 bytes; "bands": the renderer's.
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "host/egl_host.h"
#include "image-matting/src/render/matting_bands.h"
#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/green_screen.h"
#include "tests/support/matting_reference.h"

namespace {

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

// The matting renderer, its band layout opened up for the storage figure.
class Renderer : public ostra::OpenGLFboRender {
 public:
  const ostra::MattingBands* bands() const {
    const FboObjects* o = ObjectsAs<FboObjects>();
    return o != nullptr ? &o->targets.bands : nullptr;
  }
};

// One draw ended by glFinish, added to `took`.
template <typename Draw>
void Timed(const Draw& draw, Took* took) {
  const double cpu = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  draw();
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
  Renderer renderer;
  if (!reference.ok() || renderer.Create(true, true, false) != 0) {
    state.SkipWithError("programs did not build");
    return;
  }
  renderer.SetViewport(0, 0, viewport_width, viewport_height);
  std::vector<uint8_t> bytes = korvo::test::GreenScreenI420(width, height, 0);
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  const PictureTextures picture = PictureTextures::I420(
      width, height, bytes.data(), bytes.data() + luma, bytes.data() + luma + chroma);
  ostra::VideoFrame frame = korvo::bench::I420FrameOver(bytes, width, height);
  renderer.RenderFrame(&frame);

  const auto draw_reference = [&] {
    reference.Draw(picture.picture(), 0, viewport_width, viewport_height);
  };
  const auto draw_renderer = [&] {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    renderer.DrawFrame();
  };
  // The first draws build the targets and the shader variants, and the renderer's uploads the
  // frame; not timed.
  Took untimed;
  Timed(draw_reference, &untimed);
  Timed(draw_renderer, &untimed);

  Took ref;
  Took drawn;
  for (auto _ : state) {
    Timed(draw_reference, &ref);
    const double before = drawn.wall;
    Timed(draw_renderer, &drawn);
    state.SetIterationTime(drawn.wall - before);
  }
  if (glGetError() != GL_NO_ERROR) state.SkipWithError("GL error");
  if (state.iterations() == 0 || renderer.bands() == nullptr) return;
  const double draws = static_cast<double>(state.iterations());
  state.counters["reference_ms"] = ref.wall * 1e3 / draws;
  state.counters["renderer_ms"] = drawn.wall * 1e3 / draws;
  state.counters["over_reference"] = drawn.wall / ref.wall;
  state.counters["reference_cpu_ms"] = ref.cpu * 1e3 / draws;
  state.counters["renderer_cpu_ms"] = drawn.cpu * 1e3 / draws;
  state.counters["cpu_over_reference"] = drawn.cpu / ref.cpu;
  state.counters["reference_MB"] =
      static_cast<double>(reference.TargetBytes() + picture.StorageBytes()) * 1e-6;
  const bool eroded = viewport_width != width || viewport_height != height;
  const size_t renderer_bytes =
      renderer.bands()->WindowBytes() + (eroded ? luma * 4 : 0) + picture.StorageBytes();
  state.counters["renderer_MB"] = static_cast<double>(renderer_bytes) * 1e-6;
  state.counters["bands"] = renderer.bands()->count;
}

}  // namespace

// 720p and 1080p with the viewport of the frame's size and with another one.
BENCHMARK(BM_MattingPasses)
    ->Args({1280, 720, 1280, 720})
    ->Args({1920, 1080, 1920, 1080})
    ->Args({1920, 1080, 1280, 720})
    ->Args({1280, 720, 1920, 1080})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
