#include "image-matting/src/render/opengl_fbo_renderer.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
#include "image-matting/src/opengl/gl_state.h"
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
const float kKeepRowsTexCoords[8] = {
    0.0f, 0.0f,  //
    1.0f, 0.0f,  //
    0.0f, 1.0f,  //
    1.0f, 1.0f,
};

// On-screen pass: t flipped, so the frame's first row is at the top of the viewport.
const float kUprightTexCoords[8] = {
    0.0f, 1.0f,  //
    1.0f, 1.0f,  //
    0.0f, 0.0f,  //
    1.0f, 0.0f,
};

const uint16_t kFboIndices[6] = {0, 1, 2, 1, 3, 2};

constexpr float kSimilarity = 0.409f;
constexpr float kSmoothness = 0.08f;
const GLfloat kTransparentBlack[4] = {0.0f, 0.0f, 0.0f, 0.0f};

}  // namespace

OpenGLFboRender::OpenGLFboRender() = default;
OpenGLFboRender::~OpenGLFboRender() {
  // Here rather than in the base's destructor, so that a line logged names this renderer.
  Release();
  DropContextObjects(&gl_, TAG);
}

int OpenGLFboRender::Create(bool enable_blend, bool create_texture, bool green_bg) {
  // The pipeline always needs its own plane textures, and the draw sets the blend state.
  (void)enable_blend;
  (void)create_texture;
  (void)green_bg;
  OSTRA_LOG(kLogInfo, TAG, "Create opengl renderer");
  GLStateGuard state("create");
  if (!GLContextMark::AnyContextCurrent()) {
    // Nothing can be built off the GL thread; what an earlier Create built stays, but for the
    // program that failed, so the draw reports what is missing.
    if (gl_ != nullptr) {
      const ScopedGLAbandon abandon;
      objects()->smooth = RenderPass();
    }
    OSTRA_LOG(kLogError, TAG, "create program fail");
    return 1;
  }
  // Frame buffers are never Create's business: on the same context they stay as they are.
  std::unique_ptr<GLFrameBuffer> targets[3];
  int32_t width = 0;
  int32_t height = 0;
  if (gl_ != nullptr && gl_->mark.IsCurrent()) {
    for (int i = 0; i < 3; ++i) targets[i] = std::move(objects()->targets[i]);
    width = objects()->width;
    height = objects()->height;
  }
  std::unique_ptr<GLContextMark> mark = RenewObjects(TAG);
  auto objects = std::make_unique<FboObjects>();
  if (mark != nullptr) objects->mark = std::move(*mark);
  std::vector<GLuint> kept;
  for (int i = 0; i < 3; ++i) {
    objects->targets[i] = std::move(targets[i]);
    if (objects->targets[i] != nullptr)
      kept.push_back(objects->targets[i]->GetFboTexture()->GetId());
  }
  objects->framebuffer.AddTargets(kept);
  objects->width = width;
  objects->height = height;
  LearnLimits();
  objects->CreateAppSampler();
  FboObjects* o = objects.get();
  gl_ = std::move(objects);

  if (!o->smooth.Build(getEdgeSmoothVertexShader(), getEdgeSmoothFragmentShader(), {"tex_in"},
                       {"videoWidth", "videoHeight"})) {
    OSTRA_LOG(kLogError, TAG, "create program fail");
    return 1;
  }
  if (!o->yuv.Build(getYuv2RgbVertexShader(), getYuv2RgbFragmentShader(),
                    {"y_image", "u_image", "v_image"}, {})) {
    OSTRA_LOG(kLogError, TAG, "create yuv fbo program fail");
    return -1;
  }
  if (!o->cutout.Build(getCutoutVertexShader(), getCutoutFragmentShader(), {"image"},
                       {"similarity", "smoothness", "videoWidth", "videoHeight"})) {
    OSTRA_LOG(kLogError, TAG, "create cutout fbo program fail");
    return -1;
  }
  // The key's thresholds never change: set once, in the program.
  glUseProgram(o->cutout.id());
  o->cutout.SetFloat(kCutoutSimilarity, kSimilarity);
  o->cutout.SetFloat(kCutoutSmoothness, kSmoothness);
  if (!o->erosion.Build(getErosionVertexShader(), getErosionFragmentShader(), {"tex_in"},
                        {"videoWidth", "videoHeight"})) {
    OSTRA_LOG(kLogError, TAG, "create erosion fbo program fail");
    return 1;
  }
  // Pass 1 of RGBA frames and app textures: the picture as it is.
  if (!o->rgba.Build(getVertexShader(), getRGBAFragmentShader(), {"image"}, {})) {
    OSTRA_LOG(kLogError, TAG, "create rgba fbo program fail");
    return 1;
  }
  BuildExternal(o, &o->rgba_external, getVertexShader(), getRGBAFragmentShader(), {});

  o->texture = std::make_unique<GLTexture>(kVideoFormatI420);
  // No rectangle is made for a failed set, so the draw does not run on it.
  if (!o->texture->CreateTexture()) return 1;
  const float* tex_coords[] = {kKeepRowsTexCoords, kUprightTexCoords};
  // The vertex array of this context is made now rather than at the first draw.
  if (o->rectangle.Create(kFboPosVertices, tex_coords, 2, kFboIndices)) {
    const Rectangle::Binding prime(o->rectangle, &state, kKeepRows);
  }
  return 0;
}

