#include "image-matting/src/render/picture_stage.h"

#include <GLES2/gl2ext.h>

#include "log/ostra_log.h"

namespace ostra {

void PictureStage::Renew() {
  checked_texture_ = 0;
  checked_target_ = 0;
  set_has_picture_ = false;
  needs_upload_ = true;
}

PictureStage::Picture PictureStage::Take(const FrameMailbox::Taken& taken, ContextObjects* objects,
                                         GLStateGuard* state, int32_t max_size) {
  if (taken.fresh) needs_upload_ = true;
  const VideoFrame& frame = *taken.frame;
  Picture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.texture = taken.texture != 0;
  picture.rgba = picture.texture || frame.format == kVideoFormatRGBA;
  picture.pixels = frame.data[0] != nullptr;
  if (objects == nullptr || objects->texture == nullptr) return picture;
  if (taken.texture != 0) return TakeTexture(taken, picture, objects, state);
  return TakePixels(taken, picture, objects->texture.get(), state, max_size);
}

PictureStage::Picture PictureStage::TakeTexture(const FrameMailbox::Taken& taken,
                                                const Picture& picture, ContextObjects* objects,
                                                GLStateGuard* state) {
  GLTexture* texture = objects->texture.get();
  // Handed over again: the app may have deleted the texture and made another of another kind
  // under the same name meanwhile, so what the name is is learnt anew.
  if (taken.fresh) checked_texture_ = 0;
  unsigned target = 0;
  if (!AcceptAppTexture(taken.texture, *objects, state, &target)) {
    if (texture->GetExternal() && texture->GetId() == taken.texture) {
      // The picture was this name, which is no texture of the app's now: never bound again.
      texture->UseOwnTextures();
      last_ = Picture();
      last_.none = true;
    }
    return last_;
  }
  if (!texture->GetExternal() || texture->GetId() != taken.texture ||
      texture->GetTarget() != target) {
    texture->SetTexture(taken.texture, target);
  }
  last_ = picture;
  return picture;
}

PictureStage::Picture PictureStage::TakePixels(const FrameMailbox::Taken& taken,
                                               const Picture& picture, GLTexture* texture,
                                               GLStateGuard* state, int32_t max_size) {
  const VideoFrame& frame = *taken.frame;
  // Pixels replace an app texture as the picture: the set draws its own planes again, and the
  // upload never writes into the app's texture.
  if (texture->GetExternal()) texture->UseOwnTextures();
  if (frame.data[0] == nullptr) {
    if (!taken.fresh) return last_;
    last_ = picture;
    return picture;
  }
  last_ = picture;
  if (!texture->HasOwnTextures()) {
    // A byte frame needs plane textures of the set's own, also when Create was told not to make
    // them. Making them binds units behind the guard's back.
    state->TexturesChanged();
    texture->CreateTexture();
    needs_upload_ = true;
  }
  if (!needs_upload_) return picture;
  // A frame handed over before Create learnt the limit.
  const FrameFault fault = CheckFrame(frame, max_size);
  if (fault.kind != FrameFault::kNone) {
    // Under the tag the hand-over gives the same fault, whichever renderer it is.
    OSTRA_LOG_FRAME_FAULT(frame, fault, "OpenGLRender");
    needs_upload_ = false;
    return picture;
  }
  texture->UploadFrame(frame, state);
  needs_upload_ = false;
  set_has_picture_ = true;
  return picture;
}

bool PictureStage::AcceptAppTexture(uint32_t name, const ContextObjects& objects,
                                    GLStateGuard* state, unsigned* target) {
  *target = 0;
  if (name == checked_texture_) {
    if (checked_target_ == 0) return false;  // refused already, with its line
    // A name is no proof of a texture: the app may have deleted it since, and binding a free
    // name would make an object under a name that is the app's to give.
    if (glIsTexture(name) == GL_TRUE) {
      *target = checked_target_;
      return true;
    }
    checked_target_ = 0;
    OSTRA_LOG(kLogWarning, tag_, "texture frame refused, name=%u: not a texture on this context",
              name);
    return false;
  }
  checked_texture_ = name;
  checked_target_ = 0;
  if (glIsTexture(name) != GL_TRUE) {
    OSTRA_LOG(kLogWarning, tag_, "texture frame refused, name=%u: not a texture on this context",
              name);
    return false;
  }
  // A texture can be bound to the target it was made for only: the bind that raises no error
  // names the target.
  state->BindTexture(0, GL_TEXTURE_2D, name);
  if (glGetError() == GL_NO_ERROR) {
    checked_target_ = GL_TEXTURE_2D;
  } else if (!objects.external_textures) {
    OSTRA_LOG(kLogWarning, tag_,
              "texture frame refused, name=%u: not a 2D texture, and the driver has no "
              "GL_OES_EGL_image_external_essl3",
              name);
  } else {
    state->BindTexture(0, GL_TEXTURE_EXTERNAL_OES, name);
    if (glGetError() == GL_NO_ERROR) {
      checked_target_ = GL_TEXTURE_EXTERNAL_OES;
    } else {
      OSTRA_LOG(kLogWarning, tag_,
                "texture frame refused, name=%u: neither a 2D nor an external texture", name);
    }
  }
  *target = checked_target_;
  return checked_target_ != 0;
}

PictureStage::Kind PictureStage::KindOf(const Picture& picture, const ContextObjects& objects) {
  if (picture.texture) {
    const GLTexture& texture = *objects.texture;
    const bool camera = texture.GetExternal() && texture.GetTarget() != GL_TEXTURE_2D;
    return camera ? Kind::kCameraTexture : Kind::kTexture;
  }
  return picture.rgba ? Kind::kRGBA : Kind::kI420;
}

RenderPass& PictureStage::Program(Kind kind, RenderPass& planes, ContextObjects& objects) {
  switch (kind) {
    case Kind::kI420:
      return planes;
    case Kind::kRGBA:
    case Kind::kTexture:
      return objects.rgba;
    case Kind::kCameraTexture:
      break;
  }
  return objects.rgba_external;
}

void PictureStage::Bind(const Picture& picture, int units, const ContextObjects& objects,
                        GLStateGuard* state) {
  const GLTexture& texture = *objects.texture;
  state->BindTexture(0, texture.GetTarget(), texture.GetId(0));
  for (int i = 1; i < units; ++i) {
    state->BindTexture(i, GL_TEXTURE_2D, texture.GetId(static_cast<unsigned>(i)));
  }
  if (picture.texture) state->BindSampler(0, objects.app_sampler.get());
}

}  // namespace ostra
