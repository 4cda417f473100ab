// The bridge as an app meets it: a real VM (-Xcheck:jni) loads the real libkorvo_avatar.so
// through System.load and JNI_OnLoad, and every call goes through the host class's natives.
// The headless GL context is current on the test's thread, the app's GL thread here.

#include <GLES3/gl3.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/array_new_counter.h"
#include "tests/jni/jvm.h"
#include "tests/support/gl_test.h"
#include "tests/support/log_capture.h"

namespace korvo::test {
namespace {

constexpr jint kI420 = 1;
constexpr jint kRgba = 2;
constexpr jint kUnsupported = 3;
constexpr int kSurface = 32;
constexpr const char* kBridgeTag = "VideoRenderJni";
constexpr const char* kHostClass = "com/varnex/avatar/media/sdk/android/VideoRenderer";
constexpr int kPriorityWarn = 5;
constexpr int kPriorityError = 6;

// 8-bit rounding of Y, U and V moves each channel by up to 2 steps after the conversion, and
// the 8-bit target rounds once more.
constexpr int kYuvTolerance = 3;

bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

#define EXPECT_NO_JAVA_EXCEPTION(env, what) EXPECT_FALSE(ClearException(env)) << (what) << " threw"

// The host class and its members, looked up once per process.
struct HostClass {
  jclass clazz = nullptr;  // global reference
  jmethodID constructor = nullptr;
  jmethodID init = nullptr;
  jmethodID surface_created = nullptr;
  jmethodID surface_changed = nullptr;
  jmethodID render_frame = nullptr;
  jmethodID render_bytes = nullptr;
  jmethodID render_texture = nullptr;
  jmethodID draw = nullptr;
  jmethodID crop = nullptr;
  jmethodID destroy = nullptr;
  jfieldID field = nullptr;  // null for a class without the field

  static const HostClass& Get(JNIEnv* env) {
    static HostClass host = Lookup(env);
    return host;
  }

  static HostClass Lookup(JNIEnv* env) {
    HostClass h;
    jclass local = env->FindClass(kHostClass);
    if (ClearException(env) || local == nullptr) return h;
    h.clazz = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    h.constructor = env->GetMethodID(h.clazz, "<init>", "()V");
    h.init = env->GetMethodID(h.clazz, "nativeInit", "(ILjava/lang/Object;Ljava/lang/Object;)J");
    h.surface_created = env->GetMethodID(h.clazz, "nativeOnSurfaceCreated", "(ZZZ)V");
    h.surface_changed = env->GetMethodID(h.clazz, "nativeOnSurfaceChanged", "(II)V");
    h.render_frame = env->GetMethodID(h.clazz, "nativeRenderFrame", "(IJJJIIIII)V");
    h.render_bytes = env->GetMethodID(h.clazz, "nativeRenderByteBufferFrame", "(I[BIIIII)V");
    h.render_texture = env->GetMethodID(h.clazz, "nativeRenderTexture", "(II)V");
    h.draw = env->GetMethodID(h.clazz, "nativeDrawFrame", "()V");
    h.crop = env->GetMethodID(h.clazz, "nativeCropImageStride", "(IJJJIIIII)[B");
    h.destroy = env->GetMethodID(h.clazz, "nativeDestroy", "()V");
    EXPECT_NO_JAVA_EXCEPTION(env, "method lookup");
    h.field = env->GetFieldID(h.clazz, "nativeVideoGLRenderer", "J");
    env->ExceptionClear();  // NoSuchFieldError for the class without the field
    return h;
  }
};

// One object of the host class, driven through its natives as the app would.
class HostObject {
 public:
  explicit HostObject(JNIEnv* env) : env_(env), class_(HostClass::Get(env)) {
    object_ = env_->NewObject(class_.clazz, class_.constructor);
    EXPECT_NO_JAVA_EXCEPTION(env_, "new VideoRenderer()");
  }
  ~HostObject() { env_->DeleteLocalRef(object_); }
  HostObject(const HostObject&) = delete;
  HostObject& operator=(const HostObject&) = delete;

