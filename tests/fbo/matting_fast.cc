#include "tests/fbo/matting_fast.h"

#include <algorithm>
#include <string>

#include "image-matting/src/render/shaders.h"

namespace korvo::test {

namespace {

constexpr float kSimilarity = 0.409f;
constexpr float kSmoothness = 0.08f;
constexpr GLenum kColorAttachments[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                         GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};

size_t Bytes(int width, int height) { return static_cast<size_t>(width) * height * 4; }

}  // namespace

size_t MattingFast::BudgetBytes(int width, int height) {
  const double per_texel = 18e6 / (1920.0 * 1080.0);
  const auto scaled = static_cast<size_t>(per_texel * width * height);
  return std::max<size_t>(scaled, 18000000);
}

size_t MattingFast::WindowBytes(const MattingBands& b) {
  // The four-lane cutout pads the last packed texel: up to 3 texels more per row.
  return Bytes(b.width, b.color_rows) + Bytes(b.width + 2, b.distance_rows) +
         Bytes((b.width + 3) / 4 * 4, b.cutout_rows);
}

int MattingFast::AutomaticBandRows(int width, int height, size_t picture_bytes, bool eroded) {
  const size_t fixed = picture_bytes + (eroded ? Bytes(width, height) : 0);
  const size_t budget = BudgetBytes(width, height);
  int rows = height;
  for (int count = 1; count <= kMaxAutomaticBands && count <= height; ++count) {
    rows = (height + count - 1) / count;
    if (fixed + WindowBytes(MattingBands::For(width, height, rows)) <= budget) break;
  }
  return rows;
}

MattingBands MattingBands::For(int width, int height, int band_rows) {
  MattingBands b;
  b.width = width;
  b.height = height;
  b.rows = std::clamp(band_rows, 1, height);
  b.count = (height + b.rows - 1) / b.rows;
  b.color_rows = std::min(height, b.rows + 8);
  b.distance_rows = b.rows + 6;
  b.cutout_rows = b.rows + 4;
  return b;
}

MattingBand MattingBands::Band(int index) const {
  MattingBand band;
  band.first_row = index * rows;
  band.end_row = std::min(height, band.first_row + rows);
  // Inside the frame, so that wherever a tap reaches past the frame's first or last row, the
  // window's edge is that row and the sampler's clamp is the frame's.
  band.color_row = std::clamp(band.first_row - 4, 0, height - color_rows);
  band.distance_row = band.first_row - 3;
  band.cutout_row = band.first_row - 2;
  return band;
}

MattingFast::Program MattingFast::Build(const std::string& vertex, const std::string& fragment) {
  Program p;
  p.name = LinkProgram(vertex, fragment);
  const GLuint id = p.name.get();
  if (id == 0) return p;
  glUseProgram(id);
  // Samplers on fixed units, set once: pass 1 reads units 0-2, the cutout its colour on 0 and
  // its distances on 1, the passes after it the cutout's windows on 0-3, the others unit 0.
  const struct {
    const char* name;
    GLint unit;
  } samplers[] = {{"image", 0},   {"y_image", 0}, {"tex_in", 0},    {"cutout", 0},
                  {"alphas", 0},  {"u_image", 1}, {"distances", 1}, {"reds", 1},
                  {"v_image", 2}, {"greens", 2},  {"blues", 3}};
  for (const auto& sampler : samplers) {
    const GLint location = glGetUniformLocation(id, sampler.name);
    if (location >= 0) glUniform1i(location, sampler.unit);
  }
  const GLint similarity = glGetUniformLocation(id, "similarity");
  if (similarity >= 0) glUniform1f(similarity, kSimilarity);
  const GLint smoothness = glGetUniformLocation(id, "smoothness");
  if (smoothness >= 0) glUniform1f(smoothness, kSmoothness);
  p.origin = glGetUniformLocation(id, "origin");
  p.texel = glGetUniformLocation(id, "texel");
  p.image_offset = glGetUniformLocation(id, "image_offset");
  p.cutout_row = glGetUniformLocation(id, "cutout_row");
  p.frame_size = glGetUniformLocation(id, "frame_size");
  p.video_width = glGetUniformLocation(id, "videoWidth");
  p.video_height = glGetUniformLocation(id, "videoHeight");
  glUseProgram(0);
  return p;
}

MattingFast::MattingFast(int band_rows, Cutout cutout)
    : band_rows_(band_rows),
      lanes_(cutout == Cutout::kFourTexels ? 4 : 1),
      offscreen_quad_(kOffscreenTexCoords),
      screen_quad_(kScreenTexCoords) {
  const std::string band_vertex = ostra::getMattingBandVertexShader();
  const bool four = cutout == Cutout::kFourTexels;
  yuv_ = Build(ostra::getYuv2RgbVertexShader(), ostra::getYuv2RgbFragmentShader());
  rgba_ = Build(ostra::getVertexShader(), ostra::getRGBAFragmentShader());
  distance_ = Build(band_vertex, ostra::getMattingDistanceFragmentShader());
  cutout_ = Build(band_vertex, four ? ostra::getMattingCutout4FragmentShader()
                                    : ostra::getMattingCutoutFragmentShader());
  erode_smooth_ = Build(band_vertex, four ? ostra::getMattingErodeSmooth4FragmentShader()
                                          : ostra::getMattingErodeSmoothFragmentShader());
  erosion_ = Build(band_vertex, four ? ostra::getMattingErosion4FragmentShader()
                                     : ostra::getMattingErosionFragmentShader());
  smoothing_ = Build(ostra::getEdgeSmoothVertexShader(), ostra::getEdgeSmoothFragmentShader());
  ok_ = true;
  for (const Program* p :
       {&yuv_, &rgba_, &distance_, &cutout_, &erode_smooth_, &erosion_, &smoothing_}) {
    ok_ = ok_ && p->name.get() != 0;
  }
}

MattingFast::Target MattingFast::MakeTarget(int count, GLenum filter, int width, int height) {
  Target t;
  for (int i = 0; i < count; ++i) {
    t.textures[i] = MakeTexture(filter);
    glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, width, height);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  t.framebuffer = MakeFramebuffer(t.texture(0));
  if (count > 1 && t.framebuffer.get() != 0) {
    static const GLenum kAttachments[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1,
                                           GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer.get());
    for (int i = 1; i < count; ++i) {
      glFramebufferTexture2D(GL_FRAMEBUFFER, kAttachments[i], GL_TEXTURE_2D, t.texture(i), 0);
    }
    // Frame buffer state: set once, kept with the frame buffer.
    glDrawBuffers(count, kAttachments);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) t.framebuffer.Reset();
  }
  return t;
}

