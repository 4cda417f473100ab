/*
 * Stands in for a Java VM in one process: objects are plain heap structs whose addresses are
 * handed out as JNI references, and the function tables point at static functions that find their
 * owner through reserved0. A fuzz target creates host objects and arrays, lets the bridge register
 * its natives, then calls those by name with the shared env. Objects made on the way collect in
 * one list until ReleaseLocals, while global references are tracked separately and need their own
 * delete. Misuse of a call aborts the process, whereas lookups that can fail in a real VM leave an
 * exception pending, and most calls check for that first.
 */
#include "tests/fuzz/fake_jni.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace korvo::fuzz {

// Common base of everything a reference can point at. Deref and the type checks read kind before
// any downcast, so it must match the real type. The destructor is virtual because locals and
// global references are both deleted through Handle pointers. The host class is a bare Handle with
// kClass.
struct FakeJvm::Handle {
  enum Kind { kClass, kHost, kByteArray, kGlobalRef };
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;
  Kind kind;
};

// Stands for one Java-side renderer object; its single long is what GetLongField, SetLongField and
// HostField read or write.
struct FakeJvm::HostObject : Handle {
  HostObject() : Handle(kHost) {}
  jlong field = 0;
};

struct FakeJvm::ByteArray : Handle {
  ByteArray() : Handle(kByteArray) {}
  std::vector<jbyte> bytes;
};

// A global reference is an object of its own, so two references to one target have different
// addresses and are deleted separately. The target is not owned.
struct FakeJvm::GlobalRef : Handle {
  explicit GlobalRef(Handle* t) : Handle(kGlobalRef), target(t) {}
  Handle* target;
};

namespace {

// The one field the host class has.
struct FieldToken {
} g_renderer_field;

// Pairs of method name and JNI descriptor. RegisterNatives compares both as exact strings, so a
// changed native signature must be changed here too. For example, "(I[BIIIII)V" takes an int, a
// byte[] and five more ints and returns nothing.
constexpr const char* kExpectedNatives[][2] = {
    {"nativeInit", "(ILjava/lang/Object;Ljava/lang/Object;)J"},
    {"nativeOnSurfaceCreated", "(ZZZ)V"},
    {"nativeOnSurfaceChanged", "(II)V"},
    {"nativeRenderFrame", "(IJJJIIIII)V"},
    {"nativeRenderByteBufferFrame", "(I[BIIIII)V"},
    {"nativeRenderTexture", "(II)V"},
    {"nativeDrawFrame", "()V"},
    {"nativeCropImageStride", "(IJJJIIIII)[B"},
    {"nativeDestroy", "()V"},
};

// One trap per slot of the function tables, so an unexpected call names its slot.
template <size_t N>
void Trap() {
  // N is the pointer-sized offset into the table, reserved entries included, so GetVersion, which
  // follows four reserved pointers, would be slot 4.
  std::fprintf(stderr, "fake JNI: call through unexpected function table slot %zu\n", N);
  std::abort();
}

// Treats the table as a flat array of pointers and stores a separate Trap instantiation in each
// one. The cast drops the real signature, which does no harm as a trap ignores its arguments and
// aborts.
template <size_t... I>
void FillTraps(void** slots, std::index_sequence<I...> /*unused*/) {
  ((slots[I] = reinterpret_cast<void*>(&Trap<I>)), ...);
}

}  // namespace

