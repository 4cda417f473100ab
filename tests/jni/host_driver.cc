/*
 * Drives one Java object of the host class through JNI, so a test can call its natives the way
 * Java code would. The first driver built looks up the class, its method IDs and an optional
 * field, and later calls from any thread reuse that cached set. Each wrapper makes its call
 * through the JNIEnv the driver holds, then turns a pending Java exception into a test failure and
 * clears it, so the next JNI call starts without one. The free functions at the end make the
 * arrays, the support class and the weakly referenced objects that tests pass in.
 */
#include "tests/jni/host_driver.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace korvo::test {

namespace {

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

  // The static is initialised by the first caller, and C++ makes that initialisation thread-safe.
  // Later callers' env goes unused, which works because method IDs, field IDs and global
  // references hold on every thread, unlike an env or a local reference.
  static const HostClass& Get(JNIEnv* env) {
    static const HostClass host = Lookup(env);
    return host;
  }

  static HostClass Lookup(JNIEnv* env) {
    HostClass h;
    jclass local = env->FindClass(kHostClass);
    ExpectNoJavaException(env, "FindClass host");
    if (local == nullptr) return h;
    // The IDs below stay valid only while the class is loaded; this global reference, which is not
    // released, keeps it loaded.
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
    // This has to come before the field lookup: the ExceptionClear after that lookup would also
    // swallow the error of a missing method.
    ExpectNoJavaException(env, "host class methods");
    h.field = env->GetFieldID(h.clazz, "nativeVideoGLRenderer", "J");
    env->ExceptionClear();  // NoSuchFieldError for the class without the field
    return h;
  }
};

// Going through uintptr_t makes the value a full 64-bit jlong whatever the pointer size, as the J
// parameters need in a variadic call. Null becomes 0.
jlong Address(const uint8_t* p) { return static_cast<jlong>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

bool ClearException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

void ExpectNoJavaException(JNIEnv* env, const char* what) {
  // EXPECT rather than ASSERT: the test is marked failed but carries on, with the exception
  // already cleared.
  EXPECT_FALSE(ClearException(env)) << what << " threw";
}

HostDriver::HostDriver(JNIEnv* env) : env_(env), owner_(true) {
  const HostClass& h = HostClass::Get(env);
  jobject local = env->NewObject(h.clazz, h.constructor);
  ExpectNoJavaException(env, "new VideoRenderer()");
  object_ = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
}

// Borrows the owner's global reference without adding one, so the owner must outlive this driver.
HostDriver::HostDriver(JNIEnv* env, jobject shared) : env_(env), object_(shared), owner_(false) {}

HostDriver::HostDriver(HostDriver&& other) noexcept
    : env_(other.env_), object_(other.object_), owner_(other.owner_) {
  // The moved-from driver keeps its object_ but gives up ownership, so the global reference is
  // deleted once, by the new owner.
  other.owner_ = false;
}

// Releases only the Java reference; nativeDestroy runs only when a test calls Destroy(). An env
// belongs to one thread, so an owner must be destroyed on the thread whose env it holds.
HostDriver::~HostDriver() {
  if (owner_) env_->DeleteGlobalRef(object_);
}

// The first of the native's two object arguments is passed as null; only the second can be chosen
// by the test.
jlong HostDriver::Init(jint type, jobject reference) {
  const jlong result =
      env_->CallLongMethod(object_, HostClass::Get(env_).init, type, nullptr, reference);
  ExpectNoJavaException(env_, "nativeInit");
  return result;
}

void HostDriver::SurfaceCreated(bool blend, bool create_texture, bool green_bg) {
  env_->CallVoidMethod(object_, HostClass::Get(env_).surface_created, static_cast<jboolean>(blend),
                       static_cast<jboolean>(create_texture), static_cast<jboolean>(green_bg));
  ExpectNoJavaException(env_, "nativeOnSurfaceCreated");
}

void HostDriver::SurfaceChanged(jint width, jint height) {
  env_->CallVoidMethod(object_, HostClass::Get(env_).surface_changed, width, height);
  ExpectNoJavaException(env_, "nativeOnSurfaceChanged");
}

void HostDriver::RenderFrame(jint format, const uint8_t* data0, const uint8_t* data1,
                             const uint8_t* data2, jint width, jint height, jint stride0,
                             jint stride1, jint stride2) {
  env_->CallVoidMethod(object_, HostClass::Get(env_).render_frame, format, Address(data0),
                       Address(data1), Address(data2), width, height, stride0, stride1, stride2);
  ExpectNoJavaException(env_, "nativeRenderFrame");
}

void HostDriver::RenderBytes(jint format, jbyteArray bytes, jint width, jint height, jint stride0,
                             jint stride1, jint stride2) {
  env_->CallVoidMethod(object_, HostClass::Get(env_).render_bytes, format, bytes, width, height,
                       stride0, stride1, stride2);
  ExpectNoJavaException(env_, "nativeRenderByteBufferFrame");
}

void HostDriver::RenderArray(jint format, const std::vector<uint8_t>& bytes, jint width,
                             jint height, jint stride0) {
  jbyteArray array = NewByteArray(env_, bytes);
  // With stride0 24 both chroma strides are 12, with 19 they are 9, and the default 0 leaves all
  // three at 0.
  RenderBytes(format, array, width, height, stride0, stride0 / 2, stride0 / 2);
  env_->DeleteLocalRef(array);
}

void HostDriver::RenderTexture(jint format, jint texture) {
  env_->CallVoidMethod(object_, HostClass::Get(env_).render_texture, format, texture);
  ExpectNoJavaException(env_, "nativeRenderTexture");
}

void HostDriver::Draw() {
  env_->CallVoidMethod(object_, HostClass::Get(env_).draw);
  ExpectNoJavaException(env_, "nativeDrawFrame");
}

int HostDriver::Crop(jint format, jint width, jint height, std::vector<uint8_t>* bytes) {
  // The zeros for the addresses are written as jlong because variadic arguments are not converted
  // to the Java signature: a plain 0 would go in as an int where J takes 64 bits.
  auto array = static_cast<jbyteArray>(env_->CallObjectMethod(object_, HostClass::Get(env_).crop,
                                                              format, jlong{0}, jlong{0}, jlong{0},
                                                              width, height, 0, 0, 0));
  ExpectNoJavaException(env_, "nativeCropImageStride");
  // A null result gives -1, which keeps it apart from an empty array's 0, and leaves the caller's
  // vector as it was.
  if (array == nullptr) return -1;
  const jsize length = env_->GetArrayLength(array);
  if (bytes != nullptr) {
    bytes->resize(static_cast<size_t>(length));
    env_->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(bytes->data()));
  }
  env_->DeleteLocalRef(array);
  return length;
}

