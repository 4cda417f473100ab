/*
 * Brings up what a VM-driven test needs in StartVm and takes it down in StopVm, where leftover GL
 * errors and VM warnings fail the case. The log capture spans both, opened first and closed last.
 */
#include "tests/jni/vm_case.h"

#include <GLES3/gl3.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/jni/jvm.h"

namespace korvo::test {

void VmCase::StartVm(int surface) {
  std::string error;
  log_ = std::make_unique<LogCapture>();
  env_ = StartJvmWithLibrary(&error);
  ASSERT_NE(env_, nullptr) << error;
  ASSERT_EQ(env_->PushLocalFrame(256), 0);
  if (surface > 0) {
    host_ = EglHost::Create(surface, surface, &error);
    ASSERT_NE(host_, nullptr) << error;
  }
  // Drops what the VM printed while starting, so StopVm judges only output from after this point.
  TakeVmOutput();
}

void VmCase::StopVm() {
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

HostDriver& VmCase::NewHost() {
  objects_.push_back(std::make_unique<HostDriver>(env_));
  return *objects_.back();
}

}  // namespace korvo::test
