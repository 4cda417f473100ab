#include "image-matting/src/render/opengl_fbo_renderer.h"

#include <GLES3/gl3.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/opengl/gl_types.h"
#include "image-matting/src/render/shaders.h"
#include "log/ostra_log.h"

namespace ostra {

const char* OpenGLFboRender::TAG = "OpenGLFboRender";

namespace {

// Bottom left, bottom right, top left, top right.
const float kFboPosVertices[12] = {
    -1.0f, -1.0f, 0.0f,  //
    1.0f,  -1.0f, 0.0f,  //
    -1.0f, 1.0f,  0.0f,  //
    1.0f,  1.0f,  0.0f,
};

// Off-screen passes: texture row 0 lands at the bottom of the target, so every frame buffer
// keeps the row order of its source.
const float kFboColorVertices[8] = {
    0.0f, 0.0f,  //
    1.0f, 0.0f,  //
    0.0f, 1.0f,  //
    1.0f, 1.0f,
};

// On-screen pass: t flipped, so the frame's first row is at the top of the viewport.
const float kFboScreenColorVertices[8] = {
    0.0f, 1.0f,  //
    1.0f, 1.0f,  //
    0.0f, 0.0f,  //
    1.0f, 0.0f,
};

const uint16_t kFboIndices[6] = {0, 1, 2, 1, 3, 2};

const float kSimilarity = 0.409f;
const float kSmoothness = 0.08f;

// Replaces the program in `slot` and builds it; on failure the slot is left empty.
bool BuildProgram(std::unique_ptr<GLProgram>* slot, std::string (*vertex)(),
                  std::string (*fragment)()) {
  *slot = std::make_unique<GLProgram>();
  const std::string vertex_text = vertex();
  const std::string fragment_text = fragment();
  if (!(*slot)->CreateProgram(vertex_text.c_str(), fragment_text.c_str())) {
    slot->reset();
    return false;
  }
  return true;
}

// Replaces the quad in `slot` with one that samples `tex_coords`.
void BuildQuad(std::unique_ptr<GLVertexBuffer>* slot, const float* tex_coords) {
  *slot = std::make_unique<GLVertexBuffer>();
  (*slot)->BindVAO();
  const VertexBuffer attributes[2] = {
      {kFboPosVertices, 0, sizeof(kFboPosVertices), 3, kBufferUsageStatic},
      {tex_coords, 1, sizeof(kFboColorVertices), 2, kBufferUsageStatic},
  };
  (*slot)->BindBuffers(attributes, 2);
  const VertexBuffer elements = {kFboIndices, 0, sizeof(kFboIndices), 0, kBufferUsageStatic};
  (*slot)->BindElementBuffer(&elements);
}

void SetInt(const GLProgram& program, const char* name, GLint value) {
  glUniform1i(glGetUniformLocation(program.GetId(), name), value);
}

void SetFloat(const GLProgram& program, const char* name, GLfloat value) {
  glUniform1f(glGetUniformLocation(program.GetId(), name), value);
}

void SetVideoSize(const GLProgram& program, int32_t width, int32_t height) {
  SetFloat(program, "videoWidth", static_cast<GLfloat>(width));
  SetFloat(program, "videoHeight", static_cast<GLfloat>(height));
}

void DrawQuad() {
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
  OSTRA_GL_CHECK();
}

}  // namespace

OpenGLFboRender::OpenGLFboRender() = default;

OpenGLFboRender::~OpenGLFboRender() {
  PrepareGLDestruction();
  erosion_frame_buffer_.reset();
  erosion_vertex_buffer_.reset();
  erosion_program_.reset();
  cutout_frame_buffer_.reset();
  cutout_vertex_buffer_.reset();
  cutout_program_.reset();
  yuv_frame_buffer_.reset();
  yuv_vertex_buffer_.reset();
  yuv_program_.reset();
}

void OpenGLFboRender::AbandonGLObjects() {
  for (auto* slot : {&yuv_frame_buffer_, &cutout_frame_buffer_, &erosion_frame_buffer_}) {
    Abandon(slot);
  }
  // The recorded size went with the frame buffers: the next draw builds them anew.
  fbo_width_ = 0;
  fbo_height_ = 0;
  for (auto* slot : {&yuv_program_, &cutout_program_, &erosion_program_}) Abandon(slot);
  for (auto* slot : {&yuv_vertex_buffer_, &cutout_vertex_buffer_, &erosion_vertex_buffer_}) {
    Abandon(slot);
  }
  OpenGLRender::AbandonGLObjects();
}

int OpenGLFboRender::Create(bool enable_blend, bool create_texture, bool green_bg) {
  // The pipeline always needs its own plane textures, and the draw sets the blend state.
  (void)enable_blend;
  (void)create_texture;
  (void)green_bg;
  OSTRA_LOG(kLogInfo, TAG, "Create opengl renderer");
  const GLStateGuard state("create");
  UseCurrentContext();

  if (!BuildProgram(&program_, getEdgeSmoothVertexShader, getEdgeSmoothFragmentShader)) {
    OSTRA_LOG(kLogError, TAG, "create program fail");
    return 1;
  }
  if (!BuildProgram(&yuv_program_, getYuv2RgbVertexShader, getYuv2RgbFragmentShader)) {
    OSTRA_LOG(kLogError, TAG, "create yuv fbo program fail");
    return -1;
  }
  if (!BuildProgram(&cutout_program_, getCutoutVertexShader, getCutoutFragmentShader)) {
    OSTRA_LOG(kLogError, TAG, "create cutout fbo program fail");
    return -1;
  }
  if (!BuildProgram(&erosion_program_, getErosionVertexShader, getErosionFragmentShader)) {
    OSTRA_LOG(kLogError, TAG, "create erosion fbo program fail");
    return 1;
  }
  // Pass 1 of RGBA frames and host textures: the picture as it is.
  if (!CreateRgbaProgram()) {
    OSTRA_LOG(kLogError, TAG, "create rgba fbo program fail");
    return 1;
  }

  auto texture = std::make_unique<GLTexture>(kVideoFormatI420);
  const bool texture_created = texture->CreateTexture();
  // The set is used on the GL thread only: the draw puts a host texture into it.
  texture_ = std::move(texture);
  if (!texture_created) {
    // No quad is built for a failed set; quads of an earlier Create must not let the draw run
    // on it either.
    vertex_buffer_.reset();
    yuv_vertex_buffer_.reset();
    cutout_vertex_buffer_.reset();
    erosion_vertex_buffer_.reset();
    return 1;
  }

  BuildQuad(&vertex_buffer_, kFboScreenColorVertices);
  BuildQuad(&yuv_vertex_buffer_, kFboColorVertices);
  BuildQuad(&cutout_vertex_buffer_, kFboColorVertices);
  BuildQuad(&erosion_vertex_buffer_, kFboColorVertices);
  return 0;
}

bool OpenGLFboRender::CreateFrameBuffer() {
  int32_t width = 0;
  int32_t height = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    width = LatestFrame().width;
    height = LatestFrame().height;
  }
  return CreateFrameBuffer(width, height);
}

