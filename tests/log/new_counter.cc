/*
 * Replaces the global operator new and delete with malloc and free, and counts a thread's
 * allocations between a NewCounter's construction and destruction.
 */
#include "tests/log/new_counter.h"

#include <cstdlib>
#include <new>

namespace korvo::test {

namespace {

// Flag and count are one per thread, so counters on the same thread must not overlap.
thread_local bool t_armed = false;
thread_local size_t t_count = 0;

// A zero size asks for one byte, since malloc(0) may return null.
void* Allocate(size_t size) {
  if (t_armed) ++t_count;
  // malloc and free on both sides keep the pairs consistent for ASan's mismatch check.
  return malloc(size == 0 ? 1 : size);
}

}  // namespace

NewCounter::NewCounter() {
  t_count = 0;
  t_armed = true;
}

NewCounter::~NewCounter() { t_armed = false; }

size_t NewCounter::count() const { return t_count; }

}  // namespace korvo::test

void* operator new(size_t size) {
  void* p = korvo::test::Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return korvo::test::Allocate(size);
}

void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
