// The texture unit's filter and the RGBA8 store, as far as the lean matting passes compute them in
// arithmetic: those passes keep no colour window, so where the texts filter a window of colour
// bytes (the smoothed sample's half-way taps) the lean distances compute the tap from the bytes,
// and every lean pass turns pass 1's colour into the bytes the store would have held. That is
// exact only on a driver that filters and stores as the arithmetic does; this learns, from every
// byte pair at every weight the arithmetic uses, whether this one does.
#ifndef IMAGE_MATTING_SRC_RENDER_UNIT_FILTER_H_
#define IMAGE_MATTING_SRC_RENDER_UNIT_FILTER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/opengl/gl_vertex_buffer.h"

namespace ostra {

struct UnitFilter {
  // Every tap and store below came out as the arithmetic computes it: the lean passes may run.
  bool proven = false;
  // The filter's lerp of two bytes at weight w / 256 of `b`: (a (256 - w) + b w + lerp_round) >> 8,
  // then turned into a float as a texel's byte is (n * (1 / 255)). 128 where it rounds to the
  // nearest (llvmpipe on x86-64), 0 where it cuts (llvmpipe on aarch64).
  int lerp_round = 0;
  // The chroma taps at a luma texel's centre (weights 1/4 and 3/4 each way) are two such lerps,
  // across and then up: the lean distances of frames of even size compute them so. Otherwise
  // they leave them to the texture unit, as the other lean passes always do.
  bool chroma_bytes = false;
  // Where not proven: the first tap or store that came out otherwise, for the log.
  std::string why;
};

// A calibration's read-back, for the judge: the bits of every tap of the calibration picture
// (kUnitFilterBlocks x kUnitFilterBlocks blocks of 2 x 2 texels, four channels) at each of
// kUnitFilterTaps places, and the bytes the RGBA8 store made of kUnitFilterStores floats.
constexpr int kUnitFilterBlocks = 256;
constexpr int kUnitFilterTaps = 11;
constexpr int kUnitFilterStores = 255 * 64;
struct UnitFilterTap {
  float across;  // the tap's place in its block, in texels from the first texel's centre
  float up;
};
extern const UnitFilterTap kUnitFilterTapPlaces[kUnitFilterTaps];

// The calibration picture: texel (x, y) of the 2 kUnitFilterBlocks square, RGBA. Channel 0 of
// block (i, j) holds i in its first texel and j in the texel across and the texel up, so the taps
// across and up meet every byte pair; the other channels and texels hold bytes of a fixed
// sequence, so that the taps between four texels meet 3 x 65,536 quads of it.
std::vector<uint8_t> UnitFilterPicture();
// The floats the store check writes, kUnitFilterStores of them: 64 about each point half-way
// between two bytes, where stores round differently.
std::vector<float> UnitFilterStoreFloats();

struct UnitFilterReadback {
  // taps[t][4 * (j * kUnitFilterBlocks + i) + channel]: the bits of tap t of block (i, j).
  std::vector<uint32_t> taps[kUnitFilterTaps];
  // stores[k]: the byte the store made of UnitFilterStoreFloats()[k].
  std::vector<uint8_t> stores;
  // A frame buffer of four RGBA32UI array layers on four attachments was complete.
  bool layers = false;
};

// The judge, fed the calibration as it is read back (one tap at a time, in the order of
// kUnitFilterTapPlaces, then the stores). GL-free.
class UnitFilterJudge {
 public:
  UnitFilterJudge();
  // Tap t's bits, kUnitFilterBlocks x kUnitFilterBlocks blocks of four channels.
  void Tap(int t, const uint32_t* bits);
  // The bytes the store made of UnitFilterStoreFloats(), `count` of them.
  void Stores(const uint8_t* bytes, size_t count);
  // Whether a frame buffer of four RGBA32UI array layers on four attachments is complete.
  void Layers(bool drawable);
  // What the lean arithmetic may compute.
  UnitFilter Verdict() const;
  // The calibration picture (UnitFilterPicture()) the taps are judged against: what to draw.
  const std::vector<uint8_t>& picture() const { return picture_; }

 private:
  // Where tap t's bits are not the byte-lerp model's with `round` (empty: nowhere).
  std::string Differs(int t, const uint32_t* bits, int round) const;

  std::vector<uint8_t> picture_;
  int taps_ = 0;  // taps judged so far
  bool out_of_order_ = false;
  int round_ = 0;
  bool chroma_bytes_ = true;
  bool stored_ = false;
  bool layers_ = false;
  std::string why_;
};

// The judge over a whole read-back. GL-free.
UnitFilter JudgeUnitFilter(const UnitFilterReadback& readback);

// Draws the calibration on the current context through `prime`, the bound rectangle, under
// Create's guard `state` (which puts back what this changes), and judges it: once a process, the
// first time a context asks; later calls return what that one learnt (one driver a process).
UnitFilter LearnUnitFilter(const GLVertexBuffer::Binding& prime, GLStateGuard* state);
// What every later LearnUnitFilter returns, learnt or not (null: learn again at the next one):
// for tests that draw the passes of a driver this one is not (the colour window's on a driver
// the lean passes would serve).
void SetUnitFilter(const UnitFilter* filter);

}  // namespace ostra

#endif  // IMAGE_MATTING_SRC_RENDER_UNIT_FILTER_H_
