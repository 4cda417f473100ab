/*
 * Runs one Java VM per test process and, for cases that need a fresh process, runs the test binary
 * again as a child. StartJvmWithLibrary chains the steps: StartJvm creates or reuses the VM, then
 * LoadLibrary has a Java support class load the native library. What the VM prints is gathered in
 * a shared buffer that TakeVmOutput empties. RunChild passes a mode through an environment
 * variable, which ChildMode reads back on the other side.
 */
#include "tests/jni/jvm.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

extern char** environ;

namespace korvo::test {

namespace {

constexpr const char* kChildVariable = "KORVO_JNI_CHILD";

std::mutex g_output_mutex;
std::atomic<bool> g_every_repeat{true};
// Guarded by g_output_mutex, since VM threads may print while a test takes the text.
std::string g_output;
JavaVM* g_vm = nullptr;
std::string g_class_path;

// Checked-JNI warnings and every other line the VM prints come through here.
jint JNICALL VmVfprintf(FILE* stream, const char* format, va_list args) {
  (void)stream;
  va_list copy;
  va_copy(copy, args);
  // A longer message is cut to its first 4095 characters, while the returned count is still the
  // full length.
  char text[4096];
  const int n = vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  if (n > 0) {
    fputs(text, stderr);
    std::lock_guard<std::mutex> lock(g_output_mutex);
    g_output += text;
  }
  return n;
}

}  // namespace

std::string ClassDir(const std::string& name) {
  return std::string(KORVO_JNI_CLASSES) + "/" + name;
}

// An environment variable set to a non-empty path overrides the path built in under the same name;
// unset or empty falls back to the built-in one.
std::string LibraryPath() {
  const char* other = std::getenv("KORVO_AVATAR_LIBRARY");
  return other != nullptr && *other != '\0' ? other : KORVO_AVATAR_LIBRARY;
}

// The first successful call fixes the options for the whole process. A later call hands back the
// same VM, so check_jni has no effect then, and a different class path is an error. On failure it
// returns null and fills error.
JNIEnv* StartJvm(const std::string& class_path, std::string* error, bool check_jni) {
  if (g_vm != nullptr) {
    if (class_path != g_class_path) {
      *error = "the VM of this process runs with class path " + g_class_path;
      return nullptr;
    }
    JNIEnv* env = nullptr;
    // GetEnv succeeds only on a thread attached to the VM, such as the one that created it.
    if (g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) != JNI_OK) {
      *error = "GetEnv failed on the VM's thread";
      return nullptr;
    }
    return env;
  }
  // The option keeps a bare pointer into this string, so it has to live until JNI_CreateJavaVM
  // returns.
  std::string class_path_option = "-Djava.class.path=" + class_path;
  std::vector<JavaVMOption> options = {
      {const_cast<char*>(class_path_option.c_str()), nullptr},
      // One collector thread and a small heap: the tests collect on purpose (Host.collected).
      {const_cast<char*>("-XX:+UseSerialGC"), nullptr},
      {const_cast<char*>("-Xmx256m"), nullptr},
      {const_cast<char*>("vfprintf"), reinterpret_cast<void*>(&VmVfprintf)},
  };
  if (check_jni) options.push_back({const_cast<char*>("-Xcheck:jni"), nullptr});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  const jint rc = JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK) {
    // Stay at null so that a later call doesn't take the reuse path with a VM that never started.
    g_vm = nullptr;
    *error = "JNI_CreateJavaVM failed: " + std::to_string(rc);
    return nullptr;
  }
  g_class_path = class_path;
  return env;
}

// Swapping leaves the buffer empty, so each call returns only what was printed since the one
// before.
std::string TakeVmOutput() {
  std::lock_guard<std::mutex> lock(g_output_mutex);
  std::string out;
  out.swap(g_output);
  return out;
}

