// Repeated warnings and errors through OSTRA_LOG, as the real liblog receives them, on a clock
// the test sets.
#include <android/log.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "log/log_limiter.h"
#include "log/ostra_log.h"
#include "tests/log/new_counter.h"
#include "tests/support/log_capture.h"

namespace ostra {
namespace {

using korvo::test::LogCapture;
using korvo::test::LogLine;

constexpr int64_t kSecond = 1'000'000'000;

// Atomic because warnings logged from several threads may read the clock at once.
std::atomic<int64_t> g_now{0};
int64_t FakeNow() { return g_now.load(); }

// One call site each; the text and tag are the caller's.
void Log(OstraLogSeverity severity, const char* tag, const char* text) {
  // Passing the text as an argument keeps its percent signs from being read as conversions; every
  // caller of Log shares this one call site.
  OSTRA_LOG(severity, tag, "%s", text);
}
void LogElsewhere(OstraLogSeverity severity, const char* tag, const char* text) {
  OSTRA_LOG(severity, tag, "%s", text);
}
void Warn(const char* text) { Log(kLogWarning, "T", text); }

class LogLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000 * kSecond;
    OstraLog::SetLimitClockForTesting(FakeNow);
  }
  void TearDown() override { OstraLog::SetLimitClockForTesting(nullptr); }

  // Times are offsets from the moment SetUp sets, so At(0) is where a test starts.
  void At(int64_t ns) { g_now = 1000 * kSecond + ns; }

  LogCapture capture_;
};

// The prefix's date and time: everything up to the first ']'.
std::string AfterTime(const LogLine& line) { return line.text.substr(line.text.find(']')); }

TEST_F(LogLimitTest, FirstLineIsExactlyThePlainLine) {
  // Must stay right above the macro, whose line number it works out for the direct PrintLog call.
  const int line = __LINE__ + 1;
  OSTRA_LOG(kLogWarning, "Tag1", "value=%d %s", 42, "%d");
  // PrintLog prints this repeat too, which gives a plain line to compare with. The "%d" argument
  // would show up a second formatting pass.
  OstraLog::PrintLog(kLogWarning, "Tag1", "log_limit_test.cc", line, "value=%d %s", 42, "%d");
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 2u) << capture_.Dump();
  EXPECT_EQ(lines[0].priority, lines[1].priority);
  EXPECT_EQ(lines[0].tag, lines[1].tag);
  EXPECT_EQ(AfterTime(lines[0]), AfterTime(lines[1]));
  EXPECT_EQ(lines[0].text.size(), lines[1].text.size());
}

TEST_F(LogLimitTest, RepeatsPrintedAtMostEveryFiveSecondsWithTheCountHeldBack) {
  // Spans count from the last printed line. The calls at 1 ns, 0.5 s and just under 5 s are held,
  // so 5 s reports 3; 9 s is only 4 s later and held, and 21.3 s reports 1 over 21.3 - 5 = 16.3 s.
  const struct {
    int64_t at;
    const char* shown;  // nullptr: held back
  } steps[] = {
      {0, "busy"},
      {1, nullptr},
      {kSecond / 2, nullptr},
      {5 * kSecond - 1, nullptr},
      {5 * kSecond, "busy [3 identical lines held back in 5.0 s]"},
      {9 * kSecond, nullptr},
      {21 * kSecond + 3 * kSecond / 10, "busy [1 identical line held back in 16.3 s]"},
      // Nothing held back since: printed as the first line was.
      {40 * kSecond, "busy"},
      {40 * kSecond, nullptr},
  };
  size_t printed = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at);
    At(step.at);
    Warn("busy");
    const auto lines = capture_.Lines();
    if (step.shown == nullptr) {
      EXPECT_EQ(lines.size(), printed) << capture_.Dump();
      continue;
    }
    ASSERT_EQ(lines.size(), ++printed) << capture_.Dump();
    EXPECT_EQ(lines.back().Message(), step.shown);
    EXPECT_EQ(lines.back().Site(), lines.front().Site());
    EXPECT_EQ(lines.back().priority, ANDROID_LOG_WARN);
  }
}

TEST_F(LogLimitTest, EachTagSiteSeverityAndTextIsALineOfItsOwn) {
  Log(kLogWarning, "T", "frame not rendered yet");
  const struct {
    const char* name;
    void (*log)(OstraLogSeverity, const char*, const char*);
    OstraLogSeverity severity;
    const char* tag;
    const char* text;
  } variants[] = {
      {"other text", Log, kLogWarning, "T", "frame not rendered yet!"},
      {"other tag", Log, kLogWarning, "U", "frame not rendered yet"},
      {"other severity", Log, kLogError, "T", "frame not rendered yet"},
      {"other call site", LogElsewhere, kLogWarning, "T", "frame not rendered yet"},
  };
  // Each variant is logged twice: the first call must print although the base line is remembered,
  // the second must be held as its repeat.
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    capture_.Clear();
    v.log(v.severity, v.tag, v.text);
    v.log(v.severity, v.tag, v.text);
    ASSERT_EQ(capture_.Lines().size(), 1u) << capture_.Dump();
    EXPECT_EQ(capture_.Lines()[0].Message(), v.text);
  }
  capture_.Clear();
  // The base line is still remembered after the four variants, so none of them replaced it.
  Log(kLogWarning, "T", "frame not rendered yet");
  EXPECT_TRUE(capture_.Lines().empty()) << capture_.Dump();
}