// The order matters: the traps fill the whole table first, then reserved0 and the supported
// functions overwrite their slots. Filling later would wipe them out.
FakeJvm::FakeJvm() : host_class_(std::make_unique<Handle>(Handle::kClass)) {
  constexpr size_t kEnvSlots = sizeof(JNINativeInterface_) / sizeof(void*);
  FillTraps(reinterpret_cast<void**>(&functions_), std::make_index_sequence<kEnvSlots>());
  constexpr size_t kVmSlots = sizeof(JNIInvokeInterface_) / sizeof(void*);
  FillTraps(reinterpret_cast<void**>(&invoke_), std::make_index_sequence<kVmSlots>());
  // reserved0 carries the owner back to the static functions.
  functions_.reserved0 = this;
  invoke_.reserved0 = this;

  invoke_.GetEnv = &FakeJvm::GetEnv;
  functions_.GetVersion = &FakeJvm::GetVersion;
  functions_.FindClass = &FakeJvm::FindClass;
  functions_.RegisterNatives = &FakeJvm::RegisterNatives;
  functions_.GetFieldID = &FakeJvm::GetFieldID;
  functions_.GetLongField = &FakeJvm::GetLongField;
  functions_.SetLongField = &FakeJvm::SetLongField;
  functions_.NewGlobalRef = &FakeJvm::NewGlobalRef;
  functions_.DeleteGlobalRef = &FakeJvm::DeleteGlobalRef;
  functions_.DeleteLocalRef = &FakeJvm::DeleteLocalRef;
  functions_.GetObjectClass = &FakeJvm::GetObjectClass;
  functions_.IsSameObject = &FakeJvm::IsSameObject;
  functions_.GetArrayLength = &FakeJvm::GetArrayLength;
  functions_.GetByteArrayRegion = &FakeJvm::GetByteArrayRegion;
  functions_.SetByteArrayRegion = &FakeJvm::SetByteArrayRegion;
  functions_.NewByteArray = &FakeJvm::NewByteArrayFn;
  functions_.GetByteArrayElements = &FakeJvm::GetByteArrayElements;
  functions_.ReleaseByteArrayElements = &FakeJvm::ReleaseByteArrayElements;
  functions_.GetPrimitiveArrayCritical = &FakeJvm::GetPrimitiveArrayCritical;
  functions_.ReleasePrimitiveArrayCritical = &FakeJvm::ReleasePrimitiveArrayCritical;
  functions_.ExceptionCheck = &FakeJvm::ExceptionCheck;
  functions_.ExceptionOccurred = &FakeJvm::ExceptionOccurred;
  functions_.ExceptionClear = &FakeJvm::ExceptionClear;
  functions_.ExceptionDescribe = &FakeJvm::ExceptionDescribe;

  // Every thread gets this same env, since GetEnv has no per-thread state to choose from.
  env_.functions = &functions_;
  vm_.functions = &invoke_;
}

// Global references are held as raw pointers, so those still live are freed here; locals and the
// host class are freed by their unique_ptr members.
FakeJvm::~FakeJvm() {
  for (Handle* ref : global_refs_) delete ref;
}

FakeJvm* FakeJvm::From(JNIEnv* env) { return static_cast<FakeJvm*>(env->functions->reserved0); }

FakeJvm* FakeJvm::From(JavaVM* vm) { return static_cast<FakeJvm*>(vm->functions->reserved0); }

// Turns a local or global reference into the object itself, and null into null. One step is enough
// because NewGlobalRef dereferences before it stores a target, so a reference never points at
// another reference. The handle must still be alive, as its kind is read.
FakeJvm::Handle* FakeJvm::Deref(jobject object) {
  auto* handle = reinterpret_cast<Handle*>(object);
  if (handle != nullptr && handle->kind == Handle::kGlobalRef) {
    return static_cast<GlobalRef*>(handle)->target;
  }
  return handle;
}

// Never returns. Callers rely on that and go on to use the checked value without a return of their
// own.
void FakeJvm::Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fake JNI: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

namespace {
// Critical regions the calling thread has open.
thread_local int t_critical_regions = 0;
}  // namespace

// Also enforces the critical region rule, despite its name. The pending flag belongs to the JVM
// and is seen by all threads, while the region count belongs to the calling thread.
void FakeJvm::CheckNoPendingException(const char* call) const {
  if (exception_pending_) Fail("JNI call with an exception pending", call);
  if (t_critical_regions > 0) Fail("JNI call inside a critical region", call);
}

// The returned address stays valid when locals_ grows, because the vector moves only the owning
// pointers and not the objects.
jobject FakeJvm::NewHostObject() {
  const std::lock_guard<std::mutex> lock(objects_mutex_);
  locals_.push_back(std::make_unique<HostObject>());
  return reinterpret_cast<jobject>(locals_.back().get());
}

// The array is filled before the lock is taken, so the mutex covers only the push and the read of
// back(), which must see the same element.
jbyteArray FakeJvm::NewByteArray(const std::vector<uint8_t>& bytes) {
  auto array = std::make_unique<ByteArray>();
  array->bytes.assign(bytes.begin(), bytes.end());
  const std::lock_guard<std::mutex> lock(objects_mutex_);
  locals_.push_back(std::move(array));
  return reinterpret_cast<jbyteArray>(locals_.back().get());
}

