// Reads a texture back by drawing it: GL_LUMINANCE textures cannot be frame-buffer attachments,
// so a tiny program fetches level 0 texel by texel (or its size) into the bound frame buffer.
#ifndef KORVO_TESTS_GL_GL_TEXTURE_PROBE_H_
#define KORVO_TESTS_GL_GL_TEXTURE_PROBE_H_

#include <GLES3/gl3.h>

#include <utility>
#include <vector>

#include "tests/support/gl_test.h"

namespace korvo::test {

class TextureProbe {
 public:
  TextureProbe();
  ~TextureProbe();
  TextureProbe(const TextureProbe&) = delete;
  TextureProbe& operator=(const TextureProbe&) = delete;

  bool ok() const { return program_ != 0; }
  // Level 0 of the texture bound to GL_TEXTURE_2D on `unit`, `width` x `height` texels, row 0
  // (the first row uploaded) first. Draws into the bound frame buffer, which must be at least
  // that large.
  std::vector<Rgba> Fetch(int unit, int width, int height);
  // Width and height of level 0 of the texture bound on `unit` (textureSize).
  std::pair<int, int> Size(int unit);

 private:
  void Draw(int unit, int mode);

  GLuint program_ = 0;
};

}  // namespace korvo::test

#endif  // KORVO_TESTS_GL_GL_TEXTURE_PROBE_H_
