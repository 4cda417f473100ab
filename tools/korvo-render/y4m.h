#ifndef KORVO_TOOLS_KORVO_RENDER_Y4M_H_
#define KORVO_TOOLS_KORVO_RENDER_Y4M_H_

// YUV4MPEG2 files: the header, the reader and the writer.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/korvo-render/output_file.h"

namespace korvo {

// The stream header of a YUV4MPEG2 file, as far as an 8-bit 4:2:0 reader cares.
// Y4mInfo::range as FFmpeg's XCOLORRANGE tag gives it.
inline constexpr const char* kY4mFullRange = "full range (0-255)";
inline constexpr const char* kY4mLimitedRange = "limited range (16-235)";

struct Y4mInfo {
  int width = 0;
  int height = 0;
  int fps_num = 30;  // F tag; 30:1 when absent
  int fps_den = 1;
  std::string colour = "420jpeg";  // C tag without the C; the format's default when absent
  std::string range;       // from FFmpeg's XCOLORRANGE tag, and written as it; empty: not tagged
  char interlacing = 'p';  // I tag: p progressive, t top field first, b bottom, m mixed
};

// Largest width or height accepted; far beyond any video, small enough that every plane
// size below fits comfortably in 32 bits.
constexpr int kY4mMaxSide = 16384;

// Parses the header line (without its line end). Accepts 8-bit 4:2:0 only: C420, C420jpeg,
// C420paldv, C420mpeg2 or no C tag. Returns false with a one-line reason otherwise.
bool ParseY4mHeader(const std::string& line, Y4mInfo* info, std::string* error);

// Bytes of one 4:2:0 picture: Y at full size, U and V at half size rounded up.
size_t Y4mFrameBytes(int width, int height);

// Reads a YUV4MPEG2 file one frame at a time into one reused buffer.
class Y4mReader {
 public:
  enum class Result { kFrame, kEnd, kError };

  static std::unique_ptr<Y4mReader> Open(const std::string& path, std::string* error);
  ~Y4mReader();
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  const Y4mInfo& info() const { return info_; }
  // Frames in the file judged by its size (plain frame headers assumed); -1 when the input
  // is not a regular file.
  int64_t estimated_frames() const { return estimated_frames_; }
  int frames_read() const { return frames_read_; }

  // The next picture, planes Y, U, V one after another. kEnd at a clean end of the file;
  // kError with a one-line reason for a bad frame header or a truncated frame.
  Result ReadFrame(std::vector<uint8_t>* picture, std::string* error);

 private:
  Y4mReader() = default;

  std::string path_;
  FILE* file_ = nullptr;
  Y4mInfo info_;
  int64_t estimated_frames_ = -1;
  int frames_read_ = 0;
};

// Writes a C420jpeg YUV4MPEG2 file under a temporary name; Commit makes it appear.
class Y4mWriter {
 public:
  static std::unique_ptr<Y4mWriter> Create(const std::string& path, const Y4mInfo& info,
                                           std::string* error);
  // `picture` holds Y4mFrameBytes(width, height) bytes, planes Y, U, V.
  bool WriteFrame(const uint8_t* picture, std::string* error);
  // Closes the file under its temporary name; file()->Publish makes it appear.
  bool Finish(std::string* error);
  bool Commit(std::string* error);
  OutputFile* file() const { return file_.get(); }
  int frames_written() const { return frames_written_; }

 private:
  explicit Y4mWriter(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}

  std::unique_ptr<OutputFile> file_;
  size_t frame_bytes_ = 0;
  int frames_written_ = 0;
};

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_Y4M_H_