// Invalidates every host object and array reference handed out so far. The pending exception goes
// too, so the next round starts without it; registered natives and global references stay.
void FakeJvm::ReleaseLocals() {
  const std::lock_guard<std::mutex> lock(objects_mutex_);
  locals_.clear();
  exception_pending_ = false;
}

// Looks up by name alone and returns the function pointer; the caller must cast it to the type the
// descriptor calls for.
void* FakeJvm::Native(const std::string& name) const {
  const auto it = natives_.find(name);
  return it == natives_.end() ? nullptr : it->second.second;
}

jlong FakeJvm::HostField(jobject host) const {
  Handle* handle = Deref(host);
  if (handle == nullptr || handle->kind != Handle::kHost) Fail("HostField: not a host object");
  return static_cast<HostObject*>(handle)->field;
}

// Returns a copy, which outlives ReleaseLocals. Signed bytes convert modulo 256, so a jbyte of -1
// comes out as 255.
std::vector<uint8_t> FakeJvm::ArrayBytes(jbyteArray array) {
  Handle* handle = Deref(array);
  if (handle == nullptr || handle->kind != Handle::kByteArray) Fail("ArrayBytes: not a byte[]");
  const auto& bytes = static_cast<ByteArray*>(handle)->bytes;
  return {bytes.begin(), bytes.end()};
}

jint FakeJvm::GetEnv(JavaVM* vm, void** penv, jint version) {
  if (penv == nullptr) Fail("GetEnv: null out pointer");
  // JNI versions compare as plain integers: 0 is refused with a null env, while JNI_VERSION_1_6
  // lies within the range and passes.
  if (version < JNI_VERSION_1_1 || version > JNI_VERSION_10) {
    *penv = nullptr;
    return JNI_EVERSION;
  }
  *penv = From(vm)->env();
  return JNI_OK;
}

jint FakeJvm::GetVersion(JNIEnv* /*env*/) { return JNI_VERSION_1_6; }

// Knows only the host class. Its handle belongs to the JVM and not to the locals, so the result
// survives ReleaseLocals.
jclass FakeJvm::FindClass(JNIEnv* env, const char* name) {
  FakeJvm* jvm = From(env);
  jvm->CheckNoPendingException("FindClass");
  if (name != nullptr && std::strcmp(name, kHostClass) == 0) {
    return reinterpret_cast<jclass>(jvm->host_class_.get());
  }
  jvm->exception_pending_ = true;  // NoClassDefFoundError
  return nullptr;
}

// A known name with the wrong descriptor aborts, while an unknown name or a null function raises
// an exception and returns JNI_ERR. Entries are stored one at a time, so if the second of three is
// unknown, the first stays registered. Registering a name again replaces its entry.
jint FakeJvm::RegisterNatives(JNIEnv* env, jclass clazz, const JNINativeMethod* methods,
                              jint count) {
  FakeJvm* jvm = From(env);
  jvm->CheckNoPendingException("RegisterNatives");
  if (Deref(clazz) != jvm->host_class_.get()) Fail("RegisterNatives: not the host class");
  if (count < 0 || (count > 0 && methods == nullptr)) Fail("RegisterNatives: bad table");
  for (jint i = 0; i < count; ++i) {
    bool known = false;
    for (const auto& expected : kExpectedNatives) {
      if (std::strcmp(methods[i].name, expected[0]) == 0) {
        if (std::strcmp(methods[i].signature, expected[1]) != 0) {
          Fail("RegisterNatives: wrong descriptor", methods[i].name);
        }
        known = true;
      }
    }
    if (!known || methods[i].fnPtr == nullptr) {
      jvm->exception_pending_ = true;  // NoSuchMethodError
      return JNI_ERR;
    }
    jvm->natives_[methods[i].name] = {methods[i].signature, methods[i].fnPtr};
  }
  return JNI_OK;
}

// The field ID is just the address of g_renderer_field, a unique token that is compared and never
// read. Name and type must both match.
jfieldID FakeJvm::GetFieldID(JNIEnv* env, jclass clazz, const char* name, const char* sig) {
  FakeJvm* jvm = From(env);
  jvm->CheckNoPendingException("GetFieldID");
  if (Deref(clazz) == jvm->host_class_.get() && std::strcmp(name, "nativeVideoGLRenderer") == 0 &&
      std::strcmp(sig, "J") == 0) {
    return reinterpret_cast<jfieldID>(&g_renderer_field);
  }
  jvm->exception_pending_ = true;  // NoSuchFieldError
  return nullptr;
}

