#ifndef KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_
#define KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_

#include <cstdio>
#include <memory>
#include <string>

namespace korvo {

// A file that appears under its name only when it is complete: it is written to a temporary
// name in the same directory and renamed by Publish. Dropped before that, the temporary is
// removed, so an interrupted or failed run leaves nothing that looks finished. Close and
// Publish are apart so that a run with several outputs renames none of them until every one
// has been written and closed cleanly.
class OutputFile {
 public:
  static std::unique_ptr<OutputFile> Create(const std::string& path, std::string* error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  // Flushes and closes the temporary; false with a message on any failure (the temporary is
  // then removed).
  bool Close(std::string* error);
  // Renames the closed temporary onto the final name.
  bool Publish(std::string* error);
  // Close, then Publish.
  bool Commit(std::string* error);
  // Removes a published file again, for a run whose later outputs failed to appear.
  void Withdraw();

 private:
  OutputFile(std::string path, std::string temp_path, FILE* stream)
      : path_(std::move(path)), temp_path_(std::move(temp_path)), stream_(stream) {}

  std::string path_;
  std::string temp_path_;
  FILE* stream_;
  bool closed_ = false;
  bool published_ = false;
};

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_