bool OpenGLFboRender::CreateFrameBuffer() {
  FboObjects* o = objects();
  if (o == nullptr) return false;
  const VideoFrame latest = mailbox_.LatestForTest();
  return CreateFrameBuffer(o, latest.width, latest.height);
}

bool OpenGLFboRender::CreateFrameBuffer(FboObjects* o, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return false;
  if (width == o->width && height == o->height && o->targets[0] && o->targets[1] && o->targets[2]) {
    return true;
  }
  for (auto& target : o->targets) target.reset();
  std::vector<GLuint> textures;
  for (auto& target : o->targets) {
    target = std::make_unique<GLFrameBuffer>();
    if (!target->CreateFrameBuffer(width, height)) {
      target.reset();
      return false;
    }
    // Only the texture is kept: the passes attach it to a frame buffer of their context's.
    target->ReleaseFbo();
    textures.push_back(target->GetFboTexture()->GetId());
  }
  o->framebuffer.AddTargets(textures);
  o->width = width;
  o->height = height;
  return true;
}

void OpenGLFboRender::DrawFrame() {
  FboObjects* o = objects();
  if (o == nullptr || !o->smooth.built() || !o->cutout.built() || !o->erosion.built() ||
      !o->yuv.built() || !o->rgba.built() || o->texture == nullptr || !o->rectangle.created()) {
    OSTRA_LOG(kLogError, TAG, "gl program or texture not created");
    return;
  }
  if (!mailbox_.ready()) {
    OSTRA_LOG(kLogWarning, TAG, "frame not rendered yet");
    return;
  }

  const RenderStats::DrawTimer timer(&stats_, TAG);
  CountReplaced();
  // The app's state is saved before the first GL call of the draw and put back after the last.
  GLStateGuard state("draw", /*draw=*/true);
  // The video goes where the app asked for it: the frame buffer bound on entry.
  const GLuint target = state.draw_framebuffer();

  // One frame for the whole draw: taken under the lock that also covers the upload, so a frame of
  // another size cannot slip in between the frame buffers, the upload and the uniforms. No
  // producer waits for this lock: they write other buffers meanwhile.
  std::unique_lock<std::mutex> upload(mailbox_.draw_mutex());
  Picture picture = TakeAndUpload(o->texture.get(), &state);
  if (picture.texture) {
    // An app texture has no size of its own: it fills frame buffers of the viewport's size.
    picture.width = viewport_width_;
    picture.height = viewport_height_;
  }
  const int32_t width = picture.width;
  const int32_t height = picture.height;
  // A size whose frame was never taken in (no format, or refused by AllocFrame) has nothing to
  // show: frame buffers for it would only cost memory, up to three of 1 GB at the texture limit.
  const bool sized = o->targets[0] != nullptr && width == o->width && height == o->height;
  if (!picture.pixels && !sized && !picture.texture) return;
  upload.unlock();
  if (!sized) {
    // Building frame buffers binds them and their textures behind the guard's back.
    state.FramebuffersChanged();
    state.TexturesChanged();
    if (!CreateFrameBuffer(o, width, height)) return;
  }

  // The whole of the app's frame buffer, whatever its viewport: what the last pass does not
  // cover stays transparent.
  state.BindDrawFramebuffer(target);
  glClearBufferfv(GL_COLOR, 0, kTransparentBlack);

  // The off-screen passes replace their targets: blending there would mix in the previous
  // draw's texels (or whatever the app left enabled) wherever the new alpha is below 1.
  state.SetBlend(false);
  state.Viewport(0, 0, width, height);
  Rectangle::Binding rectangle(o->rectangle, &state, kKeepRows);

  // Pass 1: YUV to RGB, or the RGBA picture as it is.
  const bool external =
      picture.texture && o->texture->GetExternal() && o->texture->GetTarget() != GL_TEXTURE_2D;
  const RenderPass& first = external ? o->rgba_external : picture.rgba ? o->rgba : o->yuv;
  first.Use(&state);
  const unsigned units = picture.rgba ? 1 : o->texture->count();
  state.BindTexture(0, o->texture->GetTarget(), o->texture->GetId(0));
  for (unsigned i = 1; i < units; ++i) {
    state.BindTexture(static_cast<int>(i), GL_TEXTURE_2D, o->texture->GetId(i));
  }
  // The app's texture is sampled the renderer's way; the later passes' own textures are
  // linear and clamped too, so the sampler may stay.
  if (picture.texture) state.BindSampler(0, o->app_sampler.get());
  o->framebuffer.Bind(&state);
  o->framebuffer.Attach(o->targets[0]->GetFboTexture()->GetId());
  rectangle.Draw();
  OSTRA_GL_CHECK();

  // Pass 2: chroma-key cutout.
  o->cutout.Use(&state);
  o->cutout.SetFloat(kCutoutWidth, static_cast<float>(width));
  o->cutout.SetFloat(kCutoutHeight, static_cast<float>(height));
  state.BindTexture(0, GL_TEXTURE_2D, o->targets[0]->GetFboTexture()->GetId());
  o->framebuffer.Attach(o->targets[1]->GetFboTexture()->GetId());
  rectangle.Draw();
  OSTRA_GL_CHECK();

  // Pass 3: erosion.
  o->erosion.Use(&state);
  o->erosion.SetFloat(kPassWidth, static_cast<float>(width));
  o->erosion.SetFloat(kPassHeight, static_cast<float>(height));
  state.BindTexture(0, GL_TEXTURE_2D, o->targets[1]->GetFboTexture()->GetId());
  o->framebuffer.Attach(o->targets[2]->GetFboTexture()->GetId());
  rectangle.Draw();
  OSTRA_GL_CHECK();

  // Pass 4: edge smoothing onto the app's frame buffer.
  o->smooth.Use(&state);
  o->smooth.SetFloat(kPassWidth, static_cast<float>(width));
  o->smooth.SetFloat(kPassHeight, static_cast<float>(height));
  state.BindTexture(0, GL_TEXTURE_2D, o->targets[2]->GetFboTexture()->GetId());
  state.BindDrawFramebuffer(target);
  state.Viewport(0, 0, viewport_width_, viewport_height_);
  state.SetBlend(true);
  state.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  rectangle.UseTexCoords(kUpright);
  rectangle.Draw();
  OSTRA_GL_CHECK();
}

}  // namespace ostra
