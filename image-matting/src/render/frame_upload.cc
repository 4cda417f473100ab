// GLTexture's two operations that take a frame: here, above the frame record, they turn the
// frame into planes for the one upload path (GLTexture::UploadPlanes), which knows no frame.
#include <GLES3/gl3.h>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/opengl/gl_texture.h"
#include "image-matting/src/render/video_frame.h"
#include "log/ostra_log.h"

namespace ostra {

namespace {

constexpr const char* kTag = "GLTexture";

// A frame in the stored layout (pitches in bytes) as the judge reads a handed-over one (the
// luma stride in pixels).
VideoFrame AsHandedOver(const VideoFrame& stored) {
  VideoFrame view = stored;
  view.stride[0] = stored.pitch[0] / Layout(BaseLayout(stored.format)).pixel_bytes;
  view.stride[1] = stored.pitch[1];
  view.stride[2] = stored.pitch[2];
  return view;
}

// What keeps `frame` from being uploaded as it lies, with its planes when nothing does.
FrameFault JudgeForUpload(const VideoFrame& frame, TexturePlanes* planes) {
  FrameFault fault;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  if (frame.width <= 0 || frame.height <= 0) {
    fault.kind = FrameFault::kTooLarge;  // no size GL can hold either
    return fault;
  }
  fault = CheckFrame(AsHandedOver(frame), max_size);
  if (fault.kind == FrameFault::kNone && !StoredTexturePlanes(frame, planes)) {
    // A pitch that is no whole number of texels cannot be described to GL.
    fault.kind = FrameFault::kLumaPitch;
    fault.plane = 0;
    fault.pitch = frame.pitch[0];
    fault.row_bytes = frame.width;
  }
  return fault;
}

// Every row of every plane starts a multiple of 8 bytes after the one before, so any unpack
// alignment the app set reads the same bytes.
bool RowsOf8(const TexturePlanes& planes) {
  for (int i = 0; i < planes.count; ++i) {
    const TexturePlane& plane = planes.plane[i];
    const int32_t texels = plane.pitch != 0 ? plane.pitch : plane.width;
    if ((texels * TexelBytes(plane.texel)) % 8 != 0) return false;
  }
  return true;
}

}  // namespace

void GLTexture::LoadTexture(const VideoFrame* frame) const {
  if (frame == nullptr || frame->data[0] == nullptr) return;
  if (!HasOwnTextures() || external_) return;
  if (!IsPixelFormat(frame->format)) {
    OSTRA_LOG(kLogError, kTag, "failed to load texture, unsupported video format: %d",
              frame->format);
    return;
  }
  TexturePlanes planes{};
  const FrameFault fault = JudgeForUpload(*frame, &planes);
  if (fault.kind != FrameFault::kNone) {
    OSTRA_LOG_FRAME_FAULT(*frame, fault, kTag);
    return;
  }
  // A guard over no texture unit: it sets the unpack state and puts the caller's back, and
  // leaves the planes bound as the upload binds them.
  GLStateGuard unpack = GLStateGuard::ForDraw(0, GLStateGuard::Target::kKept);
  unpack.PrepareUpload();
  UploadPlanes(planes, nullptr);
}

void GLTexture::UploadFrame(const VideoFrame& frame, GLStateGuard* state) const {
  TexturePlanes planes{};
  if (frame.data[0] == nullptr || !StoredTexturePlanes(frame, &planes)) return;
  state->PrepareUpload(RowsOf8(planes));
  UploadPlanes(planes, state);
}

}  // namespace ostra
