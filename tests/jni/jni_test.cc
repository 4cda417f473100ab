// The bridge as an app meets it: a real VM (-Xcheck:jni) loads the real libkorvo_avatar.so
// through System.load and JNI_OnLoad, and every call goes through the host class's natives.
// The headless GL context is current on the test's thread, the app's GL thread here.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/array_new_counter.h"
#include "tests/jni/host_driver.h"
#include "tests/jni/jvm.h"
#include "tests/jni/vm_case.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr jint kUnsupported = 3;
constexpr int kSurface = 32;
constexpr const char* kBridgeTag = "VideoRenderJni";
constexpr int kPriorityWarn = 5;
constexpr int kPriorityError = 6;

// 8-bit rounding of Y, U and V moves each channel by up to 2 steps after the conversion, and
// the 8-bit target rounds once more.
constexpr int kYuvTolerance = 3;

Rgba ToRgba(double r, double g, double b, double a = 1.0) {
  auto q = [](double c) { return static_cast<int>(c * 255.0 + 0.5); };
  return {q(r), q(g), q(b), q(a)};
}

// Lines the VM loaded the library with, kept for the load test.
std::vector<LogLine>* g_load_lines = nullptr;

class JniTest : public ::testing::Test, public VmCase {
 protected:
  void SetUp() override {
    StartVm(kSurface);
    if (HasFatalFailure()) return;
    // The first case of the process saw the library load.
    if (g_load_lines == nullptr) g_load_lines = new std::vector<LogLine>(log_->Lines());
    log_->Clear();
  }

  void TearDown() override { StopVm(); }

  // A renderer of `type` with its surface reported, the log cleared.
  HostDriver& ReadyHost(jint type, bool green_bg = false) {
    HostDriver& host = NewHost();
    EXPECT_NE(host.Init(type), 0);
    host.SurfaceCreated(true, true, green_bg);
    host.SurfaceChanged(kSurface, kSurface);
    log_->Clear();
    return host;
  }

  // Warnings and errors logged so far, one per row; empty when there are none.
  std::string Problems() const {
    std::string out;
    for (const LogLine& line : log_->Lines()) {
      if (line.priority >= kPriorityWarn) out += line.tag + ": " + line.text + "\n";
    }
    return out;
  }

  Image Surface() const {
    Image image{kSurface, kSurface, host_->ReadSurface()};
    if (::testing::Test::HasFailure()) DumpImage(image);
    return image;
  }

  // The planes of `image` in a direct buffer of the VM, handed over by their native addresses.
  void RenderPlanes(HostDriver& host, I420Image& image) {
    jclass support = SupportClass(env_);
    jobject buffer = env_->CallStaticObjectMethod(
        support, env_->GetStaticMethodID(support, "direct", "(I)Ljava/nio/ByteBuffer;"),
        static_cast<jint>(image.bytes.size()));
    ASSERT_FALSE(ClearException(env_));
    auto* base = static_cast<uint8_t*>(env_->GetDirectBufferAddress(buffer));
    ASSERT_NE(base, nullptr);
    memcpy(base, image.bytes.data(), image.bytes.size());
    const int w = image.width;
    const int h = image.height;
    host.RenderFrame(kI420, base, base + w * h, base + w * h + (w / 2) * (h / 2), w, h, w, w / 2,
                     w / 2);
    env_->DeleteLocalRef(buffer);
    env_->DeleteLocalRef(support);
  }
};

// --- Loading --------------------------------------------------------------------------------

TEST_F(JniTest, LoadRegistersTheNativesSilently) {
  ASSERT_NE(g_load_lines, nullptr);
  for (const LogLine& line : *g_load_lines) {
    EXPECT_NE(line.tag, kBridgeTag) << line.text;
  }
  // Every native is bound: a call on an object without a renderer completes without
  // UnsatisfiedLinkError (the helpers fail the test on any exception).
  HostDriver& host = NewHost();
  host.SurfaceChanged(8, 8);
  host.Draw();
  EXPECT_EQ(host.Crop(kI420, 4, 2), -1);
}

