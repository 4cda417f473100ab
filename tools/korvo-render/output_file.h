#ifndef KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_
#define KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_

#include <cstdio>
#include <memory>
#include <string>

namespace korvo {

// A file that appears under its name only when it is complete: it is written to a temporary
// name in the same directory and renamed by Commit. Dropped without Commit, the temporary is
// removed, so an interrupted or failed run leaves nothing that looks finished.
class OutputFile {
 public:
  static std::unique_ptr<OutputFile> Create(const std::string& path, std::string* error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames onto the final name; false with a message on any failure
  // (the temporary is then removed).
  bool Commit(std::string* error);

 private:
  OutputFile(std::string path, std::string temp_path, FILE* stream)
      : path_(std::move(path)), temp_path_(std::move(temp_path)), stream_(stream) {}

  std::string path_;
  std::string temp_path_;
  FILE* stream_;
};

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_
