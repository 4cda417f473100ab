#ifndef OSTRA_RENDER_VIDEO_FRAME_H_
#define OSTRA_RENDER_VIDEO_FRAME_H_

#include <cstdint>

namespace ostra {

enum VideoFormat : int32_t {
  kVideoFormatNone = 0,
  kVideoFormatI420 = 1,
  kVideoFormatRGBA = 2,
};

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

// Where and how the planes of an incoming frame lie: each plane's first byte and its row pitch in
// bytes. I420: plane 0 rows of stride[0] bytes (width when not positive); planes 1 and 2 rows of
// stride[1] and stride[2] bytes (half the luma pitch, rounded down, when not positive), each
// from its own address (right after the plane before it when that address is null). RGBA: one
// plane of stride[0] pixels a row, four bytes a pixel.
struct FramePlanes {
  const uint8_t* data[3];
  int32_t pitch[3];
};
FramePlanes SourcePlanes(const VideoFrame& frame);

// The first plane whose pitch cannot hold its row of pixels (I420 chroma only: a luma pitch below
// the width is the upload's to refuse), or -1 when every plane can be read.
int ShortPitchPlane(const VideoFrame& frame);

// What keeps a frame from being copied and uploaded, found at hand-over before anything is
// copied: a chroma pitch below the chroma width (`plane` 1 or 2), a luma or RGBA pitch below
// the width, or, when `max_texture_size` is known (positive), a size above GL's texture limit.
struct FrameFault {
  enum Kind { kNone, kChromaPitch, kLumaPitch, kTooLarge } kind = kNone;
  int plane = -1;
};
FrameFault CheckFrame(const VideoFrame& frame, int32_t max_texture_size);

// Copies the planes of `source` into the buffer of `stored`, which AllocFrame laid out for the
// same format, width, height and stride[0]. Planes that already lie one after another in the
// stored layout are copied as one block, the bytes of a block copy from data[0]; other planes row
// by row. Neither reads a byte past the last pixel of the last plane (a plane buffer may end right
// there). Nothing is read when ShortPitchPlane finds a plane.
void CopyFramePlanes(const VideoFrame& source, VideoFrame* stored);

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
  // Fills the renderer's own buffer for `frame` (laid out as AllocFrame lays out that format,
  // width, height and stride[0]) from the caller's source.
  using FillFn = void (*)(const VideoFrame& frame, VideoFrame* stored, void* context);
  // Hands over a frame whose pixels `fill` writes straight into the renderer's own buffer, so
  // they are copied once. False when the renderer cannot take a frame that way; nothing was
  // then handed over.
  virtual bool RenderFrameFilled(VideoFrame* frame, FillFn fill, void* context) {
    (void)frame;
    (void)fill;
    (void)context;
    return false;
  }
  virtual int CropImageStride(VideoFrame* frame, unsigned char* buffer, unsigned int size) {
    (void)frame;
    (void)buffer;
    (void)size;
    return 0;
  }

  // The factory: an OpenGLFboRender for kVideoRenderTypeFbo, an OpenGLRender for any other kind.
  static VideoRenderer* GetInstance(VideoRenderType type);

 protected:
  void* host_reference_ = nullptr;
  VideoProcessType video_process_type_ = kVideoProcessTypeNone;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_VIDEO_FRAME_H_
