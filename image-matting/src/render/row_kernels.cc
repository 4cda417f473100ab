// The row kernels: a portable version of each, and SSE2, AVX2 and NEON versions where the
// library is built for those processors. Each wide version does its whole steps and leaves the
// tail to the portable loop; the AVX2 ones go on with SSE2 steps before the tail.
#include "image-matting/src/render/row_kernels.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The AVX2 set is built only where both this and __SSE2__ are defined, because its functions go on
// with the SSE2 steps.
#define OSTRA_ROWS_X86 1
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace ostra {

namespace {

// The portable loops, from sample `x` on.
void PartTail(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* first, const uint8_t* second,
              size_t n, size_t x) {
  for (; x < n; ++x) {
    // Each plane is read through its own pointer, so the last sample touches first[2n - 2] and
    // second[2n - 2] and nothing past them. That is why this loop needs no span.
    first_dst[x] = first[2 * x];
    second_dst[x] = second[2 * x];
  }
}

void MergeTail(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n, size_t x) {
  for (; x < n; ++x) {
    dst[2 * x] = u[x];
    dst[2 * x + 1] = v[x];
  }
}

// `x` is where the wide steps stopped: samples below it are already written, and with x equal to n
// the loop does nothing.
void SwapTail(uint8_t* dst, const uint8_t* v, const uint8_t* u, size_t n, size_t x) {
  for (; x < n; ++x) {
    dst[2 * x] = u[2 * x];
    dst[2 * x + 1] = v[2 * x];
  }
}

// The span goes unused here because it only limits reads of whole steps; the parameter stays so
// that the signature fits the table.
void PartPortable(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* first,
                  const uint8_t* second, size_t n, size_t /*span*/) {
  PartTail(first_dst, second_dst, first, second, n, 0);
}

void MergePortable(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n) {
  MergeTail(dst, u, v, n, 0);
}

void SwapPortable(uint8_t* dst, const uint8_t* v, const uint8_t* u, size_t n, size_t /*span*/) {
  SwapTail(dst, v, u, n, 0);
}

// The initialisers are positional: part, merge, swap, in the order of the struct's fields.
constexpr RowKernels kPortable = {PartPortable, MergePortable, SwapPortable};

#if defined(__SSE2__)
// 16 samples of each plane a step, from 32 bytes of pairs. Return the samples done.
size_t PartStepsSse2(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* pairs, size_t n,
                     size_t span, size_t x) {
  // In a little-endian 16-bit element the first byte of a pair is the low one, so this mask keeps
  // the first plane's sample and clears the second's.
  const __m128i low_bytes = _mm_set1_epi16(0x00ff);
  // The bound on n keeps the writes inside the destination rows, the one on span keeps the 32-byte
  // read inside the source row. With n = 16 and span = 31 no step runs, since 32 > 31, and the
  // tail does all 16 samples; a span of 0 does the same.
  for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(first_dst + x),
                     _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes)));
    // The shift is logical and fills with zeros, so a sample of 0x80 or more stays within 0-255
    // and the saturating pack leaves it unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(second_dst + x),
                     _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  return x;
}

// No span is needed: a step reads 16 bytes from each plane, and x + 16 <= n already keeps both
// reads within their n samples.
size_t MergeStepsSse2(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n, size_t x) {
  for (; x + 16 <= n; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + 16), _mm_unpackhi_epi8(a, b));
  }
  return x;
}

size_t SwapStepsSse2(uint8_t* dst, const uint8_t* pairs, size_t n, size_t span, size_t x) {
  for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
    for (size_t half = 0; half < 32; half += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 2 * x + half));
      // Shifting each 16-bit element both ways by 8 exchanges its bytes: bytes 10 20 (hex) load as
      // 0x2010, give 0x1000 | 0x0020 = 0x1020, and are stored as 20 10.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * x + half),
                       _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8)));
    }
  }
  return x;
}

void PartSse2(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* first, const uint8_t* second,
              size_t n, size_t span) {
  const size_t x = PartStepsSse2(first_dst, second_dst, first, n, span, 0);
  PartTail(first_dst, second_dst, first, second, n, x);
}

