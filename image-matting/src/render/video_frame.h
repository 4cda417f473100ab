// The frame record and the renderer contract: a frame's planes as handed over, the one judge of
// a frame, its copy into the renderer's own layout, and the planes the plane textures take.
#ifndef OSTRA_RENDER_VIDEO_FRAME_H_
#define OSTRA_RENDER_VIDEO_FRAME_H_

#include <cstdint>

#include "image-matting/src/render/frame_format.h"
#include "log/ostra_log.h"

namespace ostra {

enum VideoRenderType : int32_t {
  kVideoRenderTypeDefault = 0,
  kVideoRenderTypeFbo = 1,
};

enum VideoProcessType : int32_t {
  kVideoProcessTypeNone = 0,
};

// One picture: up to three pixel planes, or the name of a GL texture. A plain record, copied
// field by field; it owns a buffer only between AllocFrame and FreeFrame.
struct VideoFrame {
  int32_t data_size;
  int32_t pitch[3];
  VideoFormat format;
  uint8_t* data[3];
  int32_t stride[3];
  int32_t width;
  int32_t height;
  uint32_t texture_id;

  // Gives the frame a buffer of its own for format, width, height and stride[0] (row length
  // in pixels when positive). Sizes whose byte count does not fit in int32 are refused.
  void AllocFrame();
  void FreeFrame();
};

// Byte size of the buffer AllocFrame makes for these values, or -1 when it does not fit in
// int32; 0 when AllocFrame would allocate nothing (no format, non-positive size).
int64_t VideoFrameBufferSize(VideoFormat format, int32_t width, int32_t height, int32_t stride0);

// Bytes the planes of that layout take, one after another: for I420 Y rows of the pitch, then
// U and V of half the pitch and half the height, both rounded down (less than the buffer's
// size for an odd width or height). -1 and 0 as VideoFrameBufferSize.
int64_t VideoFramePlaneBytes(VideoFormat format, int32_t width, int32_t height, int32_t stride0);

// Where and how the planes of an incoming frame lie: each plane's first byte, its row pitch in
// bytes and the distance in bytes between two samples of a row. I420: plane 0 rows of stride[0]
// bytes (width when not positive). Planes 1 and 2 each from its own address (right after the
// plane before it when that address is null), rows of stride[1] and stride[2] bytes; one sample a
// byte, with half the luma pitch (rounded down) for a pitch that is not positive. Chroma whose V
// address is the U address + 1 (NV12) or whose U address is the V address + 1 (NV21) is one
// interleaved buffer seen through two addresses, as cameras and decoders hand it over: a sample
// every 2 bytes, and the luma pitch for a pitch that is not positive. RGBA: one plane of
// stride[0] pixels a row, four bytes a pixel.
struct FramePlanes {
  const uint8_t* data[3];
  int32_t pitch[3];
  int32_t chroma_step;  // 1 planar, 2 interleaved, 0 no chroma (RGBA)
  PlaneLayout layout;
};
FramePlanes SourcePlanes(const VideoFrame& frame);
// The layout of the frame's planes: the format's, I420 chroma as pairs told by the addresses.
PlaneLayout LayoutOf(const VideoFrame& frame);

// What keeps a frame from being copied and uploaded, found at hand-over before anything is read.
struct FrameFault {
  enum Kind {
    kNone,
    kChromaPitch,  // a chroma row cannot hold its samples (`plane` 1 or 2)
    kLumaPitch,    // a luma or RGBA pitch below the width
    kTooLarge,     // wider or higher than GL's texture limit
    kNoBuffer,     // a byte count that does not fit in int32: no buffer can hold the frame
  } kind = kNone;
  int plane = -1;
  int32_t pitch = 0;      // the pitch at fault
  int32_t row_bytes = 0;  // the bytes a row of that plane must hold
};
// The one judge of a frame. `max_texture_size` 0: the limit is not known yet.
FrameFault CheckFrame(const VideoFrame& frame, int32_t max_texture_size);
// The fault's one line, shown as logged from `file`:`line`: under `tag` (the caller's own) for a
// chroma pitch or a frame without a buffer, under GL's texture owner's tag for what the upload
// could not take. OSTRA_LOG_FRAME_FAULT passes the call site.
void LogFrameFault(const VideoFrame& frame, const FrameFault& fault, const char* tag,
                   const char* file, int line);
#define OSTRA_LOG_FRAME_FAULT(frame, fault, tag) \
  ::ostra::LogFrameFault((frame), (fault), (tag), ::ostra::Basename(__FILE__), __LINE__)

// Lays the chroma of an I420 buffer that AllocFrame made out as one plane of U and V pairs, U
// first: data[2] = data[1] + 1, rows of the two planar pitches together (pitch and stride 1
// and 2). The buffer is the same; SourcePlanes reads it as interleaved (NV12). The renderers keep
// their frames this way: one chroma texture, one filtered tap for both samples.
void InterleaveChroma(VideoFrame* stored);
// True when the frame's chroma is one plane of pairs with U first (data[2] = data[1] + 1).
bool ChromaPairsUFirst(const VideoFrame& frame);

// The planes of a frame in the stored layout (pitch[] in bytes, 0: tight) as the plane textures
// take them: luma, then U and V or the pairs; RGBA alone. A frame one pixel wide or high has no
// chroma sample in its layout: its chroma is one neutral texel, which shows the luma as it is
// (a texture of size 0 would sample as 0, a strong green). False, with `planes` unset, for a
// pitch that is no whole number of texels or a format without pixels.
bool StoredTexturePlanes(const VideoFrame& stored, TexturePlanes* planes);

// Copies the planes of `source`, which CheckFrame passed, into the buffer of `stored`, which
// AllocFrame laid out for the same format, width, height and stride[0] (and InterleaveChroma
// perhaps re-laid). Planes that already lie one after another in the stored layout are copied as
// one block from data[0]; other planes row by row. The chroma takes the stored layout on the way:
// planar chroma is interleaved into stored pairs, or interleaved chroma parted into stored
// planes; pairs with V first become pairs with U first. Each plane is read from its own address
// and never past the last sample of its last row (a plane buffer may end right there: Android's
// last interleaved row is one byte short of a pair row).
void CopyFramePlanes(const VideoFrame& source, VideoFrame* stored);

// Where a frame's pixels come from when they are not planes in the caller's memory (the bridge's
// byte arrays): written straight into the renderer's own buffer, so they are copied once.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Fills `stored`, laid out by AllocFrame for the handed-over frame's format, width, height and
  // stride[0], its chroma perhaps interleaved by InterleaveChroma.
  virtual void Fill(VideoFrame* stored) const = 0;
};

