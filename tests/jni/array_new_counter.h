#ifndef KORVO_TESTS_JNI_ARRAY_NEW_COUNTER_H_
#define KORVO_TESTS_JNI_ARRAY_NEW_COUNTER_H_

#include <cstddef>

namespace korvo::test {

// Counts the array allocations (operator new[]) of exactly `size` bytes made on the calling
// thread while it lives. The library's staging buffer is such an allocation; this binary
// replaces the global array operators, which the loaded library resolves to as well.
class ArrayNewCounter {
 public:
  explicit ArrayNewCounter(size_t size);
  ~ArrayNewCounter();
  ArrayNewCounter(const ArrayNewCounter&) = delete;
  ArrayNewCounter& operator=(const ArrayNewCounter&) = delete;

  int count() const;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_JNI_ARRAY_NEW_COUNTER_H_
