#ifndef OSTRA_RENDER_RENDER_STATS_H_
#define OSTRA_RENDER_RENDER_STATS_H_

#include <atomic>
#include <cstdint>
#include <functional>

namespace ostra {

// A renderer's frame counts and draw times, logged at info once per period (5 s) from the draw
// that ends it, under the renderer's tag:
//
//   stats over 5.0 s: frames received=150, dropped=0, drawn=300, never shown=0, draw ms
//   mean=2.31 max=4.02
//
// (one line). A period starts when the object is made and again at each line; the line gives
// its real length, which is longer than 5 s when no draw came at its end. Nothing is logged
// while nothing draws. The producer-side counts may be called from any thread at any time; the
// draw side (Now, FrameDrawn, DrawTimer) from one thread at a time, the GL thread.
class RenderStats {
 public:
  static constexpr int64_t kDefaultPeriodNs = 5'000'000'000;
  // A monotonic clock in nanoseconds.
  using Clock = std::function<int64_t()>;

  // A null `clock` is the steady clock.
  explicit RenderStats(Clock clock = nullptr, int64_t period_ns = kDefaultPeriodNs);
  RenderStats(const RenderStats&) = delete;
  RenderStats& operator=(const RenderStats&) = delete;

  // Counts, from any thread: a frame handed to the renderer and one turned away or refused (by
  // producers); one handed over and then replaced by a newer frame before any draw took it
  // ("never shown", counted by the draw from the mailbox's count).
  void FrameReceived() { received_.fetch_add(1, std::memory_order_relaxed); }
  void FrameDropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
  void FrameReplaced() { replaced_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Draw side. The clock's time now.
  int64_t Now() const;
  // One draw that took `draw_ns`; when the period has passed, logs its line under `tag` and
  // starts the next one.
  void FrameDrawn(const char* tag, int64_t draw_ns);

  // Times one draw, from its construction to its destruction, and reports it to FrameDrawn.
  class DrawTimer {
   public:
    DrawTimer(RenderStats* stats, const char* tag)
        : stats_(stats), tag_(tag), start_(stats->Now()) {}
    ~DrawTimer() { stats_->FrameDrawn(tag_, stats_->Now() - start_); }
    DrawTimer(const DrawTimer&) = delete;
    DrawTimer& operator=(const DrawTimer&) = delete;

   private:
    RenderStats* const stats_;
    const char* const tag_;
    const int64_t start_;
  };

 private:
  const Clock clock_;
  const int64_t period_ns_;
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> replaced_{0};
  // The draw side's own.
  int64_t period_start_ns_ = 0;
  uint64_t drawn_ = 0;
  int64_t draw_total_ns_ = 0;
  int64_t draw_max_ns_ = 0;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_RENDER_STATS_H_
