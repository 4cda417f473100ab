#ifndef OSTRA_OPENGL_GL_TEXTURE_H_
#define OSTRA_OPENGL_GL_TEXTURE_H_

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/video_frame.h"

namespace ostra {

// A set of 2D textures, one per plane (I420: Y, U, V; RGBA: one); texture i is used on unit i.
// I420 chroma kept as pairs, U first (InterleaveChroma, as the renderers keep their frames), goes
// into texture 1 as one two-channel texture (R = U, G = V); texture 2 is then left as it is.
// Slot 0 exists from construction (name 0), so a host texture can be set before CreateTexture.
class GLTexture {
 public:
  explicit GLTexture(VideoFormat format);
  ~GLTexture();
  GLTexture(const GLTexture&) = delete;
  GLTexture& operator=(const GLTexture&) = delete;

  bool CreateTexture();
  void BindTexture(unsigned index) const;
  void BindTexture() const;
  // Checks the frame against the set and GL's limits, then uploads it whatever unpack state
  // the caller left (put back on leaving). Binds each plane's unit as it goes.
  void LoadTexture(const VideoFrame* frame) const;
  // The draw's upload: the frame was checked when it was handed over, and the caller has set
  // the unpack state (client memory, alignment 1, no skips). Binds each plane's unit.
  // Binds through `state`, the draw's guard.
  void UploadFrame(const VideoFrame& frame, GLStateGuard* state) const;
  // The name slot `index` binds, 0 outside the set.
  unsigned GetId(unsigned index) const { return index < count_ ? textures_[index] : 0; }
  unsigned count() const { return count_; }
  void SetTexture(unsigned texture);
  // The same for an app texture of `target` (GL_TEXTURE_2D or GL_TEXTURE_EXTERNAL_OES).
  void SetTexture(unsigned texture, unsigned target) {
    SetTexture(texture);
    target_ = target;
  }
  // The target slot 0 is bound to: the app texture's while it is external, 2D otherwise.
  unsigned GetTarget() const { return external_ ? target_ : 0x0DE1; /* GL_TEXTURE_2D */ }
  // Puts the set's own name back into slot 0 after SetTexture (name 0 if it generated none)
  // and ends the external state. No GL call.
  void UseOwnTextures();
  unsigned GetId() const;
  bool GetExternal() const { return external_; }
  // True once CreateTexture generated the set's own names.
  bool HasOwnTextures() const { return static_cast<bool>(generated_[0]); }
  static void ClearBindTexture();

 private:
  static constexpr unsigned kMaxPlanes = 3;

  // Size and format of a texture's level 0 as the last upload specified it.
  struct Storage {
    int32_t width = 0;
    int32_t height = 0;
    unsigned format = 0;
  };

  // Binds slot `index` on its unit and uploads one plane as the whole of its level 0:
  // glTexImage2D when the size or format differs from the slot's storage, glTexSubImage2D
  // into that storage otherwise.
  void UploadPlane(unsigned index, unsigned format, int32_t width, int32_t height,
                   int32_t row_length, const uint8_t* pixels, GLStateGuard* state) const;

  // The one upload path: the planes of a checked frame, with the unpack state set by the
  // caller. Binds through `state`, the draw's guard, or directly when it is null.
  void UploadPlanes(const VideoFrame& frame, int32_t pitch_pixels, GLStateGuard* state) const;
  // Binds slot `index` on its unit, through `state` when there is one.
  void BindForUpload(unsigned index, GLStateGuard* state) const;

  unsigned textures_[kMaxPlanes] = {};
  bool external_ = false;
  unsigned target_ = 0x0DE1;  // GL_TEXTURE_2D
  VideoFormat format_;
  unsigned count_ = 1;
  // The names CreateTexture generated (count_ of them), kept apart from textures_, whose slot 0
  // SetTexture may overwrite with a host name. Only these are ever deleted.
  GLTextureName generated_[kMaxPlanes];
  // Per slot of generated_; uploads are const, and the storage they specify is the textures'.
  mutable Storage storage_[kMaxPlanes];
};

}  // namespace ostra

#endif  // OSTRA_OPENGL_GL_TEXTURE_H_
