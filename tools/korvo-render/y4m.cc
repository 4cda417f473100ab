// YUV4MPEG2 read and written: 8-bit 4:2:0 only.

#include "tools/korvo-render/y4m.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace korvo {

namespace {

// Turns a YUV4MPEG2 byte stream into raw planar pictures and back. Opening for reading takes the
// first line, parses it into size, rate, colour and range, and fixes the byte count of a picture;
// each later read then takes one FRAME line and that many bytes, so reads must run in file order.
// Writing mirrors this: the header goes out at creation, then one FRAME line and one picture per
// call. Failures come back as a false, null or kError result with a one-line reason.
constexpr char kSignature[] = "YUV4MPEG2";
// A header line longer than this is not a YUV4MPEG2 header but something else.
constexpr size_t kMaxHeaderLine = 4096;

// A positive decimal number of at most kY4mMaxSide.
bool ParseSide(const std::string& text, int* value) {
  // The length check comes first so that the sum cannot overflow an int: six digits reach 999999
  // at most. "16385" passes it and is refused by the range check below, while "0000640" is refused
  // for its length alone.
  if (text.empty() || text.size() > 6) return false;
  int result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  if (result <= 0 || result > kY4mMaxSide) return false;
  *value = result;
  return true;
}

// "n:d" with both parts non-negative decimals of at most nine digits.
bool ParseRatio(const std::string& text, int* num, int* den) {
  // Zero passes here, and the header parser refuses it. A second colon, as in "30:1:1", lands in
  // the second part and fails there as a non-digit.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  auto number = [](const std::string& digits, int* out) {
    if (digits.size() > 9) return false;
    int result = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      result = result * 10 + (c - '0');
    }
    *out = result;
    return true;
  };
  // The first number may already be stored when the second fails, so the caller must drop both on
  // false.
  return number(text.substr(0, colon), num) && number(text.substr(colon + 1), den);
}

bool IsAccepted420(const std::string& colour) {
  return colour == "420" || colour == "420jpeg" || colour == "420paldv" || colour == "420mpeg2";
}

// Reads up to and excluding '\n', and a '\r' before it (a header written with Windows line
// ends). False if the stream ends first or the line is too long.
bool ReadLine(FILE* file, size_t limit, std::string* line, bool* hit_end) {
  // On false the line keeps what was read so far, and callers look at it to choose their message.
  // False with hit_end unset means the line was too long.
  line->clear();
  *hit_end = false;
  for (;;) {
    const int c = fgetc(file);
    if (c == EOF) {
      *hit_end = true;
      return false;
    }
    if (c == '\n') {
      if (!line->empty() && line->back() == '\r') line->pop_back();
      return true;
    }
    // Tested after the line break, so a line of exactly `limit` bytes is still accepted.
    if (line->size() >= limit) return false;
    line->push_back(static_cast<char>(c));
  }
}

}  // namespace

bool ParseY4mHeader(const std::string& line, Y4mInfo* info, std::string* error) {
  const size_t signature_length = sizeof(kSignature) - 1;
  // A shorter line compares unequal here. The bare signature passes and is refused later for its
  // missing size; "YUV4MPEG2x" fails on the second test.
  if (line.compare(0, signature_length, kSignature) != 0 ||
      (line.size() > signature_length && line[signature_length] != ' ')) {
    *error = "not a YUV4MPEG2 file (it does not start with \"YUV4MPEG2 \")";
    return false;
  }
  // Filled apart from `info`, which stays untouched on failure. Tags that are absent leave the
  // defaults in place, and a repeated tag overwrites the earlier one.
  Y4mInfo result;
  bool have_width = false;
  bool have_height = false;
  size_t pos = signature_length;
  // With "YUV4MPEG2 W640 H480", pos starts at 9, skips the space to 10 and finds the end at 14,
  // giving tag W and value "640".
  while (pos < line.size()) {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    // Trailing spaces end here, before a tag is read past the last character.
    if (pos >= line.size()) break;
    size_t end = line.find(' ', pos);
    if (end == std::string::npos) end = line.size();
    const char tag = line[pos];
    const std::string value = line.substr(pos + 1, end - pos - 1);
    pos = end;
    switch (tag) {
      case 'W':
        if (!ParseSide(value, &result.width)) {
          *error = "bad width W" + value + " (expected 1 to " + std::to_string(kY4mMaxSide) + ")";
          return false;
        }
        have_width = true;
        break;
      case 'H':
        if (!ParseSide(value, &result.height)) {
          *error = "bad height H" + value + " (expected 1 to " + std::to_string(kY4mMaxSide) + ")";
          return false;
        }
        have_height = true;
        break;
      case 'F':
        if (!ParseRatio(value, &result.fps_num, &result.fps_den) || result.fps_num == 0 ||
            result.fps_den == 0) {
          *error = "bad frame rate F" + value + " (expected F<num>:<den>, both above 0)";
          return false;
        }
        break;
      case 'C':
        result.colour = value;
        break;
      case 'X':  // application extensions; FFmpeg's tells the range
        if (value == "COLORRANGE=FULL") result.range = kY4mFullRange;
        if (value == "COLORRANGE=LIMITED") result.range = kY4mLimitedRange;
        break;
      case 'I':  // interlacing: t and b are deinterlaced by the tool
        if (value.size() == 1) result.interlacing = value[0];
        break;
      case 'A':  // pixel aspect: the surface size decides the shape on screen
      default:   // the format says unknown tags are to be skipped
        break;
    }
  }
  if (!have_width || !have_height) {
    *error = std::string("header has no ") + (have_width ? "H (height)" : "W (width)") + " tag";
    return false;
  }
  // Checked after the loop, so the last C tag counts. The match is exact: "420p10" is refused, as
  // its samples would not fit the one byte each that Y4mFrameBytes counts.
  if (!IsAccepted420(result.colour)) {
    *error = "unsupported colour space C" + result.colour +
             ": only 8-bit 4:2:0 is read (C420, C420jpeg, C420paldv, C420mpeg2)";
    return false;
  }
  *info = result;
  return true;
}

