#ifndef KORVO_TESTS_JNI_HOST_DRIVER_H_
#define KORVO_TESTS_JNI_HOST_DRIVER_H_

// The host class's natives as the app calls them, through a real VM (tests/jni/jvm.h), and the
// few VM objects the suites hand them. Any Java exception a call leaves fails the calling test.

#include <jni.h>

#include <cstdint>
#include <vector>

namespace korvo::test {

constexpr jint kI420 = 1;
constexpr jint kRgba = 2;
constexpr const char* kHostClass = "com/varnex/avatar/media/sdk/android/VideoRenderer";

// True when a Java exception was pending; it is described to the VM output and cleared.
bool ClearException(JNIEnv* env);
// Fails the current test (and clears the exception) if a Java exception is pending.
void ExpectNoJavaException(JNIEnv* env, const char* what);

// One object of the host class, driven through its natives. The host class is looked up once
// per process; a class without the renderer field is fine (Field() is then 0).
class HostDriver {
 public:
  explicit HostDriver(JNIEnv* env);
  ~HostDriver();
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;
  HostDriver(HostDriver&& other) noexcept;

  jlong Init(jint type, jobject reference = nullptr);
  void SurfaceCreated(bool blend, bool create_texture, bool green_bg);
  void SurfaceChanged(jint width, jint height);
  // nativeRenderFrame: the planes by their native addresses.
  void RenderFrame(jint format, const uint8_t* data0, const uint8_t* data1, const uint8_t* data2,
                   jint width, jint height, jint stride0, jint stride1, jint stride2);
  void RenderBytes(jint format, jbyteArray bytes, jint width, jint height, jint stride0 = 0,
                   jint stride1 = 0, jint stride2 = 0);
  // `bytes` in a new byte[] through RenderBytes, the chroma strides half of `stride0`.
  void RenderArray(jint format, const std::vector<uint8_t>& bytes, jint width, jint height,
                   jint stride0 = 0);
  void RenderTexture(jint format, jint texture);
  void Draw();
  // The returned array's length, or -1 for null; its bytes go to `bytes` when given.
  int Crop(jint format, jint width, jint height, std::vector<uint8_t>* bytes = nullptr);
  void Destroy();
  jlong Field() const;

  // The same object seen from another thread (attached to the VM): its own env.
  HostDriver OnThread(JNIEnv* env) const { return HostDriver(env, object_); }

 private:
  HostDriver(JNIEnv* env, jobject shared);

  JNIEnv* env_;
  jobject object_;  // a global reference, so other threads can use it
  bool owner_;
};

// The support class com.varnex.avatar.test.Host (a local reference).
jclass SupportClass(JNIEnv* env);

// A Java byte[] holding `bytes` (a local reference).
jbyteArray NewByteArray(JNIEnv* env, const std::vector<uint8_t>& bytes);
void FillByteArray(JNIEnv* env, jbyteArray array, const std::vector<uint8_t>& bytes);

// A new java.lang.Object and a weak reference to it (both local references).
struct Referent {
  jobject object = nullptr;
  jobject weak = nullptr;
};
Referent NewReferent(JNIEnv* env);
// True once the VM has collected the weak reference's object (runs the collector).
bool Collected(JNIEnv* env, jobject weak);

}  // namespace korvo::test

#endif  // KORVO_TESTS_JNI_HOST_DRIVER_H_