  jlong Init(jint type, jobject reference = nullptr) {
    const jlong result = env_->CallLongMethod(object_, class_.init, type, nullptr, reference);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeInit");
    return result;
  }
  void SurfaceCreated(bool blend, bool create_texture, bool green_bg) {
    env_->CallVoidMethod(object_, class_.surface_created, static_cast<jboolean>(blend),
                         static_cast<jboolean>(create_texture), static_cast<jboolean>(green_bg));
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeOnSurfaceCreated");
  }
  void SurfaceChanged(jint width, jint height) {
    env_->CallVoidMethod(object_, class_.surface_changed, width, height);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeOnSurfaceChanged");
  }
  void RenderFrame(jint format, const uint8_t* data0, const uint8_t* data1, const uint8_t* data2,
                   jint width, jint height, jint stride0, jint stride1, jint stride2) {
    env_->CallVoidMethod(object_, class_.render_frame, format, Address(data0), Address(data1),
                         Address(data2), width, height, stride0, stride1, stride2);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeRenderFrame");
  }
  void RenderBytes(jint format, jbyteArray bytes, jint width, jint height, jint stride0 = 0,
                   jint stride1 = 0, jint stride2 = 0) {
    env_->CallVoidMethod(object_, class_.render_bytes, format, bytes, width, height, stride0,
                         stride1, stride2);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeRenderByteBufferFrame");
  }
  void RenderTexture(jint format, jint texture) {
    env_->CallVoidMethod(object_, class_.render_texture, format, texture);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeRenderTexture");
  }
  void Draw() {
    env_->CallVoidMethod(object_, class_.draw);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeDrawFrame");
  }
  // The returned array's length, or -1 for null.
  int Crop(jint format, jint width, jint height, std::vector<uint8_t>* bytes = nullptr) {
    auto array = static_cast<jbyteArray>(env_->CallObjectMethod(
        object_, class_.crop, format, jlong{0}, jlong{0}, jlong{0}, width, height, 0, 0, 0));
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeCropImageStride");
    if (array == nullptr) return -1;
    const jsize length = env_->GetArrayLength(array);
    if (bytes != nullptr) {
      bytes->resize(static_cast<size_t>(length));
      env_->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(bytes->data()));
    }
    env_->DeleteLocalRef(array);
    return length;
  }
  void Destroy() {
    env_->CallVoidMethod(object_, class_.destroy);
    EXPECT_NO_JAVA_EXCEPTION(env_, "nativeDestroy");
  }
  jlong Field() const { return class_.field ? env_->GetLongField(object_, class_.field) : 0; }

 private:
  static jlong Address(const uint8_t* p) {
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(p));
  }

  JNIEnv* env_;
  const HostClass& class_;
  jobject object_ = nullptr;
};

jclass SupportClass(JNIEnv* env) {
  jclass host = env->FindClass("com/varnex/avatar/test/Host");
  EXPECT_NO_JAVA_EXCEPTION(env, "FindClass Host");
  return host;
}

jbyteArray ByteArray(JNIEnv* env, const std::vector<uint8_t>& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
  return array;
}

// A new java.lang.Object and a weak reference to it.
struct Referent {
  jobject object;
  jobject weak;
};

Referent NewReferent(JNIEnv* env) {
  jclass object_class = env->FindClass("java/lang/Object");
  jobject object = env->NewObject(object_class, env->GetMethodID(object_class, "<init>", "()V"));
  jclass weak_class = env->FindClass("java/lang/ref/WeakReference");
  jobject weak = env->NewObject(
      weak_class, env->GetMethodID(weak_class, "<init>", "(Ljava/lang/Object;)V"), object);
  EXPECT_NO_JAVA_EXCEPTION(env, "new WeakReference");
  env->DeleteLocalRef(weak_class);
  env->DeleteLocalRef(object_class);
  return {object, weak};
}

// True once the VM has collected the weak reference's object.
bool Collected(JNIEnv* env, jobject weak) {
  jclass host = SupportClass(env);
  const jboolean collected = env->CallStaticBooleanMethod(
      host, env->GetStaticMethodID(host, "collected", "(Ljava/lang/ref/WeakReference;)Z"), weak);
  EXPECT_NO_JAVA_EXCEPTION(env, "Host.collected");
  env->DeleteLocalRef(host);
  return collected == JNI_TRUE;
}

Rgba ToRgba(double r, double g, double b, double a = 1.0) {
  auto q = [](double c) { return static_cast<int>(c * 255.0 + 0.5); };
  return {q(r), q(g), q(b), q(a)};
}

// Lines the VM loaded the library with, kept for the load test.
std::vector<LogLine>* g_load_lines = nullptr;

class JniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    env_ = StartJvm(ClassDir("host"), &error);
    ASSERT_NE(env_, nullptr) << error;
    ASSERT_EQ(env_->PushLocalFrame(256), 0);
    log_ = std::make_unique<LogCapture>();
    if (g_load_lines == nullptr) {
      ASSERT_EQ(LoadLibrary(env_), "");
      g_load_lines = new std::vector<LogLine>(log_->Lines());
    }
    ASSERT_EQ(LoadLibrary(env_), "");
    host_ = EglHost::Create(kSurface, kSurface, &error);
    ASSERT_NE(host_, nullptr) << error;
    log_->Clear();
    TakeVmOutput();
  }

  void TearDown() override {
    // Renderers own GL objects: they go while the context is still current.
    for (auto& object : objects_) object->Destroy();
    objects_.clear();
    if (host_ != nullptr) {
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    host_.reset();
    if (env_ != nullptr) env_->PopLocalFrame(nullptr);
    const std::string vm_output = TakeVmOutput();
    EXPECT_EQ(vm_output.find("WARNING"), std::string::npos) << vm_output;
    EXPECT_EQ(vm_output.find("FATAL"), std::string::npos) << vm_output;
    log_.reset();
  }

  HostObject& NewHost() {
    objects_.push_back(std::make_unique<HostObject>(env_));
    return *objects_.back();
  }

  // A renderer of `type` with its surface reported, the log cleared.
  HostObject& ReadyHost(jint type, bool green_bg = false) {
    HostObject& host = NewHost();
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
  void RenderPlanes(HostObject& host, I420Image& image) {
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

  void RenderArray(HostObject& host, jint format, const std::vector<uint8_t>& bytes, int width,
                   int height, int stride0 = 0) {
    jbyteArray array = ByteArray(env_, bytes);
    host.RenderBytes(format, array, width, height, stride0, stride0 / 2, stride0 / 2);
    env_->DeleteLocalRef(array);
  }

  JNIEnv* env_ = nullptr;
  std::unique_ptr<EglHost> host_;
  std::unique_ptr<LogCapture> log_;
  std::vector<std::unique_ptr<HostObject>> objects_;
};

// --- Loading --------------------------------------------------------------------------------

TEST_F(JniTest, LoadRegistersTheNativesSilently) {
  ASSERT_NE(g_load_lines, nullptr);
  for (const LogLine& line : *g_load_lines) {
    EXPECT_NE(line.tag, kBridgeTag) << line.text;
  }
  // Every native is bound: a call on an object without a renderer completes without
  // UnsatisfiedLinkError (the helpers fail the test on any exception).
  HostObject& host = NewHost();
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
    HostObject host(env);
    EXPECT_EQ(host.Init(0), 0);
    EXPECT_EQ(host.Init(1), 0);
    host.SurfaceCreated(true, true, false);
    host.SurfaceChanged(8, 8);
    std::vector<uint8_t> planes(12, 0x80);
    host.RenderFrame(kI420, planes.data(), planes.data() + 8, planes.data() + 10, 4, 2, 4, 2, 2);
    jbyteArray array = ByteArray(env, planes);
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
    HostObject host(env);
    ASSERT_NE(host.Init(0), 0);
    log.Clear();
    jbyteArray array = ByteArray(env, std::vector<uint8_t>(16, 1));
    // 0 x 0 matches the staging size the process starts with, so no buffer was ever made.
    host.RenderBytes(kI420, array, 0, 0);
    host.RenderBytes(kI420, array, 0, 0);
    EXPECT_EQ(log.Count(kBridgeTag, "alloc frame buf error"), 2u) << log.Dump();
    EXPECT_EQ(log.Lines().size(), 2u) << log.Dump();
    host.Destroy();
  }
  env->PopLocalFrame(nullptr);
  const std::string vm_output = TakeVmOutput();
  EXPECT_EQ(vm_output.find("WARNING"), std::string::npos) << vm_output;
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
  void Deliver(HostObject& host, I420Image& image) {
    if (GetParam() == Delivery::kPlanes) {
      RenderPlanes(host, image);
    } else {
      RenderArray(host, kI420, image.bytes, image.width, image.height);
    }
  }
};

TEST_P(JniPixels, DirectRendererDrawsTheFrameUpright) {
  HostObject& host = ReadyHost(0);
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
  HostObject& host = ReadyHost(1);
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
  HostObject& host = ReadyHost(0, /*green_bg=*/true);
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
  HostObject& host = NewHost();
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
  RenderArray(host, kI420, planes, 4, 2);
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
  HostObject& host = NewHost();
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
  HostObject& host = ReadyHost(0);
  const jlong first = host.Field();
  ASSERT_NE(first, 0);
  I420Image image = MakeI420Uniform(8, 8, 120, 100, 140);
  RenderArray(host, kI420, image.bytes, 8, 8);
  host.Draw();
  // The draw leaves the first renderer's plane textures bound on units 0 to 2.
  GLint names[3] = {};
  for (int unit = 0; unit < 3; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &names[unit]);
    ASSERT_NE(names[unit], 0);
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(names[unit])));
  }
  const jlong second = host.Init(0);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_EQ(second, host.Field());
  for (GLint name : names) EXPECT_FALSE(glIsTexture(static_cast<GLuint>(name))) << name;
}

enum class Drop { kSecondInit, kDestroy };

class JniReference : public JniTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(JniReference, RendererReleasesItsGlobalReference) {
  HostObject& host = NewHost();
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
  HostObject& host = NewHost();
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
  std::function<void(JniTest*, HostObject&)> call;
  bool reaches_copy;  // the renderer's RenderFrame then warns about kVideoFormatNone
};