jlong FakeJvm::GetLongField(JNIEnv* env, jobject object, jfieldID field) {
  From(env)->CheckNoPendingException("GetLongField");
  Handle* handle = Deref(object);
  if (handle == nullptr || handle->kind != Handle::kHost) Fail("GetLongField: not a host object");
  if (field != reinterpret_cast<jfieldID>(&g_renderer_field)) Fail("GetLongField: bad field");
  return static_cast<HostObject*>(handle)->field;
}

void FakeJvm::SetLongField(JNIEnv* env, jobject object, jfieldID field, jlong value) {
  From(env)->CheckNoPendingException("SetLongField");
  Handle* handle = Deref(object);
  if (handle == nullptr || handle->kind != Handle::kHost) Fail("SetLongField: not a host object");
  if (field != reinterpret_cast<jfieldID>(&g_renderer_field)) Fail("SetLongField: bad field");
  static_cast<HostObject*>(handle)->field = value;
}

// Each call makes a new reference, even for the same object, so live_global_refs counts references
// and not objects.
jobject FakeJvm::NewGlobalRef(JNIEnv* env, jobject object) {
  FakeJvm* jvm = From(env);
  jvm->CheckNoPendingException("NewGlobalRef");
  if (object == nullptr) return nullptr;
  auto* ref = new GlobalRef(Deref(object));
  jvm->global_refs_.insert(ref);
  return reinterpret_cast<jobject>(ref);
}

void FakeJvm::DeleteGlobalRef(JNIEnv* env, jobject ref) {
  if (ref == nullptr) return;
  FakeJvm* jvm = From(env);
  auto* handle = reinterpret_cast<Handle*>(ref);
  // Erasing by address comes before any access to the handle, so a stale or foreign pointer is
  // caught without being read.
  if (jvm->global_refs_.erase(handle) == 0) Fail("DeleteGlobalRef: not a live global reference");
  delete handle;
}

void FakeJvm::DeleteLocalRef(JNIEnv* /*env*/, jobject /*ref*/) {
  // Locals live until ReleaseLocals, like a native frame's locals until it returns.
}

jclass FakeJvm::GetObjectClass(JNIEnv* env, jobject object) {
  FakeJvm* jvm = From(env);
  jvm->CheckNoPendingException("GetObjectClass");
  Handle* handle = Deref(object);
  if (handle == nullptr) Fail("GetObjectClass: null object");
  // Arrays and other non-host handles yield null with no exception raised.
  return handle->kind == Handle::kHost ? reinterpret_cast<jclass>(jvm->host_class_.get()) : nullptr;
}

// Compares the objects behind the references, so a local and a global reference to one object are
// equal, as are two nulls.
jboolean FakeJvm::IsSameObject(JNIEnv* /*env*/, jobject a, jobject b) {
  return Deref(a) == Deref(b) ? JNI_TRUE : JNI_FALSE;
}

jsize FakeJvm::GetArrayLength(JNIEnv* env, jarray array) {
  From(env)->CheckNoPendingException("GetArrayLength");
  Handle* handle = Deref(array);
  if (handle == nullptr || handle->kind != Handle::kByteArray) Fail("GetArrayLength: not a byte[]");
  return static_cast<jsize>(static_cast<ByteArray*>(handle)->bytes.size());
}

void FakeJvm::GetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                 jbyte* out) {
  From(env)->CheckNoPendingException("GetByteArrayRegion");
  Handle* handle = Deref(array);
  if (handle == nullptr || handle->kind != Handle::kByteArray) {
    Fail("GetByteArrayRegion: not a byte[]");
  }
  const auto& bytes = static_cast<ByteArray*>(handle)->bytes;
  // Signs are tested first, then the sum is formed in size_t so that two large jsize values cannot
  // overflow an int. With 10 bytes, start 8 and length 2 pass, since 10 is not above 10, but
  // length 3 aborts.
  if (start < 0 || length < 0 || static_cast<size_t>(start) + length > bytes.size()) {
    Fail("GetByteArrayRegion: region out of bounds (ArrayIndexOutOfBoundsException)",
         std::to_string(start) + "+" + std::to_string(length) + " of " +
             std::to_string(bytes.size()));
  }
  // An empty region is legal, even at the very end of the array, and skips memcpy because either
  // pointer may then be null.
  if (length > 0) std::memcpy(out, bytes.data() + start, static_cast<size_t>(length));
}