void HostDriver::Destroy() {
  env_->CallVoidMethod(object_, HostClass::Get(env_).destroy);
  ExpectNoJavaException(env_, "nativeDestroy");
}

jlong HostDriver::Field() const {
  const jfieldID field = HostClass::Get(env_).field;
  // A missing field reads as 0, the same as a field that holds 0.
  return field != nullptr ? env_->GetLongField(object_, field) : 0;
}

jclass SupportClass(JNIEnv* env) {
  jclass host = env->FindClass("com/varnex/avatar/test/Host");
  ExpectNoJavaException(env, "FindClass Host");
  return host;
}

jbyteArray NewByteArray(JNIEnv* env, const std::vector<uint8_t>& bytes) {
  jbyteArray array = env->NewByteArray(static_cast<jsize>(bytes.size()));
  FillByteArray(env, array, bytes);
  return array;
}

// The array must hold at least bytes.size() elements. Otherwise SetByteArrayRegion throws, and the
// exception stays pending here for the caller's next check. A longer array keeps its remaining
// elements.
void FillByteArray(JNIEnv* env, jbyteArray array, const std::vector<uint8_t>& bytes) {
  env->SetByteArrayRegion(array, 0, static_cast<jsize>(bytes.size()),
                          reinterpret_cast<const jbyte*>(bytes.data()));
}

// The returned object is a strong reference, so the VM cannot collect it until the caller deletes
// that local reference; the weak one does not keep it alive.
Referent NewReferent(JNIEnv* env) {
  jclass object_class = env->FindClass("java/lang/Object");
  jobject object = env->NewObject(object_class, env->GetMethodID(object_class, "<init>", "()V"));
  jclass weak_class = env->FindClass("java/lang/ref/WeakReference");
  jobject weak = env->NewObject(
      weak_class, env->GetMethodID(weak_class, "<init>", "(Ljava/lang/Object;)V"), object);
  ExpectNoJavaException(env, "new WeakReference");
  env->DeleteLocalRef(weak_class);
  env->DeleteLocalRef(object_class);
  return {object, weak};
}

bool Collected(JNIEnv* env, jobject weak) {
  jclass host = SupportClass(env);
  const jboolean collected = env->CallStaticBooleanMethod(
      host, env->GetStaticMethodID(host, "collected", "(Ljava/lang/ref/WeakReference;)Z"), weak);
  ExpectNoJavaException(env, "Host.collected");
  env->DeleteLocalRef(host);
  return collected == JNI_TRUE;
}

}  // namespace korvo::test