// Returns an empty string on success, otherwise the class name of the exception thrown, such as
// "java.lang.UnsatisfiedLinkError". The outcome is kept, so a failed load isn't tried again in
// this process.
std::string LoadLibrary(JNIEnv* env) {
  static bool loaded = false;
  static std::string result;
  if (loaded) return result;
  loaded = true;
  jclass host = env->FindClass("com/varnex/avatar/test/Host");
  if (host == nullptr) {
    env->ExceptionClear();
    result = "support class com.varnex.avatar.test.Host not found";
    return result;
  }
  jmethodID load = env->GetStaticMethodID(host, "load", "(Ljava/lang/String;)V");
  jstring path = env->NewStringUTF(LibraryPath().c_str());
  env->CallStaticVoidMethod(host, load, path);
  jthrowable thrown = env->ExceptionOccurred();
  if (thrown != nullptr) {
    // Most JNI calls are not allowed while an exception is pending, so it is cleared before its
    // name is looked up.
    env->ExceptionClear();
    jclass thrown_class = env->GetObjectClass(thrown);
    jclass class_class = env->FindClass("java/lang/Class");
    jmethodID get_name = env->GetMethodID(class_class, "getName", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(env->CallObjectMethod(thrown_class, get_name));
    if (env->ExceptionCheck() || name == nullptr) {
      env->ExceptionClear();
      result = "(an exception without a name)";
    } else {
      const char* chars = env->GetStringUTFChars(name, nullptr);
      result = chars;
      env->ReleaseStringUTFChars(name, chars);
      env->DeleteLocalRef(name);
    }
    env->DeleteLocalRef(class_class);
    env->DeleteLocalRef(thrown_class);
    env->DeleteLocalRef(thrown);
  }
  env->DeleteLocalRef(path);
  env->DeleteLocalRef(host);
  return result;
}

JNIEnv* StartJvmWithLibrary(std::string* error, bool check_jni) {
  JNIEnv* env = StartJvm(ClassDir("host"), error, check_jni);
  if (env == nullptr) return nullptr;
  const std::string load = LoadLibrary(env);
  if (!load.empty()) {
    *error = "load failed: " + load;
    return nullptr;
  }
  return env;
}

// Empty means the variable is unset and this is the parent, so RunChild needs a non-empty mode to
// be told apart.
std::string ChildMode() {
  const char* mode = getenv(kChildVariable);
  return mode != nullptr ? mode : "";
}

// Returns the child's exit code, or -1 if it couldn't be started or waited for, or was ended by a
// signal. Output receives stdout and stderr together.
int RunChild(const std::string& test, const std::string& mode, std::string* output) {
  output->clear();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;

  std::vector<std::string> env_strings;
  std::string asan_options;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      // 13 is the length of "ASAN_OPTIONS=". The value is set aside so that it can be extended:
      // "a=1" becomes "a=1:suppressions=..." in an ASan build.
      asan_options = text.substr(13);
    } else if (text.rfind(std::string(kChildVariable) + "=", 0) != 0) {
      env_strings.push_back(text);
    }
  }
  env_strings.push_back(std::string(kChildVariable) + "=" + mode);
#if defined(__SANITIZE_ADDRESS__)
  // A refused load makes the VM unload the library, where HotSpot itself reads freed memory.
  if (!asan_options.empty()) asan_options += ":";
  asan_options += std::string("suppressions=") + KORVO_JNI_ASAN_SUPPRESSIONS;
#endif
  if (!asan_options.empty()) env_strings.push_back("ASAN_OPTIONS=" + asan_options);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must not change from here until the spawn.
  for (std::string& text : env_strings) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or the read loop would never see end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return -1;
  }
  char chunk[4096];
  // Drain the pipe before waiting: a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t n = read(pipe_fds[0], chunk, sizeof(chunk));
    if (n > 0) {
      output->append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SetEveryRepeatPrinted(bool every) { g_every_repeat.store(every); }

}  // namespace korvo::test

// The suites through the VM expect each case's own lines, and the library's table of repeats
// lives inside the .so: the log's hook across that boundary has it print every repeat, unless a
// case chose otherwise (the one that checks the .so's own holding back does).
extern "C" bool OstraLogEveryRepeatForTesting() { return korvo::test::g_every_repeat.load(); }