bool OpenGLFboRender::CreateFrameBuffer(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  if (width == fbo_width_ && height == fbo_height_ && yuv_frame_buffer_ && cutout_frame_buffer_ &&
      erosion_frame_buffer_) {
    return true;
  }
  yuv_frame_buffer_.reset();
  cutout_frame_buffer_.reset();
  erosion_frame_buffer_.reset();
  for (std::unique_ptr<GLFrameBuffer>* slot :
       {&yuv_frame_buffer_, &cutout_frame_buffer_, &erosion_frame_buffer_}) {
    *slot = std::make_unique<GLFrameBuffer>();
    if (!(*slot)->CreateFrameBuffer(width, height)) {
      slot->reset();
      return false;
    }
  }
  fbo_width_ = width;
  fbo_height_ = height;
  return true;
}

OpenGLRender::Picture OpenGLFboRender::PassOnePicture(Picture picture) const {
  if (texture_ != nullptr && texture_->GetExternal()) {
    // A host texture has no size of its own: it fills frame buffers of the viewport's size.
    picture.width = viewport_width_;
    picture.height = viewport_height_;
  }
  return picture;
}

void OpenGLFboRender::DrawFrame() {
  if (!program_ || !cutout_program_ || !erosion_program_ || !yuv_program_ || !rgba_program_ ||
      !texture_ || !vertex_buffer_ || !yuv_vertex_buffer_ || !cutout_vertex_buffer_ ||
      !erosion_vertex_buffer_) {
    OSTRA_LOG(kLogError, TAG, "gl program or texture not created");
    return;
  }
  if (!frame_ready_) {
    OSTRA_LOG(kLogWarning, TAG, "frame not rendered yet");
    return;
  }

  // The app's state is saved before the first GL call of the draw and put back after the last.
  const GLStateGuard state("draw");
  // The video goes where the app asked for it: the frame buffer bound on entry.
  const GLuint target = state.draw_framebuffer();

  // One frame for the whole draw: taken under the lock that also covers the upload, so a frame of
  // another size cannot slip in between the frame buffers, the upload and the uniforms. No
  // producer waits for this lock: they write other buffers meanwhile.
  std::unique_lock<std::mutex> upload(upload_mutex_);
  const Picture picture = PassOnePicture(TakeLatestFrame());
  const int32_t width = picture.width;
  const int32_t height = picture.height;
  // A size whose frame was never taken in (no format, or refused by AllocFrame) has nothing to
  // show: frame buffers for it would only cost memory, up to three of 1 GB at the texture limit.
  const bool sized = yuv_frame_buffer_ != nullptr && width == fbo_width_ && height == fbo_height_;
  if (drawn_frame_.data[0] == nullptr && !sized && !texture_->GetExternal()) return;
  if (!CreateFrameBuffer(width, height)) return;

  // Building frame buffers leaves frame buffer 0 bound.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  OSTRA_GL_CHECK();
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  OSTRA_GL_CHECK();
  glViewport(0, 0, width, height);
  OSTRA_GL_CHECK();
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  OSTRA_GL_CHECK();
  glClear(GL_COLOR_BUFFER_BIT);
  OSTRA_GL_CHECK();

  // The off-screen passes replace their targets: blending there would mix in the previous
  // draw's texels (or whatever the host left enabled) wherever the new alpha is below 1.
  SetBlend(false);

  // Pass 1: YUV to RGB, or the RGBA picture as it is.
  const GLProgram& first = picture.rgba ? *rgba_program_ : *yuv_program_;
  first.UseProgram();
  yuv_vertex_buffer_->EnableVAO();
  // Binding the set first keeps pass 1 reading the planes also when there is nothing to upload
  // (after Release): the later passes leave frame buffer textures on unit 0.
  texture_->BindTexture();
  texture_->LoadTexture(&drawn_frame_);
  upload.unlock();
  if (picture.rgba) {
    SetInt(first, "image", 0);
  } else {
    SetInt(first, "y_image", 0);
    SetInt(first, "u_image", 1);
    SetInt(first, "v_image", 2);
  }
  yuv_frame_buffer_->Bind();
  DrawQuad();
  GLFrameBuffer::Unbind();

  // Pass 2: chroma-key cutout.
  cutout_program_->UseProgram();
  cutout_vertex_buffer_->EnableVAO();
  yuv_frame_buffer_->BindFboTexture();
  SetInt(*cutout_program_, "image", 0);
  SetFloat(*cutout_program_, "similarity", kSimilarity);
  SetFloat(*cutout_program_, "smoothness", kSmoothness);
  SetVideoSize(*cutout_program_, width, height);
  cutout_frame_buffer_->Bind();
  DrawQuad();
  GLFrameBuffer::Unbind();

  // Pass 3: erosion.
  erosion_program_->UseProgram();
  erosion_vertex_buffer_->EnableVAO();
  cutout_frame_buffer_->BindFboTexture();
  SetInt(*erosion_program_, "tex_in", 0);
  SetVideoSize(*erosion_program_, width, height);
  erosion_frame_buffer_->Bind();
  DrawQuad();

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target);
  OSTRA_GL_CHECK();
  glViewport(0, 0, viewport_width_, viewport_height_);
  OSTRA_GL_CHECK();

  // Pass 4: edge smoothing onto the app's frame buffer.
  program_->UseProgram();
  vertex_buffer_->EnableVAO();
  erosion_frame_buffer_->BindFboTexture();
  SetInt(*program_, "tex_in", 0);
  SetVideoSize(*program_, width, height);
  SetBlend(true);
  DrawQuad();
}

}  // namespace ostra
