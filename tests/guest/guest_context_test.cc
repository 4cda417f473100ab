// Context loss as GLSurfaceView has it: the old context and every object on it are gone, and
// onSurfaceCreated runs again on a new context whose names start over at 1. A renderer must
// rebuild there without deleting a name (those numbers are the app's now), and delete its
// names only on the context it made them on.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_census.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSize = 32;
enum class Kind { kDirect, kMatting };

struct Renderer {
  std::unique_ptr<ostra::OpenGLRender> r;
  I420Image frame = MakeI420Uniform(kSize, kSize, 150, 90, 170);

  explicit Renderer(Kind kind) {
    if (kind == Kind::kMatting) {
      r = std::make_unique<ostra::OpenGLFboRender>();
    } else {
      r = std::make_unique<ostra::OpenGLRender>();
    }
  }
  void Surface() {
    ASSERT_EQ(r->Create(true, true, false), 0);
    r->SetViewport(0, 0, kSize, kSize);
  }
  void Feed() {
    ostra::VideoFrame f = I420Frame(frame);
    r->RenderFrame(&f);
  }
};

// The uniform frame (Y 150, U 90, V 170) is a saturated colour that neither renderer keys out.
// Three steps: the YUV round trip through 8-bit planes and, for the matting renderer, its
// passes' rounding.
::testing::AssertionResult Shown(const EglHost& host) {
  const std::vector<uint8_t> pixels = host.ReadSurface();
  Image image{kSize, kSize, pixels};
  const Rgba expected = Yuv601(150, 90, 170);
  for (const auto& [x, y] : {std::pair<int, int>{2, 2}, {29, 2}, {2, 29}, {29, 29}, {16, 16}}) {
    auto near = ColorNear(image.At(x, y), expected, 3);
    if (!near) {
      DumpImage(image);
      return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << near.message();
    }
  }
  return ::testing::AssertionSuccess();
}

std::unique_ptr<EglHost> NewContext() {
  std::string error;
  auto host = EglHost::Create(kSize, kSize, &error);
  EXPECT_NE(host, nullptr) << error;
  return host;
}

class GuestContextTest : public ::testing::TestWithParam<Kind> {};

TEST_P(GuestContextTest, NewContextRebuildsWithoutDeletingTheAppsNames) {
  Renderer video(GetParam());
  auto lost = NewContext();
  ASSERT_NE(lost, nullptr);
  video.Surface();
  video.Feed();
  video.r->DrawFrame();
  ASSERT_TRUE(Shown(*lost));
  lost.reset();  // the context and all its objects are gone; its handle may come back

  auto fresh = NewContext();
  ASSERT_NE(fresh, nullptr);
  MakeAppObjects();
  const Census app = TakeCensus();
  ASSERT_EQ(app.textures.size(), 3u);
  LogCapture log;

  video.Surface();
  EXPECT_EQ(TakeCensus().textures.size(), 6u) << "the renderer's planes are new names";
  EXPECT_TRUE(AppBuffersIntact());
  video.r->DrawFrame();  // the kept frame, drawn with the rebuilt objects
  EXPECT_TRUE(Shown(*fresh));
  video.Feed();
  video.r->DrawFrame();
  EXPECT_TRUE(Shown(*fresh));
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(log.Problems(), "");

  video.r.reset();
  EXPECT_EQ(TakeCensus(), app) << "destruction deletes the renderer's names and only those";
  EXPECT_TRUE(AppBuffersIntact());
}

TEST_P(GuestContextTest, CreateTwiceOnOneContextReplacesAndLeaksNothing) {
  auto host = NewContext();
  ASSERT_NE(host, nullptr);
  MakeAppObjects();
  const Census app = TakeCensus();
  Renderer video(GetParam());
  video.Surface();
  video.Feed();
  video.r->DrawFrame();
  const Census once = TakeCensus();
  LogCapture log;
  video.Surface();
  video.r->DrawFrame();
  EXPECT_TRUE(Shown(*host));
  const Census twice = TakeCensus();
  EXPECT_EQ(twice.Counts(), once.Counts()) << twice;
  EXPECT_EQ(log.Problems(), "");
  video.r.reset();
  EXPECT_EQ(TakeCensus(), app);
  EXPECT_TRUE(AppBuffersIntact());
}

enum class Away { kGoneNoneCurrent, kGoneOtherCurrent, kAliveOtherCurrent };

struct AwayCase {
  Kind kind;
  Away away;
};

class GuestDestroyTest : public ::testing::TestWithParam<AwayCase> {};

// Destruction off the renderer's context leaves every name alone and says so once.
TEST_P(GuestDestroyTest, DestructionOffItsContextDeletesNothing) {
  const AwayCase c = GetParam();
  Renderer video(c.kind);
  auto own = NewContext();
  ASSERT_NE(own, nullptr);
  video.Surface();
  video.Feed();
  video.r->DrawFrame();
  const Census built = TakeCensus();

  std::unique_ptr<EglHost> other;
  if (c.away != Away::kAliveOtherCurrent) own.reset();
  if (c.away != Away::kGoneNoneCurrent) {
    other = NewContext();
    ASSERT_NE(other, nullptr);
    MakeAppObjects();
  }
  const Census app = other != nullptr ? TakeCensus() : Census{};

  LogCapture log;
  video.r.reset();
  EXPECT_EQ(log.Count(c.kind == Kind::kDirect ? "OpenGLRender" : "OpenGLFboRender",
                      "GL objects not deleted: the context they were made on is not current here"),
            1u)
      << log.Dump();
  EXPECT_EQ(log.Problems().find('\n'), log.Problems().size() - 1) << "one warning only";
  if (other != nullptr) {
    EXPECT_EQ(TakeCensus(), app);
    EXPECT_TRUE(AppBuffersIntact());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  if (own != nullptr) {
    ASSERT_TRUE(own->MakeCurrent());
    EXPECT_EQ(TakeCensus(), built) << "left alone on the context they belong to";
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, GuestContextTest, ::testing::Values(Kind::kDirect, Kind::kMatting),
                         [](const auto& info) {
                           return info.param == Kind::kDirect ? "direct" : "matting";
                         });

INSTANTIATE_TEST_SUITE_P(Cases, GuestDestroyTest,
                         ::testing::Values(AwayCase{Kind::kDirect, Away::kGoneNoneCurrent},
                                           AwayCase{Kind::kDirect, Away::kGoneOtherCurrent},
                                           AwayCase{Kind::kDirect, Away::kAliveOtherCurrent},
                                           AwayCase{Kind::kMatting, Away::kGoneNoneCurrent},
                                           AwayCase{Kind::kMatting, Away::kGoneOtherCurrent},
                                           AwayCase{Kind::kMatting, Away::kAliveOtherCurrent}),
                         [](const auto& info) {
                           const char* away =
                               info.param.away == Away::kGoneNoneCurrent    ? "gone_none_current"
                               : info.param.away == Away::kGoneOtherCurrent ? "gone_other_current"
                                                                            : "alive_other_current";
                           return std::string(info.param.kind == Kind::kDirect ? "direct_"
                                                                               : "matting_") +
                                  away;
                         });

}  // namespace
}  // namespace korvo::test
