// GLTexture: the plane textures of a picture, and the one upload path, which takes planes.
#ifndef OSTRA_OPENGL_GL_TEXTURE_H_
#define OSTRA_OPENGL_GL_TEXTURE_H_

#include "image-matting/src/opengl/gl_name.h"
#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/frame_format.h"

namespace ostra {

// The frame record: only passed on here. The two operations that take a frame are defined with
// the renderers (render/frame_upload.cc), which know it; they turn it into planes.
struct VideoFrame;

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
  // The frame judged (CheckFrame, with GL's texture limit) and, under a guard that sets the
  // unpack state and puts the caller's back, uploaded by UploadPlanes. Binds each plane's unit
  // as it goes, and leaves them bound.
  void LoadTexture(const VideoFrame* frame) const;
  // The draw's upload: the frame was judged when it was handed over. `state`, the draw's guard,
  // sets the unpack state (leaving the app's alignment where every row of 8 bytes reads the
  // same), then UploadPlanes of the frame's planes.
  void UploadFrame(const VideoFrame& frame, GLStateGuard* state) const;
  // The one upload path: plane i into texture i, each as the whole of its level 0, with the
  // unpack state set by the caller (client memory, alignment 1, no row length or skips). Binds
  // through `state`, the draw's guard, or directly when it is null. Nothing while the set has
  // no names of its own or slot 0 is the host's texture: neither may be overwritten.
  void UploadPlanes(const TexturePlanes& planes, GLStateGuard* state) const;
  // The name slot `index` binds, 0 outside the set.
  unsigned GetId(unsigned index) const { return index < count_ ? textures_[index] : 0; }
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
  void UploadPlane(unsigned index, const TexturePlane& plane, GLStateGuard* state) const;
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
