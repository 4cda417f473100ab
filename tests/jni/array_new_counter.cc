#include "tests/jni/array_new_counter.h"

#include <cstdlib>
#include <new>

namespace korvo::test {

namespace {

// Per thread: the VM's and Mesa's own threads allocate as they please meanwhile.
thread_local size_t t_size = 0;
thread_local int t_count = 0;
thread_local bool t_armed = false;

void* Allocate(size_t size) {
  if (t_armed && size == t_size) ++t_count;
  // malloc and free on both sides keep the pairs consistent for ASan's mismatch check.
  return malloc(size == 0 ? 1 : size);
}

}  // namespace

ArrayNewCounter::ArrayNewCounter(size_t size) {
  t_size = size;
  t_count = 0;
  t_armed = true;
}

ArrayNewCounter::~ArrayNewCounter() { t_armed = false; }

int ArrayNewCounter::count() const { return t_count; }

}  // namespace korvo::test

void* operator new[](size_t size) {
  void* p = korvo::test::Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return korvo::test::Allocate(size);
}

void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
