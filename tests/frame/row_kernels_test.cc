// The row kernels of every instruction set this processor runs give the portable kernels' bytes,
// read no byte past a row's last sample and write none past a row's samples.
#include "image-matting/src/render/row_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace ostra {
namespace {

struct Isa {
  RowIsa isa;
  const char* name;
};
constexpr Isa kIsas[] = {{RowIsa::kSse2, "SSE2"}, {RowIsa::kAvx2, "AVX2"}, {RowIsa::kNeon, "NEON"}};

// Sample counts around every step width (16 and 32) and a 1080p chroma row.
constexpr size_t kCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100, 960};

constexpr uint8_t kGuard = 0xEE;

// A source row of exactly `bytes` bytes, in a buffer of its own: a read past it is the
// sanitizer's to catch.
std::vector<uint8_t> Row(size_t bytes, uint8_t seed) {
  std::vector<uint8_t> row(bytes);
  for (size_t i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(seed + 7 * i + i / 5);
  return row;
}

// The spans a copy hands the kernels: none (planes apart), a last row (2n - 1 bytes) and rows
// with padding to the next.
std::vector<size_t> Spans(size_t n) {
  if (n == 0) return {0};
  return {0, 2 * n - 1, 2 * n, 2 * n + 30};
}

TEST(RowKernels, EveryIsaGivesThePortableBytes) {
  const RowKernels& portable = *RowKernelsFor(RowIsa::kPortable);
  int tried = 0;
  for (const Isa& isa : kIsas) {
    const RowKernels* kernels = RowKernelsFor(isa.isa);
    if (kernels == nullptr) continue;
    ++tried;
    for (size_t n : kCounts) {
      for (size_t span : Spans(n)) {
        SCOPED_TRACE(std::string(isa.name) + " n=" + std::to_string(n) +
                     " span=" + std::to_string(span));
        // Pairs in a row that ends at its span or at the second plane's last sample, whichever
        // comes later; the second plane's address is the first's + 1.
        const std::vector<uint8_t> pairs = Row(std::max(span, 2 * n), 3);
        const uint8_t* first = pairs.data();
        const uint8_t* second = pairs.data() + 1;
        const std::vector<uint8_t> u = Row(n, 11);
        const std::vector<uint8_t> v = Row(n, 101);

        std::vector<uint8_t> a1(n + 8, kGuard), a2(n + 8, kGuard);
        std::vector<uint8_t> b1(n + 8, kGuard), b2(n + 8, kGuard);
        kernels->part(a1.data(), a2.data(), first, second, n, span);
        portable.part(b1.data(), b2.data(), first, second, n, span);
        EXPECT_EQ(a1, b1) << "part, first plane";
        EXPECT_EQ(a2, b2) << "part, second plane";

        std::vector<uint8_t> merged(2 * n + 8, kGuard), merged_portable(2 * n + 8, kGuard);
        kernels->merge(merged.data(), u.data(), v.data(), n);
        portable.merge(merged_portable.data(), u.data(), v.data(), n);
        EXPECT_EQ(merged, merged_portable) << "merge";

        std::vector<uint8_t> swapped(2 * n + 8, kGuard), swapped_portable(2 * n + 8, kGuard);
        kernels->swap(swapped.data(), first, second, n, span);
        portable.swap(swapped_portable.data(), first, second, n, span);
        EXPECT_EQ(swapped, swapped_portable) << "swap";
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "no instruction set beyond the portable one here";
}

// What the portable kernels write, byte for byte, and nothing past the row.
TEST(RowKernels, PortableKernelsPartMergeAndSwapPairs) {
  const RowKernels& k = *RowKernelsFor(RowIsa::kPortable);
  const uint8_t pairs[] = {1, 2, 3, 4, 5};  // three samples of the first plane, two of the second
  uint8_t first[4] = {kGuard, kGuard, kGuard, kGuard};
  uint8_t second[4] = {kGuard, kGuard, kGuard, kGuard};
  k.part(first, second, pairs, pairs + 1, 2, 3);
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{1, 3, kGuard, kGuard}));
  EXPECT_EQ(std::vector<uint8_t>(second, second + 4), (std::vector<uint8_t>{2, 4, kGuard, kGuard}));

  const uint8_t u[] = {10, 11};
  const uint8_t v[] = {20, 21};
  uint8_t merged[5] = {kGuard, kGuard, kGuard, kGuard, kGuard};
  k.merge(merged, u, v, 2);
  EXPECT_EQ(std::vector<uint8_t>(merged, merged + 5),
            (std::vector<uint8_t>{10, 20, 11, 21, kGuard}));

  uint8_t swapped[5] = {kGuard, kGuard, kGuard, kGuard, kGuard};
  k.swap(swapped, pairs, pairs + 1, 2, 3);  // V first: 1, 3 are V; 2, 4 are U
  EXPECT_EQ(std::vector<uint8_t>(swapped, swapped + 5), (std::vector<uint8_t>{2, 1, 4, 3, kGuard}));
}

TEST(RowKernels, TheChosenKernelsAreTheWidestThisProcessorRuns) {
  const RowKernels* widest = nullptr;
  for (RowIsa isa : {RowIsa::kAvx2, RowIsa::kNeon, RowIsa::kSse2, RowIsa::kPortable}) {
    widest = RowKernelsFor(isa);
    if (widest != nullptr) break;
  }
  ASSERT_NE(widest, nullptr);
  EXPECT_EQ(&CopyKernels(), widest);
  EXPECT_EQ(&CopyKernels(), &CopyKernels()) << "chosen once";
}

}  // namespace
}  // namespace ostra