void MergeSse2(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n) {
  // The steps run first, as the argument, and the count they return is where the tail starts.
  MergeTail(dst, u, v, n, MergeStepsSse2(dst, u, v, n, 0));
}

void SwapSse2(uint8_t* dst, const uint8_t* v, const uint8_t* u, size_t n, size_t span) {
  SwapTail(dst, v, u, n, SwapStepsSse2(dst, v, n, span, 0));
}

constexpr RowKernels kSse2 = {PartSse2, MergeSse2, SwapSse2};
#endif

#if defined(OSTRA_ROWS_X86) && defined(__SSE2__)
// 32 samples of each plane a step, from 64 bytes of pairs: the SSE2 steps, twice as wide.
__attribute__((target("avx2"))) void PartAvx2(uint8_t* first_dst, uint8_t* second_dst,
                                              const uint8_t* first, const uint8_t* second, size_t n,
                                              size_t span) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00ff);
  size_t x = 0;
  // With n = 50 and span = 99 one step runs here (64 <= 99), then one SSE2 step (96 <= 99) brings
  // x to 48, and the tail does samples 48 and 49.
  for (; x + 32 <= n && 2 * x + 64 <= span; x += 32) {
    // Each 128-bit lane holds 16 pairs that pack in place: lane 0 of `a` and `b` the first 32
    // bytes, lane 1 the next 32, so the packs give the 32 samples in order.
    const uint8_t* p = first + 2 * x;
    // The 256-bit pack works within each lane. Two plain 32-byte loads would give samples 0-7,
    // 16-23, 8-15, 24-31, hence the halves are loaded crosswise: bytes 0-15 with 32-47 here, 16-31
    // with 48-63 in `b`.
    const __m256i a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 1);
    const __m256i b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
    const __m256i low =
        _mm256_packus_epi16(_mm256_and_si256(a, low_bytes), _mm256_and_si256(b, low_bytes));
    const __m256i high = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first_dst + x), low);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(second_dst + x), high);
  }
  x = PartStepsSse2(first_dst, second_dst, first, n, span, x);
  PartTail(first_dst, second_dst, first, second, n, x);
}

// 32 pairs a step from 32 samples of each plane.
__attribute__((target("avx2"))) void MergeAvx2(uint8_t* dst, const uint8_t* u, const uint8_t* v,
                                               size_t n) {
  size_t x = 0;
  for (; x + 32 <= n; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + x));
    // The unpacks pair up within each 128-bit lane: lane 0 of lo and hi holds pairs 0-15,
    // lane 1 pairs 16-31.
    const __m256i lo = _mm256_unpacklo_epi8(a, b);
    const __m256i hi = _mm256_unpackhi_epi8(a, b);
    // Selector 0x20 joins the low lanes of lo and hi (pairs 0-15), and 0x31 below joins their high
    // lanes (pairs 16-31), which puts the pairs back in order.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x + 32),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  MergeTail(dst, u, v, n, MergeStepsSse2(dst, u, v, n, x));
}

// 32 pairs a step with their two bytes swapped.
__attribute__((target("avx2"))) void SwapAvx2(uint8_t* dst, const uint8_t* v, const uint8_t* u,
                                              size_t n, size_t span) {
  size_t x = 0;
  for (; x + 32 <= n && 2 * x + 64 <= span; x += 32) {
    for (size_t half = 0; half < 64; half += 32) {
      // The swap stays inside each 16-bit element, so no lanes have to be rearranged as in the
      // merge.
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 2 * x + half));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * x + half),
                          _mm256_or_si256(_mm256_slli_epi16(a, 8), _mm256_srli_epi16(a, 8)));
    }
  }
  SwapTail(dst, v, u, n, SwapStepsSse2(dst, v, n, span, x));
}

constexpr RowKernels kAvx2 = {PartAvx2, MergeAvx2, SwapAvx2};
#endif

