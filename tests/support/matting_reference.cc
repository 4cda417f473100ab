/*
 * Uploads test pictures as GL textures and runs the four matting passes over them with plain GL
 * calls. PictureTextures owns the textures and exposes a MattingPicture that names them.
 * MattingReference links its programs once and keeps three off-screen targets at the picture's
 * size; Draw chains them, each pass reading the texture that the pass before it wrote, and the
 * last one draws into the caller's frame buffer. The GL context must be current for construction,
 * drawing and destruction alike, since the members delete their GL names with themselves.
 */
#include "tests/support/matting_reference.h"

#include <string>

#include "image-matting/src/render/shaders.h"

namespace korvo::test {

namespace {

// The renderer's key constants.
constexpr float kSimilarity = 0.409f;
constexpr float kSmoothness = 0.08f;

// GL ES wants an unsized internal format to equal the pixel format, so one argument serves as
// both.
void Upload(GLuint texture, GLenum format, int width, int height, const uint8_t* pixels) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format,
               GL_UNSIGNED_BYTE, pixels);
}

// Draw makes the same four sampler calls for either first-pass program; a sampler that the program
// lacks has location -1 and is skipped.
void SetSampler(GLint location, GLint unit) {
  if (location >= 0) glUniform1i(location, unit);
}

}  // namespace

