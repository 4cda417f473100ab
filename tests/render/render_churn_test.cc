// Many views on two contexts that share objects, churned as a busy app does: views made anew,
// created again and drawn in random order on either context while a producer thread each feeds
// them. Every direct view's draw shows its own frame or nothing, and no draw crashes (deleting
// one view's programs from one context while the other still had draws with them queued crashed
// llvmpipe).
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image-matting/src/render/video_frame.h"
#include "tests/fbo/fbo_probe.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_test.h"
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
}  // namespace
}  // namespace korvo::test