bool MattingFast::EnsureTargets(const MattingPicture& picture, bool eroded) {
  const int width = picture.width;
  const int height = picture.height;
  if (width <= 0 || height <= 0) return false;
  const int rows = band_rows_ != kAutomaticBands
                       ? band_rows_
                       : AutomaticBandRows(width, height, picture.storage_bytes, eroded);
  const MattingBands bands = MattingBands::For(width, height, rows);
  if (width != bands_.width || height != bands_.height || bands.rows != bands_.rows ||
      color_.framebuffer.get() == 0) {
    // The windows go first, so the old and the new are never held at once.
    color_ = Target();
    distance_target_ = Target();
    cutout_target_ = Target();
    eroded_ = Target();
    bands_ = bands;
    color_ = MakeTarget(1, GL_LINEAR, width, bands_.color_rows);
    distance_target_ = MakeTarget(1, GL_NEAREST, width + 2, bands_.distance_rows);
    cutout_target_ =
        MakeTarget(lanes_, GL_NEAREST, (width + lanes_ - 1) / lanes_, bands_.cutout_rows);
  }
  if (!eroded) {
    eroded_ = Target();
  } else if (eroded_.framebuffer.get() == 0) {
    eroded_ = MakeTarget(1, GL_LINEAR, width, height);
  }
  return color_.framebuffer.get() != 0 && distance_target_.framebuffer.get() != 0 &&
         cutout_target_.framebuffer.get() != 0 && (!eroded || eroded_.framebuffer.get() != 0);
}

size_t MattingFast::TargetBytes() const {
  if (color_.framebuffer.get() == 0) return 0;
  size_t bytes = WindowBytes(bands_);
  if (lanes_ == 1) {
    bytes -= Bytes((bands_.width + 3) / 4 * 4, bands_.cutout_rows);
    bytes += Bytes(bands_.width, bands_.cutout_rows);
  }
  if (eroded_.framebuffer.get() != 0) bytes += Bytes(bands_.width, bands_.height);
  return bytes;
}

void MattingFast::Begin(const Pass& pass) {
  glUseProgram(pass.program);
  for (int unit = 3; unit >= 0; --unit) {
    if (pass.inputs[unit] == 0) continue;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, pass.inputs[unit]);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
  const Rect& v = pass.viewport;
  glViewport(v.x, v.y, v.width, v.height);
  switch (pass.before) {
    case Before::kNothing:
      break;
    case Before::kInvalidate:
      // Every texel is rewritten: a tiler need not load the old ones.
      glInvalidateFramebuffer(GL_FRAMEBUFFER, pass.attachments, kColorAttachments);
      break;
    case Before::kInvalidateViewport:
      glInvalidateSubFramebuffer(GL_FRAMEBUFFER, pass.attachments, kColorAttachments, v.x, v.y,
                                 v.width, v.height);
      break;
    case Before::kClear:
      glClear(GL_COLOR_BUFFER_BIT);
      break;
  }
  if (pass.blend) {
    glEnable(GL_BLEND);
  } else {
    glDisable(GL_BLEND);
  }
}

