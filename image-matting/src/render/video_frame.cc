#include "image-matting/src/render/video_frame.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

#include "log/ostra_log.h"

namespace ostra {

namespace {
constexpr int64_t kMaxBufferSize = std::numeric_limits<int32_t>::max();
}  // namespace

int64_t VideoFrameBufferSize(VideoFormat format, int32_t width, int32_t height, int32_t stride0) {
  if (width <= 0 || height <= 0 || format == kVideoFormatNone) return 0;
  const int64_t row = stride0 > 0 ? stride0 : width;
  // Below 2^62, so the product cannot overflow; scaling it by 4 could.
  const int64_t pixels = row * height;
  if (pixels > kMaxBufferSize) return -1;
  int64_t size = 0;
  if (format == kVideoFormatI420) {
    size = pixels * 3 / 2;
  } else if (format == kVideoFormatRGBA) {
    size = pixels * 4;
  } else {
    return 0;
  }
  // The plane offsets are int32 too: Y is row * height bytes, at most the whole size.
  return size > kMaxBufferSize ? -1 : size;
}

void VideoFrame::AllocFrame() {
  if (width <= 0 || height <= 0 || format == kVideoFormatNone) return;
  if (format != kVideoFormatI420 && format != kVideoFormatRGBA) {
    OSTRA_LOG(kLogError, "VideoFrame", "unsupported video format=%d", format);
    return;
  }
  const int64_t size = VideoFrameBufferSize(format, width, height, stride[0]);
  if (size < 0) {
    OSTRA_LOG(kLogError, "VideoFrame", "frame too large, format=%d, width=%d, height=%d, stride=%d",
              format, width, height, stride[0]);
    data_size = 0;
    return;
  }
  const int32_t s = stride[0] > 0 ? stride[0] : width;
  auto* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
  if (buffer == nullptr) {
    data_size = 0;
    return;
  }
  data_size = static_cast<int32_t>(size);
  data[0] = buffer;
  if (format == kVideoFormatI420) {
    const int32_t luma = s * height;
    data[1] = data[0] + luma;
    data[2] = data[1] + static_cast<ptrdiff_t>(s / 2) * (height / 2);
    pitch[0] = s;
    pitch[1] = s / 2;
    pitch[2] = s / 2;
  } else {
    pitch[0] = 4 * s;
    pitch[1] = 0;
    pitch[2] = 0;
  }
}

void VideoFrame::FreeFrame() {
  if (data[0] == nullptr) return;
  free(data[0]);
  data[0] = nullptr;
  data[1] = nullptr;
  data[2] = nullptr;
  data_size = 0;
}

VideoRenderer::~VideoRenderer() = default;

}  // namespace ostra
