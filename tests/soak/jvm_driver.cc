/*
 * Drives one Java renderer object through its native methods over JNI, and measures what it leaves
 * behind in the VM, in GL and in resident memory. Calls on the object take their method IDs from
 * one table, filled on first use, and a Java exception that comes back is cleared and reported as
 * a test failure. Drivers for other threads borrow the same global reference with an env of their
 * own, so the owning driver must outlive them. The GL count needs a context current on the calling
 * thread.
 */
#include "tests/soak/jvm_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace korvo::test {

namespace {

constexpr const char* kHostClass = "com/varnex/avatar/media/sdk/android/VideoRenderer";
// Far above what a few renderers use, so leaked names accumulate inside the scan.
constexpr GLuint kGlNameScan = 8192;

// The IDs stay valid only while the class is loaded; the global reference in clazz keeps it loaded
// and can be used from other threads.
struct Methods {
  jclass clazz = nullptr;  // global reference
  jmethodID constructor = nullptr, init = nullptr, created = nullptr, changed = nullptr,
            render_frame = nullptr, render_bytes = nullptr, render_texture = nullptr,
            draw = nullptr, crop = nullptr, destroy = nullptr;
  jfieldID field = nullptr;
};

const Methods& HostMethods(JNIEnv* env) {
  // The static initialiser runs once even if threads race, and uses env only during that run. The
  // public constructor comes through here, so the table is filled before a driver can be shared
  // with another thread.
  static const Methods methods = [env] {
    Methods m;
    jclass local = env->FindClass(kHostClass);
    ExpectNoJavaException(env, "FindClass host");
    m.clazz = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    m.constructor = env->GetMethodID(m.clazz, "<init>", "()V");
    m.init = env->GetMethodID(m.clazz, "nativeInit", "(ILjava/lang/Object;Ljava/lang/Object;)J");
    m.created = env->GetMethodID(m.clazz, "nativeOnSurfaceCreated", "(ZZZ)V");
    m.changed = env->GetMethodID(m.clazz, "nativeOnSurfaceChanged", "(II)V");
    // Format, three 64-bit addresses, then width, height and three strides. The variadic JNI calls
    // do not check argument types, so each signature must match the arguments its wrapper passes.
    m.render_frame = env->GetMethodID(m.clazz, "nativeRenderFrame", "(IJJJIIIII)V");
    m.render_bytes = env->GetMethodID(m.clazz, "nativeRenderByteBufferFrame", "(I[BIIIII)V");
    m.render_texture = env->GetMethodID(m.clazz, "nativeRenderTexture", "(II)V");
    m.draw = env->GetMethodID(m.clazz, "nativeDrawFrame", "()V");
    m.crop = env->GetMethodID(m.clazz, "nativeCropImageStride", "(IJJJIIIII)[B");
    m.destroy = env->GetMethodID(m.clazz, "nativeDestroy", "()V");
    m.field = env->GetFieldID(m.clazz, "nativeVideoGLRenderer", "J");
    ExpectNoJavaException(env, "host class members");
    return m;
  }();
  return methods;
}

// Going through uintptr_t widens a 32-bit pointer without sign extension.
jlong Address(const uint8_t* p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void ExpectNoJavaException(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();
  // Most JNI functions must not be called with an exception pending, and ADD_FAILURE lets the test
  // go on, so it is cleared here.
  env->ExceptionClear();
  ADD_FAILURE() << what << " threw";
}

HostDriver::HostDriver(JNIEnv* env) : env_(env), owner_(true) {
  const Methods& m = HostMethods(env);
  jobject local = env->NewObject(m.clazz, m.constructor);
  ExpectNoJavaException(env, "new VideoRenderer()");
  // A local reference is valid only on this thread and until its frame is popped; the global one
  // has neither limit.
  object_ = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
}

// Borrows the reference without creating a new one.
HostDriver::HostDriver(JNIEnv* env, jobject shared) : env_(env), object_(shared), owner_(false) {}

HostDriver::HostDriver(HostDriver&& other) noexcept
    : env_(other.env_), object_(other.object_), owner_(other.owner_) {
  // The moved-from driver keeps its object but no longer owns it, so the global reference is
  // deleted once.
  other.owner_ = false;
}

HostDriver::~HostDriver() {
  // Releases only the reference and does not call nativeDestroy; callers do that through
  // Destroy(). An env belongs to one thread, so an owner must be destroyed on the thread it was
  // made for.
  if (owner_) env_->DeleteGlobalRef(object_);
}

jlong HostDriver::Init(jint type, jobject reference) {
  const jlong r = env_->CallLongMethod(object_, HostMethods(env_).init, type, nullptr, reference);
  ExpectNoJavaException(env_, "nativeInit");
  return r;
}

void HostDriver::SurfaceCreated(bool blend, bool create_texture, bool green_bg) {
  env_->CallVoidMethod(object_, HostMethods(env_).created, static_cast<jboolean>(blend),
                       static_cast<jboolean>(create_texture), static_cast<jboolean>(green_bg));
  ExpectNoJavaException(env_, "nativeOnSurfaceCreated");
}

void HostDriver::SurfaceChanged(jint width, jint height) {
  env_->CallVoidMethod(object_, HostMethods(env_).changed, width, height);
  ExpectNoJavaException(env_, "nativeOnSurfaceChanged");
}

void HostDriver::RenderPlanes(jint format, const uint8_t* data0, const uint8_t* data1,
                              const uint8_t* data2, jint width, jint height, jint stride0,
                              jint stride1, jint stride2) {
  // Only raw addresses are passed, so the planes must stay alive at least until the call returns.
  env_->CallVoidMethod(object_, HostMethods(env_).render_frame, format, Address(data0),
                       Address(data1), Address(data2), width, height, stride0, stride1, stride2);
  ExpectNoJavaException(env_, "nativeRenderFrame");
}

void HostDriver::RenderBytes(jint format, jbyteArray bytes, jint width, jint height,
                             jint stride0, jint stride1, jint stride2) {
  env_->CallVoidMethod(object_, HostMethods(env_).render_bytes, format, bytes, width, height,
                       stride0, stride1, stride2);
  ExpectNoJavaException(env_, "nativeRenderByteBufferFrame");
}

void HostDriver::RenderTexture(jint format, jint texture) {
  env_->CallVoidMethod(object_, HostMethods(env_).render_texture, format, texture);
  ExpectNoJavaException(env_, "nativeRenderTexture");
}

void HostDriver::Draw() {
  env_->CallVoidMethod(object_, HostMethods(env_).draw);
  ExpectNoJavaException(env_, "nativeDrawFrame");
}

int HostDriver::Crop(jint format, jint width, jint height) {
  auto array = static_cast<jbyteArray>(env_->CallObjectMethod(
      object_, HostMethods(env_).crop, format, jlong{0}, jlong{0}, jlong{0}, width, height, 0, 0,
      0));
  ExpectNoJavaException(env_, "nativeCropImageStride");
  if (array == nullptr) return -1;
  const int length = env_->GetArrayLength(array);
  // Frees the local reference at once, so repeated crops on an attached thread do not pile them
  // up.
  env_->DeleteLocalRef(array);
  return length;
}

void HostDriver::Destroy() {
  env_->CallVoidMethod(object_, HostMethods(env_).destroy);
  ExpectNoJavaException(env_, "nativeDestroy");
}

jlong HostDriver::Field() const { return env_->GetLongField(object_, HostMethods(env_).field); }

jbyteArray NewByteArray(JNIEnv* env, const std::vector<uint8_t>& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  FillByteArray(env, array, bytes);
  return array;
}

void FillByteArray(JNIEnv* env, jbyteArray array, const std::vector<uint8_t>& bytes) {
  // The array must be at least as long as the vector; if it is longer, its tail keeps the old
  // bytes.
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
}

Referent NewReferent(JNIEnv* env) {
  jclass object_class = env->FindClass("java/lang/Object");
  jobject object = env->NewObject(object_class, env->GetMethodID(object_class, "<init>", "()V"));
  jclass weak_class = env->FindClass("java/lang/ref/WeakReference");
  jobject weak = env->NewObject(
      weak_class, env->GetMethodID(weak_class, "<init>", "(Ljava/lang/Object;)V"), object);
  ExpectNoJavaException(env, "new WeakReference");
  env->DeleteLocalRef(weak_class);
  env->DeleteLocalRef(object_class);
  // The local reference `object` is strong: the caller must delete it or pop its frame before the
  // weak reference can clear.
  return {object, weak};
}

bool Collected(JNIEnv* env, jobject weak) {
  jclass host = env->FindClass("com/varnex/avatar/test/Host");
  const jboolean collected = env->CallStaticBooleanMethod(
      host, env->GetStaticMethodID(host, "collected", "(Ljava/lang/ref/WeakReference;)Z"), weak);
  ExpectNoJavaException(env, "Host.collected");
  env->DeleteLocalRef(host);
  return collected == JNI_TRUE;
}

std::string ToString(const GlCensus& c) {
  char text[160];
  // The labels take 66 characters and six ints at most 11 each, so 133 bytes with the terminator
  // fit in 160.
  std::snprintf(text, sizeof(text),
                "textures=%d buffers=%d framebuffers=%d vertex_arrays=%d programs=%d shaders=%d",
                c.textures, c.buffers, c.framebuffers, c.vertex_arrays, c.programs, c.shaders);
  return text;
}

GlCensus TakeGlCensus() {
  glUseProgram(0);
  glBindVertexArray(0);
  GlCensus c;
  // Name 0 is never an object. A texture, buffer, framebuffer or vertex array name that was
  // generated but never bound is not counted.
  for (GLuint name = 1; name <= kGlNameScan; ++name) {
    c.textures += glIsTexture(name) ? 1 : 0;
    c.buffers += glIsBuffer(name) ? 1 : 0;
    c.framebuffers += glIsFramebuffer(name) ? 1 : 0;
    c.vertex_arrays += glIsVertexArray(name) ? 1 : 0;
    c.programs += glIsProgram(name) ? 1 : 0;
    c.shaders += glIsShader(name) ? 1 : 0;
  }
  return c;
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  // statm counts in pages: with 4096-byte pages, 2500 resident pages give 2500 * 4 = 10000 kB. If
  // the file cannot be read, the result is 0.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace korvo::test
