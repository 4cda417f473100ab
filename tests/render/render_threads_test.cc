// The direct renderer fed from a producer thread while the test's thread (the GL thread) draws.
// Also built and run under TSan.
#include <GLES3/gl3.h>
#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_thread.h"

namespace korvo::test {
namespace {

using ostra::VideoFrame;

constexpr int kFrameSize = 128;
constexpr int kDraws = 300;
// Keeps the captured drop lines bounded when the producer outruns the draws by far.
constexpr int kMaxFrames = 200000;

// Frame n is uniform in a luma that encodes n; chroma is neutral.
uint8_t LumaOf(int n) { return static_cast<uint8_t>(16 + n % 220); }

class RenderThreadsTest : public RendererTest {};

// Every pixel of the surface has the same colour, which is returned through `colour`.
::testing::AssertionResult Uniform(const Image& image, Rgba* colour) {
  *colour = image.At(0, 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!(image.At(x, y) == *colour)) {
        return ::testing::AssertionFailure() << "torn picture: " << image.At(x, y) << " at (" << x
                                             << ", " << y << "), " << *colour << " at (0, 0)";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class ProducerTest : public RenderThreadsTest, public ::testing::WithParamInterface<bool> {};

// The producer delivers frames as fast as it can (and, with the parameter, releases the stored
// frame between them, as a destroy racing the frames would); each drawn picture must be one
// whole frame.
TEST_P(ProducerTest, EveryDrawnPictureIsOneWholeFrame) {
  const bool release_between = GetParam();
  ASSERT_EQ(renderer_->Create(false, true, false), 0);
  renderer_->SetViewport(0, 0, width_, height_);
  glDisable(GL_BLEND);  // the picture alone, not blended with the cleared surface

  LogCapture log;
  std::atomic<bool> done{false};
  std::atomic<int> delivered{0};
  std::thread producer([&] {
    I420Image image = MakeI420Uniform(kFrameSize, kFrameSize, 0, 128, 128);
    const size_t luma = static_cast<size_t>(kFrameSize) * kFrameSize;
    for (int n = 0; n < kMaxFrames && !done.load(); ++n) {
      memset(image.bytes.data(), LumaOf(n), luma);
      VideoFrame frame = I420Frame(image);
      renderer_->RenderFrame(&frame);
      if (release_between && n % 3 == 2) renderer_->Release();
      delivered.store(n + 1);
    }
  });

  while (!renderer_->frame_ready()) std::this_thread::yield();
  std::set<int> seen;
  int torn = 0;
  int last_delivered = 0;
  for (int draw = 0; draw < kDraws; ++draw) {
    // At least one hand-over between draws, however the scheduler shares the cores: on a
    // loaded machine the producer may otherwise sleep through all the draws.
    while (delivered.load() == last_delivered && delivered.load() < kMaxFrames) {
      std::this_thread::yield();
    }
    last_delivered = delivered.load();
    renderer_->DrawFrame();
    const Image surface = ReadSurface();
    Rgba colour;
    const ::testing::AssertionResult uniform = Uniform(surface, &colour);
    if (!uniform) {
      if (++torn <= 3) ADD_FAILURE() << "draw " << draw << ": " << uniform.message();
      continue;
    }
    seen.insert(colour.r);
  }
  done.store(true);
  producer.join();
  EXPECT_EQ(torn, 0);

  // Frames really came through while drawing, not only one.
  EXPECT_GT(seen.size(), 1u);
  // One producer is never turned away, however the draws and their uploads fall: only another
  // producer handing a frame to the same renderer could turn it away.
  size_t drops = 0;
  for (const LogLine& line : log.Lines()) {
    // The statistics line (info, every 5 s) comes too where the draws take that long (qemu).
    if (line.tag != "OpenGLRender" || line.priority < ANDROID_LOG_WARN) continue;
    EXPECT_EQ(line.Message(), "drop frame due to render busy") << line.text;
    ++drops;
  }
  EXPECT_EQ(drops, 0u);
  RecordProperty("delivered", delivered.load());
  RecordProperty("drops", static_cast<int>(drops));
  RecordProperty("distinct_pictures", static_cast<int>(seen.size()));
}

INSTANTIATE_TEST_SUITE_P(Release, ProducerTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("ReleasingBetweenFrames") : std::string("FramesOnly");
});

// Holds the renderer's frame lock, or what `take` returns (a draw's hold on the latest frame),
// on a thread of its own until told to let go.
class LockHolder {
 public:
  explicit LockHolder(std::mutex& mutex)
      : LockHolder([&mutex] { return std::unique_lock<std::mutex>(mutex); }, 0) {}
  template <typename Take>
  LockHolder(Take take, int)
      : thread_([this, take] {
          auto held = take();
          std::unique_lock<std::mutex> lock(state_mutex_);
          held_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return release_; });
        }) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  ~LockHolder() {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      release_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex state_mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool release_ = false;
  std::thread thread_;
};

TEST_F(RenderThreadsTest, BusyLockDropsTheFrame) {
  ASSERT_EQ(renderer_->Create(false, true, false), 0);
  renderer_->SetViewport(0, 0, width_, height_);
  I420Image first = MakeI420Uniform(16, 16, 90, 128, 128);
  VideoFrame frame = I420Frame(first);
  renderer_->RenderFrame(&frame);
  const uint8_t* buffer = renderer_->stored_frame().data[0];

  LogCapture log;
  {
    LockHolder holder(renderer_->handover_mutex());
    I420Image other = MakeI420Uniform(32, 32, 200, 128, 128);
    VideoFrame dropped = I420Frame(other);
    renderer_->RenderFrame(&dropped);
  }
  EXPECT_EQ(log.Count("OpenGLRender", "drop frame due to render busy"), 1u) << log.Dump();
  EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
  EXPECT_EQ(renderer_->stored_frame().width, 16);
  EXPECT_EQ(renderer_->stored_frame().data[0], buffer);

  renderer_->DrawFrame();
  EXPECT_COLOR_NEAR(ReadSurface().At(32, 32), Yuv601(90, 128, 128), 1);  // unorm rounding
}

TEST_F(RenderThreadsTest, BusyLockBeforeAnyFrameLeavesTheRendererNotReady) {
  LogCapture log;
  {
    LockHolder holder(renderer_->handover_mutex());
    I420Image image = MakeI420Uniform(16, 16, 90, 128, 128);
    VideoFrame frame = I420Frame(image);
    renderer_->RenderFrame(&frame);
  }
  EXPECT_EQ(log.Count("OpenGLRender", "drop frame due to render busy"), 1u) << log.Dump();
  EXPECT_FALSE(renderer_->frame_ready());
  EXPECT_EQ(renderer_->stored_frame().data[0], nullptr);
}

// Either renderer with its frame locks opened up.
template <typename Renderer>
class LockProbe : public Renderer {
 public:
  // A draw's hold on the latest frame, as a draw keeps it while it uploads.
  ostra::FrameMailbox::Taken TakeForDraw() { return this->mailbox().Take(); }
};

template <typename Renderer>
class UploadBusyTest : public GlTest {};

using Renderers = ::testing::Types<ostra::OpenGLRender, ostra::OpenGLFboRender>;
TYPED_TEST_SUITE(UploadBusyTest, Renderers);

// While a draw uploads (here: its upload lock held on another thread for as long as the test
// likes), producers hand frames over without waiting and none is turned away; the next draw shows
// the latest of them, and the ones before it are never shown (not queued).
TYPED_TEST(UploadBusyTest, FramesDuringAnUploadAreTakenAndTheLatestWins) {
  LockProbe<TypeParam> renderer;
  ASSERT_EQ(renderer.Create(false, true, false), 0);
  renderer.SetViewport(0, 0, this->width_, this->height_);
  glDisable(GL_BLEND);
  I420Image first = MakeI420Uniform(16, 16, 60, 128, 128);
  VideoFrame frame = I420Frame(first);
  renderer.RenderFrame(&frame);
  renderer.DrawFrame();

  LogCapture log;
  {
    LockHolder upload([&renderer] { return renderer.TakeForDraw(); }, 0);
    for (const auto& size_and_luma :
         {std::make_pair(32, 90), std::make_pair(24, 120), std::make_pair(40, 200)}) {
      I420Image image =
          MakeI420Uniform(size_and_luma.first, size_and_luma.first, size_and_luma.second, 128, 128);
      VideoFrame next = I420Frame(image);
      renderer.RenderFrame(&next);
    }
  }
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  for (int draw = 0; draw < 2; ++draw) {
    renderer.DrawFrame();
    // Unorm rounding, and for the matting passes one step more.
    EXPECT_COLOR_NEAR(this->ReadSurface().At(32, 32), Yuv601(200, 128, 128), 2) << "draw " << draw;
  }
}

// Texture frames from another thread while the GL thread keeps re-creating the texture set
// that takes them, and drawing.
TEST_F(RenderThreadsTest, TextureFramesWhileCreateReplacesTheSet) {
  const GLuint texture = MakeRgbaTexture(64, 64, [](int, int) { return Rgba{128, 128, 128, 255}; });
  ASSERT_EQ(renderer_->Create(false, true, true), 0);
  renderer_->SetViewport(0, 0, width_, height_);

  std::atomic<bool> done{false};
  ScopedThread producer(
      [&] {
        VideoFrame frame = TextureFrame(texture);
        while (!done.load()) renderer_->RenderFrame(&frame);
      },
      [&] { done.store(true); });
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(renderer_->Create(false, i % 2 == 0, true), 0);
    renderer_->DrawFrame();
  }
  producer.StopAndJoin();

  VideoFrame frame = TextureFrame(texture);
  renderer_->RenderFrame(&frame);
  renderer_->DrawFrame();
  // One step of unorm rounding on an opaque grey.
  EXPECT_COLOR_NEAR(ReadSurface().At(32, 32), (Rgba{128, 128, 128, 255}), 1);
  glDeleteTextures(1, &texture);
}

}  // namespace
}  // namespace korvo::test