// Runs `test` again in a child process in `mode`; passes when the child ran it and passed.
void ExpectChildPasses(const std::string& test, const std::string& mode) {
  std::string output;
  const int status = RunChild(test, mode, &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

TEST(JniLoadChild, MissingHostClassFailsTheLoad) {
  if (ChildMode() != "noclass") return ExpectChildPasses(CurrentTestName(), "noclass");
  LogCapture log;
  std::string error;
  JNIEnv* env = StartJvm(ClassDir("noclass"), &error);
  ASSERT_NE(env, nullptr) << error;
  // The lookup's NoClassDefFoundError is cleared: the app sees the refused library.
  EXPECT_EQ(LoadLibrary(env), "java.lang.UnsatisfiedLinkError");
  const std::vector<LogLine> lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u) << log.Dump();
  EXPECT_EQ(lines[0].tag, kBridgeTag);
  EXPECT_EQ(lines[0].priority, kPriorityError);
  EXPECT_EQ(lines[0].Message(), std::string("failed to find class=") + kHostClass);
  const std::string vm_output = TakeVmOutput();
  EXPECT_EQ(vm_output.find("WARNING"), std::string::npos) << vm_output;
}

TEST(JniLoadChild, HostClassWithoutFieldLoadsAndEveryNativeDoesNothing) {
  if (ChildMode() != "nofield") return ExpectChildPasses(CurrentTestName(), "nofield");
  LogCapture log;
  std::string error;
  JNIEnv* env = StartJvm(ClassDir("nofield"), &error);
  ASSERT_NE(env, nullptr) << error;
  // No NoSuchFieldError left pending: the load itself succeeds.
  ASSERT_EQ(LoadLibrary(env), "");
  ASSERT_EQ(log.Lines().size(), 1u) << log.Dump();
  EXPECT_EQ(log.Lines()[0].priority, kPriorityError);
  EXPECT_EQ(log.Count(kBridgeTag, "failed to find field=nativeVideoGLRenderer, natives do nothing"),
            1u)
      << log.Dump();
  log.Clear();

  ASSERT_EQ(env->PushLocalFrame(64), 0);
  {
    HostDriver host(env);
    EXPECT_EQ(host.Init(0), 0);
    EXPECT_EQ(host.Init(1), 0);
    host.SurfaceCreated(true, true, false);
    host.SurfaceChanged(8, 8);
    std::vector<uint8_t> planes(12, 0x80);
    host.RenderFrame(kI420, planes.data(), planes.data() + 8, planes.data() + 10, 4, 2, 4, 2, 2);
    jbyteArray array = NewByteArray(env, planes);
    host.RenderBytes(kI420, array, 4, 2);
    host.RenderTexture(kRgba, 7);
    host.Draw();
    EXPECT_EQ(host.Crop(kI420, 4, 2), -1);
    host.Destroy();
  }
  env->PopLocalFrame(nullptr);
  // No renderer was made ("init opengl render" would show one), nothing else was logged.
  EXPECT_TRUE(log.Lines().empty()) << log.Dump();
  const std::string vm_output = TakeVmOutput();
  EXPECT_EQ(vm_output.find("WARNING"), std::string::npos) << vm_output;
}

TEST(JniLoadChild, FirstByteArrayOfSizeZeroFindsNoStagingBuffer) {
  if (ChildMode() != "fresh") return ExpectChildPasses(CurrentTestName(), "fresh");
  LogCapture log;
  std::string error;
  JNIEnv* env = StartJvm(ClassDir("host"), &error);
  ASSERT_NE(env, nullptr) << error;
  ASSERT_EQ(LoadLibrary(env), "");
  ASSERT_EQ(env->PushLocalFrame(64), 0);
  {
    HostDriver host(env);
    ASSERT_NE(host.Init(0), 0);
    log.Clear();
    jbyteArray array = NewByteArray(env, std::vector<uint8_t>(16, 1));
    // A frame of size 0 has no pixels to copy: nothing is logged, nothing is read.
    host.RenderBytes(kI420, array, 0, 0);
    host.RenderBytes(kI420, array, 0, 0);
    EXPECT_EQ(log.Lines().size(), 0u) << log.Dump();
    host.Destroy();
  }
  env->PopLocalFrame(nullptr);
  const std::string vm_output = TakeVmOutput();
  EXPECT_EQ(vm_output.find("WARNING"), std::string::npos) << vm_output;
}

TEST(JniLoadChild, LibraryHoldsBackRepeatedWarnings) {
  if (ChildMode() != "repeats") return ExpectChildPasses(CurrentTestName(), "repeats");
  // The other suites have the library print every repeat; this one runs it as an app does.
  SetEveryRepeatPrinted(false);
  LogCapture log;
  std::string error;
  JNIEnv* env = StartJvmWithLibrary(&error);
  ASSERT_NE(env, nullptr) << error;
  ASSERT_EQ(env->PushLocalFrame(64), 0);
  {
    HostDriver host(env);
    ASSERT_NE(host.Init(0), 0);
    log.Clear();
    // No surface yet: every draw is refused with the same warning.
    for (int i = 0; i < 50; ++i) host.Draw();
    EXPECT_EQ(log.Count("OpenGLRender", "gl program or texture not created"), 1u) << log.Dump();
    EXPECT_EQ(log.Lines().size(), 1u) << log.Dump();
    host.Destroy();
  }
  // A view that waits for its first frame, drawn 60 times a second: one warning, not 60.
  std::string gl_error;
  std::unique_ptr<EglHost> gl = EglHost::Create(16, 16, &gl_error);
  ASSERT_NE(gl, nullptr) << gl_error;
  for (jint type : {0, 1}) {
    SCOPED_TRACE(type);  // the two renderers warn from call sites of their own
    HostDriver host(env);
    ASSERT_NE(host.Init(type), 0);
    host.SurfaceCreated(true, true, false);
    host.SurfaceChanged(16, 16);
    log.Clear();
    for (int i = 0; i < 60; ++i) host.Draw();
    EXPECT_EQ(log.CountContaining("frame not rendered yet"), 1u) << log.Dump();
    size_t warnings = 0;
    for (const LogLine& line : log.Lines()) warnings += line.priority >= 5 ? 1 : 0;
    EXPECT_EQ(warnings, 1u) << log.Dump();
    host.Destroy();
  }
  gl.reset();
  env->PopLocalFrame(nullptr);
}

TEST_F(JniTest, CheckedJniWarningsReachTheVmOutput) {
  // The harness's own guard: a JNI call that skips the exception check after a Java call.
  jclass support = SupportClass(env_);
  jobject buffer = env_->CallStaticObjectMethod(
      support, env_->GetStaticMethodID(support, "direct", "(I)Ljava/nio/ByteBuffer;"), 4);
  jclass buffer_class = env_->GetObjectClass(buffer);
  EXPECT_FALSE(ClearException(env_));
  env_->DeleteLocalRef(buffer_class);
  env_->DeleteLocalRef(buffer);
  env_->DeleteLocalRef(support);
  EXPECT_NE(TakeVmOutput().find("WARNING in native method"), std::string::npos);
}

// --- End to end: pixels through the natives -------------------------------------------------

enum class Delivery { kPlanes, kByteArray };

std::string DeliveryName(const ::testing::TestParamInfo<Delivery>& info) {
  return info.param == Delivery::kPlanes ? "PlaneAddresses" : "ByteArray";
}

class JniPixels : public JniTest, public ::testing::WithParamInterface<Delivery> {
 protected:
  void Deliver(HostDriver& host, I420Image& image) {
    if (GetParam() == Delivery::kPlanes) {
      RenderPlanes(host, image);
    } else {
      host.RenderArray(kI420, image.bytes, image.width, image.height);
    }
  }
};

TEST_P(JniPixels, DirectRendererDrawsTheFrameUpright) {
  HostDriver& host = ReadyHost(0);
  I420Image image = MakeI420(16, 16, [](int, int y, double* r, double* g, double* b) {
    *r = y < 8 ? 0.8 : 0.2;
    *g = y < 8 ? 0.2 : 0.4;
    *b = y < 8 ? 0.2 : 0.8;
  });
  Deliver(host, image);
  host.Draw();
  EXPECT_EQ(Problems(), "");
  const Image surface = Surface();
  EXPECT_COLOR_NEAR(surface.At(16, 6), ToRgba(0.8, 0.2, 0.2), kYuvTolerance);
  EXPECT_COLOR_NEAR(surface.At(16, 25), ToRgba(0.2, 0.4, 0.8), kYuvTolerance);
}

TEST_P(JniPixels, MattingRendererKeysOutTheGreenScreen) {
  HostDriver& host = ReadyHost(1);
  I420Image image = MakeI420(16, 16, [](int x, int y, double* r, double* g, double* b) {
    const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
    *r = inside ? 0.9 : 0.0;
    *g = inside ? 0.1 : 1.0;
    *b = inside ? 0.1 : 0.0;
  });
  Deliver(host, image);
  host.Draw();
  EXPECT_EQ(Problems(), "");
  const Image surface = Surface();
  // The foreground stays opaque; the key's spill removal and the two smoothing passes may move
  // an opaque pixel by a few steps more than the YUV round trip does.
  EXPECT_COLOR_NEAR(surface.At(16, 16), ToRgba(0.9, 0.1, 0.1), 6);
  // The green screen is keyed out to nothing over the cleared surface.
  EXPECT_COLOR_NEAR(surface.At(2, 2), (Rgba{0, 0, 0, 0}), 2);
  EXPECT_COLOR_NEAR(surface.At(29, 29), (Rgba{0, 0, 0, 0}), 2);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, JniPixels,
                         ::testing::Values(Delivery::kPlanes, Delivery::kByteArray), DeliveryName);

TEST_F(JniTest, TextureFrameIsDrawnByTheDirectRenderer) {
  // Green-background mode samples the one texture on unit 0: the app's texture as it is.
  HostDriver& host = ReadyHost(0, /*green_bg=*/true);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  std::vector<uint8_t> red(8 * 8 * 4);
  for (size_t i = 0; i < red.size(); i += 4) {
    red[i] = 200;
    red[i + 1] = 40;
    red[i + 2] = 40;
    red[i + 3] = 255;
  }
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 8, 8, 0, GL_RGBA, GL_UNSIGNED_BYTE, red.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glBindTexture(GL_TEXTURE_2D, 0);

  host.RenderTexture(kRgba, static_cast<jint>(texture));
  host.Draw();
  EXPECT_EQ(Problems(), "");
  // The key keeps a red far from green fully opaque; the pass converts through floats once.
  EXPECT_COLOR_NEAR(Surface().At(16, 16), (Rgba{200, 40, 40, 255}), 2);
  // The renderer holds the name as external and never deletes it: the app does.
  glDeleteTextures(1, &texture);
}

// --- Renderer ownership ---------------------------------------------------------------------

enum class Phase { kBeforeInit, kAfterDestroy };

class JniNoRenderer : public JniTest, public ::testing::WithParamInterface<Phase> {};

TEST_P(JniNoRenderer, EveryNativeDoesNothing) {
  HostDriver& host = NewHost();
  if (GetParam() == Phase::kAfterDestroy) {
    ASSERT_NE(host.Init(0), 0);
    host.Destroy();
  }
  log_->Clear();
  glClearColor(0.1f, 0.2f, 0.3f, 0.4f);
  glClear(GL_COLOR_BUFFER_BIT);
  const Image before = Surface();

  std::vector<uint8_t> planes(12, 0x80);
  host.SurfaceCreated(true, true, false);
  host.SurfaceChanged(8, 8);
  host.RenderFrame(kI420, planes.data(), planes.data() + 8, planes.data() + 10, 4, 2, 4, 2, 2);
  host.RenderArray(kI420, planes, 4, 2);
  host.RenderTexture(kRgba, 7);
  host.Draw();
  EXPECT_EQ(host.Crop(kI420, 4, 2), -1);
  host.Destroy();

  EXPECT_TRUE(log_->Lines().empty()) << log_->Dump();
  EXPECT_EQ(host.Field(), 0);
  EXPECT_EQ(Surface().pixels, before.pixels);
}

INSTANTIATE_TEST_SUITE_P(Phases, JniNoRenderer,
                         ::testing::Values(Phase::kBeforeInit, Phase::kAfterDestroy),
                         [](const ::testing::TestParamInfo<Phase>& info) {
                           return info.param == Phase::kBeforeInit ? "BeforeInit" : "AfterDestroy";
                         });

struct InitCase {
  jint type;
  const char* tag;
  const char* create_line;
};

class JniInitType : public JniTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(JniInitType, MakesTheRendererOfTheTypeAndStoresItsAddress) {
  HostDriver& host = NewHost();
  const jlong address = host.Init(GetParam().type);
  EXPECT_NE(address, 0);
  EXPECT_EQ(address, host.Field());
  EXPECT_EQ(log_->Count("OpenGLRender", "init opengl render"), 1u) << log_->Dump();
  host.SurfaceCreated(false, true, false);
  EXPECT_EQ(log_->Count(GetParam().tag, GetParam().create_line), 1u) << log_->Dump();
  // Only one renderer was made: no Create line of the other kind.
  EXPECT_EQ(log_->CountContaining("Create opengl renderer"), 1u) << log_->Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Types, JniInitType,
    ::testing::Values(
        InitCase{1, "OpenGLFboRender", "Create opengl renderer"},
        InitCase{0, "OpenGLRender",
                 "Create opengl renderer, enable blend=0, create texture=1, green bg=0"},
        InitCase{2, "OpenGLRender",
                 "Create opengl renderer, enable blend=0, create texture=1, green bg=0"},
        InitCase{-1, "OpenGLRender",
                 "Create opengl renderer, enable blend=0, create texture=1, green bg=0"}),
    [](const ::testing::TestParamInfo<InitCase>& info) {
      return info.param.type < 0 ? std::string("Minus1") : std::to_string(info.param.type);
    });

TEST_F(JniTest, SecondInitDeletesTheFirstRenderer) {
  HostDriver& host = ReadyHost(0);
  const jlong first = host.Field();
  ASSERT_NE(first, 0);
  I420Image image = MakeI420Uniform(8, 8, 120, 100, 140);
  host.RenderArray(kI420, image.bytes, 8, 8);
  host.Draw();
  // The draw leaves the app's bindings in place; the only textures of this fresh context are the
  // first renderer's three planes.
  GLint names[3] = {};
  int found = 0;
  for (GLuint name = 1; name < 64 && found < 3; ++name) {
    if (glIsTexture(name)) names[found++] = static_cast<GLint>(name);
  }
  ASSERT_EQ(found, 3) << "the renderer's three plane textures";
  const jlong second = host.Init(0);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, host.Field());
  for (GLint name : names) EXPECT_FALSE(glIsTexture(static_cast<GLuint>(name))) << name;
}