TEST_F(LogLimitTest, FormattedTextDecidesNotTheFormat) {
  // One call site and one format, five calls: the second 3 and the second 4 are held, which leaves
  // 3, 4 and 5 in first-seen order.
  for (int format : {3, 4, 3, 5, 4}) OSTRA_LOG(kLogWarning, "T", "invalid format=%d", format);
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 3u) << capture_.Dump();
  EXPECT_EQ(lines[0].Message(), "invalid format=3");
  EXPECT_EQ(lines[1].Message(), "invalid format=4");
  EXPECT_EQ(lines[2].Message(), "invalid format=5");
}

TEST_F(LogLimitTest, TextComparedIsThePrintedTextCutAt4095Bytes) {
  // With 4094 shared bytes the differing digit is byte 4095 and survives the cut, so both lines
  // print. With 4095 it is byte 4096 and is lost, so the second counts as a repeat.
  const struct {
    size_t common;
    size_t lines;
  } cases[] = {{4094, 2}, {4095, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.common);
    OstraLog::ResetLimitForTesting();
    capture_.Clear();
    const std::string common(c.common, 'x');
    Warn((common + "1").c_str());
    Warn((common + "2").c_str());
    EXPECT_EQ(capture_.Lines().size(), c.lines);
  }
}

TEST_F(LogLimitTest, InfoAndVerboseLinesAreNeverHeldBack) {
  // The clock stands still for all 20 calls, so a warning or an error can print only once.
  const struct {
    OstraLogSeverity severity;
    size_t lines;
  } cases[] = {{kLogInfo, 20}, {kLogVerbose, 20}, {kLogWarning, 1}, {kLogError, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.severity);
    capture_.Clear();
    for (int i = 0; i < 20; ++i) Log(c.severity, "T", "set viewport");
    EXPECT_EQ(capture_.Lines().size(), c.lines);
  }
}

TEST_F(LogLimitTest, FullTableLetsNewLinesThroughUntilASlotIsQuiet) {
  std::vector<std::string> texts;
  // Distinct texts, one per slot, all logged at the same time, leave no slot free or quiet.
  for (size_t i = 0; i < LogLimiter::kSlots; ++i) texts.push_back("line " + std::to_string(i));
  for (const std::string& text : texts) Warn(text.c_str());
  ASSERT_EQ(capture_.Lines().size(), LogLimiter::kSlots);

  capture_.Clear();
  At(kSecond);
  Warn("new");
  Warn("new");             // no slot to remember it in: printed again
  Warn(texts[0].c_str());  // still remembered: held back
  EXPECT_EQ(capture_.Count("T", "new"), 2u) << capture_.Dump();
  EXPECT_EQ(capture_.Lines().size(), 2u) << capture_.Dump();

  // An interval later the quiet slots are free; the one holding a count is not taken first.
  capture_.Clear();
  At(6 * kSecond);
  Warn("new");
  Warn("new");
  Warn(texts[0].c_str());
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 2u) << capture_.Dump();
  EXPECT_EQ(lines[0].Message(), "new");
  EXPECT_EQ(lines[1].Message(), "line 0 [1 identical line held back in 6.0 s]");
}

TEST_F(LogLimitTest, HeldBackLinesAllocateNothing) {
  // Printed before counting starts, so that only the held-back path is measured.
  Warn("drop frame due to render busy");
  size_t news = 0;
  {
    korvo::test::NewCounter counter;
    for (int i = 0; i < 1000; ++i) Warn("drop frame due to render busy");
    // Copied out before the checks, whose own allocations would otherwise count.
    news = counter.count();
  }
  EXPECT_EQ(news, 0u);
  EXPECT_EQ(capture_.Lines().size(), 1u);
}

TEST_F(LogLimitTest, ThreadsShareOneCountPerLine) {
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The clock does not move, so 4 x 500 = 2000 calls with "shared" fall in one interval: one
    // prints and 1999 are held, whichever thread comes first.
    threads.emplace_back([t] {
      const std::string own = "own " + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        Warn("shared");
        Warn(own.c_str());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(capture_.Count("T", "shared"), 1u) << capture_.Dump();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(capture_.Count("T", "own " + std::to_string(t)), 1u) << capture_.Dump();
  }
  EXPECT_EQ(capture_.Lines().size(), 1u + kThreads);

  capture_.Clear();
  At(5 * kSecond);
  Warn("shared");
  EXPECT_EQ(capture_.Count("T", "shared [1999 identical lines held back in 5.0 s]"), 1u)
      << capture_.Dump();
}

}  // namespace
}  // namespace ostra
