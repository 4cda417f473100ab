// What a picture format is: the formats, how their planes lie in memory (one table that every
// part of the library reads), and a picture's planes as the plane textures take them. Holds no
// frame and knows no GL: the frame record (video_frame.h) and the GL texture owner
// (gl_texture.h) both build on it.
#ifndef OSTRA_RENDER_FRAME_FORMAT_H_
#define OSTRA_RENDER_FRAME_FORMAT_H_

#include <cstdint>

namespace ostra {

enum VideoFormat : int32_t {
  kVideoFormatNone = 0,
  kVideoFormatI420 = 1,
  kVideoFormatRGBA = 2,
};

// How the planes of a picture lie: I420 as three planes, or with its chroma as one plane of
// U and V pairs (U first: NV12; V first: NV21); RGBA as one plane.
enum class PlaneLayout : uint8_t { kNone, kPlanar, kPairsUFirst, kPairsVFirst, kRgba };

// The texel of a plane's texture: one byte (luma, or one chroma plane), a pair of bytes (U, V)
// or four (RGBA).
enum class Texel : uint8_t { kNone, kByte, kPair, kRgba };

struct LayoutInfo {
  VideoFormat format;
  uint8_t pixel_bytes;  // bytes of one pixel of plane 0
  uint8_t chroma_step;  // bytes from one chroma sample to the next of its plane; 0: no chroma
  uint8_t textures;     // the plane textures an upload fills
  Texel luma_texel;     // plane 0's texture
  Texel chroma_texel;   // the chroma textures'
};

// Indexed by PlaneLayout. Chroma, where there is any, has half the luma's width and height,
// both rounded down (ChromaSize).
inline constexpr LayoutInfo kLayouts[] = {
    {kVideoFormatNone, 0, 0, 0, Texel::kNone, Texel::kNone},  // kNone
    {kVideoFormatI420, 1, 1, 3, Texel::kByte, Texel::kByte},  // kPlanar
    {kVideoFormatI420, 1, 2, 2, Texel::kByte, Texel::kPair},  // kPairsUFirst
    {kVideoFormatI420, 1, 2, 2, Texel::kByte, Texel::kNone},  // kPairsVFirst: never uploaded
    {kVideoFormatRGBA, 4, 0, 1, Texel::kRgba, Texel::kNone},  // kRgba
};

constexpr const LayoutInfo& Layout(PlaneLayout layout) {
  return kLayouts[static_cast<int>(layout)];
}

// Chroma planes besides the luma (I420, however its chroma lies).
constexpr bool HasChroma(PlaneLayout layout) { return Layout(layout).chroma_step != 0; }

// The layout a format's planes have when nothing says otherwise (kNone: not a pixel format).
constexpr PlaneLayout BaseLayout(VideoFormat format) {
  return format == kVideoFormatI420   ? PlaneLayout::kPlanar
         : format == kVideoFormatRGBA ? PlaneLayout::kRgba
                                      : PlaneLayout::kNone;
}

// I420 or RGBA: a format with pixels in memory to copy and upload.
constexpr bool IsPixelFormat(VideoFormat format) {
  return BaseLayout(format) != PlaneLayout::kNone;
}

// Plane textures a set of this format holds: one per plane of its base layout.
constexpr unsigned TextureCount(VideoFormat format) { return Layout(BaseLayout(format)).textures; }

// The chroma's width or height for a luma's.
constexpr int32_t ChromaSize(int32_t luma) { return luma >> 1; }

// Bytes of one texel.
constexpr int TexelBytes(Texel texel) {
  return texel == Texel::kByte ? 1 : texel == Texel::kPair ? 2 : texel == Texel::kRgba ? 4 : 0;
}

// One plane as its texture reads it: `width` x `height` texels in rows `pitch` texels apart
// (0: tightly packed), row 0 first.
struct TexturePlane {
  const uint8_t* pixels;
  int32_t pitch;
  int32_t width;
  int32_t height;
  Texel texel;
};

// The planes of one picture for the textures of a set: plane i into texture i.
struct TexturePlanes {
  static constexpr int kMaxPlanes = 3;
  TexturePlane plane[kMaxPlanes];
  int count;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_FRAME_FORMAT_H_