void FakeJvm::SetByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length,
                                 const jbyte* in) {
  From(env)->CheckNoPendingException("SetByteArrayRegion");
  Handle* handle = Deref(array);
  if (handle == nullptr || handle->kind != Handle::kByteArray) {
    Fail("SetByteArrayRegion: not a byte[]");
  }
  auto& bytes = static_cast<ByteArray*>(handle)->bytes;
  if (start < 0 || length < 0 || static_cast<size_t>(start) + length > bytes.size()) {
    Fail("SetByteArrayRegion: region out of bounds (ArrayIndexOutOfBoundsException)");
  }
  if (length > 0) std::memcpy(bytes.data() + start, in, static_cast<size_t>(length));
}

// The new array is zero-filled and joins the locals; length 0 gives an empty array.
jbyteArray FakeJvm::NewByteArrayFn(JNIEnv* env, jsize length) {
  FakeJvm* jvm = From(env);
  jvm->CheckNoPendingException("NewByteArray");
  if (length < 0) Fail("NewByteArray: negative length (NegativeArraySizeException)");
  return jvm->NewByteArray(std::vector<uint8_t>(static_cast<size_t>(length)));
}

jbyte* FakeJvm::GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* is_copy) {
  From(env)->CheckNoPendingException("GetByteArrayElements");
  Handle* handle = Deref(array);
  if (handle == nullptr || handle->kind != Handle::kByteArray) {
    Fail("GetByteArrayElements: not a byte[]");
  }
  const auto& bytes = static_cast<ByteArray*>(handle)->bytes;
  // Always a copy, sized exactly, so reading past the end is a heap overflow.
  auto* copy = static_cast<jbyte*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  // An empty array still gets a one-byte block, since malloc(0) may return null, which a caller
  // would take for failure.
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  if (is_copy != nullptr) *is_copy = JNI_TRUE;
  return copy;
}

// Mode 0 copies back and frees, JNI_COMMIT copies back and keeps the buffer, and JNI_ABORT frees
// without copying. There is no pending-exception check, as JNI allows releases while one is
// pending.
void FakeJvm::ReleaseByteArrayElements(JNIEnv* /*env*/, jbyteArray array, jbyte* elements,
                                       jint mode) {
  Handle* handle = Deref(array);
  if (handle == nullptr || handle->kind != Handle::kByteArray) {
    Fail("ReleaseByteArrayElements: not a byte[]");
  }
  auto& bytes = static_cast<ByteArray*>(handle)->bytes;
  if (mode != JNI_ABORT && !bytes.empty()) std::memcpy(bytes.data(), elements, bytes.size());
  if (mode != JNI_COMMIT) std::free(elements);
}

void* FakeJvm::GetPrimitiveArrayCritical(JNIEnv* env, jarray array, jboolean* is_copy) {
  void* elements = GetByteArrayElements(env, static_cast<jbyteArray>(array), is_copy);
  // Counted only after the copy is made, because GetByteArrayElements itself refuses to run inside
  // a region. For the same reason a second region on the same thread aborts.
  ++t_critical_regions;
  return elements;
}

void FakeJvm::ReleasePrimitiveArrayCritical(JNIEnv* env, jarray array, void* elements, jint mode) {
  if (t_critical_regions == 0) Fail("ReleasePrimitiveArrayCritical without a critical region");
  --t_critical_regions;
  ReleaseByteArrayElements(env, static_cast<jbyteArray>(array), static_cast<jbyte*>(elements),
                           mode);
}

jboolean FakeJvm::ExceptionCheck(JNIEnv* env) {
  return From(env)->exception_pending_ ? JNI_TRUE : JNI_FALSE;
}

// The host class handle serves as a non-null token for the exception; there is no throwable object
// behind it.
jthrowable FakeJvm::ExceptionOccurred(JNIEnv* env) {
  FakeJvm* jvm = From(env);
  return jvm->exception_pending_ ? reinterpret_cast<jthrowable>(jvm->host_class_.get()) : nullptr;
}

void FakeJvm::ExceptionClear(JNIEnv* env) { From(env)->exception_pending_ = false; }

// Clears the exception as well, which JNI defines as a side effect of describing it. Nothing is
// printed.
void FakeJvm::ExceptionDescribe(JNIEnv* env) { From(env)->exception_pending_ = false; }

}  // namespace korvo::fuzz
