#include "image-matting/src/opengl/gl_texture.h"

#include <GLES3/gl3.h>

#include "image-matting/src/opengl/gl_check.h"
#include "log/ostra_log.h"

namespace ostra {

namespace {

constexpr const char* kTag = "GLTexture";

// The client format of a texel, and the internal format its storage takes. Two-channel storage
// has no unsized internal format in ES 3.0.
GLenum ClientFormat(Texel texel) {
  return texel == Texel::kPair ? GL_RG : texel == Texel::kRgba ? GL_RGBA : GL_LUMINANCE;
}
GLint InternalFormat(Texel texel) {
  return texel == Texel::kPair ? GL_RG8 : static_cast<GLint>(ClientFormat(texel));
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
  const unsigned count = TextureCount(format_);
  if (count == 0) {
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
  OSTRA_GL_CHECK();
  glBindTexture(GL_TEXTURE_2D, textures_[index]);
  OSTRA_GL_CHECK();
}

void GLTexture::BindTexture() const {
  for (unsigned i = 0; i < count_; ++i) BindTexture(i);
}

void GLTexture::UploadPlanes(const TexturePlanes& planes, GLStateGuard* state) const {
  if (!HasOwnTextures() || external_) return;
  for (int i = 0; i < planes.count && i < static_cast<int>(kMaxPlanes); ++i) {
    UploadPlane(static_cast<unsigned>(i), planes.plane[i], state);
  }
}

void GLTexture::BindForUpload(unsigned index, GLStateGuard* state) const {
  if (state != nullptr && index < count_) {
    state->BindTexture(static_cast<int>(index), GL_TEXTURE_2D, textures_[index]);
    return;
  }
  BindTexture(index);  // logs an index outside the set
}

void GLTexture::UploadPlane(unsigned index, const TexturePlane& plane, GLStateGuard* state) const {
  BindForUpload(index, state);
  if (index >= count_ || index >= kMaxPlanes) return;
  Storage& storage = storage_[index];
  const GLsizei width = plane.width;
  const GLsizei height = plane.height;
  const GLenum format = ClientFormat(plane.texel);
  // A pitch of the width (or none) is GL's default row length, 0.
  const GLint row_length = plane.pitch > plane.width ? plane.pitch : 0;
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
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, plane.pixels);
    return;
  }
  glTexImage2D(GL_TEXTURE_2D, 0, InternalFormat(plane.texel), width, height, 0, format,
               GL_UNSIGNED_BYTE, plane.pixels);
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
