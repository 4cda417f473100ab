#ifndef KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_
#define KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

 private:
  friend bool PublishAll(const std::vector<OutputFile*>& files, std::string* error);
  // A file already under the name is kept under a name of its own (a hard link, or the file
  // itself moved there where links cannot be made) until the run's files are all in place.
  bool SetAsideOld(std::string* error);
  // Undoes Publish and SetAsideOld: the old file is back under its name, or the name is free.
  void Restore();
  // Removes the kept old file, once every new one is in place.
  void DropOld();

  OutputFile(std::string path, std::string temp_path, FILE* stream)
      : path_(std::move(path)), temp_path_(std::move(temp_path)), stream_(stream) {}

  std::string path_;
  std::string temp_path_;
  FILE* stream_;
  bool closed_ = false;
  bool published_ = false;
  std::string old_path_;    // where the file that was under the name is kept; empty: none
  bool old_moved_ = false;  // it was moved there, not linked: the name is free meanwhile
};

// Renames every closed file onto its name, all or nothing: when one rename fails, the names
// already taken get back the files they had (or none, as before), and the line says which
// rename failed. Files that were under the names are kept until every new one is in place.
bool PublishAll(const std::vector<OutputFile*>& files, std::string* error);

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_OUTPUT_FILE_H_
