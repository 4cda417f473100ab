/*
 * Allocates a new renderer on each call; the caller owns it and must delete it when done.
 */
#include "image-matting/src/render/opengl_fbo_renderer.h"
#include "image-matting/src/render/opengl_renderer.h"
#include "image-matting/src/render/video_frame.h"

namespace ostra {

VideoRenderer* VideoRenderer::GetInstance(VideoRenderType type) {
  if (type == kVideoRenderTypeFbo) return new OpenGLFboRender();
  return new OpenGLRender();
}

}  // namespace ostra
