#ifndef KORVO_TESTS_SOAK_JVM_DRIVER_H_
#define KORVO_TESTS_SOAK_JVM_DRIVER_H_

// The host class's natives as the app calls them, through a real VM (tests/jni/jvm.h), for the
// soak, leak-cycle and bad-input suites. Any Java exception fails the calling test.

#include <GLES3/gl3.h>
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvo::test {

constexpr jint kI420 = 1;
constexpr jint kRgba = 2;

// Fails the current test (and clears it) if a Java exception is pending.
void ExpectNoJavaException(JNIEnv* env, const char* what);

// One object of the host class, driven through its natives.
class HostDriver {
 public:
  explicit HostDriver(JNIEnv* env);
  ~HostDriver();
  HostDriver(const HostDriver&) = delete;
  HostDriver& operator=(const HostDriver&) = delete;

  jlong Init(jint type, jobject reference);
  void SurfaceCreated(bool blend, bool create_texture, bool green_bg);
  void SurfaceChanged(jint width, jint height);
  void RenderPlanes(jint format, const uint8_t* data0, const uint8_t* data1, const uint8_t* data2,
                    jint width, jint height, jint stride0, jint stride1, jint stride2);
  void RenderBytes(jint format, jbyteArray bytes, jint width, jint height, jint stride0,
                   jint stride1, jint stride2);
  void RenderTexture(jint format, jint texture);
  void Draw();
  // Length of the returned array, -1 for null.
  int Crop(jint format, jint width, jint height);
  void Destroy();
  jlong Field() const;

  // The same object seen from another thread (attached to the VM): its own env.
  HostDriver OnThread(JNIEnv* env) const { return HostDriver(env, object_); }

  HostDriver(HostDriver&& other) noexcept;

 private:
  HostDriver(JNIEnv* env, jobject shared);

  JNIEnv* env_;
  jobject object_;  // a global reference, so other threads can use it
  bool owner_;
};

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

// GL objects of every kind that exist among names 1..kGlNameScan in the current context.
struct GlCensus {
  int textures = 0, buffers = 0, framebuffers = 0, vertex_arrays = 0, programs = 0, shaders = 0;
  bool operator==(const GlCensus& o) const {
    return textures == o.textures && buffers == o.buffers && framebuffers == o.framebuffers &&
           vertex_arrays == o.vertex_arrays && programs == o.programs && shaders == o.shaders;
  }
};
std::string ToString(const GlCensus& census);
// Unbinds the program and vertex array first: a deleted program still in use stays alive.
GlCensus TakeGlCensus();

// Resident set size of this process in kB.
long ResidentKb();

}  // namespace korvo::test

#endif  // KORVO_TESTS_SOAK_JVM_DRIVER_H_
