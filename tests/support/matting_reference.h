#ifndef KORVO_TESTS_SUPPORT_MATTING_REFERENCE_H_
#define KORVO_TESTS_SUPPORT_MATTING_REFERENCE_H_

// The matting renderer's four passes in raw GL, from the library's own shader texts, so that
// another pipeline can be run beside them on the same picture and compared value for value.

#include <GLES3/gl3.h>

#include <cstddef>
#include <cstdint>

#include "tests/support/raw_gl.h"

namespace korvo::test {

// What pass 1 reads: three I420 plane textures (Y, U, V, for units 0, 1, 2) or one RGBA texture
// (unit 0), and the size the passes run at (for an app's texture, the viewport's).
struct MattingPicture {
  int width = 0;
  int height = 0;
  bool rgba = false;
  GLuint textures[3] = {0, 0, 0};
  // Bytes of the textures' level 0 that the view holds for the picture: its planes or its RGBA
  // texture; 0 for an app's own texture.
  size_t storage_bytes = 0;
};

// The textures of one picture, uploaded as the renderer's texture set uploads a frame: I420 as
// three GL_LUMINANCE planes (one neutral chroma texel for a frame one pixel wide or high), RGBA
// as one GL_RGBA texture; LINEAR filters, CLAMP_TO_EDGE. Rows go in first row first.
class PictureTextures {
 public:
  // Planes tightly packed: Y of width x height, U and V of (width / 2) x (height / 2).
  static PictureTextures I420(int width, int height, const uint8_t* y, const uint8_t* u,
                              const uint8_t* v);
  static PictureTextures Rgba(int width, int height, const uint8_t* pixels);

  const MattingPicture& picture() const { return picture_; }
  // Bytes of the textures' level 0.
  size_t StorageBytes() const { return picture_.storage_bytes; }

 private:
  MattingPicture picture_;
  TextureName textures_[3];
};

// OpenGLFboRender's draw as it is: the same programs (built from the getters), quads, texture
// coordinates, uniforms, targets (three RGBA8 textures of the frame's size), viewports, clear and
// blend. Draw() leaves blending enabled, as the renderer's last pass does.
class MattingReference {
 public:
  MattingReference();

  // False when a program did not build; Draw does nothing then.
  bool ok() const { return ok_; }

  // Runs the four passes on `picture`: the clear and pass 4 into frame buffer `target` (its
  // whole colour buffer cleared to transparent black, pass 4 at a viewport of viewport_width x
  // viewport_height from (0, 0), blended with GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA), the others
  // into the reference's own targets. Leaves `target` bound.
  void Draw(const MattingPicture& picture, GLuint target, int viewport_width, int viewport_height);

  // The frame buffers of passes 1, 2 and 3 (0, 1, 2) as the last draw left them.
  GLuint PassFramebuffer(int index) const { return targets_[index].framebuffer.get(); }
  // Bytes of the three targets' level 0.
  size_t TargetBytes() const;

 private:
  struct Program {
    ProgramName name;
    GLint image = -1, y_image = -1, u_image = -1, v_image = -1, tex_in = -1;
    GLint similarity = -1, smoothness = -1, video_width = -1, video_height = -1;
  };
  struct Target {
    TextureName texture;
    FramebufferName framebuffer;
  };

  static Program Build(const std::string& vertex, const std::string& fragment);
  bool EnsureTargets(int width, int height);

  bool ok_ = false;
  Program yuv_, rgba_, cutout_, erosion_, smoothing_;
  Quad offscreen_quad_;
  Quad screen_quad_;
  Target targets_[3];
  int width_ = 0;
  int height_ = 0;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_SUPPORT_MATTING_REFERENCE_H_
