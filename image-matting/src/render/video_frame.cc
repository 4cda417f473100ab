#include "image-matting/src/render/video_frame.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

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
  // Pairs end with the last row's 2n bytes from its first U.
  const bool pairs = ChromaPairsUFirst(stored);
  return static_cast<size_t>(stored.data[pairs ? 1 : 2] - stored.data[0]) +
         ((h >> 1) - 1) * static_cast<size_t>(stored.pitch[2]) +
         (pairs ? 2 * chroma_row : chroma_row);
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

#if defined(__x86_64__) || defined(__i386__)
// 32 samples of each plane a step, from 64 bytes of pairs: the SSE2 steps below, twice as wide,
// where the processor has AVX2. Returns the samples done.
__attribute__((target("avx2"))) size_t PartPairsAvx2(uint8_t* first_dst, uint8_t* second_dst,
                                                     const uint8_t* pairs, size_t n, size_t span) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00ff);
  size_t x = 0;
  for (; x + 32 <= n && 2 * x + 64 <= span; x += 32) {
    // Each 128-bit lane holds 16 pairs that pack in place: lane 0 of `a` and `b` the first 32
    // bytes, lane 1 the next 32, so the packs give the 32 samples in order.
    const uint8_t* p = pairs + 2 * x;
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
    const __m256i first =
        _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes));
    const __m256i second = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first_dst + x), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second_dst + x), second);
  }
  return x;
}

bool HasAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#endif

// The `n` samples of one interleaved chroma row into the rows of the two stored planes:
// first_dst[x] = first[2x], second_dst[x] = second[2x], where `second` is `first` + 1, the plane
// whose samples come second in a pair. Where the two rows are one, whole steps of pairs are read
// from `first` as long as they lie within the `span` bytes of its row that belong to its buffer
// (every byte up to the next row, and no more than 2n - 1 in its last row, which may end at its
// buffer's last byte); the rest one by one from each plane's own address. `span` 0: the planes do
// not share their rows.
void PartRow(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* first, const uint8_t* second,
             size_t n, size_t span) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasAvx2()) x = PartPairsAvx2(first_dst, second_dst, first, n, span);
#endif
#if defined(__SSE2__)
  const __m128i low_bytes = _mm_set1_epi16(0x00ff);
  for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first_dst + x),
                     _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second_dst + x),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
#elif defined(__ARM_NEON)
  for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
    const uint8x16x2_t pairs = vld2q_u8(first + 2 * x);
    vst1q_u8(first_dst + x, pairs.val[0]);
    vst1q_u8(second_dst + x, pairs.val[1]);
  }
#endif
  for (; x < n; ++x) {
    first_dst[x] = first[2 * x];
    second_dst[x] = second[2 * x];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// 32 pairs a step from 32 samples of each plane: the SSE2 steps below, twice as wide.
__attribute__((target("avx2"))) size_t MergePairsAvx2(uint8_t* dst, const uint8_t* u,
                                                      const uint8_t* v, size_t n) {
  size_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
    // The unpacks pair up within each 128-bit lane: lane 0 of lo and hi holds pairs 0-15,
    // lane 1 pairs 16-31.
    const __m256i lo = _mm256_unpacklo_epi8(a, b);
    const __m256i hi = _mm256_unpackhi_epi8(a, b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x + 32),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return x;
}

// 32 pairs a step with their two bytes swapped, from `pairs`' first `span` bytes.
__attribute__((target("avx2"))) size_t SwapPairsAvx2(uint8_t* dst, const uint8_t* pairs, size_t n,
                                                     size_t span) {
  size_t x = 0;
  for (; x + 32 <= n && 2 * x + 64 <= span; x += 32) {
    for (size_t half = 0; half < 64; half += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs + 2 * x + half));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x + half),
                          _mm256_or_si256(_mm256_slli_epi16(a, 8), _mm256_srli_epi16(a, 8)));
    }
  }
  return x;
}
#endif

// The `n` samples of a row of each planar chroma plane into one row of pairs: dst[2x] = u[x],
// dst[2x + 1] = v[x].
void MergeRow(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n) {
  size_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (HasAvx2()) x = MergePairsAvx2(dst, u, v, n);
#endif
#if defined(__SSE2__)
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(a, b));
  }
#elif defined(__ARM_NEON)
  for (; x + 16 <= n; x += 16) {
    uint8x16x2_t pairs;
    pairs.val[0] = vld1q_u8(u + x);
    pairs.val[1] = vld1q_u8(v + x);
    vst2q_u8(dst + 2 * x, pairs);
  }
#endif
  for (; x < n; ++x) {
    dst[2 * x] = u[x];
    dst[2 * x + 1] = v[x];
  }
}

// The `n` pairs of one interleaved chroma row into one stored row of pairs, U first. `first` is
// the plane whose sample comes first in a source pair and `second` = `first` + 1; `swap` when
// `first` is V. Whole pairs are read from `first` within the `span` bytes of its row that belong
// to its buffer (as PartRow), the rest one by one from each plane's own address.
void PairsRow(uint8_t* dst, const uint8_t* first, const uint8_t* second, size_t n, size_t span,
              bool swap) {
  size_t x = 0;
  if (!swap) {
    x = std::min(n, span / 2);
    memcpy(dst, first, 2 * x);
  } else {
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) x = SwapPairsAvx2(dst, first, n, span);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
      for (size_t half = 0; half < 32; half += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 2 * x + half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + half),
                         _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
      }
    }
