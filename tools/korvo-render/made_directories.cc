// Making an output's directories, and taking the empty ones away again.

#include "tools/korvo-render/made_directories.h"

namespace korvo::render {

bool MadeDirectories::Make(const std::string& path, std::string* error) {
  std::vector<std::filesystem::path> missing;
  std::error_code code;
  // Walks up to the first parent that exists. This has to come before create_directories, after
  // which nothing would be missing.
  for (std::filesystem::path p = std::filesystem::absolute(path, code).lexically_normal();
       !p.empty() && !std::filesystem::exists(p, code); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so without this the walk would not end.
    if (p == p.parent_path()) break;
  }
  std::filesystem::create_directories(path, code);
  if (code || !std::filesystem::is_directory(path)) {
    *error = "cannot make directory " + path + (code ? ": " + code.message() : "");
    return false;
  }
  made_.insert(made_.end(), missing.begin(), missing.end());
  return true;
}

void MadeDirectories::RemoveEmpty() {
  std::error_code ignored;
  // Within one Make's entries a child precedes its parent: removing out/a/b can leave out/a empty
  // for its turn.
  for (const std::filesystem::path& p : made_) {
    if (std::filesystem::is_empty(p, ignored)) std::filesystem::remove(p, ignored);
  }
  made_.clear();
}

}  // namespace korvo::render