enum class Drop { kSecondInit, kDestroy };

class JniReference : public JniTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(JniReference, RendererReleasesItsGlobalReference) {
  HostDriver& host = NewHost();
  Referent referent = NewReferent(env_);
  ASSERT_NE(host.Init(0, referent.object), 0);
  env_->DeleteLocalRef(referent.object);
  // Only the renderer's global reference keeps the object now.
  EXPECT_FALSE(Collected(env_, referent.weak));
  if (GetParam() == Drop::kSecondInit) {
    ASSERT_NE(host.Init(0), 0);
  } else {
    host.Destroy();
  }
  EXPECT_TRUE(Collected(env_, referent.weak));
}

INSTANTIATE_TEST_SUITE_P(Drops, JniReference, ::testing::Values(Drop::kSecondInit, Drop::kDestroy),
                         [](const ::testing::TestParamInfo<Drop>& info) {
                           return info.param == Drop::kSecondInit ? "SecondInit" : "Destroy";
                         });

TEST_F(JniTest, DestroyTwiceFindsNoRendererTheSecondTime) {
  HostDriver& host = NewHost();
  ASSERT_NE(host.Init(1), 0);
  host.Destroy();
  EXPECT_EQ(host.Field(), 0);
  log_->Clear();
  host.Destroy();
  EXPECT_EQ(host.Field(), 0);
  EXPECT_TRUE(log_->Lines().empty()) << log_->Dump();
}

