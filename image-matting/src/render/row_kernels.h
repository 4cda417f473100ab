// The row kernels of the frame copy: chroma rows parted, merged and swapped, one function per
// instruction set behind one table, which the processor picks once, on first use.
#ifndef OSTRA_RENDER_ROW_KERNELS_H_
#define OSTRA_RENDER_ROW_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace ostra {

// The `n` samples of one chroma row are read from whole steps of pairs only within the `span`
// bytes of the source row that belong to its buffer (every byte up to the next row, and no
// more than 2n - 1 in its last row, which may end at its buffer's last byte); the rest one by
// one from each plane's own address. `span` 0: the two planes do not share their rows.
struct RowKernels {
  // An interleaved row into the rows of the two planes: first_dst[x] = first[2x],
  // second_dst[x] = second[2x], where `second` is `first` + 1.
  void (*part)(uint8_t* first_dst, uint8_t* second_dst, const uint8_t* first, const uint8_t* second,
               size_t n, size_t span);
  // A row of each planar chroma plane into one row of pairs: dst[2x] = u[x], dst[2x + 1] = v[x].
  void (*merge)(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n);
  // A row of pairs, V first, into one row of pairs, U first: dst[2x] = u[2x],
  // dst[2x + 1] = v[2x], where `u` is `v` + 1.
  void (*swap)(uint8_t* dst, const uint8_t* v, const uint8_t* u, size_t n, size_t span);
};

enum class RowIsa { kPortable, kSse2, kAvx2, kNeon };

// The kernels of one instruction set; null when the library has none for it or the processor
// lacks it. kPortable always has them.
const RowKernels* RowKernelsFor(RowIsa isa);

// The widest kernels the processor runs, chosen on the first call.
const RowKernels& CopyKernels();

// `rows` rows of `row_bytes` each; equal pitches in one block that ends at the last row's last
// byte.
void CopyRows(uint8_t* dst, size_t dst_pitch, const uint8_t* src, size_t src_pitch,
              size_t row_bytes, size_t rows);

// A row of pairs, U first, into one row of pairs, U first: whole pairs from `u` within `span`
// (as above), the rest one by one from each plane's own address (`v` is `u` + 1).
void CopyPairsRow(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n, size_t span);

}  // namespace ostra

#endif  // OSTRA_RENDER_ROW_KERNELS_H_