PictureTextures PictureTextures::I420(int width, int height, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v) {
  PictureTextures out;
  out.picture_.width = width;
  out.picture_.height = height;
  // Rows are tightly packed. Under GL's default alignment of 4, a luma row of 33 bytes would be
  // read as 36 and every later row would start 3 bytes too far on.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (int i = 0; i < 3; ++i) {
    out.textures_[i] = MakeTexture(GL_LINEAR);
    // The picture only borrows the id; textures_ owns it, so a copy of the picture is usable only
    // while the PictureTextures lives.
    out.picture_.textures[i] = out.textures_[i].get();
  }
  Upload(out.picture_.textures[0], GL_LUMINANCE, width, height, y);
  out.picture_.storage_bytes = static_cast<size_t>(width) * height;
  const int chroma_width = width / 2;
  const int chroma_height = height / 2;
  // A 1x40 frame has chroma planes of 0x20. A texture without texels would sample as 0, a strong
  // colour cast, so one texel of 128, about the 0.5 centre, is used for each plane and u and v are
  // not read.
  if (chroma_width == 0 || chroma_height == 0) {
    const uint8_t neutral = 128;
    Upload(out.picture_.textures[1], GL_LUMINANCE, 1, 1, &neutral);
    Upload(out.picture_.textures[2], GL_LUMINANCE, 1, 1, &neutral);
    out.picture_.storage_bytes += 2;
  } else {
    Upload(out.picture_.textures[1], GL_LUMINANCE, chroma_width, chroma_height, u);
    Upload(out.picture_.textures[2], GL_LUMINANCE, chroma_width, chroma_height, v);
    out.picture_.storage_bytes += 2 * static_cast<size_t>(chroma_width) * chroma_height;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

PictureTextures PictureTextures::Rgba(int width, int height, const uint8_t* pixels) {
  PictureTextures out;
  out.picture_.width = width;
  out.picture_.height = height;
  out.picture_.rgba = true;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  out.textures_[0] = MakeTexture(GL_LINEAR);
  out.picture_.textures[0] = out.textures_[0].get();
  Upload(out.picture_.textures[0], GL_RGBA, width, height, pixels);
  out.picture_.storage_bytes = static_cast<size_t>(width) * height * 4;
  glBindTexture(GL_TEXTURE_2D, 0);
  return out;
}

MattingReference::Program MattingReference::Build(const std::string& vertex,
                                                  const std::string& fragment) {
  Program p;
  p.name = LinkProgram(vertex, fragment);
  const GLuint id = p.name.get();
  if (id == 0) return p;
  // A name that the program does not use yields -1, so one list of lookups serves all five
  // programs.
  p.image = glGetUniformLocation(id, "image");
  p.y_image = glGetUniformLocation(id, "y_image");
  p.u_image = glGetUniformLocation(id, "u_image");
  p.v_image = glGetUniformLocation(id, "v_image");
  p.tex_in = glGetUniformLocation(id, "tex_in");
  p.similarity = glGetUniformLocation(id, "similarity");
  p.smoothness = glGetUniformLocation(id, "smoothness");
  p.video_width = glGetUniformLocation(id, "videoWidth");
  p.video_height = glGetUniformLocation(id, "videoHeight");
  return p;
}

MattingReference::MattingReference()
    : offscreen_quad_(kOffscreenTexCoords), screen_quad_(kScreenTexCoords) {
  yuv_ = Build(ostra::getYuv2RgbVertexShader(), ostra::getYuv2RgbFragmentShader());
  rgba_ = Build(ostra::getVertexShader(), ostra::getRGBAFragmentShader());
  cutout_ = Build(ostra::getCutoutVertexShader(), ostra::getCutoutFragmentShader());
  erosion_ = Build(ostra::getErosionVertexShader(), ostra::getErosionFragmentShader());
  smoothing_ = Build(ostra::getEdgeSmoothVertexShader(), ostra::getEdgeSmoothFragmentShader());
  ok_ = yuv_.name.get() != 0 && rgba_.name.get() != 0 && cutout_.name.get() != 0 &&
        erosion_.name.get() != 0 && smoothing_.name.get() != 0;
}

bool MattingReference::EnsureTargets(int width, int height) {
  if (width == width_ && height == height_) return true;
  // The size is stored again only once all three targets are complete. After a failure part way,
  // the next Draw therefore rebuilds them instead of taking the early return above.
  width_ = 0;
  height_ = 0;
  for (Target& t : targets_) {
    // As GLFrameBuffer makes them: mutable RGBA / UNSIGNED_BYTE storage, LINEAR, CLAMP_TO_EDGE.
    t.framebuffer.Reset();
    // The new texture stays bound for the storage call below, and the assignment deletes the old
    // one, whose frame buffer is already gone.
    t.texture = MakeTexture(GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    t.framebuffer = MakeFramebuffer(t.texture.get());
    if (t.framebuffer.get() == 0) return false;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  width_ = width;
  height_ = height;
  return true;
}

size_t MattingReference::TargetBytes() const {
  // Four bytes a pixel in three targets: 64x48 gives 36864. The result is 0 before the first draw
  // and after a failed resize.
  return 3 * static_cast<size_t>(width_) * height_ * 4;
}

void MattingReference::Draw(const MattingPicture& picture, GLuint target, int viewport_width,
                            int viewport_height) {
  // The targets come first because making them leaves frame buffer 0 bound, which would undo the
  // binding of `target` below.
  if (!ok_ || !EnsureTargets(picture.width, picture.height)) return;
  const int width = picture.width;
  const int height = picture.height;
  const auto fwidth = static_cast<GLfloat>(width);
  const auto fheight = static_cast<GLfloat>(height);

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  // This viewport serves passes 1 to 3. The clear does not depend on it and covers the whole of
  // `target`, even where that is larger than the picture.
  glViewport(0, 0, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // An earlier Draw leaves blending on. The off-screen targets are not cleared, so with blending
  // their old contents would mix into passes 1 to 3.
  glDisable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);

  // Pass 1: YUV to RGB, or the RGBA picture as it is.
  const Program& first = picture.rgba ? rgba_ : yuv_;
  glUseProgram(first.name.get());
  offscreen_quad_.Bind();
  for (int unit = 0; unit < 3; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, picture.textures[unit]);
  }
  // The later passes bind their input without choosing a unit, so unit 0 has to be active again
  // from here on.
  glActiveTexture(GL_TEXTURE0);
  SetSampler(first.image, 0);
  SetSampler(first.y_image, 0);
  SetSampler(first.u_image, 1);
  SetSampler(first.v_image, 2);
  glBindFramebuffer(GL_FRAMEBUFFER, targets_[0].framebuffer.get());
  offscreen_quad_.Draw();

  // Pass 2: chroma-key cutout.
  glUseProgram(cutout_.name.get());
  glBindTexture(GL_TEXTURE_2D, targets_[0].texture.get());
  glUniform1i(cutout_.image, 0);
  glUniform1f(cutout_.similarity, kSimilarity);
  glUniform1f(cutout_.smoothness, kSmoothness);
  glUniform1f(cutout_.video_width, fwidth);
  glUniform1f(cutout_.video_height, fheight);
  glBindFramebuffer(GL_FRAMEBUFFER, targets_[1].framebuffer.get());
  offscreen_quad_.Draw();

  // Pass 3: erosion.
  glUseProgram(erosion_.name.get());
  glBindTexture(GL_TEXTURE_2D, targets_[1].texture.get());
  glUniform1i(erosion_.tex_in, 0);
  glUniform1f(erosion_.video_width, fwidth);
  glUniform1f(erosion_.video_height, fheight);
  glBindFramebuffer(GL_FRAMEBUFFER, targets_[2].framebuffer.get());
  offscreen_quad_.Draw();

  // Pass 4: edge smoothing onto the target at the viewport's size, blended.
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(0, 0, viewport_width, viewport_height);
  glUseProgram(smoothing_.name.get());
  screen_quad_.Bind();
  glBindTexture(GL_TEXTURE_2D, targets_[2].texture.get());
  glUniform1i(smoothing_.tex_in, 0);
  // The size passed is that of the input texture, which stays the picture's even when the viewport
  // differs.
  glUniform1f(smoothing_.video_width, fwidth);
  glUniform1f(smoothing_.video_height, fheight);
  glEnable(GL_BLEND);
  // The factors apply to alpha too. Over the cleared target the destination adds nothing, so a
  // colour of 0.8 with alpha 0.5 is stored as 0.4 with alpha 0.25.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  screen_quad_.Draw();
  glBindVertexArray(0);
}

}  // namespace korvo::test
