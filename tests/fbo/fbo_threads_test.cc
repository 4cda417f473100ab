// A producer thread hands frames of two sizes to the matting renderer while the GL thread draws.
// Every draw must show one whole frame: frame buffers, viewport, upload and size uniforms all of
// the same size. Runs under TSan too.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_thread.h"

namespace korvo::test {
namespace {

constexpr int kW = 64;
constexpr int kH = 48;

class FboThreadsTest : public GlTest {
 protected:
  FboThreadsTest() : GlTest(kW, kH) {}
};

TEST_F(FboThreadsTest, ProducerThreadWhileDrawingKeepsEveryDrawWhole) {
  LogCapture log;  // the busy-drop warnings go here instead of the terminal
  ostra::OpenGLFboRender renderer;
  ASSERT_EQ(renderer.Create(false, false, false), 0);
  renderer.SetViewport(0, 0, kW, kH);

  // Both frames: white left quarter, grey elsewhere, all opaque. A draw whose passes used one
  // frame's size with the other's frame buffers or upload would show the white block elsewhere
  // or show stale texels.
  const Color3 white{1, 1, 1};
  I420Image large = MakeRect(kW, kH, kGrey, white, 0, 0, kW / 4, kH);
  I420Image small = MakeRect(kW / 2, kH / 2, kGrey, white, 0, 0, kW / 8, kH / 2);

  // The first frame goes in before the producer exists: while the producer copies a frame, a
  // frame from here would be dropped ("drop frame due to render busy", as the contract says),
  // and the producer's own first frame might not be marked ready by the time of draw 0.
  Feed(renderer, large);
  ASSERT_EQ(log.CountContaining("drop frame"), 0U) << log.Dump();

  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  ScopedThread producer(
      [&] {
        while (!stop.load()) {
          Feed(renderer, (delivered.load() % 2 == 0) ? small : large);
          delivered.fetch_add(1);
          std::this_thread::yield();
        }
      },
      [&] { stop.store(true); });

  for (int i = 0; i < 60; ++i) {
    renderer.DrawFrame();
    const Image surface = ReadSurface();
    // YUV round trip through 8-bit planes: two steps.
    ASSERT_TRUE(ColorNear(surface.At(4, 24), Rgba{255, 255, 255, 255}, 2)) << "draw " << i;
    ASSERT_TRUE(ColorNear(surface.At(32, 24), Opaque(kGrey), 2)) << "draw " << i;
    ASSERT_TRUE(ColorNear(surface.At(60, 4), Opaque(kGrey), 2)) << "draw " << i;
    ASSERT_TRUE(ColorNear(surface.At(4, 44), Rgba{255, 255, 255, 255}, 2)) << "draw " << i;
  }
  producer.StopAndJoin();
  EXPECT_GT(delivered.load(), 1);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FboThreadsTest, ReleaseFromAnotherThreadWhileDrawing) {
  LogCapture log;
  ostra::OpenGLFboRender renderer;
  ASSERT_EQ(renderer.Create(false, false, false), 0);
  renderer.SetViewport(0, 0, kW, kH);
  I420Image frame = MakeFill(kW, kH, kGrey);
  Feed(renderer, frame);
  renderer.DrawFrame();  // the planes hold this frame from here on

  std::atomic<bool> stop{false};
  ScopedThread other(
      [&] {
        while (!stop.load()) {
          renderer.Release();
          Feed(renderer, frame);
          std::this_thread::yield();
        }
      },
      [&] { stop.store(true); });
  for (int i = 0; i < 40; ++i) {
    renderer.DrawFrame();
    // With or without a buffer to upload, the planes of the last upload are drawn.
    ASSERT_TRUE(ColorNear(ReadSurface().At(32, 24), Opaque(kGrey), 2)) << "draw " << i;
  }
}

}  // namespace
}  // namespace korvo::test
