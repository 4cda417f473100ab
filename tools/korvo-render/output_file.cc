// Outputs written under a temporary name and published all at once.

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

bool OutputFile::SetAsideOld(std::string* error) {
  struct stat status {};
  if (lstat(path_.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
    return true;  // nothing to keep; a directory fails the rename itself
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string kept = temp_path_ + ".old" + (attempt > 0 ? std::to_string(attempt) : "");
    if (linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) {
      old_path_ = kept;
      return true;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: the old file is moved aside instead.
    if (rename(path_.c_str(), kept.c_str()) == 0) {
      old_path_ = kept;
      old_moved_ = true;
      return true;
    }
    break;
  }
  *error = "cannot keep the old " + path_ +
           " aside while the new one takes its name: " + strerror(errno);
  return false;
}

void OutputFile::Restore() {
  bool back = old_path_.empty();
  if (!old_path_.empty() && (published_ || old_moved_)) {
    // The old file takes its name back, over the new one in the same step.
    back = rename(old_path_.c_str(), path_.c_str()) == 0;
  } else if (published_) {
    back = unlink(path_.c_str()) == 0 || errno == ENOENT;
  }
  // An old file that could not go back keeps its other name rather than being lost.
  if (!old_path_.empty() && !old_moved_ && !published_) unlink(old_path_.c_str());
  if (back) old_path_.clear();
  published_ = false;
  old_moved_ = false;
}

void OutputFile::DropOld() {
  if (!old_path_.empty()) unlink(old_path_.c_str());
  old_path_.clear();
  old_moved_ = false;
}

bool PublishAll(const std::vector<OutputFile*>& files, std::string* error) {
  bool ok = true;
  for (size_t i = 0; ok && i < files.size(); ++i) ok = files[i]->SetAsideOld(error);
  for (size_t i = 0; ok && i < files.size(); ++i) ok = files[i]->Publish(error);
  for (OutputFile* file : files) {
    if (ok) {
      file->DropOld();
    } else {
      file->Restore();
    }
  }
  return ok;
}

bool OutputFile::Commit(std::string* error) { return Close(error) && Publish(error); }

}  // namespace korvo
