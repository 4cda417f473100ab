// FFmpeg's error texts, its log routed to the tool, and an I/O context over an output file.

#include "tools/korvo-render/av_common.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace korvo {

namespace {

std::mutex g_log_mutex;
bool g_log_verbose = false;
std::string g_last_error;
// The last error or warning of each context that logged one, until taken.
std::map<const void*, std::string> g_complaints;
// A line may come in several calls; the parts gather here until its line end.
std::string g_partial;

void AvLogCallback(void* context, int level, const char* format, va_list args) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  if (level > (g_log_verbose ? AV_LOG_INFO : AV_LOG_WARNING)) return;
  char text[1024];
  // Set by FFmpeg once a part ends its line: the next part starts a line, with its context.
  static int print_prefix = 1;
  av_log_format_line2(context, level, format, args, text, sizeof(text), &print_prefix);
  g_partial += text;
  if (g_partial.empty() || g_partial.back() != '\n') return;
  g_partial.pop_back();
  if (g_log_verbose) fprintf(stderr, "korvo-render: ffmpeg: %s\n", g_partial.c_str());
  // Kept without the "[demuxer @ 0x...] " of its context, and without the advice for FFmpeg's
  // command line that some messages carry on further lines ("Consider increasing the value
  // for the 'analyzeduration'..."): the tool's errors are one line.
  std::string line = g_partial.substr(0, g_partial.find('\n'));
  if (!line.empty() && line[0] == '[') {
    const size_t end = line.find("] ");
    if (end != std::string::npos) line.erase(0, end + 2);
  }
  if (level <= AV_LOG_ERROR) g_last_error = line;
  if (level <= AV_LOG_WARNING && context != nullptr) g_complaints[context] = line;
  g_partial.clear();
}

// The context's I/O callbacks over a stdio stream.
int WritePacket(void* opaque, const uint8_t* data, int size) {
  FILE* stream = static_cast<FILE*>(opaque);
  if (fwrite(data, 1, static_cast<size_t>(size), stream) != static_cast<size_t>(size)) {
    return AVERROR(errno != 0 ? errno : EIO);
  }
  return size;
}

#if LIBAVFORMAT_VERSION_MAJOR < 61
// FFmpeg 5 and 6 declare the buffer of a write callback without const, later versions with it.
int WritePacketMutable(void* opaque, uint8_t* data, int size) {
  return WritePacket(opaque, data, size);
}
#endif

int64_t Seek(void* opaque, int64_t offset, int whence) {
  FILE* stream = static_cast<FILE*>(opaque);
  if ((whence & AVSEEK_SIZE) != 0) {
    if (fflush(stream) != 0) return AVERROR(errno);
    struct stat status {};
    if (fstat(fileno(stream), &status) != 0) return AVERROR(errno);
    return status.st_size;
  }
  whence &= ~AVSEEK_FORCE;
  if (fseeko(stream, offset, whence) != 0) return AVERROR(errno);
  return ftello(stream);
}

}  // namespace

std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

void RouteAvLog(bool verbose) {
  {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log_verbose = verbose;
  }
  av_log_set_level(verbose ? AV_LOG_INFO : AV_LOG_WARNING);
  av_log_set_callback(AvLogCallback);
}

std::string TakeLastAvError() {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::string last = std::move(g_last_error);
  g_last_error.clear();
  return last;
}

std::string TakeAvComplaint(const void* context) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  const auto found = g_complaints.find(context);
  if (found == g_complaints.end()) return "";
  std::string last = std::move(found->second);
  g_complaints.erase(found);
  return last;
}

AVIOContext* FileIo(FILE* stream) {
  constexpr int kBufferSize = 1 << 16;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer == nullptr) return nullptr;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 1, stream, nullptr, WritePacket, Seek);
#else
  AVIOContext* io =
      avio_alloc_context(buffer, kBufferSize, 1, stream, nullptr, WritePacketMutable, Seek);
#endif
  if (io == nullptr) av_free(buffer);
  return io;
}

void FreeFileIo(AVIOContext** io) {
  if (*io == nullptr) return;
  av_freep(&(*io)->buffer);
  avio_context_free(io);
}

}  // namespace korvo
