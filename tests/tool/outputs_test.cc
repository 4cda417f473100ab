// What korvo-render does with the names it writes to: never over its input, never two outputs
// onto one file, never over an existing file unless asked; every destination is tried before
// the first frame; and a run that stops, by a failure or a signal, leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tool/tool_test_util.h"
#include "tools/korvo-render/png_io.h"
#include "tools/korvo-render/y4m.h"

namespace korvo::test {
namespace {

namespace fs = std::filesystem;

std::string GreyClip(int width, int height, int frames) {
  std::string clip = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + "\n";
  for (int i = 0; i < frames; ++i) {
    clip += "FRAME\n" + std::string(Y4mFrameBytes(width, height), '\x80');
  }
  return clip;
}

// Every entry under `root`: a file's bytes, a link's target, "<dir>" for a directory.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      entries[name] = "<dir>";
    } else {
      entries[name] = ReadAll(it->path().string());
    }
  }
  return entries;
}

std::string Names(const std::map<std::string, std::string>& entries) {
  std::string names;
  for (const auto& [name, bytes] : entries) names += name + " ";
  return names;
}

// The lines of stderr that are not progress lines.
std::string ErrorLines(const std::string& err) {
  std::string lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.find(" fps") == std::string::npos) lines += line + "\n";
  }
  return lines;
}

struct Refusal {
  const char* name;
  std::function<void(const ScratchDir&)> setup;  // beside input.y4m, a 16x8 clip
  std::vector<std::string> args;
  const char* error_fragment;
};

class ToolOutputRefusalTest : public ::testing::TestWithParam<Refusal> {};