class JniUnsupportedFormat : public JniTest, public ::testing::WithParamInterface<FormatCase> {
 public:
  using JniTest::RenderArray;
};

TEST_P(JniUnsupportedFormat, WarnsAndPassesTheFrameOnWithoutFormat) {
  HostObject& host = ReadyHost(0);
  GetParam().call(this, host);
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
                   [](JniTest*, HostObject& host) {
                     uint8_t* p = g_small_planes.data();
                     host.RenderFrame(kUnsupported, p, p + 8, p + 10, 4, 2, 4, 2, 2);
                   },
                   true},
        FormatCase{"RenderByteBufferFrame",
                   [](JniTest* test, HostObject& host) {
                     static_cast<JniUnsupportedFormat*>(test)->RenderArray(host, kUnsupported,
                                                                           g_small_planes, 4, 2);
                   },
                   true},
        FormatCase{"RenderTexture",
                   [](JniTest*, HostObject& host) { host.RenderTexture(kUnsupported, 7); }, false},
        FormatCase{"CropImageStride",
                   [](JniTest*, HostObject& host) { EXPECT_EQ(host.Crop(kUnsupported, 4, 2), 0); },
                   false}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// --- Byte array staging ---------------------------------------------------------------------

TEST_F(JniTest, NullOrEmptyByteArrayPassesNothingOn) {
  HostObject& host = ReadyHost(0);
  host.RenderBytes(kI420, nullptr, 4, 2);
  RenderArray(host, kI420, {}, 4, 2);
  EXPECT_TRUE(log_->Lines().empty()) << log_->Dump();
  host.Draw();
  EXPECT_EQ(log_->Count("OpenGLRender", "frame not rendered yet"), 1u) << log_->Dump();
}

TEST_F(JniTest, StagingBufferIsMadeOncePerSizeAndGrowsForALongerArray) {
  HostObject& host = ReadyHost(0);
  // A size no other case uses, so the first call is a size change.
  constexpr int kW = 34;
  constexpr int kH = 18;
  const Rgba colour = ToRgba(0.3, 0.6, 0.4);
  I420Image image = MakeI420(kW, kH, [](int, int, double* r, double* g, double* b) {
    *r = 0.3;
    *g = 0.6;
    *b = 0.4;
  });
  const size_t i420_size = image.bytes.size();
  const std::vector<uint8_t> rgba(static_cast<size_t>(kW * kH * 4), 0x7f);
  {
    ArrayNewCounter counter(i420_size);
    RenderArray(host, kI420, image.bytes, kW, kH);
    RenderArray(host, kI420, image.bytes, kW, kH);
    EXPECT_EQ(counter.count(), 1);
  }
  {
    // Same size, four times the bytes: the buffer grows instead of being overrun.
    ArrayNewCounter counter(rgba.size());
    RenderArray(host, kRgba, rgba, kW, kH);
    EXPECT_EQ(counter.count(), 1);
  }
  {
    ArrayNewCounter counter(i420_size);
    RenderArray(host, kI420, image.bytes, kW, kH);
    EXPECT_EQ(counter.count(), 0);
  }
  EXPECT_TRUE(log_->Lines().empty()) << log_->Dump();
  host.Draw();
  EXPECT_COLOR_NEAR(Surface().At(16, 16), colour, kYuvTolerance);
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
  HostObject& host = ReadyHost(0);
  RenderArray(host, c.format, std::vector<uint8_t>(static_cast<size_t>(c.length), 0x80), c.width,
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
  HostObject& host = ReadyHost(0);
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
  HostObject& host = ReadyHost(0);
  // Leave a freed heap block full of 0xab behind: the staging buffer of a 1000-byte array,
  // replaced by a smaller one. A crop frame of 990 bytes then comes from the same size class.
  RenderArray(host, kUnsupported, std::vector<uint8_t>(1000, 0xab), 10, 10);
  RenderArray(host, kUnsupported, std::vector<uint8_t>(16, 0xcd), 2, 2);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(host.Crop(kI420, 20, 33, &bytes), 990);
  EXPECT_EQ(bytes, std::vector<uint8_t>(990, 0));
}

TEST_F(JniTest, CropFrameTooLargeIsRefusedWithOneLine) {
  HostObject& host = ReadyHost(0);
  EXPECT_EQ(host.Crop(kRgba, 65536, 65536), 0);
  const std::vector<LogLine> lines = log_->Lines();
  ASSERT_EQ(lines.size(), 1u) << log_->Dump();
  EXPECT_EQ(lines[0].Message().rfind("frame too large", 0), 0u) << lines[0].text;
}

}  // namespace
}  // namespace korvo::test
