#ifndef OSTRA_LOG_LOG_LIMITER_H_
#define OSTRA_LOG_LOG_LIMITER_H_

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace ostra {

// Decides which repeats of a log line reach the log. A line is known by a key (LogLineKey: its
// tag, call site and text). The first time a key is seen it is printed; after that it is printed
// at most once per interval, and the repeats held back meanwhile are counted and handed to the
// next print of the same key. Thread-safe; a fixed table, no allocation.
class LogLimiter {
 public:
  static constexpr int64_t kDefaultIntervalNs = 5'000'000'000;
  static constexpr size_t kSlots = 64;

  struct Verdict {
    bool print = true;
    // With print: the repeats of this key held back since it was last printed, and how long ago
    // that was. Both 0 for a key printed for the first time or after a quiet interval.
    uint64_t held_back = 0;
    int64_t since_ns = 0;
  };

  explicit LogLimiter(int64_t interval_ns = kDefaultIntervalNs) : interval_ns_(interval_ns) {}
  LogLimiter(const LogLimiter&) = delete;
  LogLimiter& operator=(const LogLimiter&) = delete;

  // One occurrence of `key` at `now_ns` (a monotonic clock). When every slot holds a key printed
  // less than an interval ago, a new key is printed and not remembered (the log gets every line,
  // as without a limiter, until a slot falls idle).
  Verdict Admit(uint64_t key, int64_t now_ns);

  // Forgets every key, and the repeats held back for them.
  void Clear();

 private:
  struct Slot {
    uint64_t key = 0;
    int64_t shown_ns = 0;  // when the key was last printed
    uint64_t held = 0;     // repeats held back since then
    bool used = false;
  };

  const int64_t interval_ns_;
  std::mutex mutex_;
  Slot slots_[kSlots];
};

// The key of one log line: FNV-1a over the priority, tag, file, line and message text.
uint64_t LogLineKey(int priority, const char* tag, const char* file, int line, const char* message);

}  // namespace ostra

#endif  // OSTRA_LOG_LOG_LIMITER_H_
