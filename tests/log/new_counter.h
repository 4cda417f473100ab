#ifndef KORVO_TESTS_LOG_NEW_COUNTER_H_
#define KORVO_TESTS_LOG_NEW_COUNTER_H_

#include <cstddef>

namespace korvo::test {

// Counts the calls of the global operator new made on the calling thread while it lives; this
// binary replaces the operator.
class NewCounter {
 public:
  NewCounter();
  ~NewCounter();
  NewCounter(const NewCounter&) = delete;
  NewCounter& operator=(const NewCounter&) = delete;

  size_t count() const;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_LOG_NEW_COUNTER_H_
