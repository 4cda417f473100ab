// The renderer contract under a producer thread, without a VM, so that it also runs under TSan:
// one thread hands in uniform byte frames of changing colour while the GL thread draws and reads
// back. Every draw must show one whole frame; a frame is either taken, superseded, or dropped
// with the warning.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "image-matting/src/render/video_frame.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kFrameW = 64;
constexpr int kFrameH = 48;
constexpr int kFrames = 400;
// 8-bit Y, U and V round each channel by up to 2 steps through the conversion; one more for
// the 8-bit target.
constexpr int kYuvTolerance = 3;
// A uniform frame sampled anywhere gives the same texel: one rounding step of spread at most.
constexpr int kUniformSpread = 1;

struct Shade {
  Rgba rgb;
  I420Image planes;
};

Shade MakeShade(int r, int g, int b) {
  double y = 0, u = 0, v = 0;
  RgbToYuv(r / 255.0, g / 255.0, b / 255.0, &y, &u, &v);
  auto q = [](double c) { return static_cast<uint8_t>(std::clamp(c * 255.0 + 0.5, 0.0, 255.0)); };
  return {{r, g, b, 255}, MakeI420Uniform(kFrameW, kFrameH, q(y), q(u), q(v))};
}

class RenderSoakTest : public GlTest, public ::testing::WithParamInterface<int> {
 protected:
  RenderSoakTest() : GlTest(32, 32) {}
};

TEST_P(RenderSoakTest, ProducerThreadWhileDrawingNeverTearsAPicture) {
  // Far from the green key and from yellow: both renderers show these opaque, as they are.
  std::vector<Shade> shades = {MakeShade(200, 40, 40), MakeShade(40, 40, 200),
                               MakeShade(128, 110, 128)};
  LogCapture log;
  std::unique_ptr<ostra::VideoRenderer> renderer(ostra::VideoRenderer::GetInstance(
      GetParam() == 1 ? ostra::kVideoRenderTypeFbo : ostra::kVideoRenderTypeDefault));
  ASSERT_NE(renderer, nullptr);
  renderer->Init(nullptr);
  ASSERT_EQ(renderer->Create(true, true, false), 0);
  renderer->SetViewport(0, 0, width_, height_);
  log.Clear();

  std::atomic<int> delivered{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      Shade& shade = shades[i % shades.size()];
      ostra::VideoFrame frame{};
      frame.format = ostra::kVideoFormatI420;
      frame.width = kFrameW;
      frame.height = kFrameH;
      frame.data[0] = shade.planes.y();
      frame.data[1] = shade.planes.u();
      frame.data[2] = shade.planes.v();
      frame.stride[0] = kFrameW;
      frame.stride[1] = frame.stride[2] = kFrameW / 2;
      renderer->RenderFrame(&frame);
      ++delivered;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done = true;
  });

  int draws = 0, torn = 0, unknown = 0;
  while (!done || draws == 0) {
    if (delivered == 0) {
      std::this_thread::yield();
      continue;
    }
    renderer->DrawFrame();
    ++draws;
    const std::vector<uint8_t> rgba = host_->ReadSurface();
    int spread = 0;
    for (int ch = 0; ch < 4; ++ch) {
      int lo = 255, hi = 0;
      for (size_t i = ch; i < rgba.size(); i += 4) {
        lo = std::min<int>(lo, rgba[i]);
        hi = std::max<int>(hi, rgba[i]);
      }
      spread = std::max(spread, hi - lo);
    }
    if (spread > kUniformSpread) ++torn;
    const Rgba first{rgba[0], rgba[1], rgba[2], rgba[3]};
    bool known = false;
    for (const Shade& s : shades) known = known || ColorNear(first, s.rgb, kYuvTolerance);
    if (!known && ++unknown == 1) ADD_FAILURE() << "drew " << first;
  }
  producer.join();
  const size_t dropped = log.Count("OpenGLRender", "drop frame due to render busy");
  std::printf("render soak, %s renderer: %d frames, %d draws, %zu dropped, %d torn\n",
              GetParam() == 1 ? "matting" : "direct", kFrames, draws, dropped, torn);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(unknown, 0);
  EXPECT_LT(dropped, static_cast<size_t>(kFrames));
  for (const LogLine& line : log.Lines()) {
    if (line.priority >= 5) {
      EXPECT_EQ(line.Message(), "drop frame due to render busy") << line.text;
    }
  }
  renderer.reset();
}

INSTANTIATE_TEST_SUITE_P(Renderers, RenderSoakTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "matting" : "direct"; });

}  // namespace
}  // namespace korvo::test
