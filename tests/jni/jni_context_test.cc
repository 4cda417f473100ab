// Context loss and re-initialisation through the natives, as a GLSurfaceView app meets them: a
// real VM loads the real library, and the EGL context the natives run on is lost and replaced
// by a new one whose names start over.
#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/host_driver.h"
#include "tests/jni/jvm.h"
#include "tests/jni/vm_case.h"
#include "tests/render/render_probe.h"
#include "tests/support/gl_census.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr int kSurface = 32;
constexpr int kPriorityWarn = 5;
constexpr const char* kLeftAlone =
    "GL objects not deleted: the context they were made on is not current here";

class JniContextTest : public ::testing::TestWithParam<jint>, public VmCase {
 protected:
  // Each case makes (and loses) its contexts itself.
  void SetUp() override { StartVm(0); }
  void TearDown() override { StopVm(); }

  void NewContext() {
    host_.reset();
    std::string error;
    host_ = EglHost::Create(kSurface, kSurface, &error);
    ASSERT_NE(host_, nullptr) << error;
  }

  // A uniform frame (Y 150, U 90, V 170): a colour neither renderer keys out. Three steps: the
  // YUV round trip and the matting passes' rounding.
  ::testing::AssertionResult Shown() const { return Shown(*host_); }
  // The same on `gl`'s surface, with its context current.
  static ::testing::AssertionResult Shown(const EglHost& gl) {
    Image image{kSurface, kSurface, gl.ReadSurface()};
    for (const auto& [x, y] : {std::pair<int, int>{1, 1}, {30, 1}, {1, 30}, {30, 30}, {16, 16}}) {
      auto near = ColorNear(image.At(x, y), Yuv601(150, 90, 170), 3);
      if (!near) {
        DumpImage(image);
        return ::testing::AssertionFailure() << "at (" << x << ", " << y << "): " << near.message();
      }
    }
    return ::testing::AssertionSuccess();
  }

  // A renderer of the test's kind, its surface reported, the frame handed over and drawn.
  void Ready(HostDriver& host) {
    ASSERT_NE(host.Init(GetParam()), 0);
    Surface(host);
  }
  void Surface(HostDriver& host) {
    host.SurfaceCreated(true, true, false);
    host.SurfaceChanged(kSurface, kSurface);
    host.RenderArray(kI420, frame_.bytes, 16, 16);
    host.Draw();
  }

  I420Image frame_ = MakeI420Uniform(16, 16, 150, 90, 170);
};

// Pause and resume without a preserved context: onSurfaceCreated and onSurfaceChanged run again
// on a new context on which the app made its own objects first.
TEST_P(JniContextTest, LostContextIsRebuiltAndTheAppsNamesSurvive) {
  NewContext();
  HostDriver host(env_);
  Ready(host);
  ASSERT_TRUE(Shown());

  NewContext();  // the old context is destroyed with all its objects
  MakeAppObjects();
  const Census app = TakeCensus();
  log_->Clear();
  host.SurfaceCreated(true, true, false);
  host.SurfaceChanged(kSurface, kSurface);
  EXPECT_TRUE(AppBuffersIntact());
  host.Draw();  // the kept frame
  EXPECT_TRUE(Shown());
  host.RenderArray(kI420, frame_.bytes, 16, 16);
  host.Draw();
  EXPECT_TRUE(Shown());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(log_->Problems(), "");

  host.Destroy();
  EXPECT_EQ(TakeCensus(), app) << "destroy deletes the renderer's names, and only those";
  EXPECT_TRUE(AppBuffersIntact());
  EXPECT_EQ(log_->Problems(), "");
}

// A second nativeInit off the GL thread deletes the first renderer where its context is not
// current: its names are left alone (one warning), and the new renderer works on the GL thread.
TEST_P(JniContextTest, SecondInitOffTheContextLeavesTheNamesWithOneWarning) {
  NewContext();
  HostDriver host(env_);
  Ready(host);
  const Census built = TakeCensus();

  ASSERT_TRUE(host_->ReleaseCurrent());
  log_->Clear();
  ASSERT_NE(host.Init(GetParam()), 0);
  EXPECT_EQ(log_->CountContaining(kLeftAlone), 1u) << log_->Dump();
  size_t warnings = 0;
  for (const LogLine& line : log_->Lines()) warnings += line.priority >= kPriorityWarn ? 1 : 0;
  EXPECT_EQ(warnings, 1u) << log_->Dump();

  ASSERT_TRUE(host_->MakeCurrent());
  EXPECT_EQ(TakeCensus(), built) << "nothing deleted, nothing deleted twice";
  Surface(host);
  EXPECT_TRUE(Shown());
  host.Destroy();
}

// The names of `app` that are no longer live in `now`, the current context's census.
std::vector<std::string> Gone(const Census& app, const Census& now) {
  std::vector<std::string> gone;
  const struct {
    const char* kind;
    const std::vector<GLuint>& app;
    const std::vector<GLuint>& now;
  } kinds[] = {{"texture", app.textures, now.textures},
               {"buffer", app.buffers, now.buffers},
               {"frame buffer", app.framebuffers, now.framebuffers},
               {"vertex array", app.vertex_arrays, now.vertex_arrays},
               {"program", app.programs, now.programs}};
  for (const auto& k : kinds) {
    for (GLuint name : k.app) {
      if (std::find(k.now.begin(), k.now.end(), name) == k.now.end()) {
        gone.push_back(std::string(k.kind) + " " + std::to_string(name));
      }
    }
  }
  return gone;
}

// An app that records: a second context shares the first one's objects, and the app made its
// own vertex array there first, under the number the renderer's own array has on the first.
// The renderer draws on either context, Create and destroy work on either, and nothing of the
// app's on the second context is deleted or drawn with.
TEST_P(JniContextTest, DrawsOnAContextThatSharesItsObjects) {
  NewContext();
  std::string error;
  std::unique_ptr<EglHost> second =
      EglHost::Create(kSurface, kSurface, &error, false, host_->context());
  ASSERT_NE(second, nullptr) << error;
  ASSERT_TRUE(second->MakeCurrent());
  MakeAppObjects();
  const Census app = TakeCensus();

  ASSERT_TRUE(host_->MakeCurrent());
  HostDriver host(env_);
  Ready(host);
  ASSERT_TRUE(Shown());
  log_->Clear();

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(second->MakeCurrent());
    host.Draw();
    EXPECT_TRUE(Shown(*second)) << "second context";
    EXPECT_EQ(Gone(app, TakeCensus()), std::vector<std::string>{});
    EXPECT_TRUE(AppBuffersIntact());
    ASSERT_TRUE(host_->MakeCurrent());
    host.RenderArray(kI420, frame_.bytes, 16, 16);
    host.Draw();
    EXPECT_TRUE(Shown()) << "first context";
  }
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  EXPECT_EQ(log_->Problems(), "");

  // Create, draw and destroy on the second context; the first context's vertex arrays and frame
  // buffers are not the renderer's there and are left, with a line.
  ASSERT_TRUE(second->MakeCurrent());
  Surface(host);
  EXPECT_TRUE(Shown(*second));
  EXPECT_EQ(Gone(app, TakeCensus()), std::vector<std::string>{});
  host.Destroy();
  EXPECT_EQ(Gone(app, TakeCensus()), std::vector<std::string>{});
  EXPECT_TRUE(AppBuffersIntact());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  second.reset();
  ASSERT_TRUE(host_->MakeCurrent());
}

INSTANTIATE_TEST_SUITE_P(Renderers, JniContextTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "matting" : "direct"; });

}  // namespace
}  // namespace korvo::test