#elif defined(__ARM_NEON)
    for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
      vst1q_u8(dst + 2 * x, vrev16q_u8(vld1q_u8(first + 2 * x)));
      vst1q_u8(dst + 2 * x + 16, vrev16q_u8(vld1q_u8(first + 2 * x + 16)));
    }
#endif
  }
  const int u = swap ? 1 : 0;
  for (; x < n; ++x) {
    dst[2 * x + u] = first[2 * x];
    dst[2 * x + 1 - u] = second[2 * x];
  }
}

bool IsPixelFormat(VideoFormat format) {
  return format == kVideoFormatI420 || format == kVideoFormatRGBA;
}

}  // namespace

bool ChromaPairsUFirst(const VideoFrame& frame) {
  return frame.data[1] != nullptr && frame.data[2] == frame.data[1] + 1;
}

void InterleaveChroma(VideoFrame* stored) {
  if (stored->format != kVideoFormatI420 || stored->data[0] == nullptr) return;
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
  planes.chroma_step = 1;
  if (frame.format == kVideoFormatRGBA) {
    planes.pitch[0] = 4 * LumaPitch(frame);
    return planes;
  }
  const int32_t s = LumaPitch(frame);
  // Addresses compared as integers: the caller's planes need not lie in one object.
  const auto u = reinterpret_cast<uintptr_t>(frame.data[1]);
  const auto v = reinterpret_cast<uintptr_t>(frame.data[2]);
  if (u != 0 && v != 0 && (v == u + 1 || u == v + 1)) planes.chroma_step = 2;
  const int32_t chroma_pitch = planes.chroma_step == 2 ? s : s / 2;
  const size_t chroma_rows = static_cast<size_t>(std::max(frame.height, 0) >> 1);
  planes.pitch[0] = s;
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
  if (frame.format == kVideoFormatI420) {
    const FramePlanes planes = SourcePlanes(frame);
    // An interleaved row holds its samples 2 bytes apart: 2n - 1 bytes for n of them.
    const int32_t samples = ChromaRowBytes(frame);
    const bool interleaved = planes.chroma_step == 2;
    const int32_t need = interleaved && samples > 0 ? 2 * samples - 1 : samples;
    for (int i = 1; i < 3; ++i) {
      if (planes.pitch[i] >= need) continue;
      fault.kind = FrameFault::kChromaPitch;
      fault.plane = i;
      fault.pitch = planes.pitch[i];
      fault.row_bytes = interleaved ? 2 * (frame.width >> 1) - 1 : frame.width >> 1;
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

// The chroma of `source` (planes `src`) into the stored plane of pairs, U first.
void CopyIntoPairs(const VideoFrame& source, const FramePlanes& src, size_t chroma_row,
                   size_t chroma_rows, VideoFrame* stored) {
  const size_t dst_pitch = static_cast<size_t>(stored->pitch[1]);
  if (src.chroma_step == 1) {
    for (size_t row = 0; row < chroma_rows; ++row) {
      MergeRow(stored->data[1] + row * dst_pitch,
               src.data[1] + row * static_cast<size_t>(src.pitch[1]),
               src.data[2] + row * static_cast<size_t>(src.pitch[2]), chroma_row);
    }
    return;
  }
  const int first = src.data[2] == src.data[1] + 1 ? 1 : 2;
  const int second = 3 - first;
  for (size_t row = 0; row < chroma_rows; ++row) {
    PairsRow(stored->data[1] + row * dst_pitch,
             src.data[first] + row * static_cast<size_t>(src.pitch[first]),
             src.data[second] + row * static_cast<size_t>(src.pitch[second]), chroma_row,
             PairSpan(source, src, first, row, chroma_row, chroma_rows), first == 2);
  }
}

}  // namespace

void CopyFramePlanes(const VideoFrame& source, VideoFrame* stored) {
  if (stored->data[0] == nullptr || source.data[0] == nullptr) return;
  if (stored->format != source.format) return;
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
  const bool stored_pairs = ChromaPairsUFirst(*stored);
  const bool one_block =
      src.chroma_step == (stored_pairs ? 2 : 1) &&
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
  const size_t chroma_rows = height >> 1;
  if (stored_pairs) {
    CopyIntoPairs(source, src, chroma_row, chroma_rows, stored);
    return;
  }
  if (src.chroma_step == 1) {
    for (int i = 1; i < 3; ++i) {
      CopyPlane(stored->data[i], static_cast<size_t>(stored->pitch[i]), src.data[i],
                static_cast<size_t>(src.pitch[i]), chroma_row, chroma_rows);
    }
    return;
  }
  // Interleaved: the pairs of a row go to the two stored planes in one pass.
  const int first = src.data[2] == src.data[1] + 1 ? 1 : 2;
  const int second = 3 - first;
  const size_t pitch = static_cast<size_t>(src.pitch[first]);
  for (size_t row = 0; row < chroma_rows; ++row) {
    const size_t span = PairSpan(source, src, first, row, chroma_row, chroma_rows);
    PartRow(stored->data[first] + row * static_cast<size_t>(stored->pitch[first]),
            stored->data[second] + row * static_cast<size_t>(stored->pitch[second]),
            src.data[first] + row * pitch,
            src.data[second] + row * static_cast<size_t>(src.pitch[second]), chroma_row, span);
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
