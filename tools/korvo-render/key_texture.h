#ifndef KORVO_TOOLS_KORVO_RENDER_KEY_TEXTURE_H_
#define KORVO_TOOLS_KORVO_RENDER_KEY_TEXTURE_H_

// The host side of the key mode: the direct renderer's chroma key samples one RGBA image on
// unit 0, so each frame goes in as a texture of the host's, the way an app hands over camera
// textures. For an app texture the key takes its texel size from the viewport.

#include <GLES3/gl3.h>

#include "image-matting/src/render/video_frame.h"
#include "tools/korvo-render/i420_planes.h"

namespace korvo::render {

class KeyTexture {
 public:
  KeyTexture() = default;
  KeyTexture(const KeyTexture&) = delete;
  KeyTexture& operator=(const KeyTexture&) = delete;
  ~KeyTexture() { Release(); }

  // Deletes the texture; while its context is current.
  void Release();
  // The planes as the display shader shows them, in RGBA, into the texture (made on the first
  // call), which `renderer` is then handed.
  void Hand(ostra::VideoRenderer* renderer, const I420Planes& planes);

 private:
  GLuint name_ = 0;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_KEY_TEXTURE_H_
