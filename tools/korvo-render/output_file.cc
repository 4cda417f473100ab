/*
 * Writes a file under a temporary name and renames it to its real one once it is complete. Create,
 * Close and Publish run in that order, and Publish refuses a file that was not closed cleanly.
 * Several outputs can all be closed before the first is published, and Withdraw takes a published
 * one back.
 */
#include "tools/korvo-render/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace korvo {

std::unique_ptr<OutputFile> OutputFile::Create(const std::string& path, std::string* error) {
  // Staying in the target's directory keeps the rename within one file system. mkstemp overwrites
  // the Xs, hence the writable copy.
  std::string pattern = path + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = "cannot create " + path + ": " + strerror(errno);
    return nullptr;
  }
  // mkstemp makes the file private; give the result the permissions a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  // With a umask of 022 this gives 0644.
  fchmod(fd, 0666 & ~mask);
  FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    *error = "cannot open " + path + ": " + strerror(errno);
    close(fd);
    unlink(name.data());
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(path, name.data(), stream));
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) fclose(stream_);
  // Abandoning the object at any earlier stage removes the temporary file.
  if (!published_) unlink(temp_path_.c_str());
}

bool OutputFile::Close(std::string* error) {
  if (stream_ == nullptr) {
    if (closed_) return true;
    *error = path_ + ": already closed";
    return false;
  }
  const bool write_failed = ferror(stream_) != 0 || fflush(stream_) != 0;
  // Saved because fclose may change errno.
  const int saved_errno = errno;
  const bool close_failed = fclose(stream_) != 0;
  stream_ = nullptr;
  if (write_failed || close_failed) {
    *error = "cannot write " + path_ + ": " + strerror(write_failed ? saved_errno : errno);
    unlink(temp_path_.c_str());
    return false;
  }
  closed_ = true;
  return true;
}

bool OutputFile::Publish(std::string* error) {
  if (!closed_ || published_) {
    *error = path_ + ": not closed, or published already";
    return false;
  }
  if (rename(temp_path_.c_str(), path_.c_str()) != 0) {
    *error = "cannot rename onto " + path_ + ": " + strerror(errno);
    return false;
  }
  published_ = true;
  return true;
}

bool OutputFile::Commit(std::string* error) { return Close(error) && Publish(error); }

void OutputFile::Withdraw() {
  if (published_) unlink(path_.c_str());
  published_ = false;
}

}  // namespace korvo
