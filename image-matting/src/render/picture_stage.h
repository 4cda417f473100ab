#ifndef OSTRA_RENDER_PICTURE_STAGE_H_
#define OSTRA_RENDER_PICTURE_STAGE_H_

#include <GLES3/gl3.h>

#include <cstdint>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/context_objects.h"
#include "image-matting/src/render/frame_mailbox.h"
#include "image-matting/src/render/render_pass.h"

namespace ostra {

// The picture a draw shows, as both renderers take it in: the app's texture accepted (its target
// learnt by the bind GL takes), or the latest frame uploaded into the context's texture set;
// which program shows it; its textures bound. One per renderer: what it remembers of the
// pictures before (the last one shown, the app texture checked, whether the set holds pixels)
// belongs to the renderer, the textures to its context objects.
class PictureStage {
 public:
  // Which program shows a picture, and how many units it takes.
  enum class Kind { kI420, kRGBA, kTexture, kCameraTexture };
  // The units an I420 picture takes: luma on 0, the chroma pairs on 1.
  static constexpr int kPlaneUnits = 2;

  // What a draw shows: the frame's size and whether it is one RGBA picture (an RGBA frame or
  // the app's texture) rather than I420 planes.
  struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    bool rgba = false;
    bool texture = false;
    bool pixels = false;  // the frame the draw took has pixels of its own
    bool none = false;    // nothing can be shown: the app's texture is gone
  };

  // `tag`: the renderer's, for the lines about refused textures.
  void set_tag(const char* tag) { tag_ = tag; }

  // Create's: the context objects are new. The app's texture name is learnt anew, and the new
  // set holds nothing until the next upload.
  void Renew();
  // The draw's: with the latest hand-over `taken`, puts the app's texture into the objects'
  // texture set or takes it out, uploads a new frame (or the kept one into a new set), and
  // returns what the draw shows. `max_size`: GL's texture limit.
  Picture Take(const FrameMailbox::Taken& taken, ContextObjects* objects, GLStateGuard* state,
               int32_t max_size);
  // Whether `picture` can be drawn on this context: a texture, or pixels in the set.
  bool Showable(const Picture& picture) const {
    return !picture.none && (picture.texture || set_has_picture_);
  }

  static Kind KindOf(const Picture& picture, const ContextObjects& objects);
  // The program that shows a picture of `kind`: `planes` for I420 planes, the objects' RGBA
  // programs for the others.
  static RenderPass& Program(Kind kind, RenderPass& planes, ContextObjects& objects);
  // The units the picture's textures take for a program that samples its planes.
  static int Units(Kind kind) { return kind == Kind::kI420 ? kPlaneUnits : 1; }
  // Binds the picture's textures on units 0 .. units-1, and the app's sampler for its texture.
  static void Bind(const Picture& picture, int units, const ContextObjects& objects,
                   GLStateGuard* state);

 private:
  // The app's texture handed over as `taken`.
  Picture TakeTexture(const FrameMailbox::Taken& taken, const Picture& picture,
                      ContextObjects* objects, GLStateGuard* state);
  // A frame of pixels (or none) handed over as `taken`.
  Picture TakePixels(const FrameMailbox::Taken& taken, const Picture& picture, GLTexture* texture,
                     GLStateGuard* state, int32_t max_size);
  // Every draw of an app texture: whether `name` can be shown, and its target, learnt once per
  // name handed over and re-checked to be a texture every draw. Logs one line for a name that
  // cannot.
  bool AcceptAppTexture(uint32_t name, const ContextObjects& objects, GLStateGuard* state,
                        unsigned* target);

  const char* tag_ = "OpenGLRender";
  // The texture set holds the picture of the frame the draw took last: set when a new frame
  // arrives or a new set is made, cleared by the upload.
  bool needs_upload_ = true;
  // The texture set of this context holds a picture: something was uploaded into it.
  bool set_has_picture_ = false;
  // What the last draw showed: a refused app texture leaves it as it was.
  Picture last_;
  // The last app texture name checked, and its target (0: refused).
  uint32_t checked_texture_ = 0;
  unsigned checked_target_ = 0;
};

}  // namespace ostra

#endif  // OSTRA_RENDER_PICTURE_STAGE_H_
