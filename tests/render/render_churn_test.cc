// Many views on two contexts that share objects, churned as a busy app does: views made anew,
// created again and drawn in random order on either context while a producer thread each feeds
// them. Every direct view's draw shows its own frame or nothing, and no draw crashes (deleting
// one view's programs from one context while the other still had draws with them queued crashed
// llvmpipe).
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image-matting/src/render/video_frame.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_census.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"
namespace korvo::test {
namespace {
constexpr int kSize = 64;

class ChurnTest : public GlTest {
 protected:
  ChurnTest() : GlTest(kSize, kSize) {}
};
struct View {
  std::mutex mutex;  // the producer's, against the view being made anew
  std::unique_ptr<ostra::VideoRenderer> r;
  ostra::VideoRenderType type = ostra::kVideoRenderTypeDefault;
  int w = 0;
  int h = 0;
};

TEST_F(ChurnTest, SixteenViewsOnTwoSharingContexts) {
  std::string error;
  auto other = EglHost::Create(kSize, kSize, &error, false, host_->context());
  ASSERT_NE(other, nullptr) << error;
  EglHost* hosts[2] = {host_.get(), other.get()};
  constexpr int kViews = 16;
  std::vector<std::unique_ptr<View>> views;
  // A sequence that crashed llvmpipe while a view's programs went with it.
  std::mt19937 rng(9);
  for (int i = 0; i < kViews; ++i) {
    auto v = std::make_unique<View>();
    v->type = i % 2 ? ostra::kVideoRenderTypeFbo : ostra::kVideoRenderTypeDefault;
    // Odd sizes; the first is the 33x17 view that once showed pure green.
    v->w = (16 + (i * 17) % 40) | 1;
    v->h = (16 + (i * 7) % 30) | 1;
    if (i == 0) {
      v->w = 33;
      v->h = 17;
    }
    views.push_back(std::move(v));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int i = 0; i < kViews; ++i) {
    producers.emplace_back([&, i] {
      View& v = *views[static_cast<size_t>(i)];
      I420Image frame = MakeI420Uniform(v.w, v.h, 126, 128, 128);
      while (!stop) {
        {
          const std::lock_guard<std::mutex> lock(v.mutex);
          if (v.r) Feed(*v.r, frame);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // The app's background is magenta: a draw that refuses (no frame yet) leaves it as it is.
  int wrong = 0;
  for (int step = 0; step < 600 && wrong == 0; ++step) {
    const auto index = static_cast<size_t>(rng() % kViews);
    View& v = *views[index];
    if (!hosts[rng() % 2]->MakeCurrent()) {
      ADD_FAILURE() << "make current";
      break;
    }
    const unsigned op = rng() % 6;
    const bool create_texture = rng() % 2 == 0;
    if (op == 0 || v.r == nullptr) {
      const std::lock_guard<std::mutex> lock(v.mutex);
      v.r.reset(ostra::VideoRenderer::GetInstance(v.type));
    }
    if (op <= 1) {
      v.r->Create(false, create_texture, false);
      v.r->SetViewport(0, 0, kSize, kSize);
      continue;
    }
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    v.r->DrawFrame();
    if (v.type != ostra::kVideoRenderTypeDefault) continue;
    const std::vector<uint8_t> pixels = EglHost::ReadPixels(0, 0, kSize, kSize);
    for (const int y : {2, kSize / 2, kSize - 3}) {
      const uint8_t* p = &pixels[(static_cast<size_t>(y) * kSize + kSize / 2) * 4];
      const Rgba seen{p[0], p[1], p[2], p[3]};
      const bool untouched = seen == Rgba{255, 0, 255, 255};
      const bool cleared = seen == Rgba{0, 0, 0, 0};
      if (!untouched && !cleared && !ColorNear(seen, Rgba{126, 126, 126, 255}, 3)) {
        ADD_FAILURE() << "step " << step << ", view " << index << ", row " << y << ": " << seen;
        ++wrong;
      }
    }
  }
  stop = true;
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(host_->MakeCurrent());
  for (auto& v : views) v->r.reset();
}

// The kinds of view an app makes: the direct renderer, its key, the matting renderer.
enum class Kind { kDirect, kKey, kMatting };

std::unique_ptr<ostra::VideoRenderer> MakeView(Kind kind) {
  std::unique_ptr<ostra::VideoRenderer> r(ostra::VideoRenderer::GetInstance(
      kind == Kind::kMatting ? ostra::kVideoRenderTypeFbo : ostra::kVideoRenderTypeDefault));
  r->Create(false, true, kind == Kind::kKey);
  r->SetViewport(0, 0, kSize, kSize);
  return r;
}

// Views each on a context of its own of two that share objects, as an app with a view on a
// second surface has them: each drawn, created again, and now and then destroyed and made anew
// of another kind, always with its own context current. With one program shared by renderers
// of the two contexts, the deletion that went with the last of them on one context crashed
// llvmpipe at the other's next draw.
class MixedChurnTest : public ChurnTest, public ::testing::WithParamInterface<int> {};

TEST_P(MixedChurnTest, ViewsMadeAnewOnTheirOwnContextsDrawWithoutACrash) {
  std::string error;
  auto other = EglHost::Create(kSize, kSize, &error, false, host_->context());
  ASSERT_NE(other, nullptr) << error;
  EglHost* hosts[2] = {host_.get(), other.get()};
  const int views = GetParam();
  struct Slot {
    std::unique_ptr<ostra::VideoRenderer> r;
    Kind kind = Kind::kDirect;
  };
  std::vector<Slot> slots(static_cast<size_t>(views));
  I420Image frame = MakeI420Uniform(kSize, kSize, 126, 128, 128);
  std::mt19937 rng(static_cast<unsigned>(views));
  for (int step = 0; step < 500; ++step) {
    const auto index = static_cast<size_t>(rng() % static_cast<unsigned>(views));
    Slot& v = slots[index];
    ASSERT_TRUE(hosts[index % 2]->MakeCurrent());
    const unsigned op = rng() % 8;
    if (v.r == nullptr || op == 0) {
      v.r.reset();
      v.kind = static_cast<Kind>(rng() % 3);
      v.r = MakeView(v.kind);
    } else if (op == 1) {
      v.r->Create(false, true, v.kind == Kind::kKey);
      v.r->SetViewport(0, 0, kSize, kSize);
    }
    Feed(*v.r, frame);
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    v.r->DrawFrame();
    if (v.kind != Kind::kDirect) continue;
    const std::vector<uint8_t> pixels = EglHost::ReadPixels(0, 0, kSize, kSize);
    const uint8_t* p = &pixels[(static_cast<size_t>(kSize / 2) * kSize + kSize / 2) * 4];
    ASSERT_TRUE(ColorNear(Rgba{p[0], p[1], p[2], p[3]}, Rgba{126, 126, 126, 255}, 3))
        << "step " << step << ", view " << index;
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    ASSERT_TRUE(hosts[i % 2]->MakeCurrent());
    slots[i].r.reset();
  }
  ASSERT_TRUE(host_->MakeCurrent());
}

INSTANTIATE_TEST_SUITE_P(Views, MixedChurnTest, ::testing::Values(3, 16));

// Every GL object the library makes on a context is gone once the last renderer using it is
// destroyed there: an app that opens and closes video views on a long-lived context keeps
// nothing of them. Rounds of views of every kind on both contexts of a share group, each view
// destroyed with its own context current.
TEST_F(ChurnTest, NothingIsLeftAfterTheLastRendererOnEachContext) {
  LogCapture log;
  std::string error;
  auto other = EglHost::Create(kSize, kSize, &error, false, host_->context());
  ASSERT_NE(other, nullptr) << error;
  EglHost* hosts[2] = {host_.get(), other.get()};
  constexpr GLuint kScan = 8192;
  Census before[2];
  for (int c = 0; c < 2; ++c) {
    ASSERT_TRUE(hosts[c]->MakeCurrent());
    before[c] = TakeCensus(kScan);
  }
  I420Image frame = MakeI420Uniform(kSize, kSize, 126, 128, 128);
  std::mt19937 rng(5);
  for (const int views : {2, 16, 16, 16}) {
    SCOPED_TRACE(views);
    struct Made {
      std::unique_ptr<ostra::VideoRenderer> r;
      Kind kind;
      int context;
    };
    std::vector<Made> made;
    for (int i = 0; i < views; ++i) {
      ASSERT_TRUE(hosts[i % 2]->MakeCurrent());
      const auto kind = static_cast<Kind>(rng() % 3);
      made.push_back(Made{MakeView(kind), kind, i % 2});
    }
    for (int step = 0; step < 4 * views; ++step) {
      Made& v = made[rng() % made.size()];
      ASSERT_TRUE(hosts[v.context]->MakeCurrent());
      if (rng() % 5 == 0) v.r->Create(false, true, v.kind == Kind::kKey);
      Feed(*v.r, frame);
      v.r->DrawFrame();
    }
    // In another order than they were made, each with its own context current.
    std::shuffle(made.begin(), made.end(), rng);
    for (Made& v : made) {
      ASSERT_TRUE(hosts[v.context]->MakeCurrent());
      v.r.reset();
    }
    for (int c = 0; c < 2; ++c) {
      ASSERT_TRUE(hosts[c]->MakeCurrent());
      EXPECT_EQ(TakeCensus(kScan), before[c]) << "context " << c;
    }
  }
  EXPECT_EQ(log.CountContaining("GL objects not deleted"), 0u) << log.Dump();
  ASSERT_TRUE(host_->MakeCurrent());
}
}  // namespace
}  // namespace korvo::test
