#ifndef KORVO_TESTS_JNI_VM_CASE_H_
#define KORVO_TESTS_JNI_VM_CASE_H_

// What every case that drives the natives through the VM starts and checks: the process's one
// VM with the library loaded, a local frame for the case's references, a log capture, the app's
// headless context and the host objects the case made; at the end every object destroyed while
// the context is current, no GL error left and no VM warning.

#include <jni.h>

#include <memory>
#include <vector>

#include "host/egl_host.h"
#include "tests/jni/host_driver.h"
#include "tests/support/log_capture.h"

namespace korvo::test {

class VmCase {
 protected:
  // From SetUp: a fatal failure when the VM, the library or the context cannot be had. The log
  // capture starts before the library loads (the first case of a process sees its load lines)
  // and is cleared by nothing here. `surface` 0 makes no context.
  void StartVm(int surface);
  // From TearDown.
  void StopVm();

  HostDriver& NewHost();

  JNIEnv* env_ = nullptr;
  std::unique_ptr<EglHost> host_;
  std::unique_ptr<LogCapture> log_;
  std::vector<std::unique_ptr<HostDriver>> objects_;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_JNI_VM_CASE_H_
