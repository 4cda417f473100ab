#include "image-matting/src/render/opengl_renderer.h"

#include <GLES3/gl3.h>

#include <mutex>
#include <string>
#include <utility>

#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/shaders.h"
#include "log/ostra_log.h"

namespace ostra {

const char* OpenGLRender::TAG = "OpenGLRender";

// Top left, bottom left, bottom right, top right.
const float OpenGLRender::kPosVertices[12] = {
    -1.0f, 1.0f,  0.0f,  //
    -1.0f, -1.0f, 0.0f,  //
    1.0f,  -1.0f, 0.0f,  //
    1.0f,  1.0f,  0.0f,
};

// v = 0 on the top edge samples the first uploaded row, so top-row-first frames stand upright.
const float OpenGLRender::kColorVertices[8] = {
    0.0f, 0.0f,  //
    0.0f, 1.0f,  //
    1.0f, 1.0f,  //
    1.0f, 0.0f,
};

const uint16_t OpenGLRender::kIndices[6] = {0, 1, 2, 0, 2, 3};

namespace {

constexpr float kSimilarity = 0.409f;
constexpr float kSmoothness = 0.08f;

bool IsCopyableFormat(VideoFormat format) {
  return format == kVideoFormatI420 || format == kVideoFormatRGBA;
}

}  // namespace

OpenGLRender::OpenGLRender() = default;

OpenGLRender::~OpenGLRender() {
  Release();
  if (!gl_destruction_prepared_) PrepareGLDestruction();
  vertex_buffer_.reset();
  texture_.reset();
  rgba_program_.reset();
  program_.reset();
  context_mark_.reset();
}

void OpenGLRender::UseCurrentContext() {
  // Without any context nothing can be built, and the objects of the last one may be alive on
  // it still: the build that follows fails and says so.
  if (!GLContextMark::AnyContextCurrent()) return;
  if (context_mark_ != nullptr && context_mark_->IsCurrent()) return;
  if (context_mark_ != nullptr) {
    OSTRA_LOG(kLogInfo, Tag(), "new GL context, rebuilding; the old context's names are left alone");
    AbandonGLObjects();
  }
  context_mark_ = std::make_unique<GLContextMark>();
  context_mark_->Create();
}

void OpenGLRender::AbandonGLObjects() {
  Abandon(&program_);
  Abandon(&rgba_program_);
  Abandon(&vertex_buffer_);
  Abandon(&texture_);
  Abandon(&context_mark_);
}

void OpenGLRender::PrepareGLDestruction() {
  gl_destruction_prepared_ = true;
  if (context_mark_ == nullptr || context_mark_->IsCurrent()) return;
  OSTRA_LOG(kLogWarning, Tag(),
            "GL objects not deleted: the context they were made on is not current here");
  AbandonGLObjects();
}

int OpenGLRender::Init(void* param) {
  (void)param;
  OSTRA_LOG(kLogInfo, TAG, "init opengl render");
  return 0;
}

int OpenGLRender::Create(bool enable_blend, bool create_texture, bool green_bg) {
  OSTRA_LOG(kLogInfo, TAG, "Create opengl renderer, enable blend=%d, create texture=%d, green bg=%d",
            enable_blend ? 1 : 0, create_texture ? 1 : 0, green_bg ? 1 : 0);
  green_bg_ = green_bg;
  const GLStateGuard state("create");
  UseCurrentContext();

  program_ = std::make_unique<GLProgram>();
  const std::string vertex = green_bg_ ? getCutoutVertexShader() : getYuv2RgbVertexShader();
  const std::string fragment = green_bg_ ? getCutoutFragmentShader() : getYuv2RgbFragmentShader();
  if (!program_->CreateProgram(vertex.c_str(), fragment.c_str())) {
    OSTRA_LOG(kLogError, "VideoGLRender", "create program fail");
    program_.reset();
    return 1;
  }

  // Plain mode shows RGBA frames and host textures with a program of their own (the key samples
  // one RGBA image on unit 0 whatever the frame). Built in both modes, so every Create leaves the
  // same objects.
  if (!CreateRgbaProgram()) {
    OSTRA_LOG(kLogError, "VideoGLRender", "create program fail");
    program_.reset();
    return 1;
  }

  SetBlend(true);

  auto texture = std::make_unique<GLTexture>(kVideoFormatI420);
  if (create_texture) texture->CreateTexture();
  // The set is used on the GL thread only: the draw puts a host texture into it.
  texture_ = std::move(texture);

  vertex_buffer_ = std::make_unique<GLVertexBuffer>();
  vertex_buffer_->BindVAO();
  const VertexBuffer buffers[2] = {
      {kPosVertices, 0, static_cast<int32_t>(sizeof(kPosVertices)), 3, kBufferUsageStatic},
      {kColorVertices, 1, static_cast<int32_t>(sizeof(kColorVertices)), 2, kBufferUsageStatic},
  };
  vertex_buffer_->BindBuffers(buffers, 2);
  const VertexBuffer indices = {kIndices, 0, static_cast<int32_t>(sizeof(kIndices)), 0,
                                kBufferUsageStatic};
  vertex_buffer_->BindElementBuffer(&indices);
  return 0;
}

void OpenGLRender::SetViewport(int x, int y, int width, int height) {
  OSTRA_LOG(kLogInfo, TAG, "set viewport, x=%d, y=%d width=%d, height=%d", x, y, width, height);
  if (width < 0 || height < 0) {
    // GL would refuse it with GL_INVALID_VALUE, and the error would be left to the app.
    OSTRA_LOG(kLogWarning, TAG, "viewport of negative size refused, width=%d, height=%d", width,
              height);
    return;
  }
  viewport_x_ = x;
  viewport_y_ = y;
  viewport_width_ = width;
  viewport_height_ = height;
  glViewport(x, y, width, height);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
}

void OpenGLRender::SetBlend(bool enable) {
  if (enable) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
}

void OpenGLRender::RenderFrame(VideoFrame* frame) {
  if (frame == nullptr) {
    OSTRA_LOG(kLogWarning, TAG, "video frame is NULL");
    return;
  }

  if (frame->texture_id != 0) {
    // The host's texture is the picture from now on: the latest hand-over keeps the last byte
    // frame's size, but no bytes that could be uploaded over the texture or read in a layout of
    // another format. The draw puts the name into the set, on the GL thread.
    std::lock_guard<std::mutex> lock(mutex_);
    const VideoFrame& latest = LatestFrame();
    const int32_t width = latest.width;
    const int32_t height = latest.height;
    video_frame_.FreeFrame();
    video_frame_.format = frame->format;
    video_frame_.width = width;
    video_frame_.height = height;
    host_texture_ = frame->texture_id;
    fresh_ = true;
    frame_ready_ = true;
    return;
  }

  if (frame->data[0] == nullptr) {
    OSTRA_LOG(kLogWarning, TAG, "frame data is NULL");
    return;
  }

  // Checked before anything changes: a frame whose planes cannot be read leaves the kept picture
  // as it was.
  const int short_plane = ShortPitchPlane(*frame);
  if (short_plane >= 0) {
    OSTRA_LOG(kLogWarning, TAG, "frame stride below width, plane=%d, stride=%d, width=%d",
              short_plane, SourcePlanes(*frame).pitch[short_plane], frame->width >> 1);
    return;
  }

  // Only another producer handing a frame to this renderer turns this one away: no draw ever
  // takes this lock.
  std::unique_lock<std::mutex> handover(handover_mutex_, std::try_to_lock);
  if (!handover.owns_lock()) {
    OSTRA_LOG(kLogWarning, TAG, "drop frame due to render busy");
    return;
  }

  if (video_process_type_ != kVideoProcessTypeNone || !IsCopyableFormat(frame->format)) {
    RefuseFrame(*frame);
    if (video_process_type_ != kVideoProcessTypeNone) {
      OSTRA_LOG(kLogWarning, TAG, "invalid process type=%d", video_process_type_);
    } else {
      OSTRA_LOG(kLogWarning, TAG, "invalid format=%d", frame->format);
    }
    frame_ready_ = true;
    return;
  }

  // The spare buffer is this producer's alone: no other lock while the planes are copied.
  SetLayout(*frame, &spare_frame_, /*always=*/false);
  CopyFramePlanes(*frame, &spare_frame_);
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(video_frame_, spare_frame_);
  host_texture_ = 0;
  fresh_ = true;
  // Set with the hand-over: a draw that finds it set finds the frame too.
  frame_ready_ = true;
}

void OpenGLRender::SetLayout(const VideoFrame& frame, VideoFrame* buffer, bool always) {
  // A copied frame must find a buffer laid out exactly as its own planes are, so the copy
  // neither reads past the frame's layout nor writes past the buffer.
  const bool same = frame.format == buffer->format && frame.width == buffer->width &&
                    frame.height == buffer->height && frame.stride[0] == buffer->stride[0] &&
                    buffer->data[0] != nullptr;
  if (same && !always) return;
  buffer->FreeFrame();
  buffer->format = frame.format;
  buffer->width = frame.width;
  buffer->height = frame.height;
  for (int i = 0; i < 3; ++i) buffer->stride[i] = frame.stride[i];
  buffer->AllocFrame();
}

void OpenGLRender::RefuseFrame(const VideoFrame& frame) {
  // Nothing is copied; only a change of size reaches the latest hand-over, as a frame of the
  // refused format (which AllocFrame gives a buffer only for a format it knows).
  std::lock_guard<std::mutex> lock(mutex_);
  const VideoFrame& latest = LatestFrame();
  if (frame.width == latest.width && frame.height == latest.height) return;
  SetLayout(frame, &video_frame_, /*always=*/true);
  fresh_ = true;
}

void OpenGLRender::DrawFrame() {
  if (program_ == nullptr || texture_ == nullptr || vertex_buffer_ == nullptr) {
    OSTRA_LOG(kLogWarning, TAG, "gl program or texture not created");
    return;
  }
  if (!frame_ready_) {
    OSTRA_LOG(kLogWarning, TAG, "frame not rendered yet");
    return;
  }

  const GLStateGuard state("draw");
  // Blending as Create always leaves it, and the transparent black that SetViewport chose: the
  // app may have changed either since.
  SetBlend(true);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  vertex_buffer_->EnableVAO();

  Picture picture;
  {
    // No producer waits for this lock: they write other buffers meanwhile.
    std::lock_guard<std::mutex> upload(upload_mutex_);
    picture = TakeLatestFrame();
    EnsurePlaneTextures();
    texture_->BindTexture();
    texture_->LoadTexture(&drawn_frame_);
  }
  int32_t video_width = picture.width;
  int32_t video_height = picture.height;
  const GLProgram& shown =
      picture.rgba && !green_bg_ && rgba_program_ != nullptr ? *rgba_program_ : *program_;
  shown.UseProgram();

  glViewport(viewport_x_, viewport_y_, viewport_width_, viewport_height_);
  const GLuint program = shown.GetId();
  glUniform1i(glGetUniformLocation(program, "image"), 0);
  if (green_bg_) {
    // A texture frame fills the viewport; without a stored size the key's texel size would be
    // 1/0 and its neighbour taps would all land on the picture's border.
    if (video_width <= 0 || video_height <= 0) {
      video_width = viewport_width_;
      video_height = viewport_height_;
    }
    glUniform1f(glGetUniformLocation(program, "similarity"), kSimilarity);
    glUniform1f(glGetUniformLocation(program, "smoothness"), kSmoothness);
    glUniform1f(glGetUniformLocation(program, "videoWidth"), static_cast<float>(video_width));
    glUniform1f(glGetUniformLocation(program, "videoHeight"), static_cast<float>(video_height));
  } else {
    glUniform1i(glGetUniformLocation(program, "y_image"), 0);
    glUniform1i(glGetUniformLocation(program, "u_image"), 1);
    glUniform1i(glGetUniformLocation(program, "v_image"), 2);
  }
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
}

bool OpenGLRender::CreateRgbaProgram() {
  rgba_program_ = std::make_unique<GLProgram>();
  const std::string vertex = getVertexShader();
  const std::string fragment = getRGBAFragmentShader();
  if (!rgba_program_->CreateProgram(vertex.c_str(), fragment.c_str())) {
    rgba_program_.reset();
    return false;
  }
  return true;
}

OpenGLRender::Picture OpenGLRender::TakeLatestFrame() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fresh_) {
    std::swap(video_frame_, drawn_frame_);
    fresh_ = false;
  }
  // Also after a Create replaced the set: the latest hand-over decides what slot 0 holds.
  if (texture_ != nullptr) {
    if (host_texture_ != 0) {
      if (!texture_->GetExternal() || texture_->GetId() != host_texture_) {
        texture_->SetTexture(host_texture_);
      }
    } else if (texture_->GetExternal()) {
      // Pixels replace a host texture as the picture: the set draws its own planes again, and
      // the upload never writes into the host's texture.
      texture_->UseOwnTextures();
    }
  }
  Picture picture;
  picture.width = drawn_frame_.width;
  picture.height = drawn_frame_.height;
  picture.rgba = host_texture_ != 0 || drawn_frame_.format == kVideoFormatRGBA;
  return picture;
}

void OpenGLRender::EnsurePlaneTextures() {
  if (texture_ == nullptr || drawn_frame_.data[0] == nullptr) return;
  if (texture_->HasOwnTextures() || texture_->GetExternal()) return;
  texture_->CreateTexture();
}

void OpenGLRender::Release() {
  // Waits for a producer's copy and for a draw's upload, whichever thread it runs on.
  std::lock_guard<std::mutex> handover(handover_mutex_);
  std::lock_guard<std::mutex> upload(upload_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  spare_frame_.FreeFrame();
  video_frame_.FreeFrame();
  drawn_frame_.FreeFrame();
}

}  // namespace ostra
