#ifndef KORVO_TESTS_SUPPORT_SCOPED_THREAD_H_
#define KORVO_TESTS_SUPPORT_SCOPED_THREAD_H_

#include <functional>
#include <thread>
#include <utility>

namespace korvo::test {

// A test's helper thread that is told to stop and is joined whenever it leaves scope. A failing
// ASSERT returns from the test body; a plain std::thread still joinable then would end the whole
// binary in std::terminate, and one that is joined without being told to stop would never end.
class ScopedThread {
 public:
  // Runs `body` on a new thread; `stop` is what makes `body` return (for example, setting a flag
  // that its loop reads).
  ScopedThread(std::function<void()> body, std::function<void()> stop)
      : stop_(std::move(stop)), thread_(std::move(body)) {}
  ~ScopedThread() { StopAndJoin(); }
  ScopedThread(const ScopedThread&) = delete;
  ScopedThread& operator=(const ScopedThread&) = delete;

  void StopAndJoin() {
    if (!thread_.joinable()) return;
    stop_();
    thread_.join();
  }

 private:
  std::function<void()> stop_;
  std::thread thread_;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_SCOPED_THREAD_H_