size_t Y4mFrameBytes(int width, int height) {
  // Odd sides round up: 5x3 has chroma planes of 3x2, so 15 + 2 * 6 = 27 bytes.
  const size_t chroma =
      static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
  return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
}

std::unique_ptr<Y4mReader> Y4mReader::Open(const std::string& path, std::string* error) {
  std::unique_ptr<Y4mReader> reader(new Y4mReader());
  reader->path_ = path;
  reader->file_ = fopen(path.c_str(), "rb");
  if (reader->file_ == nullptr) {
    *error = path + ": " + strerror(errno);
    return nullptr;
  }
  std::string line;
  bool hit_end = false;
  if (!ReadLine(reader->file_, kMaxHeaderLine, &line, &hit_end)) {
    // A file without a line break near its start, or an empty one, is reported as the wrong format
    // unless the bytes read begin with the signature.
    if (line.compare(0, sizeof(kSignature) - 1, kSignature) != 0) {
      *error = path + ": not a YUV4MPEG2 file (it does not start with \"YUV4MPEG2 \")";
    } else {
      *error = path + (hit_end ? ": header line ends without a line break"
                               : ": header line longer than 4096 bytes");
    }
    return nullptr;
  }
  std::string reason;
  if (!ParseY4mHeader(line, &reader->info_, &reason)) {
    *error = path + ": " + reason;
    return nullptr;
  }
  struct stat status {};
  // A pipe has no size to judge by, so its estimate stays at -1.
  if (fstat(fileno(reader->file_), &status) == 0 && S_ISREG(status.st_mode)) {
    const int64_t payload =
        static_cast<int64_t>(status.st_size) - static_cast<int64_t>(line.size()) - 1;
    // The 6 is "FRAME" and its line break: at 640x480 a frame takes 460800 + 6 bytes. Frame lines
    // with parameters are longer, which makes the estimate too high.
    const int64_t per_frame =
        static_cast<int64_t>(Y4mFrameBytes(reader->info_.width, reader->info_.height)) + 6;
    reader->estimated_frames_ = payload > 0 ? payload / per_frame : 0;
  }
  return reader;
}

Y4mReader::~Y4mReader() {
  if (file_ != nullptr) fclose(file_);
}

Y4mReader::Result Y4mReader::ReadFrame(std::vector<uint8_t>* picture, std::string* error) {
  // Counted from 1 for messages; the member advances only once the whole picture is in.
  const int number = frames_read_ + 1;
  const std::string where = path_ + ": frame " + std::to_string(number);
  std::string line;
  bool hit_end = false;
  if (!ReadLine(file_, kMaxHeaderLine, &line, &hit_end)) {
    // Ending before any byte of a frame line is the normal end, while "FRA" and then the end is an
    // error.
    if (hit_end && line.empty()) return Result::kEnd;
    *error = where + (hit_end ? ": truncated frame header" : ": frame header too long");
    return Result::kError;
  }
  // Parameters after "FRAME " are accepted and ignored.
  if (line.compare(0, 5, "FRAME") != 0 || (line.size() > 5 && line[5] != ' ')) {
    *error = where + ": expected a FRAME header (is the header's size or colour space right?)";
    return Result::kError;
  }
  const size_t bytes = Y4mFrameBytes(info_.width, info_.height);
  picture->resize(bytes);
  const size_t got = fread(picture->data(), 1, bytes, file_);
  if (got != bytes) {
    if (ferror(file_) != 0) {
      *error = where + ": " + strerror(errno);
    } else {
      *error = where + " is truncated: " + std::to_string(got) + " of " + std::to_string(bytes) +
               " bytes";
    }
    return Result::kError;
  }
  frames_read_ = number;
  return Result::kFrame;
}

std::unique_ptr<Y4mWriter> Y4mWriter::Create(const std::string& path, const Y4mInfo& info,
                                             std::string* error) {
  std::unique_ptr<OutputFile> file = OutputFile::Create(path, error);
  if (file == nullptr) return nullptr;
  std::unique_ptr<Y4mWriter> writer(new Y4mWriter(std::move(file)));
  // Fixed here for the writer's life: every picture passed to WriteFrame must hold this many
  // bytes.
  writer->frame_bytes_ = Y4mFrameBytes(info.width, info.height);
  // The range as FFmpeg's extension tags it, when it is given.
  const char* range = info.range == kY4mLimitedRange ? " XCOLORRANGE=LIMITED"
                      : info.range == kY4mFullRange  ? " XCOLORRANGE=FULL"
                                                     : "";
  // Progressive and C420jpeg are written whatever `info` says of interlacing and colour, so
  // pictures must already be in that form.
  fprintf(writer->file_->stream(), "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420jpeg%s\n", info.width,
          info.height, info.fps_num, info.fps_den, range);
  return writer;
}

bool Y4mWriter::WriteFrame(const uint8_t* picture, std::string* error) {
  FILE* stream = file_->stream();
  // The picture is not attempted once its FRAME line fails, and a failed frame is not counted.
  if (fputs("FRAME\n", stream) < 0 || fwrite(picture, 1, frame_bytes_, stream) != frame_bytes_) {
    *error = "cannot write " + file_->path() + ": " + strerror(errno);
    return false;
  }
  ++frames_written_;
  return true;
}

bool Y4mWriter::Finish(std::string* error) { return file_->Close(error); }

bool Y4mWriter::Commit(std::string* error) { return file_->Commit(error); }

}  // namespace korvo