// --- Formats --------------------------------------------------------------------------------

struct FormatCase {
  const char* name;
  std::function<void(HostDriver&)> call;
  bool reaches_copy;  // the renderer's RenderFrame then warns about kVideoFormatNone
};

class JniUnsupportedFormat : public JniTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(JniUnsupportedFormat, WarnsAndPassesTheFrameOnWithoutFormat) {
  HostDriver& host = ReadyHost(0);
  GetParam().call(host);
  const std::vector<LogLine> lines = log_->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].tag, kBridgeTag);
  EXPECT_EQ(lines[0].priority, kPriorityWarn);
  EXPECT_EQ(lines[0].Message(), "frame format is not support, format=3");
  EXPECT_EQ(log_->Count("OpenGLRender", "invalid format=0"), GetParam().reaches_copy ? 1u : 0u)
      << log_->Dump();
  EXPECT_EQ(lines.size(), GetParam().reaches_copy ? 2u : 1u) << log_->Dump();
}

std::vector<uint8_t> g_small_planes(12, 0x80);

INSTANTIATE_TEST_SUITE_P(
    Natives, JniUnsupportedFormat,
    ::testing::Values(
        FormatCase{"RenderFrame",
                   [](HostDriver& host) {
                     uint8_t* p = g_small_planes.data();
                     host.RenderFrame(kUnsupported, p, p + 8, p + 10, 4, 2, 4, 2, 2);
                   },
                   true},
        FormatCase{"RenderByteBufferFrame",
                   [](HostDriver& host) { host.RenderArray(kUnsupported, g_small_planes, 4, 2); },
                   true},
        FormatCase{"RenderTexture", [](HostDriver& host) { host.RenderTexture(kUnsupported, 7); },
                   false},
        FormatCase{"CropImageStride",
                   [](HostDriver& host) { EXPECT_EQ(host.Crop(kUnsupported, 4, 2), 0); }, false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// --- Byte array staging ---------------------------------------------------------------------

TEST_F(JniTest, NullOrEmptyByteArrayPassesNothingOn) {
  HostDriver& host = ReadyHost(0);
  host.RenderBytes(kI420, nullptr, 4, 2);
  host.RenderArray(kI420, {}, 4, 2);
  EXPECT_TRUE(log_->Lines().empty()) << log_->Dump();
  host.Draw();
  EXPECT_EQ(log_->Count("OpenGLRender", "frame not rendered yet"), 1u) << log_->Dump();
}

// A byte frame goes from the Java array straight into the renderer's own buffer: the bridge
// makes no staging buffer of its own, whatever the size or format.
TEST_F(JniTest, ByteArraysAreCopiedOnceWithoutAStagingBuffer) {
  HostDriver& host = ReadyHost(0);
  constexpr int kW = 34;
  constexpr int kH = 18;
  I420Image image = MakeI420(kW, kH, [](int, int, double* r, double* g, double* b) {
    *r = 0.3;
    *g = 0.6;
    *b = 0.4;
  });
  const std::vector<uint8_t> rgba(static_cast<size_t>(kW * kH * 4), 0x7f);
  ArrayNewCounter i420_counter(image.bytes.size());
  host.RenderArray(kI420, image.bytes, kW, kH);
  host.RenderArray(kI420, image.bytes, kW, kH);
  EXPECT_EQ(i420_counter.count(), 0);
  ArrayNewCounter rgba_counter(rgba.size());
  host.RenderArray(kRgba, rgba, kW, kH);
  EXPECT_EQ(rgba_counter.count(), 0);
}

struct ArraySizeCase {
  const char* name;
  jint format;
  int width;
  int height;
  int stride0;
  int length;
  const char* refusal;  // null: the frame is accepted
};

class JniArraySize : public JniTest, public ::testing::WithParamInterface<ArraySizeCase> {};

TEST_P(JniArraySize, ArrayShorterThanTheFrameLayoutIsRefused) {
  const ArraySizeCase& c = GetParam();
  HostDriver& host = ReadyHost(0);
  host.RenderArray(c.format, std::vector<uint8_t>(static_cast<size_t>(c.length), 0x80), c.width,
                   c.height, c.stride0);
  if (c.refusal != nullptr) {
    const std::vector<LogLine> lines = log_->Lines();
    ASSERT_EQ(lines.size(), 1u) << log_->Dump();
    EXPECT_EQ(lines[0].tag, kBridgeTag);
    EXPECT_EQ(lines[0].priority, kPriorityWarn);
    EXPECT_EQ(lines[0].Message(), c.refusal);
    log_->Clear();
    host.Draw();
    // Nothing reached the renderer.
    EXPECT_EQ(log_->Count("OpenGLRender", "frame not rendered yet"), 1u) << log_->Dump();
  } else {
    host.Draw();
    EXPECT_TRUE(log_->Lines().empty()) << log_->Dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, JniArraySize,
    ::testing::Values(
        ArraySizeCase{"I420OneShort", kI420, 8, 8, 0, 95,
                      "frame buffer too short, length=95, need=96, format=1, width=8, height=8, "
                      "stride=0"},
        ArraySizeCase{"I420Exact", kI420, 8, 8, 0, 96, nullptr},
        ArraySizeCase{"I420WideStride", kI420, 8, 8, 16, 96,
                      "frame buffer too short, length=96, need=192, format=1, width=8, height=8, "
                      "stride=16"},
        ArraySizeCase{"RgbaOneShort", kRgba, 8, 8, 0, 255,
                      "frame buffer too short, length=255, need=256, format=2, width=8, "
                      "height=8, stride=0"},
        ArraySizeCase{"RgbaExact", kRgba, 8, 8, 0, 256, nullptr},
        ArraySizeCase{"RgbaTooLarge", kRgba, 65536, 65536, 0, 16,
                      "frame too large, format=2, width=65536, height=65536, stride=0"},
        ArraySizeCase{"I420LumaOverflow", kI420, 46341, 46341, 0, 16,
                      "frame too large, format=1, width=46341, height=46341, stride=0"},
        ArraySizeCase{"NoFormatOffsetOverflow", kUnsupported, 50000, 50000, 0, 16,
                      "frame too large, format=3, width=50000, height=50000, stride=0"}),
    [](const ::testing::TestParamInfo<ArraySizeCase>& info) { return info.param.name; });

// --- Crop staging ---------------------------------------------------------------------------

TEST_F(JniTest, CropArrayHasTheStagingFrameLength) {
  HostDriver& host = ReadyHost(0);
  struct Step {
    jint format;
    int width;
    int height;
    int length;
  };
  const Step steps[] = {
      {kRgba, 7, 1, 28},        // a size no other case uses: the staging frame is remade
      {kI420, 4, 2, 12},        //
      {kRgba, 4, 2, 12},        // same size, other format: the staging frame stays
      {kRgba, 8, 2, 64},        //
      {kRgba, 4, 2, 32},        //
      {kI420, 4, 2, 32},        //
      {kUnsupported, 6, 2, 0},  // a new size without a format allocates nothing
      {kRgba, 0, 2, 0},         //
      {kI420, 3, -2, 0},        //
  };
  for (const Step& step : steps) {
    std::vector<uint8_t> bytes;
    EXPECT_EQ(host.Crop(step.format, step.width, step.height, &bytes), step.length)
        << step.format << " " << step.width << "x" << step.height;
  }
}

TEST_F(JniTest, CropArrayOfAFreshStagingFrameIsCleared) {
  HostDriver& host = ReadyHost(0);
  // Leave a freed heap block full of 0xab behind: the staging buffer of a 1000-byte array,
  // replaced by a smaller one. A crop frame of 990 bytes then comes from the same size class.
  host.RenderArray(kUnsupported, std::vector<uint8_t>(1000, 0xab), 10, 10);
  host.RenderArray(kUnsupported, std::vector<uint8_t>(16, 0xcd), 2, 2);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host.Crop(kI420, 20, 33, &bytes), 990);
  EXPECT_EQ(bytes, std::vector<uint8_t>(990, 0));
}

TEST_F(JniTest, CropFrameTooLargeIsRefusedWithOneLine) {
  HostDriver& host = ReadyHost(0);
  EXPECT_EQ(host.Crop(kRgba, 65536, 65536), 0);
  const std::vector<LogLine> lines = log_->Lines();
  ASSERT_EQ(lines.size(), 1u) << log_->Dump();
  EXPECT_EQ(lines[0].Message().rfind("frame too large", 0), 0u) << lines[0].text;
}

}  // namespace
}  // namespace korvo::test

namespace korvo::test {
namespace {

// Odd sizes in a byte array: Y rows of the width, then U and V of width / 2 and height / 2, both
// rounded down. An array of exactly those planes is taken; one byte less is refused.
TEST_F(JniTest, OddSizedByteArraysHoldTheirPlanesExactly) {
  HostDriver& host = ReadyHost(0);
  for (const auto& [w, h] : {std::pair{639, 359}, std::pair{427, 240}, std::pair{241, 135}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const size_t planes = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
    LogCapture log;
    host.RenderArray(kI420, std::vector<uint8_t>(planes, 128), w, h);
    EXPECT_EQ(log.CountContaining("frame buffer too short"), 0u) << log.Dump();
    host.RenderArray(kI420, std::vector<uint8_t>(planes - 1, 128), w, h);
    EXPECT_EQ(log.CountContaining("need=" + std::to_string(planes)), 1u) << log.Dump();
  }
}

}  // namespace
}  // namespace korvo::test
