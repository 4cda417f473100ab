#include "image-matting/src/opengl/gl_texture.h"

#include <GLES3/gl3.h>

#include "image-matting/src/opengl/gl_check.h"

namespace ostra {

namespace {

constexpr const char* kTag = "GLTexture";

// Row length in pixels that GL_UNPACK_ROW_LENGTH needs for a plane of `width` pixels whose
// rows start `pitch_pixels` apart: 0 (tightly packed) when the pitch is unknown or equal to the
// width.
GLint RowLength(int32_t pitch_pixels, int32_t width) {
  return pitch_pixels > width ? pitch_pixels : 0;
}

// The planes are read from client memory in their own layout, whatever unpack state the host
// left: no row padding, no row length or skips of its own, no bound unpack buffer. The host's
// state is put back on leaving.
class ScopedClientUnpack {
 public:
  ScopedClientUnpack() {
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &buffer_);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
    glGetIntegerv(GL_UNPACK_SKIP_ROWS, &skip_rows_);
    glGetIntegerv(GL_UNPACK_SKIP_PIXELS, &skip_pixels_);
    if (buffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (alignment_ != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (row_length_ != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (skip_rows_ != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    if (skip_pixels_ != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
  }
  ~ScopedClientUnpack() {
    if (buffer_ != 0) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(buffer_));
    if (alignment_ != 1) glPixelStorei(GL_UNPACK_ALIGNMENT, alignment_);
    if (row_length_ != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
    if (skip_rows_ != 0) glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows_);
    if (skip_pixels_ != 0) glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels_);
  }
  ScopedClientUnpack(const ScopedClientUnpack&) = delete;
  ScopedClientUnpack& operator=(const ScopedClientUnpack&) = delete;

 private:
  GLint buffer_ = 0;
  GLint alignment_ = 4;
  GLint row_length_ = 0;
  GLint skip_rows_ = 0;
  GLint skip_pixels_ = 0;
};

// A pitch shorter than the plane's width cannot hold its rows: uploading would read past them.
bool PitchTooShort(int32_t pitch_pixels, int32_t width) {
  return pitch_pixels > 0 && pitch_pixels < width;
}

bool TextureSizeSupported(int32_t width, int32_t height) {
  // Mesa's llvmpipe overruns its stack on glTexImage2D heights of about 2^25 instead of
  // reporting GL_INVALID_VALUE, so sizes GL cannot hold never reach it.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  return width > 0 && height > 0 && width <= max_size && height <= max_size;
}

}  // namespace

GLTexture::GLTexture(VideoFormat format) : format_(format) {}

GLTexture::~GLTexture() {
  // Only the names this set generated are deleted; a host name in slot 0 never is.
  const bool had = HasOwnTextures();
  for (GLTextureName& name : generated_) name.Reset();
  if (had && !ScopedGLAbandon::Active()) OSTRA_GL_CHECK();
}

bool GLTexture::CreateTexture() {
  external_ = false;
  unsigned count = 0;
  if (format_ == kVideoFormatI420) {
    count = 3;
  } else if (format_ == kVideoFormatRGBA) {
    count = 1;
  } else {
    OSTRA_LOG(kLogError, kTag, "failed to create texture, unsupported video format: %d", format_);
    return false;
  }

  // Called once per set; should it run again, the earlier names are released rather than lost.
  for (GLTextureName& name : generated_) name.Reset();
  for (unsigned& slot : textures_) slot = 0;
  count_ = count;
  for (Storage& storage : storage_) storage = Storage{};

  GLuint names[kMaxPlanes] = {};
  glGenTextures(static_cast<GLsizei>(count_), names);
  for (unsigned i = 0; i < count_; ++i) {
    generated_[i].Reset(names[i]);
    textures_[i] = names[i];
  }
  OSTRA_GL_CHECK_RETURN();

  for (unsigned i = 0; i < count_; ++i) {
    BindTexture(i);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
    OSTRA_GL_CHECK_RETURN();
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLfloat>(GL_CLAMP_TO_EDGE));
    OSTRA_GL_CHECK_RETURN();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    OSTRA_GL_CHECK_RETURN();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    OSTRA_GL_CHECK_RETURN();
    glBindTexture(GL_TEXTURE_2D, 0);
    OSTRA_GL_CHECK_RETURN();
  }
  OSTRA_LOG(kLogInfo, kTag, "texture created, num=%u", count_);
  return true;
}

void GLTexture::BindTexture(unsigned index) const {
  if (index >= count_) {
    OSTRA_LOG(kLogError, kTag, "texture idx out of array");
    return;
  }
  glActiveTexture(GL_TEXTURE0 + index);
  OSTRA_GL_CHECK_CALL();
  glBindTexture(GL_TEXTURE_2D, textures_[index]);
  OSTRA_GL_CHECK_CALL();
}

void GLTexture::BindTexture() const {
  for (unsigned i = 0; i < count_; ++i) BindTexture(i);
}

void GLTexture::LoadTexture(const VideoFrame* frame) const {
  if (frame == nullptr || frame->data[0] == nullptr) return;
  // Without names of its own the set has nothing to upload into, and while slot 0 is the
  // host's texture an upload would redefine the host's picture: neither may be overwritten.
  if (!HasOwnTextures() || external_) return;

  const int32_t width = frame->width;
  const int32_t height = frame->height;
  // The faults' lines are the frame judge's own.
  FrameFault fault;
  if (!TextureSizeSupported(width, height)) {
    fault.kind = FrameFault::kTooLarge;
    OSTRA_LOG_FRAME_FAULT(*frame, fault, kTag);
    return;
  }
  fault.kind = FrameFault::kLumaPitch;
  fault.row_bytes = width;
  if (frame->format == kVideoFormatI420) {
    const int32_t chroma_width = width >> 1;
    // Pairs take two bytes a sample, in rows of a whole number of pairs.
    const bool pairs = ChromaPairsUFirst(*frame);
    const int32_t chroma_pitch = pairs ? frame->pitch[1] / 2 : frame->pitch[1];
    if (PitchTooShort(frame->pitch[0], width) || PitchTooShort(chroma_pitch, chroma_width) ||
        (!pairs && PitchTooShort(frame->pitch[2], chroma_width)) ||
        (pairs && frame->pitch[1] % 2 != 0)) {
      fault.pitch = frame->pitch[0];
      OSTRA_LOG_FRAME_FAULT(*frame, fault, kTag);
      return;
    }
    const ScopedClientUnpack unpack;
    UploadPlanes(*frame, 0, nullptr);
  } else if (frame->format == kVideoFormatRGBA) {
    // pitch[0] counts bytes, four to a pixel; a pitch that is no whole number of pixels cannot
    // be described to GL.
    const int32_t pitch_bytes = frame->pitch[0];
    const int32_t pitch_pixels = pitch_bytes % 4 == 0 ? pitch_bytes / 4 : 0;
    if (PitchTooShort(pitch_pixels, width) || (pitch_bytes > 0 && pitch_pixels == 0)) {
      fault.pitch = pitch_bytes;
      OSTRA_LOG_FRAME_FAULT(*frame, fault, kTag);
      return;
    }
    const ScopedClientUnpack unpack;
    UploadPlanes(*frame, pitch_pixels, nullptr);
    OSTRA_GL_CHECK();
  } else {
    OSTRA_LOG(kLogError, kTag, "failed to load texture, unsupported video format: %d",
              frame->format);
  }
}

void GLTexture::UploadFrame(const VideoFrame& frame, GLStateGuard* state) const {
  if (frame.data[0] == nullptr || !HasOwnTextures() || external_) return;
  if (frame.format != kVideoFormatI420 && frame.format != kVideoFormatRGBA) return;
  UploadPlanes(frame, frame.format == kVideoFormatRGBA ? frame.pitch[0] / 4 : 0, state);
}

void GLTexture::BindForUpload(unsigned index, GLStateGuard* state) const {
  if (state != nullptr && index < count_) {
    state->BindTexture(static_cast<int>(index), GL_TEXTURE_2D, textures_[index]);
    return;
  }
  BindTexture(index);  // logs an index outside the set
}

void GLTexture::UploadPlanes(const VideoFrame& frame, int32_t pitch_pixels,
                             GLStateGuard* state) const {
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  if (frame.format == kVideoFormatRGBA) {
    // Slot 0 is the texture that both the RGBA and the key programs sample (unit 0).
    UploadPlane(0, GL_RGBA, width, height, RowLength(pitch_pixels, width), frame.data[0], state);
    return;
  }
  const int32_t chroma_width = width >> 1;
  const int32_t chroma_height = height >> 1;
  UploadPlane(0, GL_LUMINANCE, width, height, RowLength(frame.pitch[0], width), frame.data[0],
              state);
  const bool pairs = ChromaPairsUFirst(frame);
  if (chroma_width == 0 || chroma_height == 0) {
    // A frame one pixel wide or high has no chroma sample in its layout: one neutral texel
    // shows its luma as it is (a texture of size 0 would sample as 0, a strong green).
    const uint8_t neutral[2] = {128, 128};
    if (pairs) {
      UploadPlane(1, GL_RG, 1, 1, 0, neutral, state);
      return;
    }
    for (unsigned i = 1; i < 3; ++i) UploadPlane(i, GL_LUMINANCE, 1, 1, 0, neutral, state);
    return;
  }
  if (pairs) {
    // U and V of a sample side by side in one two-channel texture on unit 1: one filtered tap
    // reads both. The pitch of pairs is even wherever the renderers keep them.
    UploadPlane(1, GL_RG, chroma_width, chroma_height, RowLength(frame.pitch[1] / 2, chroma_width),
                frame.data[1], state);
    return;
  }
  for (unsigned i = 1; i < 3; ++i) {
    UploadPlane(i, GL_LUMINANCE, chroma_width, chroma_height,
                RowLength(frame.pitch[i], chroma_width), frame.data[i], state);
  }
}

void GLTexture::UploadPlane(unsigned index, unsigned format, int32_t width, int32_t height,
                            int32_t row_length, const uint8_t* pixels, GLStateGuard* state) const {
  BindForUpload(index, state);
  if (index >= count_ || index >= kMaxPlanes) return;
  Storage& storage = storage_[index];
  // The row length is set for a padded plane only and put back to 0 right after: whoever set
  // the unpack state (the caller, or the state guard of a draw) left it at 0.
  if (row_length != 0) glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  struct RowLengthReset {
    bool padded;
    ~RowLengthReset() {
      if (padded) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
  } const reset{row_length != 0};
  if (storage.width == width && storage.height == height && storage.format == format) {
    // Same size and format as the last upload: new texels into the storage the texture has.
    // Redefining it every frame can cost mobile drivers new storage, or a copy of the old.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
    return;
  }
  // Two-channel storage has no unsized internal format in ES 3.0.
  const GLint internal = format == GL_RG ? GL_RG8 : static_cast<GLint>(format);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, width, height, 0, format, GL_UNSIGNED_BYTE, pixels);
  // Only storage that GL took counts: after a refusal the next upload specifies it again.
  storage = CheckGlError(Basename(__FILE__), __LINE__) ? Storage{width, height, format} : Storage{};
}

void GLTexture::SetTexture(unsigned texture) {
  // No GL call: this may run on the frame producer's thread. The generated name that slot 0
  // held stays in generated_ and is deleted with the set.
  textures_[0] = texture;
  external_ = true;
  target_ = GL_TEXTURE_2D;
}

void GLTexture::UseOwnTextures() {
  textures_[0] = generated_[0].get();
  external_ = false;
}

unsigned GLTexture::GetId() const { return textures_[0]; }

void GLTexture::ClearBindTexture() {
  glBindTexture(GL_TEXTURE_2D, 0);
  OSTRA_GL_CHECK();
}

}  // namespace ostra
