// The key mode's frames as the host's RGBA textures.

#include "tools/korvo-render/key_texture.h"

#include "tools/korvo-render/picture.h"

namespace korvo::render {

void KeyTexture::Release() {
  if (name_ != 0) glDeleteTextures(1, &name_);
  // With the name back at zero, a second Release, such as the destructor's after an explicit one,
  // does nothing.
  name_ = 0;
}

void KeyTexture::Hand(ostra::VideoRenderer* renderer, const I420Planes& planes) {
  if (name_ == 0) {
    glGenTextures(1, &name_);
    glBindTexture(GL_TEXTURE_2D, name_);
    // The default minifying filter reads mipmaps. Only level 0 is uploaded below, so without
    // GL_LINEAR the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  const RgbaImage rgba = I420ToRgba(planes);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, name_);
  // The storage is specified anew on each call, so the frame size may change from one to the next.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba.width, rgba.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.pixels.data());
  ostra::VideoFrame texture_frame{};
  texture_frame.format = ostra::kVideoFormatRGBA;
  texture_frame.texture_id = name_;
  renderer->RenderFrame(&texture_frame);
}

}  // namespace korvo::render