void MattingFast::Draw(const MattingPicture& picture, GLuint target, int viewport_width,
                       int viewport_height) {
  const int width = picture.width;
  const int height = picture.height;
  // Erosion and smoothing fuse only where the smoothing's taps are texel centres of the eroded
  // target: a viewport of the frame's size.
  const bool fused = viewport_width == width && viewport_height == height;
  if (!ok_ || !EnsureTargets(picture, !fused)) return;
  const MattingBands& bands = bands_;

  glBlendEquation(GL_FUNC_ADD);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  offscreen_quad_.Bind();
  const Program& first = picture.rgba ? rgba_ : yuv_;
  const int cutout_width = (width + lanes_ - 1) / lanes_;
  const GLuint cutout[4] = {cutout_target_.texture(0), cutout_target_.texture(1),
                            cutout_target_.texture(2), cutout_target_.texture(3)};

  for (int index = 0; index < bands.count; ++index) {
    const MattingBand band = bands.Band(index);
    const int band_height = band.end_row - band.first_row;

    // 1. Colour: pass 1's program; the picture's textures on units 0-2; target: the colour
    //    window (RGBA8, width x color_rows); viewport (0, -color_row, width, height), the whole
    //    frame's quad shifted so that the window's rows are frame rows color_row...; invalidate;
    //    no blend.
    Begin({first.name.get(),
           {picture.textures[0], picture.textures[1], picture.textures[2], 0},
           color_.framebuffer.get(),
           1,
           {0, -band.color_row, width, height},
           Before::kInvalidate,
           false});
    offscreen_quad_.Draw();

    // 2. Distance: colour window on unit 0; origin (-1, distance_row - color_row) and texel
    //    1 / (width, color_rows); target: the distance window (RGBA8, width + 2 x
    //    distance_rows, its texel (x, y) frame texel (x - 1, distance_row + y)); viewport: all
    //    of it; invalidate; no blend.
    Begin({distance_.name.get(),
           {color_.texture(), 0, 0, 0},
           distance_target_.framebuffer.get(),
           1,
           {0, 0, width + 2, bands.distance_rows},
           Before::kInvalidate,
           false});
    glUniform2f(distance_.origin, -1.0f, static_cast<GLfloat>(band.distance_row - band.color_row));
    glUniform2f(distance_.texel, 1.0f / static_cast<GLfloat>(width),
                1.0f / static_cast<GLfloat>(bands.color_rows));
    offscreen_quad_.Draw();

    // 3. Cutout: colour window on unit 0, distance window on unit 1; image_offset (0,
    //    cutout_row - color_row), similarity and smoothness (set at link); target: the cutout
    //    windows, row y frame row cutout_row + y (four RGBA8 of ceil(width / 4) x cutout_rows
    //    on attachments 0-3, lane i of texel x frame column 4x + i; or one RGBA8 of width x
    //    cutout_rows); viewport: all of it; invalidate; no blend.
    Begin({cutout_.name.get(),
           {color_.texture(), distance_target_.texture(), 0, 0},
           cutout_target_.framebuffer.get(),
           lanes_,
           {0, 0, cutout_width, bands.cutout_rows},
           Before::kInvalidate,
           false});
    glUniform2i(cutout_.image_offset, 0, band.cutout_row - band.color_row);
    offscreen_quad_.Draw();

    if (fused) {
      // 4. Erosion + smoothing: cutout windows on units 0-3; cutout_row, frame_size; target: the
      //    app's frame buffer, viewport (0, height - end_row, width, band height): the band's
      //    rows, the frame's first row at the top; cleared to transparent black before the
      //    first band; blend.
      Begin({erode_smooth_.name.get(),
             {cutout[0], cutout[1], cutout[2], cutout[3]},
             target,
             1,
             {0, height - band.end_row, width, band_height},
             index == 0 ? Before::kClear : Before::kNothing,
             true});
      glUniform1i(erode_smooth_.cutout_row, band.cutout_row);
      glUniform2i(erode_smooth_.frame_size, width, height);
      offscreen_quad_.Draw();
    } else {
      // 4. Erosion: cutout windows on units 0-3; cutout_row, frame_size; target: the eroded target
      //    (RGBA8, width x height, the frame's row order), viewport (0, first_row, width, band
      //    height); invalidate that rectangle; no blend.
      Begin({erosion_.name.get(),
             {cutout[0], cutout[1], cutout[2], cutout[3]},
             eroded_.framebuffer.get(),
             1,
             {0, band.first_row, width, band_height},
             Before::kInvalidateViewport,
             false});
      glUniform1i(erosion_.cutout_row, band.cutout_row);
      glUniform2i(erosion_.frame_size, width, height);
      offscreen_quad_.Draw();
    }
  }

  if (!fused) {
    // 5. Edge smoothing, the text as it is: eroded target on unit 0; videoWidth, videoHeight
    //    (the frame's size); target: the app's frame buffer, viewport (0, 0, viewport size),
    //    the screen quad; cleared to transparent black first; blend.
    screen_quad_.Bind();
    Begin({smoothing_.name.get(),
           {eroded_.texture(), 0, 0, 0},
           target,
           1,
           {0, 0, viewport_width, viewport_height},
           Before::kClear,
           true});
    glUniform1f(smoothing_.video_width, static_cast<GLfloat>(width));
    glUniform1f(smoothing_.video_height, static_cast<GLfloat>(height));
    screen_quad_.Draw();
  }
  glBindVertexArray(0);
}

}  // namespace korvo::test
