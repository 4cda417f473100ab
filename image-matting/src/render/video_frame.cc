#include "image-matting/src/render/video_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "image-matting/src/render/row_kernels.h"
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
  return std::min(ChromaSize(frame.width), ChromaSize(LumaPitch(frame)));
}

// Bytes from the first byte of the stored layout to its last pixel: what a source whose planes
// lie one after another in that layout holds at least. The padding after the last pixel is not
// part of it: a plane buffer may end right there.
size_t BlockBytes(const VideoFrame& stored) {
  const size_t h = static_cast<size_t>(stored.height);
  const size_t luma_end = (h - 1) * static_cast<size_t>(stored.pitch[0]);
  const PlaneLayout kind = LayoutOf(stored);
  const LayoutInfo& layout = Layout(kind);
  const int32_t bytes = layout.pixel_bytes;
  const size_t luma_row =
      static_cast<size_t>(bytes * std::min(stored.width, stored.pitch[0] / bytes));
  const size_t chroma_row = static_cast<size_t>(ChromaRowBytes(stored));
  if (!HasChroma(kind) || h < 2 || chroma_row == 0) return luma_end + luma_row;
  // Pairs end with the last row's 2n bytes from its first U.
  const bool pairs = layout.chroma_step == 2;
  return static_cast<size_t>(stored.data[pairs ? 1 : 2] - stored.data[0]) +
         static_cast<size_t>(ChromaSize(stored.height) - 1) * static_cast<size_t>(stored.pitch[2]) +
         layout.chroma_step * chroma_row;
}

}  // namespace

PlaneLayout LayoutOf(const VideoFrame& frame) {
  const PlaneLayout base = BaseLayout(frame.format);
  if (base != PlaneLayout::kPlanar) return base;
  // Addresses compared as integers: the caller's planes need not lie in one object.
  const auto u = reinterpret_cast<uintptr_t>(frame.data[1]);
  const auto v = reinterpret_cast<uintptr_t>(frame.data[2]);
  if (u == 0 || v == 0) return base;
  return v == u + 1 ? PlaneLayout::kPairsUFirst : u == v + 1 ? PlaneLayout::kPairsVFirst : base;
}

bool ChromaPairsUFirst(const VideoFrame& frame) {
  return LayoutOf(frame) == PlaneLayout::kPairsUFirst;
}

void InterleaveChroma(VideoFrame* stored) {
  if (BaseLayout(stored->format) != PlaneLayout::kPlanar || stored->data[0] == nullptr) return;
  const int32_t pitch = stored->pitch[1] + stored->pitch[2];
  stored->data[2] = stored->data[1] + 1;
  for (int i = 1; i < 3; ++i) {
    stored->pitch[i] = pitch;
    stored->stride[i] = pitch;
  }
}

