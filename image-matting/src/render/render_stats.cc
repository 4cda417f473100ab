/*
 * Sums draw times on the draw side and producer counts in atomics; the first draw to find the
 * period over logs both and restarts them from zero.
 */
#include "image-matting/src/render/render_stats.h"

#include <chrono>
#include <utility>

#include "log/ostra_log.h"

namespace ostra {

// Now() runs in this list and reads clock_, so clock_ must stay declared before period_start_ns_.
RenderStats::RenderStats(Clock clock, int64_t period_ns)
    : clock_(std::move(clock)), period_ns_(period_ns), period_start_ns_(Now()) {}

int64_t RenderStats::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void RenderStats::FrameDrawn(const char* tag, int64_t draw_ns) {
  if (draw_ns < 0) draw_ns = 0;
  ++drawn_;
  draw_total_ns_ += draw_ns;
  if (draw_ns > draw_max_ns_) draw_max_ns_ = draw_ns;

  const int64_t now = Now();
  const int64_t period = now - period_start_ns_;
  if (period < period_ns_) return;
  // Taken, not read: a frame counted meanwhile by a producer goes into the next line.
  const uint64_t received = received_.exchange(0, std::memory_order_relaxed);
  // This also restarts the count that dropped() returns.
  const uint64_t dropped = dropped_.exchange(0, std::memory_order_relaxed);
  const uint64_t replaced = replaced_.exchange(0, std::memory_order_relaxed);
  // The current draw was counted before the period check, so drawn_ is at least 1 here.
  const double mean_ms = static_cast<double>(draw_total_ns_) / static_cast<double>(drawn_) / 1e6;
  OSTRA_LOG(kLogInfo, tag,
            "stats over %.1f s: frames received=%llu, dropped=%llu, drawn=%llu, never shown=%llu, "
            "draw ms mean=%.2f max=%.2f",
            static_cast<double>(period) / 1e9, static_cast<unsigned long long>(received),
            static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(drawn_),
            static_cast<unsigned long long>(replaced), mean_ms,
            static_cast<double>(draw_max_ns_) / 1e6);
  // An overrun is not carried over: with a 5 s period and a line at 7 s, the next is due from 12
  // s, not 10 s.
  period_start_ns_ = now;
  drawn_ = 0;
  draw_total_ns_ = 0;
  draw_max_ns_ = 0;
}

}  // namespace ostra