// One line, exit status 1, and the directory exactly as it was: the input and every file that
// was there keep their bytes, and nothing is added.
TEST_P(ToolOutputRefusalTest, RefusesBeforeWritingAnything) {
  const Refusal& c = GetParam();
  ScratchDir dir;
  WriteFile(dir / "input.y4m", GreyClip(16, 8, 3));
  c.setup(dir);
  const std::map<std::string, std::string> before = Snapshot(dir.path());
  const RunResult r = RunTool(dir, c.args);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << "a refusal before the first frame shows no progress: " << r.err;
  EXPECT_EQ(r.err.rfind("korvo-render: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.error_fragment), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  const std::map<std::string, std::string> after = Snapshot(dir.path());
  EXPECT_EQ(Names(after), Names(before));
  EXPECT_TRUE(after == before) << "a file changed";
}

void Nothing(const ScratchDir& /*dir*/) {}

INSTANTIATE_TEST_SUITE_P(
    Table, ToolOutputRefusalTest,
    ::testing::Values(
        Refusal{"OutNamesTheInput",
                Nothing,
                {"input.y4m", "--out", "input.y4m"},
                "--out input.y4m is the input input.y4m; refusing to write over it"},
        Refusal{"ForceStillSparesTheInput",
                Nothing,
                {"input.y4m", "--out", "./input.y4m", "-y"},
                "--out ./input.y4m is the input input.y4m"},
        Refusal{
            "HardLinkToTheInput",
            [](const ScratchDir& dir) { fs::create_hard_link(dir / "input.y4m", dir / "h.y4m"); },
            {"input.y4m", "--out", "h.y4m", "--force"},
            "--out h.y4m is the input input.y4m"},
        Refusal{"SymbolicLinkToTheInput",
                [](const ScratchDir& dir) { fs::create_symlink("input.y4m", dir / "s.y4m"); },
                {"input.y4m", "--out", "s.y4m", "--force"},
                "--out s.y4m is the input input.y4m"},
        Refusal{"SheetOverTheBackground",
                [](const ScratchDir& dir) {
                  std::string error;
                  ASSERT_TRUE(WritePng(dir / "bg.png", RgbaImage(4, 4), false, &error)) << error;
                },
                {"input.y4m", "--background", "bg.png", "--sheet", "bg.png", "-y"},
                "--sheet bg.png is the input bg.png"},
        Refusal{"TwoOutputsThroughALinkNotYetMade",
                [](const ScratchDir& dir) { fs::create_symlink("video.y4m", dir / "sheet.png"); },
                {"input.y4m", "--out", "video.y4m", "--sheet", "sheet.png"},
                "--sheet sheet.png and --out video.y4m are the same file"},
        Refusal{"TwoOutputsHardLinked",
                [](const ScratchDir& dir) {
                  WriteFile(dir / "video.y4m", "old");
                  fs::create_hard_link(dir / "video.y4m", dir / "sheet.png");
                },
                {"input.y4m", "--out", "video.y4m", "--sheet", "sheet.png", "-y"},
                "--sheet sheet.png and --out video.y4m are the same file"},
        Refusal{"ExistingOutput",
                [](const ScratchDir& dir) { WriteFile(dir / "video.y4m", "old"); },
                {"input.y4m", "--out", "video.y4m"},
                "--out video.y4m exists; --force (-y) overwrites it"},
        Refusal{"ExistingFrames",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  WriteFile(dir / "frames/frame_000001.png", "old");
                },
                {"input.y4m", "--out", "frames"},
                "--out frames already holds frames (frame_000001.png)"},
        // Every frame the run writes is checked, not only the first.
        Refusal{"ExistingLaterFrame",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  WriteFile(dir / "frames/frame_000003.png", "old");
                },
                {"input.y4m", "--out", "frames", "--frames", "3"},
                "--out frames already holds frames (frame_000003.png)"},
        Refusal{"ExistingFrameOfAnUnlimitedRun",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  WriteFile(dir / "frames/frame_000700.png", "old");
                },
                {"input.y4m", "--out", "frames"},
                "--out frames already holds frames (frame_000700.png)"},
        // The input is never written over, -y or not, whichever frame it is named as.
        Refusal{"InputIsALaterFrame",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  fs::copy_file(dir / "input.y4m", dir / "frames/frame_000002.png");
                },
                {"frames/frame_000002.png", "--out", "frames", "--frames", "3"},
                "--out frames would write frame_000002.png, which is the input "
                "frames/frame_000002.png; refusing to write over it"},
        Refusal{"ForceStillSparesAnInputNamedAsTheFirstFrame",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  fs::copy_file(dir / "input.y4m", dir / "frames/frame_000001.png");
                },
                {"frames/frame_000001.png", "--out", "frames", "-y"},
                "--out frames would write frame_000001.png, which is the input"},
        Refusal{"FrameHardLinkedToTheInput",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  fs::create_hard_link(dir / "input.y4m", dir / "frames/frame_000009.png");
                },
                {"input.y4m", "--out", "frames", "--every", "4", "-y"},
                "--out frames would write frame_000009.png, which is the input input.y4m"},
        Refusal{
            "FrameNameIsADirectory",
            [](const ScratchDir& dir) { fs::create_directories(dir / "frames/frame_000002.png"); },
            {"input.y4m", "--out", "frames", "-y"},
            "--out frames holds a directory named frame_000002.png"},
        // A sheet named as one of the frames would be written over by that frame.
        Refusal{
            "SheetIsAFrameOfAFolderNotYetMade",
            Nothing,
            {"input.y4m", "--out", "frames", "--sheet", "frames/frame_000002.png", "--frames", "3"},
            "--sheet frames/frame_000002.png and --out frames are the same file "
            "(frame_000002.png)"},
        Refusal{"SheetIsAnExistingFrame",
                [](const ScratchDir& dir) {
                  fs::create_directory(dir / "frames");
                  WriteFile(dir / "frames/frame_000003.png", "old");
                  fs::create_symlink("frames", dir / "link");
                },
                {"input.y4m", "--sheet", "link/frame_000003.png", "--out", "frames", "-y"},
                "--sheet link/frame_000003.png and --out frames are the same file "
                "(frame_000003.png)"},
        Refusal{"OutputIsADirectory",
                [](const ScratchDir& dir) { fs::create_directory(dir / "video.y4m"); },
                {"input.y4m", "--out", "video.y4m", "-y"},
                "--out video.y4m is a directory"},
        Refusal{"FrameDirectoryIsAFile",
                [](const ScratchDir& dir) { WriteFile(dir / "frames", ""); },
                {"input.y4m", "--out", "frames", "-y"},
                "--out frames exists and is not a directory"},
        // Found before the first frame, not after the render: no progress line comes first.
        Refusal{"SheetDirectoryMissing",
                Nothing,
                {"--demo", "--frames", "20", "--out", "video.y4m", "--out", "frames", "--sheet",
                 "missing/sheet.png"},
                "cannot create missing/sheet.png: No such file or directory"},
        Refusal{"FrameDirectoryUnderAFile",
                Nothing,
                {"input.y4m", "--out", "input.y4m/frames", "--out", "video.y4m"},
                "cannot make directory input.y4m/frames"},
        // Wider than any renderer takes (GL's texture limit: llvmpipe's is 16384).
        Refusal{"TooWideForTheRenderers",
                [](const ScratchDir& dir) { WriteFile(dir / "wide.y4m", GreyClip(16386, 2, 1)); },
                {"wide.y4m", "--out", "video.y4m", "--out", "frames", "--size", "64x2"},
                "wide.y4m: bad width W16386 (expected 1 to 16384)"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// The matting renderer takes frames as wide as GL's texture limit.
TEST(ToolOutputTest, MattingTakesAFrameAsWideAsTheTextureLimit) {
  ScratchDir dir;
  WriteFile(dir / "wide.y4m", GreyClip(16384, 2, 1));
  const RunResult r = RunTool(dir, {"wide.y4m", "--out", "video.y4m", "--size", "64x2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "video.y4m").rfind("YUV4MPEG2 W64 H2", 0), 0u);
}

// With --force the outputs are replaced, and only by a run that succeeds.
TEST(ToolOutputTest, ForceReplacesOutputsOfAnEarlierRun) {
  ScratchDir dir;
  WriteFile(dir / "input.y4m", GreyClip(16, 8, 2));
  WriteFile(dir / "video.y4m", "old");
  const RunResult r = RunTool(dir, {"input.y4m", "--out", "video.y4m", "-y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "video.y4m").rfind("YUV4MPEG2 W16 H8", 0), 0u);
}

// Only the frames a run writes are its outputs: with --frames and --every the others in the
// folder, and a sheet named as one of them, stay as they are.
TEST(ToolOutputTest, FramesTheRunDoesNotWriteAreLeftAlone) {
  ScratchDir dir;
  WriteFile(dir / "input.y4m", GreyClip(16, 8, 6));
  fs::create_directory(dir / "frames");
  for (const char* name : {"frame_000002.png", "frame_000007.png", "frame_1.png"}) {
    WriteFile(dir / (std::string("frames/") + name), "old");
  }
  const RunResult r = RunTool(dir, {"input.y4m", "--out", "frames", "--frames", "5", "--every", "2",
                                    "--sheet", "frames/frame_000004.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* name : {"frame_000002.png", "frame_000007.png", "frame_1.png"}) {
    EXPECT_EQ(ReadAll(dir / (std::string("frames/") + name)), "old") << name;
  }
  for (const char* name :
       {"frame_000001.png", "frame_000003.png", "frame_000004.png", "frame_000005.png"}) {
    EXPECT_EQ(ReadAll(dir / (std::string("frames/") + name)).rfind("\x89PNG", 0), 0u) << name;
  }
  EXPECT_EQ(Names(Snapshot(dir / "frames")),
            "frame_000001.png frame_000002.png frame_000003.png frame_000004.png "
            "frame_000005.png frame_000007.png frame_1.png ");
}

// The demo's own sheet name (korvo-demo-sheet.png, when no --sheet is given) is the tool's
// choice, not the user's: a second demo run writes over it.
TEST(ToolOutputTest, TheDemosOwnSheetIsWrittenOverWithoutForce) {
  ScratchDir dir;
  WriteFile(dir / "korvo-demo-sheet.png", "old");
  const RunResult r = RunTool(dir, {"--demo", "--frames", "3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "korvo-demo-sheet.png").rfind("\x89PNG", 0), 0u);
}

struct Stop {
  const char* name;
  int signal;
};

class ToolSignalTest : public ::testing::TestWithParam<Stop> {};

// A run stopped part way, by Ctrl-C, kill or a closed terminal, exits as shells expect for the
// signal and leaves no file and no directory of its own.
TEST_P(ToolSignalTest, StopsAndLeavesNothing) {
  ScratchDir dir;
  const pid_t pid = StartTool(dir, {"--demo", "--frames", "100000", "--out", "frames", "--out",
                                    "video.y4m", "--sheet", "sheet.png"});
  // Until the first frame is on disk (under its temporary name).
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::error_code ignored;
    if (fs::is_directory(dir / "frames", ignored) && !fs::is_empty(dir / "frames", ignored)) {
      started = true;
    }
  }
  kill(pid, GetParam().signal);
  const RunResult r = WaitTool(dir, pid);
  ASSERT_TRUE(started) << r.err;
  EXPECT_EQ(r.exit_code, 128 + GetParam().signal) << r.err;
  const std::string errors = ErrorLines(r.err);
  EXPECT_EQ(Lines(errors), 1u) << r.err;
  EXPECT_NE(errors.find("korvo-render: interrupted ("), std::string::npos) << r.err;
  EXPECT_NE(errors.find("); no output kept"), std::string::npos) << r.err;
  EXPECT_EQ(Names(Snapshot(dir.path())), "");
}

class ToolIgnoredSignalTest : public ::testing::TestWithParam<Stop> {};

// A signal ignored when the run starts (nohup's SIGHUP, SIGINT in a background job of a
// script) stays ignored: the run goes on to its end and keeps its outputs.
TEST_P(ToolIgnoredSignalTest, StaysIgnored) {
  ScratchDir dir;
  StartAs as;
  as.ignored_signals = {GetParam().signal};
  const pid_t pid = StartTool(dir, {"--demo", "--frames", "40", "--out", "frames"}, as);
  bool started = false;
  for (int i = 0; i < 600 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::error_code ignored;
    started = fs::is_directory(dir / "frames", ignored) && !fs::is_empty(dir / "frames", ignored);
  }
  kill(pid, GetParam().signal);
  const RunResult r = WaitTool(dir, pid);
  ASSERT_TRUE(started) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir / "frames/frame_000040.png")) << Names(Snapshot(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolIgnoredSignalTest,
                         ::testing::Values(Stop{"HangUp", SIGHUP}, Stop{"Interrupt", SIGINT}),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return info.param.name;
                         });

// A reader of stdout that has gone (`korvo-render ... | true`) costs the summary, not the run:
// the outputs are kept and the exit status is 0, not SIGPIPE's 141.
TEST(ToolOutputTest, AClosedStdoutIsNoFailure) {
  ScratchDir dir;
  StartAs as;
  as.stdout_reader_gone = true;
  const pid_t pid = StartTool(dir, {"--demo", "--frames", "3", "--out", "video.y4m"}, as);
  const RunResult r = WaitTool(dir, pid);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadAll(dir / "video.y4m").rfind("YUV4MPEG2 ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignalTest,
                         ::testing::Values(Stop{"Interrupt", SIGINT}, Stop{"Terminate", SIGTERM},
                                           Stop{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace korvo::test
