#include "image-matting/src/render/opengl_renderer.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <mutex>
#include <string>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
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
const float OpenGLRender::kTexCoords[8] = {
    0.0f, 0.0f,  //
    0.0f, 1.0f,  //
    1.0f, 1.0f,  //
    1.0f, 0.0f,
};

const uint16_t OpenGLRender::kIndices[6] = {0, 1, 2, 0, 2, 3};

namespace {

const GLfloat kTransparentBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

OpenGLRender::OpenGLRender() { picture_.set_tag(TAG); }

OpenGLRender::~OpenGLRender() {
  Release();
  DropContextObjects(&gl_, Tag());
}

int OpenGLRender::Init(void* param) {
  (void)param;
  OSTRA_LOG(kLogInfo, TAG, "init opengl render");
  return 0;
}

void OpenGLRender::LearnLimits(const GLContextSlot* slot) {
  if (slot == nullptr || slot->context == nullptr) return;
  const GLint max_size = slot->context->max_texture_size();
  if (max_size > 0) max_texture_size_ = max_size;
}

std::unique_ptr<GLContextMark> OpenGLRender::RenewObjects(const char* tag) {
  if (gl_ != nullptr && !gl_->mark.IsCurrent()) mailbox_.ForgetTexture();
  picture_.Renew();
  return RenewContextObjects(&gl_, tag);
}

bool OpenGLRender::BuildExternal(ContextObjects* objects, RenderPass* pass, GLContextSlot* slot,
                                 GLStateGuard* state, const std::string& vertex,
                                 const std::string& fragment,
                                 std::initializer_list<const char*> floats,
                                 std::initializer_list<RenderPass::Constant> constants) {
  if (!objects->external_textures) return false;
  if (objects->BuildPass(pass, slot, state, vertex, fragment, {"image"}, floats, constants)) {
    return true;
  }
  OSTRA_LOG(kLogWarning, "VideoGLRender",
            "external texture program not built: camera textures will be refused");
  objects->external_textures = false;
  return false;
}

int OpenGLRender::Create(bool enable_blend, bool create_texture, bool green_bg) {
  OSTRA_LOG(kLogInfo, TAG,
            "Create opengl renderer, enable blend=%d, create texture=%d, green bg=%d",
            enable_blend ? 1 : 0, create_texture ? 1 : 0, green_bg ? 1 : 0);
  green_bg_ = green_bg;
  // Before the guard, whose queries an older context would answer with errors.
  if (!ContextForCreate("VideoGLRender", "create program fail")) return 1;
  GLStateGuard state = GLStateGuard::ForCreate();
  std::unique_ptr<GLContextMark> mark = RenewObjects(TAG);
  auto objects = std::make_unique<Objects>();
  if (mark != nullptr) objects->mark = std::move(*mark);
  objects->CreateAppSampler();
  objects->LearnExtensions();
  objects->texture = std::make_unique<GLTexture>(kVideoFormatI420);
  if (create_texture) objects->texture->CreateTexture();
  // The vertex array of this context is made now rather than at the first draw, and the
  // programs in its slot.
  const float* tex_coords[] = {kTexCoords};
  GLContextSlot* slot = nullptr;
  if (objects->rectangle.CreateRectangle(kPosVertices, tex_coords, 1, kIndices)) {
    const GLVertexBuffer::Binding prime(objects->rectangle, &state, 0);
    slot = prime.slot();
  }
  LearnLimits(slot);

  // The key's thresholds never change: set once, in the program.
  const std::initializer_list<RenderPass::Constant> key_constants = {
      {kSimilarityUniform, kKeySimilarity}, {kSmoothnessUniform, kKeySmoothness}};
  const std::initializer_list<const char*> key_uniforms = {"similarity", "smoothness", "videoWidth",
                                                           "videoHeight"};
  Objects* o = objects.get();
  const bool built =
      green_bg_ ? o->BuildPass(&o->program, slot, &state, getCutoutVertexShader(),
                               getCutoutFragmentShader(), {"image"}, key_uniforms, key_constants)
                : o->BuildPass(&o->program, slot, &state, getYuv2RgbVertexShader(),
                               getYuv2RgbPairsFragmentShader(), {"y_image", "uv_image"}, {});
  // Plain mode shows RGBA frames and app textures with a program of their own (the key samples
  // one RGBA image on unit 0 whatever the frame). Built in both modes, so every Create leaves the
  // same objects.
  if (!built || !o->BuildPass(&o->rgba, slot, &state, getVertexShader(), getRGBAFragmentShader(),
                              {"image"}, {})) {
    OSTRA_LOG(kLogError, "VideoGLRender", "create program fail");
    gl_ = std::move(objects);
    return 1;
  }
  if (green_bg_) {
    BuildExternal(o, &o->key_external, slot, &state, getCutoutVertexShader(),
                  getCutoutExternalFragmentShader(), key_uniforms, key_constants);
  } else {
    BuildExternal(o, &o->rgba_external, slot, &state, getVertexShader(),
                  getRGBAExternalFragmentShader(), {});
  }
  gl_ = std::move(objects);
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

void OpenGLRender::RenderFrame(VideoFrame* frame) { HandOver(frame, nullptr); }

bool OpenGLRender::RenderFrameFilled(VideoFrame* frame, const FrameSource& source) {
  HandOver(frame, &source);
  return true;
}

void OpenGLRender::CountReplaced() {
  const uint64_t replaced = mailbox_.replaced();
  for (; replaced_seen_ < replaced; ++replaced_seen_) stats_.FrameReplaced();
}

void OpenGLRender::HandOver(VideoFrame* frame, const FrameSource* source) {
  if (frame == nullptr) {
    OSTRA_LOG(kLogWarning, TAG, "video frame is NULL");
    return;
  }
  stats_.FrameReceived();
  if (frame->texture_id != 0) {
    // The draw puts the name into the texture set, on the GL thread.
    mailbox_.PutTexture(frame->texture_id, frame->format);
    return;
  }
  if (frame->data[0] == nullptr && source == nullptr) {
    OSTRA_LOG(kLogWarning, TAG, "frame data is NULL");
    return;
  }
  // Checked before anything is copied: a frame whose planes cannot be read or uploaded leaves
  // the kept picture as it was.
  const FrameFault fault = CheckFrame(*frame, max_texture_size_.load());
  if (fault.kind != FrameFault::kNone) {
    // A frame no buffer can hold keeps the frame record's tag, which its line always carried.
    OSTRA_LOG_FRAME_FAULT(*frame, fault, fault.kind == FrameFault::kNoBuffer ? "VideoFrame" : TAG);
    return;
  }

  FrameMailbox::Put put = FrameMailbox::Put::kTaken;
  const bool refused =
      video_process_type_ != kVideoProcessTypeNone || !IsPixelFormat(frame->format);
  put = refused ? mailbox_.PutRefused(*frame) : mailbox_.PutFrame(*frame, source);
  if (put == FrameMailbox::Put::kBusy) {
    stats_.FrameDropped();
    OSTRA_LOG(kLogWarning, TAG, "drop frame due to render busy");
    return;
  }
  if (video_process_type_ != kVideoProcessTypeNone) {
    OSTRA_LOG(kLogWarning, TAG, "invalid process type=%d", video_process_type_);
  } else if (refused) {
    OSTRA_LOG(kLogWarning, TAG, "invalid format=%d", frame->format);
  }
}

bool OpenGLRender::ContextForCreate(const char* tag, const char* failure) {
  old_context_.clear();
  const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  if (version != nullptr && EsMajorVersion(version) >= 3) return true;
  if (gl_ != nullptr) gl_->complete = false;
  if (version == nullptr) {
    OSTRA_LOG(kLogError, tag, "%s", failure);
    return false;
  }
  // Nothing is made on it: every query of the state the renderers guard, and every object they
  // build, would be an error there.
  old_context_ = version;
  ReportOldContext();
  return false;
}

void OpenGLRender::ReportOldContext() const {
  OSTRA_LOG(kLogError, Tag(), "OpenGL ES 3.0 needed, the context has %s: nothing is drawn",
            old_context_.c_str());
}

int OpenGLRender::EsMajorVersion(const char* version) {
  // "OpenGL ES 3.2 Mesa ...", "OpenGL ES-CM 1.1": the first number.
  while (*version != '\0' && (*version < '0' || *version > '9')) ++version;
  int major = 0;
  while (*version >= '0' && *version <= '9' && major < 100) major = major * 10 + (*version++ - '0');
  return major;
}

bool OpenGLRender::ReadyToDraw(bool built, OstraLogSeverity severity) const {
  if (!old_context_.empty() && (gl_ == nullptr || !gl_->complete)) {
    ReportOldContext();
    return false;
  }
  if (gl_ == nullptr || !gl_->complete || !built || gl_->texture == nullptr ||
      !gl_->rectangle.rectangle_created()) {
    OSTRA_LOG(severity, Tag(), "gl program or texture not created");
    return false;
  }
  if (!mailbox_.ready()) {
    OSTRA_LOG(kLogWarning, Tag(), "frame not rendered yet");
    return false;
  }
  return true;
}

OpenGLRender::DrawScope::DrawScope(OpenGLRender* renderer, GLStateGuard::Target target)
    : timer_(&renderer->stats_, renderer->Tag()),
      counted_((renderer->CountReplaced(), true)),
      state_(GLStateGuard::ForDraw(GLStateGuard::kUnits, target)) {}

void OpenGLRender::DrawScope::Clear(bool depth) {
  glClearBufferfv(GL_COLOR, 0, kTransparentBlack);
  if (depth) glClear(GL_DEPTH_BUFFER_BIT);
}

RenderPass& OpenGLRender::ProgramFor(PictureKind kind) const {
  Objects* o = objects();
  // The key samples one RGBA image on unit 0, whatever the frame.
  if (green_bg_) return kind == PictureKind::kCameraTexture ? o->key_external : o->program;
  return PictureStage::Program(kind, o->program, *o);
}

void OpenGLRender::SetKeySize(const Picture& picture, RenderPass* key) const {
  int32_t width = picture.width;
  int32_t height = picture.height;
  if (picture.texture || width <= 0 || height <= 0) {
    width = viewport_width_;
    height = viewport_height_;
  }
  key->SetFloat(kWidthUniform, static_cast<float>(width));
  key->SetFloat(kHeightUniform, static_cast<float>(height));
}

void OpenGLRender::DrawFrame() {
  Objects* o = objects();
  if (!ReadyToDraw(o != nullptr && o->program.built(), kLogWarning)) return;

  // The video goes into whatever frame buffer the app has bound: no need to know which.
  DrawScope scope(this, GLStateGuard::Target::kKept);
  GLStateGuard& state = scope.state();
  state.SetBlend(true);
  state.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  DrawScope::Clear(/*depth=*/true);

  Picture picture;
  {
    // No producer waits for the draw's hold: they write other buffers meanwhile.
    const FrameMailbox::Taken taken = mailbox_.Take();
    picture = picture_.Take(taken, o, &state, max_texture_size_.load());
  }
  const PictureKind kind = PictureStage::KindOf(picture, *o);
  RenderPass& shown = ProgramFor(kind);
  // Nothing to show yet on this context: the surface stays cleared.
  if (!shown.built() || !picture_.Showable(picture)) return;
  // This context's vertex array and programs.
  const GLVertexBuffer::Binding rectangle(o->rectangle, &state, 0);
  if (!o->SelectPrograms(rectangle.slot(), &state)) return;
  shown.Use(&state);
  state.Viewport(viewport_x_, viewport_y_, viewport_width_, viewport_height_);
  if (green_bg_) SetKeySize(picture, &shown);
  PictureStage::Bind(picture, green_bg_ ? 1 : PictureStage::Units(kind), *o, &state);
  rectangle.Draw();
  OSTRA_GL_CHECK();
}

void OpenGLRender::Release() { mailbox_.Release(); }

}  // namespace ostra
