// The renderers' statistics line, as the real liblog receives it, on a clock the test sets.
#include "image-matting/src/render/render_stats.h"

#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"

namespace ostra {
namespace {

using korvo::test::LogCapture;
using korvo::test::LogLine;

// Feeds RenderStats frame counts and draw durations while moving a hand-set clock, then compares
// the captured log lines with exact text. Counting alone logs nothing; a line comes out of a draw,
// once at least five seconds have passed since the period began. That draw belongs to the period
// it closes, and the next period starts at its time. One test repeats this with several threads
// counting at once and adds up the logged numbers.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSecond = 1000 * kMs;

class RenderStatsTest : public ::testing::Test {
 protected:
  // Declared before stats_, whose clock reads it, so it is already set when stats_ is constructed.
  std::atomic<int64_t> now_{7 * kSecond};
  RenderStats stats_{[this] { return now_.load(); }};
  LogCapture capture_;
};

TEST_F(RenderStatsTest, OneLinePerPeriodWithItsCountsAndDrawTimes) {
  const int64_t start = now_;
  for (int i = 0; i < 150; ++i) stats_.FrameReceived();
  stats_.FrameDropped();
  stats_.FrameDropped();
  stats_.FrameReplaced();
  // The first line's mean is (2 + 4.02 + 3 + 0.98) / 4 = 2.50 ms. One nanosecond short of 5 s logs
  // nothing. The second period runs from 5 s to 12 s, so the draw at 9 s is only 4 s in, and the
  // maximum falls back to 3.00.
  const struct {
    int64_t at;
    int64_t draw;
    const char* line;  // nullptr: none
  } draws[] = {
      {kSecond, 2 * kMs, nullptr},
      {2 * kSecond, 4 * kMs + kMs / 50, nullptr},
      {5 * kSecond - 1, 3 * kMs, nullptr},
      {5 * kSecond, 980'000,
       "stats over 5.0 s: frames received=150, dropped=2, drawn=4, never shown=1, "
       "draw ms mean=2.50 max=4.02"},
      // A new period: the counts start again from the line.
      {9 * kSecond, 1 * kMs, nullptr},
      {12 * kSecond, 3 * kMs,
       "stats over 7.0 s: frames received=0, dropped=0, drawn=2, never shown=0, "
       "draw ms mean=2.00 max=3.00"},
  };
  size_t lines = 0;
  for (const auto& d : draws) {
    SCOPED_TRACE(d.at);
    now_ = start + d.at;
    stats_.FrameDrawn("OpenGLFboRender", d.draw);
    const std::vector<LogLine> got = capture_.Lines();
    if (d.line == nullptr) {
      EXPECT_EQ(got.size(), lines) << capture_.Dump();
      continue;
    }
    // Exactly one new line: a second one from the same draw would fail here.
    ASSERT_EQ(got.size(), ++lines) << capture_.Dump();
    EXPECT_EQ(got.back().tag, "OpenGLFboRender");
    EXPECT_EQ(got.back().priority, ANDROID_LOG_INFO);
    EXPECT_EQ(got.back().Message(), d.line);
  }
}

TEST_F(RenderStatsTest, NothingIsLoggedWhileNothingDraws) {
  for (int second = 1; second <= 60; ++second) {
    now_ += kSecond;
    for (int i = 0; i < 30; ++i) stats_.FrameReceived();
    stats_.FrameReplaced();
  }
  EXPECT_TRUE(capture_.Lines().empty()) << capture_.Dump();
  {
    // The draw is reported when the timer's scope ends, 2.5 ms after it began. The period is 60.0
    // s because it counts from construction, not from the first frame or draw.
    const RenderStats::DrawTimer timer(&stats_, "OpenGLRender");
    now_ += 2 * kMs + kMs / 2;
  }
  ASSERT_EQ(capture_.Lines().size(), 1u) << capture_.Dump();
  EXPECT_EQ(capture_.Lines()[0].tag, "OpenGLRender");
  EXPECT_EQ(capture_.Lines()[0].Message(),
            "stats over 60.0 s: frames received=1800, dropped=0, drawn=1, never shown=60, "
            "draw ms mean=2.50 max=2.50");
}

// Producers count from their own threads while the GL thread draws and logs: every count lands
// in exactly one line.
TEST_F(RenderStatsTest, CountsFromOtherThreadsAreNeitherLostNorCountedTwice) {
  constexpr int kProducers = 3;
  // Divisible by 4, so the totals below are exact: 60000 received, 30000 replaced, 15000 dropped.
  constexpr uint64_t kEach = 20000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([this] {
      for (uint64_t i = 0; i < kEach; ++i) {
        stats_.FrameReceived();
        if (i % 2 == 0) stats_.FrameReplaced();
        if (i % 4 == 0) stats_.FrameDropped();
      }
    });
  }
  uint64_t draws = 0;
  // Each draw ends a period, so lines are logged while the producers count.
  for (; draws < 200; ++draws) {
    now_ += 5 * kSecond;
    stats_.FrameDrawn("T", kMs);
  }
  for (std::thread& producer : producers) producer.join();
  now_ += 5 * kSecond;
  // Collects what the producers counted after the loop's last draw; without it the sums could fall
  // short.
  stats_.FrameDrawn("T", kMs);
  ++draws;

  uint64_t received = 0;
  uint64_t dropped = 0;
  uint64_t drawn = 0;
  uint64_t replaced = 0;
  for (const LogLine& line : capture_.Lines()) {
    unsigned long long r = 0, d = 0, n = 0, s = 0;
    // The literal 5.0 also checks each period's length, since a mismatch there stops sscanf before
    // its first conversion.
    ASSERT_EQ(sscanf(line.Message().c_str(),
                     "stats over 5.0 s: frames received=%llu, dropped=%llu, drawn=%llu, "
                     "never shown=%llu",
                     &r, &d, &n, &s),
              4)
        << line.text;
    received += r;
    dropped += d;
    drawn += n;
    replaced += s;
  }
  EXPECT_EQ(capture_.Lines().size(), draws);
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_EQ(replaced, kProducers * kEach / 2);
  EXPECT_EQ(dropped, kProducers * kEach / 4);
  EXPECT_EQ(drawn, draws);
}

}  // namespace
}  // namespace ostra
