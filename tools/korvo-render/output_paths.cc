// The output names checked before a run: none the input, none twice, none kept without --force.

#include "tools/korvo-render/output_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace korvo {

namespace {

struct Identity {
  dev_t device;
  ino_t inode;
  bool operator==(const Identity& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Following symbolic links, as opening the name for writing would.
std::optional<Identity> IdentityOf(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  return Identity{status.st_dev, status.st_ino};
}

// A name that does not exist yet, resolved; a dangling symbolic link resolves to the name it
// would create.
std::string Resolved(const std::string& path) {
  std::error_code code;
  std::filesystem::path p = path;
  // The hop limit ends a ring of links (a to b to a), which would otherwise be followed for ever.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(p, code); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(p, code);
    if (code) break;
    // A relative target counts from the link's own directory: out/a.png pointing to b.png means
    // out/b.png.
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(p, code);
  return code ? p.string() : resolved.string();
}

bool SameFile(const std::string& a, const std::string& b) {
  const std::optional<Identity> first = IdentityOf(a);
  const std::optional<Identity> second = IdentityOf(b);
  if (first.has_value() && second.has_value()) return *first == *second;
  // A name that exists and one that does not cannot be the same file.
  if (first.has_value() != second.has_value()) return false;
  return Resolved(a) == Resolved(b);
}

// The number of the frame a name in a frames directory stands for, when the run writes that
// frame; 0 otherwise.
int WrittenFrame(const std::string& name, const OutputPath& dir) {
  const std::string head = "frame_";
  const std::string tail = ".png";
  if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0) {
    return 0;
  }
  const std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
  if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  const int number = std::stoi(digits);
  if (number < 1 || FrameName(number) != name) return 0;
  if ((number - 1) % std::max(dir.frame_every, 1) != 0) return 0;
  return dir.frame_limit <= 0 || number <= dir.frame_limit ? number : 0;
}

// The entries of a frames directory that the run would write over, in order.
std::vector<std::string> ExistingFrames(const OutputPath& dir) {
  std::vector<std::string> names;
  std::error_code code;
  for (std::filesystem::directory_iterator it(dir.path, code), end; !code && it != end;
       it.increment(code)) {
    const std::string name = it->path().filename().string();
    if (WrittenFrame(name, dir) > 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string InDirectory(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / name).string();
}

// A frames directory that exists: none of its frames to be written may be an input, or a
// directory; and, without `force`, none may exist.
std::string CheckFrames(const std::vector<std::string>& inputs, const OutputPath& dir, bool force) {
  const std::string named = dir.option + " " + dir.path;
  const std::vector<std::string> frames = ExistingFrames(dir);
  for (const std::string& frame : frames) {
    const std::optional<Identity> identity = IdentityOf(InDirectory(dir.path, frame));
    for (const std::string& input : inputs) {
      if (!input.empty() && identity.has_value() && IdentityOf(input) == identity) {
        return named + " would write " + frame + ", which is the input " + input +
               "; refusing to write over it";
      }
    }
  }
  for (const std::string& frame : frames) {
    std::error_code code;
    if (std::filesystem::is_directory(InDirectory(dir.path, frame), code)) {
      return named + " holds a directory named " + frame + ", a frame the run writes";
    }
  }
  if (!force && !frames.empty()) {
    return named + " already holds frames (" + frames.front() + "); --force (-y) overwrites them";
  }
  return "";
}

// The frame of `dir` that the file output is, by name or as an existing file; empty when none.
std::string FrameOf(const OutputPath& file, const OutputPath& dir) {
  const std::filesystem::path resolved = Resolved(file.path);
  if (WrittenFrame(resolved.filename().string(), dir) > 0 &&
      resolved.parent_path().string() == Resolved(dir.path)) {
    return resolved.filename().string();
  }
  for (const std::string& frame : ExistingFrames(dir)) {
    if (SameFile(InDirectory(dir.path, frame), file.path)) return frame;
  }
  return "";
}

// Two outputs that are one file: the same name or inode, or a file that is one of a frames
// directory's frames.
std::string Collision(const OutputPath& out, const OutputPath& earlier) {
  const std::string names = out.option + " " + out.path + " and " + earlier.option + " " +
                            earlier.path + " are the same file";
  const std::string advice = "; give each output a name of its own";
  if (SameFile(earlier.path, out.path)) return names + advice;
  if (out.directory == earlier.directory) return "";
  const std::string frame = out.directory ? FrameOf(earlier, out) : FrameOf(out, earlier);
  return frame.empty() ? "" : names + " (" + frame + ")" + advice;
}

}  // namespace

std::string FrameName(int number) {
  char name[32];
  snprintf(name, sizeof(name), "frame_%06d.png", number);
  return name;
}

std::string CheckOutputPaths(const std::vector<std::string>& inputs,
                             const std::vector<OutputPath>& outputs, bool force) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const OutputPath& out = outputs[i];
    const std::string named = out.option + " " + out.path;
    const std::optional<Identity> identity = IdentityOf(out.path);
    for (const std::string& input : inputs) {
      if (!input.empty() && identity.has_value() && IdentityOf(input) == identity) {
        return named + " is the input " + input + "; refusing to write over it";
      }
    }
    for (size_t j = 0; j < i; ++j) {
      const std::string collision = Collision(out, outputs[j]);
      if (!collision.empty()) return collision;
    }
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(out.path, code);
    if (!std::filesystem::exists(status)) continue;
    if (out.directory) {
      if (!std::filesystem::is_directory(status)) {
        return named + " exists and is not a directory";
      }
      const std::string frames = CheckFrames(inputs, out, force);
      if (!frames.empty()) return frames;
    } else if (std::filesystem::is_directory(status)) {
      return named + " is a directory";
    } else if (!force && !out.tool_named) {
      return named + " exists; --force (-y) overwrites it";
    }
  }
  return "";
}

}  // namespace korvo
