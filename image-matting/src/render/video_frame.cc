#include "image-matting/src/render/video_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "log/ostra_log.h"

namespace ostra {

namespace {
constexpr int64_t kMaxBufferSize = std::numeric_limits<int32_t>::max();

int32_t LumaPitch(const VideoFrame& frame) {
  return frame.stride[0] > 0 ? frame.stride[0] : frame.width;
}

// Bytes of one chroma row that the stored layout keeps: the chroma width, or
// less when the stored pitch is shorter (the upload then refuses the frame).
int32_t ChromaRowBytes(const VideoFrame& frame) {
  return std::min(frame.width >> 1, LumaPitch(frame) / 2);
}

// Bytes from the first byte of the stored layout to its last pixel: what a source whose planes
// lie one after another in that layout holds at least. The padding after the last pixel is not
// part of it: a plane buffer may end right there.
size_t BlockBytes(const VideoFrame& stored) {
  const size_t h = static_cast<size_t>(stored.height);
  const size_t luma_end = (h - 1) * static_cast<size_t>(stored.pitch[0]);
  if (stored.format == kVideoFormatRGBA) {
    return luma_end + 4 * static_cast<size_t>(std::min(stored.width, stored.pitch[0] / 4));
  }
  const size_t chroma_row = static_cast<size_t>(ChromaRowBytes(stored));
  if (h < 2 || chroma_row == 0) {
    return luma_end + static_cast<size_t>(std::min(stored.width, stored.pitch[0]));
  }
  return static_cast<size_t>(stored.data[2] - stored.data[0]) +
         ((h >> 1) - 1) * static_cast<size_t>(stored.pitch[2]) + chroma_row;
}

// `rows` rows of `row_bytes` each; equal pitches in one block that ends at the last row's last
// pixel.
void CopyPlane(uint8_t* dst, size_t dst_pitch, const uint8_t* src, size_t src_pitch,
               size_t row_bytes, size_t rows) {
  if (rows == 0 || row_bytes == 0) return;
  if (dst_pitch == src_pitch) {
    memcpy(dst, src, (rows - 1) * dst_pitch + row_bytes);
    return;
  }
  for (size_t row = 0; row < rows; ++row) {
    memcpy(dst + row * dst_pitch, src + row * src_pitch, row_bytes);
  }
}

}  // namespace

FramePlanes SourcePlanes(const VideoFrame& frame) {
  FramePlanes planes{};
  planes.data[0] = frame.data[0];
  if (frame.format == kVideoFormatRGBA) {
    planes.pitch[0] = 4 * LumaPitch(frame);
    return planes;
  }
  const int32_t s = LumaPitch(frame);
  const size_t chroma_rows = static_cast<size_t>(std::max(frame.height, 0) >> 1);
  planes.pitch[0] = s;
  planes.pitch[1] = frame.stride[1] > 0 ? frame.stride[1] : s / 2;
  planes.pitch[2] = frame.stride[2] > 0 ? frame.stride[2] : s / 2;
  if (frame.data[0] == nullptr) return planes;
  planes.data[1] = frame.data[1] != nullptr
                       ? frame.data[1]
                       : frame.data[0] + static_cast<size_t>(std::max(s, 0)) *
                                             static_cast<size_t>(std::max(frame.height, 0));
  planes.data[2] = frame.data[2] != nullptr
                       ? frame.data[2]
                       : planes.data[1] + static_cast<size_t>(planes.pitch[1]) * chroma_rows;
  return planes;
}

int ShortPitchPlane(const VideoFrame& frame) {
  if (frame.format != kVideoFormatI420 || frame.width <= 0 || frame.height <= 0) return -1;
  const FramePlanes planes = SourcePlanes(frame);
  const int32_t row_bytes = ChromaRowBytes(frame);
  for (int i = 1; i < 3; ++i) {
    if (planes.pitch[i] < row_bytes) return i;
  }
  return -1;
}

FrameFault CheckFrame(const VideoFrame& frame, int32_t max_texture_size) {
  FrameFault fault;
  const int short_plane = ShortPitchPlane(frame);
  if (short_plane >= 0) {
    fault.kind = FrameFault::kChromaPitch;
    fault.plane = short_plane;
    return fault;
  }
  if (frame.format != kVideoFormatI420 && frame.format != kVideoFormatRGBA) return fault;
  if (frame.width <= 0 || frame.height <= 0) return fault;
  if (LumaPitch(frame) < frame.width) {
    fault.kind = FrameFault::kLumaPitch;
  } else if (VideoFrameBufferSize(frame.format, frame.width, frame.height, frame.stride[0]) < 0) {
    // No buffer can hold it: AllocFrame refuses it with its own line, before anything is read.
  } else if (max_texture_size > 0 &&
             (frame.width > max_texture_size || frame.height > max_texture_size)) {
    fault.kind = FrameFault::kTooLarge;
  }
  return fault;
}

void CopyFramePlanes(const VideoFrame& source, VideoFrame* stored) {
  if (stored->data[0] == nullptr || source.data[0] == nullptr) return;
  if (stored->format != source.format || ShortPitchPlane(source) >= 0) return;
  const FramePlanes src = SourcePlanes(source);
  if (stored->format == kVideoFormatRGBA) {
    memcpy(stored->data[0], src.data[0], BlockBytes(*stored));
    return;
  }
  if (stored->format != kVideoFormatI420) return;
  // Addresses compared as integers: the caller's planes need not lie in one object.
  auto offset = [](const uint8_t* plane, const uint8_t* base) {
    return reinterpret_cast<uintptr_t>(plane) - reinterpret_cast<uintptr_t>(base);
  };
  const bool one_block =
      offset(src.data[1], src.data[0]) == offset(stored->data[1], stored->data[0]) &&
      offset(src.data[2], src.data[0]) == offset(stored->data[2], stored->data[0]) &&
      src.pitch[1] == stored->pitch[1] && src.pitch[2] == stored->pitch[2];
  if (one_block) {
    memcpy(stored->data[0], src.data[0], BlockBytes(*stored));
    return;
  }
  const size_t height = static_cast<size_t>(stored->height);
  const size_t luma_row = static_cast<size_t>(std::min(stored->width, stored->pitch[0]));
  CopyPlane(stored->data[0], static_cast<size_t>(stored->pitch[0]), src.data[0],
            static_cast<size_t>(src.pitch[0]), luma_row, height);
  const size_t chroma_row = static_cast<size_t>(ChromaRowBytes(*stored));
  for (int i = 1; i < 3; ++i) {
    CopyPlane(stored->data[i], static_cast<size_t>(stored->pitch[i]), src.data[i],
              static_cast<size_t>(src.pitch[i]), chroma_row, height >> 1);
  }
}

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

int64_t VideoFramePlaneBytes(VideoFormat format, int32_t width, int32_t height, int32_t stride0) {
  const int64_t size = VideoFrameBufferSize(format, width, height, stride0);
  if (size <= 0 || format != kVideoFormatI420) return size;
  const int64_t row = stride0 > 0 ? stride0 : width;
  return row * height + 2 * ((row / 2) * (height / 2));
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
