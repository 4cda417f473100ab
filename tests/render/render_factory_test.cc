// The factory picks the renderer class by kind alone.
#include <gtest/gtest.h>

#include <memory>

#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

using ostra::OpenGLFboRender;
using ostra::OpenGLRender;
using ostra::VideoRenderer;
using ostra::VideoRenderType;

struct KindCase {
  // Held as a plain int so that the table can also pass values such as -1 through the cast to
  // VideoRenderType.
  int kind;
  bool fbo;
};

class FactoryTest : public ::testing::TestWithParam<KindCase> {};

// No context is current here: the factory must make no GL call, and logs nothing.
TEST_P(FactoryTest, MakesTheClassOfTheKind) {
  const KindCase c = GetParam();
  // Capture starts before the factory call, so a line logged during construction would make the
  // emptiness check at the end fail.
  LogCapture log;
  std::unique_ptr<VideoRenderer> renderer(
      VideoRenderer::GetInstance(static_cast<VideoRenderType>(c.kind)));
  ASSERT_NE(renderer, nullptr);
  // This must hold for kind 1 too, so the FBO renderer has to stay a subclass of the direct one;
  // the next check tells the two apart.
  EXPECT_NE(dynamic_cast<OpenGLRender*>(renderer.get()), nullptr);
  EXPECT_EQ(dynamic_cast<OpenGLFboRender*>(renderer.get()) != nullptr, c.fbo);
  EXPECT_EQ(renderer->GetHostReference(), nullptr);
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
}

// Only kind 1 yields the FBO class; 2 and -1 must fall back to the direct renderer rather than
// return null.
INSTANTIATE_TEST_SUITE_P(Kinds, FactoryTest,
                         ::testing::Values(KindCase{0, false}, KindCase{1, true},
                                           KindCase{2, false}, KindCase{-1, false}),
                         [](const auto& info) {
                           // GoogleTest allows no minus sign in a parameterized test name, so -1
                           // is spelled out.
                           return info.param.kind < 0 ? std::string("Minus1")
                                                      : "Kind" + std::to_string(info.param.kind);
                         });

TEST(FactoryTest, EachCallMakesItsOwnObject) {
  std::unique_ptr<VideoRenderer> a(VideoRenderer::GetInstance(ostra::kVideoRenderTypeDefault));
  std::unique_ptr<VideoRenderer> b(VideoRenderer::GetInstance(ostra::kVideoRenderTypeDefault));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a.get(), b.get());
  int marker = 0;
  b->SetHostReference(&marker);
  // Destroying the first renderer must leave the second one's host reference untouched.
  a.reset();
  EXPECT_EQ(b->GetHostReference(), &marker);
}

}  // namespace
}  // namespace korvo::test