class VideoRenderer {
 public:
  VideoRenderer() = default;
  VideoRenderer(const VideoRenderer&) = delete;
  VideoRenderer& operator=(const VideoRenderer&) = delete;

  virtual ~VideoRenderer() = 0;
  // The host object's reference the bridge keeps for this renderer (a global reference, held
  // until the host's nativeDestroy).
  virtual void SetHostReference(void* reference) { host_reference_ = reference; }
  virtual void* GetHostReference() { return host_reference_; }
  virtual int Init(void* param) = 0;
  virtual int Create(bool enable_blend, bool create_texture, bool green_bg) = 0;
  virtual void SetViewport(int x, int y, int width, int height) = 0;
  virtual void RenderFrame(VideoFrame* frame) = 0;
  virtual void DrawFrame() = 0;
  virtual void SetBlend(bool enable) = 0;
  virtual void SetVideoProcessType(VideoProcessType type) { video_process_type_ = type; }
  virtual void Release() = 0;
  virtual int CropImageStride(VideoFrame* frame, unsigned char* buffer, unsigned int size) {
    (void)frame;
    (void)buffer;
    (void)size;
    return 0;
  }
  // Hands over a frame whose pixels `source` writes straight into the renderer's own buffer, so
  // they are copied once. False when the renderer cannot take a frame that way; nothing was then
  // handed over.
  virtual bool RenderFrameFilled(VideoFrame* frame, const FrameSource& source) {
    (void)frame;
    (void)source;
    return false;
  }
  // Frames turned away so far because another thread was handing one over at that moment
  // ("drop frame due to render busy").
  virtual uint64_t FramesDropped() const { return 0; }

  // The factory: an OpenGLFboRender for kVideoRenderTypeFbo, an OpenGLRender for any other kind.
  static VideoRenderer* GetInstance(VideoRenderType type);

 protected:
  void* host_reference_ = nullptr;
  VideoProcessType video_process_type_ = kVideoProcessTypeNone;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_VIDEO_FRAME_H_
