#ifndef KORVO_TESTS_JNI_JVM_H_
#define KORVO_TESTS_JNI_JVM_H_

#include <jni.h>

#include <string>

namespace korvo::test {

// The class path directories made at build time: "host" (the full host class), "nofield"
// (the host class without its renderer field), "noclass" (no host class at all).
std::string ClassDir(const std::string& name);
// The product library, as built; $KORVO_AVATAR_LIBRARY names another build of it (to compare
// the pictures of two builds).
std::string LibraryPath();

// The process's one VM (a VM can be created once per process), started at the first call with
// `class_path` and, when `check_jni`, -Xcheck:jni. A later call with another class path fails:
// such a case runs in a child process (RunChild). On failure returns null and sets `error`.
JNIEnv* StartJvm(const std::string& class_path, std::string* error, bool check_jni = true);

// What the VM printed (its own output goes through a vfprintf hook) since the last call.
std::string TakeVmOutput();

// Loads the library through the support class Host.load (System.load), the way an app class
// loads it. Returns "" on success, else the binary name of the exception that the load threw
// (which is cleared). Only the first call in a process loads.
std::string LoadLibrary(JNIEnv* env);

// StartJvm with the "host" class path, then LoadLibrary: the VM every suite and benchmark that
// drives the natives uses. Null, with `error` set, when either fails.
JNIEnv* StartJvmWithLibrary(std::string* error, bool check_jni = true);

// Whether the library loaded by the VM prints every repeat of a log line (true unless set
// otherwise) or holds repeats back as in an app.
void SetEveryRepeatPrinted(bool every);

// The child-process mode this process runs in ("" for the top process).
std::string ChildMode();
// Runs this test binary again with only `test` ("Suite.Name") selected and ChildMode() set to
// `mode`; returns its exit status (-1 if it could not run or died by a signal) and fills
// `output` with what it printed.
int RunChild(const std::string& test, const std::string& mode, std::string* output);

}  // namespace korvo::test

#endif  // KORVO_TESTS_JNI_JVM_H_
