// Several views at once through the bridge's natives, each fed from a thread of its own, without
// a VM: the real JNI_OnLoad registers the natives with the strict fake VM of tests/fuzz, so this
// suite runs under TSan and ASan too (the VM suites cannot). Each view has its own frame size, so
// every hand-over through the shared staging buffers changes their size.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/egl_host.h"
#include "tests/fuzz/fake_jni.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

extern "C" jint JNI_OnLoad(JavaVM* vm, void* reserved);

namespace korvo::test {
namespace {

using fuzz::FakeJvm;

using InitFn = jlong (*)(JNIEnv*, jobject, jint, jobject, jobject);
using CreatedFn = void (*)(JNIEnv*, jobject, jboolean, jboolean, jboolean);
using ChangedFn = void (*)(JNIEnv*, jobject, jint, jint);
using RenderFrameFn = void (*)(JNIEnv*, jobject, jint, jlong, jlong, jlong, jint, jint, jint, jint,
                               jint);
using ByteBufferFn = void (*)(JNIEnv*, jobject, jint, jbyteArray, jint, jint, jint, jint, jint);
using PlainFn = void (*)(JNIEnv*, jobject);
using CropFn = jbyteArray (*)(JNIEnv*, jobject, jint, jlong, jlong, jlong, jint, jint, jint, jint,
                              jint);

constexpr jint kI420 = 1;
constexpr int kSurface = 16;
// Each producer hands over at least this many frames, and goes on until the GL thread has drawn
// every view kDrawsPerView times (at most kMaxFramesPerView frames).
constexpr int kFramesPerView = 300;
constexpr int kDrawsPerView = 40;
constexpr int kMaxFramesPerView = 200000;
// 8-bit Y, U and V round each channel by up to 2 steps through the conversion, one more for the
// target; the matting passes may move an opaque colour a few steps further.
constexpr int kTolerance = 6;

jlong Address(const uint8_t* p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

// A uniform packed I420 frame of `c`.
std::vector<uint8_t> UniformFrame(const Rgba& c, int width, int height) {
  double y = 0, u = 0, v = 0;
  RgbToYuv(c.r / 255.0, c.g / 255.0, c.b / 255.0, &y, &u, &v);
  auto q = [](double x) { return static_cast<uint8_t>(std::clamp(x * 255.0 + 0.5, 0.0, 255.0)); };
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  std::vector<uint8_t> bytes(luma + 2 * chroma, q(y));
  std::fill(bytes.begin() + static_cast<long>(luma),
            bytes.begin() + static_cast<long>(luma + chroma), q(u));
  std::fill(bytes.begin() + static_cast<long>(luma + chroma), bytes.end(), q(v));
  return bytes;
}

struct View {
  int width = 0;
  int height = 0;
  Rgba colours[2];
  std::vector<uint8_t> frames[2];
  jbyteArray arrays[2] = {};
  jobject host = nullptr;
};

// Two colours per view, none near another view's, the key green or yellow.
const Rgba kColours[4][2] = {{{200, 40, 40, 255}, {150, 30, 90, 255}},
                             {{40, 40, 200, 255}, {40, 110, 170, 255}},
                             {{128, 110, 128, 255}, {90, 90, 60, 255}},
                             {{230, 150, 200, 255}, {20, 20, 20, 255}}};
const int kSizes[4][2] = {{64, 48}, {48, 32}, {80, 40}, {32, 24}};

// Joins every thread it holds when it goes, so no failing assertion leaves one joinable.
struct Threads {
  std::vector<std::thread> all;
  ~Threads() {
    for (std::thread& t : all) {
      if (t.joinable()) t.join();
    }
  }
};

struct ThreadsCase {
  jint renderer;
  int views;
};

class BridgeThreadsTest : public ::testing::TestWithParam<ThreadsCase> {
 protected:
  void SetUp() override {
    ASSERT_EQ(JNI_OnLoad(jvm_.vm(), nullptr), JNI_VERSION_1_4);
    std::string error;
    host_ = EglHost::Create(kSurface, kSurface, &error);
    ASSERT_NE(host_, nullptr) << error;
  }
  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
  }

  template <typename Fn>
  Fn NativeFn(const char* name) {
    return reinterpret_cast<Fn>(jvm_.Native(name));
  }

  FakeJvm jvm_;
  std::unique_ptr<EglHost> host_;
};

// Each view's producer hands over byte arrays, plane addresses and crops of its own size; the GL
// thread draws every view in turn. Every draw shows one whole frame of that view's own, and every
// crop has the length of its caller's frame.
TEST_P(BridgeThreadsTest, EveryViewShowsOnlyItsOwnFrames) {
  const ThreadsCase& c = GetParam();
  LogCapture log;
  JNIEnv* env = jvm_.env();
  const auto init = NativeFn<InitFn>("nativeInit");
  const auto created = NativeFn<CreatedFn>("nativeOnSurfaceCreated");
  const auto changed = NativeFn<ChangedFn>("nativeOnSurfaceChanged");
  const auto render_frame = NativeFn<RenderFrameFn>("nativeRenderFrame");
  const auto render_bytes = NativeFn<ByteBufferFn>("nativeRenderByteBufferFrame");
  const auto draw = NativeFn<PlainFn>("nativeDrawFrame");
  const auto crop = NativeFn<CropFn>("nativeCropImageStride");
  const auto destroy = NativeFn<PlainFn>("nativeDestroy");

  std::vector<View> views(static_cast<size_t>(c.views));
  for (int i = 0; i < c.views; ++i) {
    View& view = views[static_cast<size_t>(i)];
    view.width = kSizes[i][0];
    view.height = kSizes[i][1];
    for (int k = 0; k < 2; ++k) {
      view.colours[k] = kColours[i][k];
      view.frames[k] = UniformFrame(view.colours[k], view.width, view.height);
      view.arrays[k] = jvm_.NewByteArray(view.frames[k]);
    }
    view.host = jvm_.NewHostObject();
    ASSERT_NE(init(env, view.host, c.renderer, nullptr, nullptr), 0);
    created(env, view.host, JNI_TRUE, JNI_TRUE, JNI_FALSE);
    changed(env, view.host, kSurface, kSurface);
  }

  std::atomic<int> running{c.views};
  std::atomic<int> draws{0};
  std::atomic<int> wrong_crops{0};
  {
    Threads producers;
    for (View& view : views) {
      producers.all.emplace_back([&, view_ptr = &view] {
        const View& v = *view_ptr;
        for (int n = 0; n < kMaxFramesPerView; ++n) {
          if (n >= kFramesPerView && draws.load() >= kDrawsPerView * c.views) break;
          const int k = (n / 2) % 2;
          if (n % 4 == 3) {
            const uint8_t* y = v.frames[k].data();
            const uint8_t* u = y + v.width * v.height;
            const uint8_t* w = u + (v.width / 2) * (v.height / 2);
            render_frame(env, v.host, kI420, Address(y), Address(u), Address(w), v.width, v.height,
                         v.width, v.width / 2, v.width / 2);
          } else {
            render_bytes(env, v.host, kI420, v.arrays[k], v.width, v.height, 0, 0, 0);
          }
          if (n % 8 == 5) {
            jbyteArray cropped =
                crop(env, v.host, kI420, 0, 0, 0, v.width, v.height, v.width, 0, 0);
            const size_t expected = static_cast<size_t>(v.width * v.height * 3 / 2);
            if (cropped == nullptr || FakeJvm::ArrayBytes(cropped).size() != expected) {
              wrong_crops.fetch_add(1);
            }
          }
        }
        running.fetch_sub(1);
      });
    }

    int wrong = 0;
    while (running.load() > 0) {
      const int n = draws.fetch_add(1);
      View& view = views[static_cast<size_t>(n % c.views)];
      // A view without a frame yet draws nothing: the app's clear is what the surface shows.
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT);
      draw(env, view.host);
      const std::vector<uint8_t> pixels = host_->ReadSurface();
      const Rgba first{pixels[0], pixels[1], pixels[2], pixels[3]};
      if (first == Rgba{0, 0, 0, 0}) continue;  // this view has no frame yet
      bool own = false;
      for (const Rgba& colour : view.colours) own = own || ColorNear(first, colour, kTolerance);
      bool whole = true;
      for (size_t p = 0; p < pixels.size(); p += 4) {
        const Rgba at{pixels[p], pixels[p + 1], pixels[p + 2], pixels[p + 3]};
        whole = whole && ColorNear(at, first, 1);
      }
      if ((!own || !whole) && ++wrong <= 3) {
        ADD_FAILURE() << "view " << n % c.views << ", draw " << n << ": " << first
                      << (whole ? "" : " (torn)") << ", not one of its own colours";
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  EXPECT_EQ(wrong_crops.load(), 0);
  // The only warning: a draw before a view's first frame. Each view has one producer of its own,
  // and draws never turn a producer away.
  for (const LogLine& line : log.Lines()) {
    if (line.priority >= 5) {
      EXPECT_EQ(line.Message(), "frame not rendered yet") << line.text;
    }
  }
  for (View& view : views) destroy(env, view.host);
  jvm_.ReleaseLocals();
}

INSTANTIATE_TEST_SUITE_P(Views, BridgeThreadsTest,
                         ::testing::Values(ThreadsCase{0, 2}, ThreadsCase{0, 4}, ThreadsCase{1, 2},
                                           ThreadsCase{1, 4}),
                         [](const auto& info) {
                           return std::string(info.param.renderer == 1 ? "Matting" : "Direct") +
                                  std::to_string(info.param.views);
                         });

}  // namespace
}  // namespace korvo::test
