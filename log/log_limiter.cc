#include "log/log_limiter.h"

namespace ostra {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

uint64_t HashBytes(uint64_t hash, const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    hash = (hash ^ static_cast<unsigned char>(*p)) * kFnvPrime;
  }
  // The terminator too, so that "ab" + "c" and "a" + "bc" differ.
  return hash * kFnvPrime;
}

uint64_t HashInt(uint64_t hash, int value) {
  auto bits = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    hash = (hash ^ (bits & 0xffU)) * kFnvPrime;
    bits >>= 8;
  }
  return hash;
}

}  // namespace

uint64_t LogLineKey(int priority, const char* tag, const char* file, int line,
                    const char* message) {
  uint64_t hash = HashInt(kFnvOffset, priority);
  hash = HashBytes(hash, tag != nullptr ? tag : "");
  hash = HashBytes(hash, file != nullptr ? file : "");
  hash = HashInt(hash, line);
  return HashBytes(hash, message != nullptr ? message : "");
}

LogLimiter::Verdict LogLimiter::Admit(uint64_t key, int64_t now_ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Where a new key goes, best first: an unused slot; a quiet one (printed an interval ago and
  // nothing held back, so forgetting it changes no line); the quiet one printed longest ago,
  // whose count of held-back repeats is then lost.
  Slot* unused = nullptr;
  Slot* quiet = nullptr;
  Slot* oldest_expired = nullptr;
  for (Slot& slot : slots_) {
    if (!slot.used) {
      if (unused == nullptr) unused = &slot;
      continue;
    }
    if (slot.key == key) {
      Verdict verdict;
      const int64_t since = now_ns - slot.shown_ns;
      if (since < interval_ns_) {
        ++slot.held;
        verdict.print = false;
        return verdict;
      }
      verdict.held_back = slot.held;
      verdict.since_ns = slot.held > 0 ? since : 0;
      slot.shown_ns = now_ns;
      slot.held = 0;
      return verdict;
    }
    if (now_ns - slot.shown_ns >= interval_ns_) {
      if (slot.held == 0 && quiet == nullptr) quiet = &slot;
      if (oldest_expired == nullptr || slot.shown_ns < oldest_expired->shown_ns) {
        oldest_expired = &slot;
      }
    }
  }
  Slot* slot = unused != nullptr ? unused : quiet != nullptr ? quiet : oldest_expired;
  if (slot != nullptr) *slot = Slot{key, now_ns, 0, true};
  return Verdict{};
}

void LogLimiter::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Slot& slot : slots_) slot = Slot{};
}

}  // namespace ostra