FramePlanes SourcePlanes(const VideoFrame& frame) {
  FramePlanes planes{};
  planes.data[0] = frame.data[0];
  planes.layout = LayoutOf(frame);
  const LayoutInfo& layout = Layout(planes.layout);
  planes.chroma_step = layout.chroma_step;
  const int32_t s = LumaPitch(frame);
  planes.pitch[0] = layout.pixel_bytes * s;
  if (!HasChroma(planes.layout)) return planes;
  const int32_t chroma_pitch = layout.chroma_step == 2 ? s : ChromaSize(s);
  const size_t chroma_rows = static_cast<size_t>(ChromaSize(std::max(frame.height, 0)));
  planes.pitch[1] = frame.stride[1] > 0 ? frame.stride[1] : chroma_pitch;
  planes.pitch[2] = frame.stride[2] > 0 ? frame.stride[2] : chroma_pitch;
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

FrameFault CheckFrame(const VideoFrame& frame, int32_t max_texture_size) {
  FrameFault fault;
  if (frame.width <= 0 || frame.height <= 0) return fault;
  if (HasChroma(LayoutOf(frame))) {
    const FramePlanes planes = SourcePlanes(frame);
    // A row holds its n samples `step` bytes apart: (n - 1) * step + 1 bytes.
    const int32_t step = planes.chroma_step;
    const int32_t samples = ChromaRowBytes(frame);
    const int32_t need = samples > 0 ? (samples - 1) * step + 1 : 0;
    for (int i = 1; i < 3; ++i) {
      if (planes.pitch[i] >= need) continue;
      fault.kind = FrameFault::kChromaPitch;
      fault.plane = i;
      fault.pitch = planes.pitch[i];
      fault.row_bytes = (ChromaSize(frame.width) - 1) * step + 1;
      return fault;
    }
  }
  // Whatever the format, a luma plane beyond int32 has plane offsets no caller can compute.
  const int64_t luma = static_cast<int64_t>(std::max(LumaPitch(frame), 0)) * frame.height;
  if (luma > kMaxBufferSize) {
    fault.kind = FrameFault::kNoBuffer;
    return fault;
  }
  if (!IsPixelFormat(frame.format)) return fault;
  if (LumaPitch(frame) < frame.width) {
    fault.kind = FrameFault::kLumaPitch;
    fault.plane = 0;
    fault.pitch = SourcePlanes(frame).pitch[0];
    fault.row_bytes = frame.width;
  } else if (VideoFrameBufferSize(frame.format, frame.width, frame.height, frame.stride[0]) < 0) {
    fault.kind = FrameFault::kNoBuffer;
  } else if (max_texture_size > 0 &&
             (frame.width > max_texture_size || frame.height > max_texture_size)) {
    fault.kind = FrameFault::kTooLarge;
  }
  return fault;
}

void LogFrameFault(const VideoFrame& frame, const FrameFault& fault, const char* tag,
                   const char* file, int line) {
  switch (fault.kind) {
    case FrameFault::kNone:
      return;
    case FrameFault::kChromaPitch:
      OstraLog::PrintLogLimited(kLogWarning, tag, file, line,
                                "frame stride below width, plane=%d, stride=%d, width=%d",
                                fault.plane, fault.pitch, fault.row_bytes);
      return;
    case FrameFault::kLumaPitch:
      OstraLog::PrintLogLimited(kLogError, "GLTexture", file, line,
                                "failed to load texture, pitch=%d below width=%d", fault.pitch,
                                fault.row_bytes);
      return;
    case FrameFault::kTooLarge:
      OstraLog::PrintLogLimited(kLogError, "GLTexture", file, line,
                                "failed to load texture, size not supported, width=%d, height=%d",
                                frame.width, frame.height);
      return;
    case FrameFault::kNoBuffer:
      OstraLog::PrintLogLimited(kLogWarning, tag, file, line,
                                "frame too large, format=%d, width=%d, height=%d, stride=%d",
                                frame.format, frame.width, frame.height, frame.stride[0]);
      return;
  }
}

namespace {

// The bytes of row `row` of an interleaved source's earlier plane that belong to its buffer:
// every byte up to its next row, and in its last row the pairs but the last one's second byte
// (Android's last row is one byte short of a pair row). The stored frame may keep fewer rows than
// the source has: its last row is the source's last only for an even height. 0 when the two
// planes do not share their rows.
size_t PairSpan(const VideoFrame& source, const FramePlanes& src, int first, size_t row,
                size_t chroma_row, size_t chroma_rows) {
  if (src.pitch[1] != src.pitch[2]) return 0;
  const bool last = row + 1 == chroma_rows && (source.height & 1) == 0;
  const size_t pitch = static_cast<size_t>(src.pitch[first]);
  return last ? 2 * chroma_row - 1 : std::max(pitch, 2 * chroma_row - 1);
}

// The chroma rows of one copy: the source's planes, where the rows of each begin, and the row
// kernels the processor runs.
struct ChromaCopy {
  const VideoFrame& source;
  const FramePlanes& src;
  size_t row_bytes;
  size_t rows;
  const RowKernels& kernels;

  const uint8_t* Row(int plane, size_t row) const {
    return src.data[plane] + row * static_cast<size_t>(src.pitch[plane]);
  }
  // Interleaved sources: the plane whose sample comes first in a pair.
  int First() const { return src.layout == PlaneLayout::kPairsUFirst ? 1 : 2; }
  size_t Span(size_t row) const { return PairSpan(source, src, First(), row, row_bytes, rows); }
};

// The chroma into the stored plane of pairs, U first.
void CopyIntoPairs(const ChromaCopy& c, VideoFrame* stored) {
  const size_t dst_pitch = static_cast<size_t>(stored->pitch[1]);
  for (size_t row = 0; row < c.rows; ++row) {
    uint8_t* dst = stored->data[1] + row * dst_pitch;
    if (c.src.layout == PlaneLayout::kPlanar) {
      c.kernels.merge(dst, c.Row(1, row), c.Row(2, row), c.row_bytes);
    } else if (c.src.layout == PlaneLayout::kPairsUFirst) {
      CopyPairsRow(dst, c.Row(1, row), c.Row(2, row), c.row_bytes, c.Span(row));
    } else {
      c.kernels.swap(dst, c.Row(2, row), c.Row(1, row), c.row_bytes, c.Span(row));
    }
  }
}

// The chroma into the two stored planes.
void CopyIntoPlanes(const ChromaCopy& c, VideoFrame* stored) {
  if (c.src.layout == PlaneLayout::kPlanar) {
    for (int i = 1; i < 3; ++i) {
      CopyRows(stored->data[i], static_cast<size_t>(stored->pitch[i]), c.src.data[i],
               static_cast<size_t>(c.src.pitch[i]), c.row_bytes, c.rows);
    }
    return;
  }
  // Interleaved: the pairs of a row go to the two stored planes in one pass.
  const int first = c.First();
  const int second = 3 - first;
  for (size_t row = 0; row < c.rows; ++row) {
    c.kernels.part(stored->data[first] + row * static_cast<size_t>(stored->pitch[first]),
                   stored->data[second] + row * static_cast<size_t>(stored->pitch[second]),
                   c.Row(first, row), c.Row(second, row), c.row_bytes, c.Span(row));
  }
}

// The source's planes lie as the stored frame's do, one after another at the same offsets.
bool SameBlock(const FramePlanes& src, const VideoFrame& stored) {
  // Addresses compared as integers: the caller's planes need not lie in one object.
  auto offset = [](const uint8_t* plane, const uint8_t* base) {
    return reinterpret_cast<uintptr_t>(plane) - reinterpret_cast<uintptr_t>(base);
  };
  return Layout(src.layout).chroma_step == Layout(LayoutOf(stored)).chroma_step &&
         offset(src.data[1], src.data[0]) == offset(stored.data[1], stored.data[0]) &&
         offset(src.data[2], src.data[0]) == offset(stored.data[2], stored.data[0]) &&
         src.pitch[1] == stored.pitch[1] && src.pitch[2] == stored.pitch[2];
}

}  // namespace

void CopyFramePlanes(const VideoFrame& source, VideoFrame* stored) {
  if (stored->data[0] == nullptr || source.data[0] == nullptr) return;
  if (stored->format != source.format || !IsPixelFormat(stored->format)) return;
  const FramePlanes src = SourcePlanes(source);
  if (!HasChroma(src.layout) || SameBlock(src, *stored)) {
    memcpy(stored->data[0], src.data[0], BlockBytes(*stored));
    return;
  }
  const size_t height = static_cast<size_t>(stored->height);
  const size_t luma_row = static_cast<size_t>(std::min(stored->width, stored->pitch[0]));
  CopyRows(stored->data[0], static_cast<size_t>(stored->pitch[0]), src.data[0],
           static_cast<size_t>(src.pitch[0]), luma_row, height);
  const ChromaCopy chroma{source, src, static_cast<size_t>(ChromaRowBytes(*stored)),
                          static_cast<size_t>(ChromaSize(stored->height)), CopyKernels()};
  if (LayoutOf(*stored) == PlaneLayout::kPairsUFirst) {
    CopyIntoPairs(chroma, stored);
  } else {
    CopyIntoPlanes(chroma, stored);
  }
}

namespace {

// One plane of `bytes` with rows `pitch_bytes` apart; false for a pitch of part of a texel.
bool Plane(const uint8_t* pixels, int32_t pitch_bytes, int32_t width, int32_t height, Texel texel,
           TexturePlane* plane) {
  const int32_t bytes = TexelBytes(texel);
  if (pitch_bytes % bytes != 0) return false;
  *plane = TexturePlane{pixels, pitch_bytes / bytes, width, height, texel};
  return true;
}

}  // namespace

bool StoredTexturePlanes(const VideoFrame& stored, TexturePlanes* planes) {
  const PlaneLayout kind = LayoutOf(stored);
  const LayoutInfo& layout = Layout(kind);
  if (layout.luma_texel == Texel::kNone || kind == PlaneLayout::kPairsVFirst) return false;
  TexturePlanes p{};
  p.count = layout.textures;
  if (!Plane(stored.data[0], stored.pitch[0], stored.width, stored.height, layout.luma_texel,
             &p.plane[0])) {
    return false;
  }
  const int32_t width = ChromaSize(stored.width);
  const int32_t height = ChromaSize(stored.height);
  static constexpr uint8_t kNeutral[2] = {128, 128};
  for (int i = 1; i < p.count; ++i) {
    const bool none = width == 0 || height == 0;
    if (!Plane(none ? kNeutral : stored.data[i], none ? 0 : stored.pitch[i], none ? 1 : width,
               none ? 1 : height, layout.chroma_texel, &p.plane[i])) {
      return false;
    }
  }
  *planes = p;
  return true;
}

int64_t VideoFrameBufferSize(VideoFormat format, int32_t width, int32_t height, int32_t stride0) {
  if (width <= 0 || height <= 0 || format == kVideoFormatNone) return 0;
  const int64_t row = stride0 > 0 ? stride0 : width;
  // Below 2^62, so the product cannot overflow; scaling it by 4 could.
  const int64_t pixels = row * height;
  if (pixels > kMaxBufferSize) return -1;
  const LayoutInfo& layout = Layout(BaseLayout(format));
  if (layout.pixel_bytes == 0) return 0;
  // Chroma, where there is any, takes half the luma's bytes again.
  const int64_t size =
      pixels * layout.pixel_bytes + (HasChroma(BaseLayout(format)) ? pixels / 2 : 0);
  // The plane offsets are int32 too: Y is row * height bytes, at most the whole size.
  return size > kMaxBufferSize ? -1 : size;
}

int64_t VideoFramePlaneBytes(VideoFormat format, int32_t width, int32_t height, int32_t stride0) {
  const int64_t size = VideoFrameBufferSize(format, width, height, stride0);
  if (size <= 0 || !HasChroma(BaseLayout(format))) return size;
  const int64_t row = stride0 > 0 ? stride0 : width;
  const int64_t chroma_width = ChromaSize(static_cast<int32_t>(row));
  return row * height + 2 * chroma_width * ChromaSize(height);
}

void VideoFrame::AllocFrame() {
  if (width <= 0 || height <= 0 || format == kVideoFormatNone) return;
  if (!IsPixelFormat(format)) {
    OSTRA_LOG(kLogError, "VideoFrame", "unsupported video format=%d", format);
    return;
  }
  const int64_t size = VideoFrameBufferSize(format, width, height, stride[0]);
  if (size < 0) {
    FrameFault fault;
    fault.kind = FrameFault::kNoBuffer;
    OSTRA_LOG_FRAME_FAULT(*this, fault, "VideoFrame");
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
  const LayoutInfo& layout = Layout(BaseLayout(format));
  pitch[0] = layout.pixel_bytes * s;
  pitch[1] = 0;
  pitch[2] = 0;
  if (HasChroma(BaseLayout(format))) {
    data[1] = data[0] + static_cast<ptrdiff_t>(s) * height;
    data[2] = data[1] + static_cast<ptrdiff_t>(ChromaSize(s)) * ChromaSize(height);
    pitch[1] = ChromaSize(s);
    pitch[2] = ChromaSize(s);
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
