/*
 * Takes the outputs in order and tests each against the inputs, then the outputs before it, then
 * what is on disk, returning at the first trouble. SameFile compares identities for names that
 * exist and falls back on Resolved for names that do not. The code only looks at the file system
 * and creates or locks nothing, so an answer holds for the moment of the call.
 */
#include "tools/korvo-render/output_paths.h"

#include <sys/stat.h>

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

}  // namespace

std::string CheckOutputPaths(const std::vector<std::string>& inputs,
                             const std::vector<OutputPath>& outputs, bool force) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const OutputPath& out = outputs[i];
    const std::string named = out.option + " " + out.path;
    const std::optional<Identity> identity = IdentityOf(out.path);
    for (const std::string& input : inputs) {
      // The has_value test is needed because two empty optionals compare equal: without it a
      // missing input would match a missing output.
      if (!input.empty() && identity.has_value() && IdentityOf(input) == identity) {
        return named + " is the input " + input + "; refusing to write over it";
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(outputs[j].path, out.path)) {
        return named + " and " + outputs[j].option + " " + outputs[j].path +
               " are the same file; give each output a name of its own";
      }
    }
    std::error_code code;
    const std::filesystem::file_status status = std::filesystem::status(out.path, code);
    if (!std::filesystem::exists(status)) continue;
    if (out.directory) {
      if (!std::filesystem::is_directory(status)) {
        return named + " exists and is not a directory";
      }
      const std::filesystem::path first = std::filesystem::path(out.path) / out.first_entry;
      // Only the first frame is looked for, so a directory holding other files is accepted.
      if (!force && std::filesystem::exists(first, code)) {
        return named + " already holds frames (" + out.first_entry +
               "); --force (-y) overwrites them";
      }
    } else if (std::filesystem::is_directory(status)) {
      return named + " is a directory";
    } else if (!force && !out.tool_named) {
      return named + " exists; --force (-y) overwrites it";
    }
  }
  return "";
}

}  // namespace korvo
