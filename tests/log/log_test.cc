/*
 * Checks the text, tag and priority of log lines by sending them through OSTRA_LOG or PrintLog and
 * reading them back from a LogCapture. The cut at 4095 bytes is tested on FormatLine directly,
 * because liblog shortens an entry well before that. Small tests of Priority, Basename and
 * StringBuilder need no capture.
 */
#include <android/log.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <regex>
#include <string>

#include "log/ostra_log.h"
#include "log/string_builder.h"
#include "tests/support/log_capture.h"

namespace ostra {
namespace {

using korvo::test::LogCapture;

TEST(LogPriority, MapsSeverityTable) {
  // Values outside the four named severities, the extremes of int32_t included, give 0.
  const struct {
    int32_t severity;
    int priority;
  } cases[] = {{kLogError, 6}, {kLogWarning, 5}, {kLogInfo, 4},  {kLogVerbose, 2},
               {4, 0},         {-1, 0},          {INT32_MIN, 0}, {INT32_MAX, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(OstraLog::Priority(c.severity), c.priority) << "severity " << c.severity;
  }
}

TEST(LogLine, PrefixFormatAndPriority) {
  LogCapture capture;
  const int line = __LINE__ + 1;
  OSTRA_LOG(kLogWarning, "Tag1", "value=%d", 42);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u) << capture.Dump();
  EXPECT_EQ(lines[0].priority, ANDROID_LOG_WARN);
  EXPECT_EQ(lines[0].tag, "Tag1");
  // Zero-padded month, day, time and milliseconds; thread id and year unpadded.
  const std::regex prefix(
      R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[(\d+)\]\[log_test\.cc:(\d+)\] value=42)");
  // Group 1 is the thread id, which must be the calling thread's, and group 2 the line number.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0].text, match, prefix)) << lines[0].text;
  EXPECT_EQ(std::stoi(match[1]), static_cast<int>(gettid()));
  EXPECT_EQ(std::stoi(match[2]), line);
  EXPECT_EQ(lines[0].Message(), "value=42");
}

std::string Format(const char* format, ...) {
  std::string out;
  va_list args;
  va_start(args, format);
  // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
  EXPECT_TRUE(OstraLog::FormatLine(&out, "f.cc", 3, format, args));
  va_end(args);
  return out;
}

TEST(LogLine, MessageCutAt4095BytesPrefixWhole) {
  const std::string long_text(5000, 'x');
  const std::string line = Format("%s", long_text.c_str());
  korvo::test::LogLine parsed{0, "", line};
  EXPECT_EQ(parsed.Message(), std::string(4095, 'x'));
  EXPECT_EQ(parsed.Site(), "f.cc:3");
  // A message of exactly 4095 bytes gives the same total as the one cut from 5000, so nothing is
  // lost at the limit itself.
  EXPECT_EQ(Format("%s", std::string(4095, 'y').c_str()).size(), line.size());
}

TEST(LogLine, LongLineReachesTheLogUpToThePlatformLimit) {
  // Debian's liblog, like Android's, formats into a 1024-byte entry buffer of its own.
  LogCapture capture;
  const std::string long_text(5000, 'x');
  OSTRA_LOG(kLogError, "T", "%s", long_text.c_str());
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // 1024 bytes less the terminating zero. The prefix takes a share whose length varies, so the
  // next check compares the message with as many x's as it has left.
  EXPECT_EQ(lines[0].text.size(), 1023u);
  EXPECT_EQ(lines[0].Message(), std::string(lines[0].Message().size(), 'x'));
}

TEST(LogLine, EmptyMessageIsPrefixEndingInBlank) {
  LogCapture capture;
  const char* empty = "";
  OSTRA_LOG(kLogInfo, "T", "%s", empty);
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_FALSE(lines[0].text.empty());
  EXPECT_EQ(lines[0].text.back(), ' ');
  EXPECT_EQ(lines[0].Message(), "");
}

TEST(LogLine, PercentInMessageShownUnchanged) {
  LogCapture capture;
  // These signs arrive as an argument; a second formatting pass would read them as conversions.
  OSTRA_LOG(kLogInfo, "T", "%s", "100% done %d %s");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Message(), "100% done %d %s");
}

TEST(LogLine, FileArgumentIsPrintedAsGiven) {
  LogCapture capture;
  OstraLog::PrintLog(kLogInfo, "T", "some_file.cc", 7, "x");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Site(), "some_file.cc:7");
}

TEST(LogBasename, TakesTextAfterLastSlash) {
  EXPECT_STREQ(Basename("a/b/c"), "c");
  EXPECT_STREQ(Basename("plain.cc"), "plain.cc");
  EXPECT_STREQ(Basename("/abs/dir/"), "");
  static_assert(Basename("x/y.cc")[0] == 'y', "usable at compile time");
}

TEST(StringBuilderTest, AppendsFormattedAndStreamedText) {
  StringBuilder builder;
  const char* empty = "";
  // AppendFormat returns the builder, which allows the chain. 3 bytes from "7-x", 0 from the empty
  // text, 4 from "tail" and 1 from "!" make 8.
  builder.AppendFormat("%d-%s", 7, "x").AppendFormat("%s", empty) << "tail";
  const char* chars = "!";
  builder << chars;
  EXPECT_EQ(builder.str(), "7-xtail!");
  EXPECT_EQ(builder.str().size(), 8u) << "no stray zero bytes from the formatted growth";
}

}  // namespace
}  // namespace ostra
