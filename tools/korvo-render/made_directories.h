#ifndef KORVO_TOOLS_KORVO_RENDER_MADE_DIRECTORIES_H_
#define KORVO_TOOLS_KORVO_RENDER_MADE_DIRECTORIES_H_

// The directories made for an output, so that a failed run takes away those it left empty.

#include <filesystem>
#include <string>
#include <vector>

namespace korvo::render {

class MadeDirectories {
 public:
  // Makes `path` and its missing parents.
  bool Make(const std::string& path, std::string* error);
  // Removes the made directories that are empty, deepest first.
  void RemoveEmpty();
  // The run succeeded: the directories stay.
  void Keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_MADE_DIRECTORIES_H_