#if defined(__ARM_NEON)
void PartNeon(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* first, const uint8_t* second,
              size_t n, size_t span) {
  size_t x = 0;
  for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
    // This load splits 32 bytes into even and odd ones, so it reads both planes through `first`
    // and needs the span bound.
    const uint8x16x2_t pairs = vld2q_u8(first + 2 * x);
    vst1q_u8(first_dst + x, pairs.val[0]);
    vst1q_u8(second_dst + x, pairs.val[1]);
  }
  PartTail(first_dst, second_dst, first, second, n, x);
}

void MergeNeon(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n) {
  size_t x = 0;
  for (; x + 16 <= n; x += 16) {
    uint8x16x2_t pairs;
    pairs.val[0] = vld1q_u8(u + x);
    pairs.val[1] = vld1q_u8(v + x);
    vst2q_u8(dst + 2 * x, pairs);
  }
  MergeTail(dst, u, v, n, x);
}

void SwapNeon(uint8_t* dst, const uint8_t* v, const uint8_t* u, size_t n, size_t span) {
  size_t x = 0;
  for (; x + 16 <= n && 2 * x + 32 <= span; x += 16) {
    // Reverses the two bytes of each 16-bit element, which turns V, U into U, V.
    vst1q_u8(dst + 2 * x, vrev16q_u8(vld1q_u8(v + 2 * x)));
    vst1q_u8(dst + 2 * x + 16, vrev16q_u8(vld1q_u8(v + 2 * x + 16)));
  }
  SwapTail(dst, v, u, n, x);
}

constexpr RowKernels kNeon = {PartNeon, MergeNeon, SwapNeon};
#endif

}  // namespace

// The tables are constants with static storage, so a returned pointer stays valid for the whole
// run. Callers must expect null for any set but the portable one.
const RowKernels* RowKernelsFor(RowIsa isa) {
  switch (isa) {
    case RowIsa::kPortable:
      return &kPortable;
    case RowIsa::kSse2:
#if defined(__SSE2__)
      return &kSse2;
#else
      return nullptr;
#endif
    case RowIsa::kAvx2:
#if defined(OSTRA_ROWS_X86) && defined(__SSE2__)
      // Being built in is not enough: the target attribute compiles these functions for AVX2
      // whatever the rest of the build assumes, and a processor without it would fault on them.
      return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
#else
      return nullptr;
#endif
    case RowIsa::kNeon:
#if defined(__ARM_NEON)
      return &kNeon;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

const RowKernels& CopyKernels() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const RowKernels* const chosen = [] {
    // The order is the preference, as the first set available wins. The portable one is the
    // fallback after the loop, so `chosen` is never null.
    for (RowIsa isa : {RowIsa::kAvx2, RowIsa::kNeon, RowIsa::kSse2}) {
      if (const RowKernels* kernels = RowKernelsFor(isa)) return kernels;
    }
    return &kPortable;
  }();
  return *chosen;
}

void CopyRows(uint8_t* dst, size_t dst_pitch, const uint8_t* src, size_t src_pitch,
              size_t row_bytes, size_t rows) {
  // Without this check, zero rows would make rows - 1 wrap round to a huge size below.
  if (rows == 0 || row_bytes == 0) return;
  if (dst_pitch == src_pitch) {
    // The padding between rows is copied too, but not the last row's: 3 rows of 60 bytes at pitch
    // 64 copy 2 * 64 + 60 = 188 bytes, not 192.
    memcpy(dst, src, (rows - 1) * dst_pitch + row_bytes);
    return;
  }
  for (size_t row = 0; row < rows; ++row) {
    memcpy(dst + row * dst_pitch, src + row * src_pitch, row_bytes);
  }
}

void CopyPairsRow(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n, size_t span) {
  // An odd span rounds down to whole pairs: n = 8 and span = 15 copy 7 pairs in one block, and the
  // loop takes the last from u[14] and v[14]. A span of 0 leaves every pair to the loop.
  size_t x = std::min(n, span / 2);
  memcpy(dst, u, 2 * x);
  for (; x < n; ++x) {
    dst[2 * x] = u[2 * x];
    dst[2 * x + 1] = v[2 * x];
  }
}

}  // namespace ostra
