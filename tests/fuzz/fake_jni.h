#ifndef KORVO_TESTS_FUZZ_FAKE_JNI_H_
#define KORVO_TESTS_FUZZ_FAKE_JNI_H_

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace korvo::fuzz {

// A minimal JVM for driving the bridge without one: the invocation interface's GetEnv and the
// handful of environment functions the bridge may call, strict like -Xcheck:jni. Every other
// slot of the function table aborts naming its index, so an unexpected call is a crash with a
// reason, never a jump through null. Array regions out of bounds, unknown or twice-deleted
// global references, and calls made while an exception is pending also abort.
//
// Natives registered through RegisterNatives are kept by name; the fuzzer calls them like the
// VM would.
class FakeJvm {
 public:
  static constexpr const char* kHostClass = "com/varnex/avatar/media/sdk/android/VideoRenderer";

  FakeJvm();
  ~FakeJvm();
  FakeJvm(const FakeJvm&) = delete;
  FakeJvm& operator=(const FakeJvm&) = delete;

  JavaVM* vm() { return &vm_; }
  JNIEnv* env() { return &env_; }

  // A new host object whose long field starts at 0; lives until ReleaseLocals.
  jobject NewHostObject();
  // A new byte[] holding `bytes`; lives until ReleaseLocals.
  jbyteArray NewByteArray(const std::vector<uint8_t>& bytes);
  // Drops every local object made so far (host objects, arrays, results).
  void ReleaseLocals();

  // The function registered for `name` with `signature`, or null.
  void* Native(const std::string& name) const;
  bool registered() const { return !natives_.empty(); }

  jlong HostField(jobject host) const;
  size_t live_global_refs() const { return global_refs_.size(); }
  // Byte content of an array the bridge returned.
  static std::vector<uint8_t> ArrayBytes(jbyteArray array);

 private:
  struct Handle;
  struct HostObject;
  struct ByteArray;
  struct GlobalRef;

  static FakeJvm* From(JNIEnv* env);
  static FakeJvm* From(JavaVM* vm);
  static Handle* Deref(jobject object);
  static void Fail(const char* what, const std::string& detail = "");
  void CheckNoPendingException(const char* call) const;

  // Invocation interface.
  static jint GetEnv(JavaVM* vm, void** penv, jint version);
  // Environment functions.
  static jint GetVersion(JNIEnv* env);
  static jclass FindClass(JNIEnv* env, const char* name);
  static jint RegisterNatives(JNIEnv* env, jclass clazz, const JNINativeMethod* methods,
                              jint count);
  static jfieldID GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig);
  static jlong GetLongField(JNIEnv* env, jobject object, jfieldID field);
  static void SetLongField(JNIEnv* env, jobject object, jfieldID field, jlong value);
  static jobject NewGlobalRef(JNIEnv* env, jobject object);
  static void DeleteGlobalRef(JNIEnv* env, jobject ref);
  static void DeleteLocalRef(JNIEnv* env, jobject ref);
  static jclass GetObjectClass(JNIEnv* env, jobject object);
  static jboolean IsSameObject(JNIEnv* env, jobject a, jobject b);
  static jsize GetArrayLength(JNIEnv* env, jarray array);
  static void GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                 jbyte* out);
  static void SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                 const jbyte* in);
  static jbyteArray NewByteArrayFn(JNIEnv* env, jsize length);
  static jbyte* GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* is_copy);
  static void ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elements, jint mode);
  // A copy as GetByteArrayElements gives; until its release, any other JNI call on the thread
  // fails, as a VM forbids inside a critical region.
  static void* GetPrimitiveArrayCritical(JNIEnv* env, jarray array, jboolean* is_copy);
  static void ReleasePrimitiveArrayCritical(JNIEnv* env, jarray array, void* elements, jint mode);
  static jboolean ExceptionCheck(JNIEnv* env);
  static jthrowable ExceptionOccurred(JNIEnv* env);
  static void ExceptionClear(JNIEnv* env);
  static void ExceptionDescribe(JNIEnv* env);

  JNINativeInterface_ functions_{};
  JNIInvokeInterface_ invoke_{};
  JNIEnv env_{};
  JavaVM vm_{};

  std::unique_ptr<Handle> host_class_;
  // Natives may run on several threads at once (one producer per view): the object tables they
  // can change are guarded.
  mutable std::mutex objects_mutex_;
  std::vector<std::unique_ptr<Handle>> locals_;
  std::set<Handle*> global_refs_;
  std::map<std::string, std::pair<std::string, void*>> natives_;
  bool exception_pending_ = false;
};

}  // namespace korvo::fuzz

#endif  // KORVO_TESTS_FUZZ_FAKE_JNI_H_
