#include "image-matting/src/render/opengl_fbo_renderer.h"

#include <GLES2/gl2ext.h>
#include <GLES3/gl3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "image-matting/src/opengl/gl_check.h"
#include "image-matting/src/opengl/gl_state.h"
#include "image-matting/src/render/shaders.h"
#include "image-matting/src/render/unit_filter.h"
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

}  // namespace

OpenGLFboRender::OpenGLFboRender() { picture_stage().set_tag(TAG); }
OpenGLFboRender::~OpenGLFboRender() {
  // Here rather than in the base's destructor, so that a line logged names this renderer.
  Release();
  DropContextObjects(&objects_holder(), TAG);
}

int OpenGLFboRender::Create(bool enable_blend, bool create_texture, bool green_bg) {
  // The pipeline always needs its own plane textures, and the draw sets the blend state.
  (void)enable_blend;
  (void)create_texture;
  (void)green_bg;
  OSTRA_LOG(kLogInfo, TAG, "Create opengl renderer");
  // Before the guard, whose queries an older context would answer with errors.
  if (!ContextForCreate(TAG, "create program fail")) return 1;
  GLStateGuard state = GLStateGuard::ForCreate();
  // The targets are never Create's business: on the same context they stay as they are.
  FboObjects::Targets kept;
  if (objects() != nullptr && objects()->mark.IsCurrent()) kept = std::move(objects()->targets);
  std::unique_ptr<GLContextMark> mark = RenewObjects(TAG);
  auto objects = std::make_unique<FboObjects>();
  if (mark != nullptr) objects->mark = std::move(*mark);
  objects->targets = std::move(kept);
  objects->CreateAppSampler();
  objects->LearnExtensions();
  FboObjects* o = objects.get();
  objects_holder() = std::move(objects);

  o->texture = std::make_unique<GLTexture>(kVideoFormatI420);
  // No rectangle is made for a failed set, so the draw does not run on it.
  if (!o->texture->CreateTexture()) return 1;
  const float* tex_coords[] = {kKeepRowsTexCoords, kUprightTexCoords};
  // The vertex array of this context is made now rather than at the first draw, and the
  // programs in its slot.
  if (!o->rectangle.CreateRectangle(kFboPosVertices, tex_coords, 2, kFboIndices)) return 1;
  const GLVertexBuffer::Binding prime(o->rectangle, &state, kKeepRows);
  LearnLimits(prime.slot());
  o->filter = LearnUnitFilter(prime, &state);
  state.TexturesChanged();
  if (const int result = BuildPasses(o, prime.slot(), &state); result != 0) return result;
  BuildExternal(o, &o->rgba_external, prime.slot(), &state, getVertexShader(),
                getRGBAExternalFragmentShader(), {});
  // Last, so that dropping them drops the renderer's last passes.
  BuildLeanPasses(o, prime.slot(), &state);
  return 0;
}

void OpenGLFboRender::BuildLeanPasses(FboObjects* o, GLContextSlot* slot, GLStateGuard* state) {
  // The lean passes of I420 frames, where this driver's filter and store were proven to be the
  // arithmetic they compute. The scales are constants of the programs: uniforms rather than
  // literals, so that no compiler folds them into the expressions around them.
  if (!o->filter.proven) return;
  const size_t built = o->passes_built();
  const std::string band = getMattingBandVertexShader();
  const float store = 255.0f;
  const float unit = 1.0f / 255.0f;
  const int round = o->filter.lerp_round;
  const auto distances = [&](MattingProgram program, bool chroma_bytes) {
    return o->BuildPass(&o->programs[program], slot, state, band,
                        chroma_bytes ? getMattingLeanDistanceChromaBytesFragmentShader(round)
                                     : getMattingLeanDistanceFragmentShader(round),
                        {"y_image", "uv_image"},
                        {"frame_texel", "store_scale", "unit_scale", "distance_row"},
                        {{kLeanStoreScale, store}, {kLeanUnitScale, unit}});
  };
  if (!distances(kLeanDistanceProgram, false) ||
      !distances(kLeanDistanceEvenProgram, o->filter.chroma_bytes) ||
      !o->BuildPass(
          &o->programs[kLeanCutoutProgram], slot, state, band, getMattingLeanCutoutFragmentShader(),
          {"y_image", "uv_image", "distances"},
          {"frame_texel", "store_scale", "unit_scale", "cutout_row", "similarity", "smoothness"},
          {{kLeanStoreScale, store},
           {kLeanUnitScale, unit},
           {4, kKeySimilarity},
           {5, kKeySmoothness}}) ||
      !o->BuildPass(&o->programs[kLeanSurfaceProgram], slot, state, band,
                    getMattingLeanSurfaceFragmentShader(), {"y_image", "uv_image", "smoothed"},
                    {"frame_texel", "store_scale", "unit_scale", "smoothed_row", "frame_height"},
                    {{kLeanStoreScale, store}, {kLeanUnitScale, unit}})) {
    // A driver whose compiler refuses the lean texts (their distance text is long) draws the
    // colour window's passes, which are built.
    OSTRA_LOG(kLogWarning, TAG,
              "matting: the lean passes' programs were not built: the colour window is kept");
    o->DropPassesFrom(built, slot);
    o->filter.proven = false;
  }
}

int OpenGLFboRender::BuildPasses(FboObjects* o, GLContextSlot* slot, GLStateGuard* state) {
  if (!o->BuildPass(&o->programs[kSmoothProgram], slot, state, getEdgeSmoothVertexShader(),
                    getEdgeSmoothFragmentShader(), {"tex_in"}, {"videoWidth", "videoHeight"})) {
    OSTRA_LOG(kLogError, TAG, "create program fail");
    return 1;
  }
  if (!o->BuildPass(&o->programs[kColorProgram], slot, state, getYuv2RgbVertexShader(),
                    getMattingColorFragmentShader(), {"y_image", "uv_image"}, {"color_row"})) {
    OSTRA_LOG(kLogError, TAG, "create yuv fbo program fail");
    return -1;
  }
  // The cutout: each texel's distance once, then four texels of a row per fragment. The key's
  // thresholds never change: set once, in the program.
  const std::string band = getMattingBandVertexShader();
  if (!o->BuildPass(&o->programs[kDistanceProgram], slot, state, band,
                    getMattingDistanceFragmentShader(), {"image"}, {"origin", "texel"}) ||
      !o->BuildPass(&o->programs[kCutoutProgram], slot, state, band,
                    getMattingCutout4FragmentShader(), {"image", "distances"},
                    {"image_offset", "similarity", "smoothness"},
                    {{kCutoutSimilarity, kKeySimilarity}, {kCutoutSmoothness, kKeySmoothness}})) {
    OSTRA_LOG(kLogError, TAG, "create cutout fbo program fail");
    return -1;
  }
  // Erosion, fused with the smoothing or alone. The alphas go on unit 1 and pass 1's colour
  // stays on unit 0, where the cutout read them: "image" names no sampler of the fused pass.
  if (!o->BuildPass(&o->programs[kErodeSmoothProgram], slot, state, band,
                    getMattingErodeSmooth4FragmentShader(), {"image", "alphas"},
                    {"cutout_row", "frame_size"}) ||
      !o->BuildPass(&o->programs[kSurfaceProgram], slot, state, band,
                    getMattingSurfaceFragmentShader(), {"image", "smoothed"},
                    {"rows", "frame_height"}) ||
      !o->BuildPass(&o->programs[kErosionProgram], slot, state, band,
                    getMattingErosion4FragmentShader(), {"image", "alphas"},
                    {"cutout_row", "frame_size", "image_row"})) {
    OSTRA_LOG(kLogError, TAG, "create erosion fbo program fail");
    return 1;
  }
  // Pass 1 of RGBA frames and app textures: the picture as it is.
  if (!o->BuildPass(&o->rgba, slot, state, getVertexShader(), getRGBAFragmentShader(), {"image"},
                    {})) {
    OSTRA_LOG(kLogError, TAG, "create rgba fbo program fail");
    return 1;
  }
  return 0;
}

namespace {

// Bytes of the picture's own textures: none for the app's texture.
size_t PictureBytes(bool app_texture, bool rgba, int32_t width, int32_t height) {
  const size_t texels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (app_texture) return 0;
  return rgba ? texels * 4 : texels * 3 / 2;
}

}  // namespace

bool OpenGLFboRender::CreateFrameBuffer() {
  FboObjects* o = objects();
  if (o == nullptr) return false;
  const FrameMailbox::Size latest = mailbox().LatestSize();
  const bool eroded = latest.width != viewport_width() || latest.height != viewport_height();
  // The frame handed over is I420: the lean passes' windows where the viewport is the frame's.
  return CreateFrameBuffer(o, latest.width, latest.height,
                           static_cast<size_t>(latest.width > 0 ? latest.width : 0) *
                               static_cast<size_t>(latest.height > 0 ? latest.height : 0) * 3 / 2,
                           eroded, nullptr, Lean(*o, !eroded, PictureKind::kI420));
}

bool OpenGLFboRender::CreateFrameBuffer(FboObjects* o, int32_t width, int32_t height,
                                        size_t picture_bytes, bool eroded, GLStateGuard* state,
                                        bool lean) {
  if (width <= 0 || height <= 0) return false;
  // A width GL cannot hold is refused before any window is laid out for it.
  const int32_t max_size = max_texture_size();
  if (max_size > 0 && width > max_size) {
    OSTRA_LOG(kLogError, TAG, "matting targets not supported, width=%d, height=%d", width, height);
    return false;
  }
  FboObjects::Targets& t = o->targets;
  const MattingBands bands =
      MattingBands::Automatic(width, height, picture_bytes, eroded, max_size);
  const bool same = t.made && width == t.width && height == t.height &&
                    bands.rows == t.bands.rows && lean == t.lean;
  if (same && eroded == static_cast<bool>(t.eroded)) return true;
  if (!same) {
    if (state != nullptr) state->TexturesChanged();
    // The old windows go first, so that the old and the new are never held at once.
    t = FboObjects::Targets();
    OSTRA_LOG(kLogInfo, TAG, "matting targets, width=%d, height=%d, bands=%d, rows=%d", width,
              height, bands.count, bands.rows);
    if (lean) {
      t.distance_layers =
          GLFrameBuffer::MakeLayers(MattingBands::DistanceTexels(width), bands.DistanceLayerRows(),
                                    MattingBands::kDistanceLayers);
    } else {
      t.color = GLFrameBuffer::MakeTarget(GL_LINEAR, width, bands.color_rows);
      t.distances = GLFrameBuffer::MakeTarget(GL_NEAREST, MattingBands::DistanceTexels(width),
                                              bands.distance_rows, GL_RGBA32UI);
    }
    t.alphas = GLFrameBuffer::MakeTarget(GL_NEAREST, (width + 3) / 4, bands.cutout_rows);
    t.smoothed = GLFrameBuffer::MakeTarget(GL_NEAREST, (width + 3) / 4, bands.rows);
    t.bands = bands;
    t.width = width;
    t.height = height;
    t.lean = lean;
    t.made = (lean ? static_cast<bool>(t.distance_layers) : t.color && t.distances) && t.alphas &&
             t.smoothed;
    // The frame buffers of every context held the old targets, whose names GL may hand
    // out again for the new ones.
    o->rectangle.slots().ForgetAttachments();
    if (!t.made) return false;
  }
  if (!eroded) {
    if (t.eroded) o->rectangle.slots().ForgetAttachments();
    t.eroded.Reset();
  } else if (!t.eroded) {
    if (state != nullptr) state->TexturesChanged();
    o->rectangle.slots().ForgetAttachments();
    t.eroded = GLFrameBuffer::MakeTarget(GL_LINEAR, width, height);
    if (!t.eroded) return false;
  }
  return true;
}

bool OpenGLFboRender::TakeFrame(FboObjects* o, GLStateGuard* state, Picture* picture) {
  // One frame for the whole draw: taken under the lock that also covers the upload, so a frame of
  // another size cannot slip in between the targets, the upload and the uniforms. No producer
  // waits for the draw's hold: they write other buffers meanwhile.
  FrameMailbox::Taken taken = mailbox().Take();
  *picture = picture_stage().Take(taken, o, state, max_texture_size());
  if (picture->texture) {
    // An app texture has no size of its own: it fills targets of the viewport's size.
    picture->width = viewport_width();
    picture->height = viewport_height();
  }
  const int32_t width = picture->width;
  const int32_t height = picture->height;
  // A size whose frame was never taken in (no format, or refused by AllocFrame) has nothing to
  // show: targets for it would only cost memory.
  const FboObjects::Targets& t = o->targets;
  const bool sized = t.made && width == t.width && height == t.height;
  if (picture->none || (!picture->pixels && !sized && !picture->texture)) return false;
  taken.Release();
  // Erosion and smoothing fuse only where the smoothing's taps are texel centres of the eroded
  // target: a viewport of the frame's size.
  const bool fused = viewport_width() == width && viewport_height() == height;
  const bool lean = Lean(*o, fused, PictureStage::KindOf(*picture, *o));
  return CreateFrameBuffer(o, width, height,
                           PictureBytes(picture->texture, picture->rgba, width, height), !fused,
                           state, lean);
}

void OpenGLFboRender::DrawFrame() {
  FboObjects* o = objects();
  if (!ReadyToDraw(o != nullptr && Built(o), kLogError)) return;

  // The app's state is saved before the first GL call of the draw and put back after the last.
  // The passes read units 0-2.
  DrawScope scope(this, GLStateGuard::Target::kRebound);
  GLStateGuard& state = scope.state();
  // The video goes where the app asked for it: the frame buffer bound on entry.
  const GLuint target = state.draw_framebuffer();

  Picture picture;
  if (!TakeFrame(o, &state, &picture)) return;
  const int32_t width = picture.width;
  const int32_t height = picture.height;
  const bool fused = viewport_width() == width && viewport_height() == height;

  // The whole of the app's frame buffer, whatever its viewport: what the last pass does not
  // cover stays transparent.
  state.BindDrawFramebuffer(target);
  DrawScope::Clear(/*depth=*/false);

  GLVertexBuffer::Binding rectangle(o->rectangle, &state, kKeepRows);
  if (!o->SelectPrograms(rectangle.slot(), &state)) return;
  const PictureKind kind = PictureStage::KindOf(picture, *o);
  const Draw d{&state,
               &rectangle,
               rectangle.slot(),
               &PictureStage::Program(kind, o->programs[kColorProgram], *o),
               static_cast<unsigned>(PictureStage::Units(kind)),
               &picture,
               target,
               width,
               height,
               fused,
               Lean(*o, fused, kind),
               width % 2 == 0 && height % 2 == 0 && o->targets.bands.rows % 2 == 0};
  DrawBands(o, d);
}

bool OpenGLFboRender::Lean(const FboObjects& o, bool fused, PictureKind kind) {
  return fused && o.filter.proven && kind == PictureKind::kI420;
}

bool OpenGLFboRender::Built(const FboObjects* o) {
  // The lean programs are built only where the driver was proven to compute as they do.
  const int programs = o->filter.proven ? kMattingPrograms : kLeanDistanceProgram;
  for (int i = 0; i < programs; ++i) {
    if (!o->programs[i].built()) return false;
  }
  return o->rgba.built();
}

// The passes of a band, in order. Units: the picture's planes (or its one texture) on 0 and 1
// for pass 1; then the colour window stays on unit 0 wherever a pass reads pass 1's colour, and
// each pass's other input goes on unit 1. The lean passes read the planes on 0 and 1 wherever
// they need the colour, and their other input on unit 2.
const OpenGLFboRender::Pass OpenGLFboRender::kBandPasses[] = {
    // 1. Colour: pass 1's program into the colour window.
    {"colour",
     kColorProgram,
     {Window::kPicture, Window::kNone, Window::kNone},
     Window::kColor,
     Target::kPasses,
     false,
     kWindowed | kSeparate,
     &OpenGLFboRender::SetUpColor},
    // 2. Each texel's smoothed chroma distance, once, into the distance window.
    {"distances",
     kDistanceProgram,
     {Window::kColor, Window::kNone, Window::kNone},
     Window::kDistances,
     Target::kPasses,
     false,
     kWindowed | kSeparate,
     &OpenGLFboRender::SetUpDistances},
    // 2L. The same distances from the planes, 4 x 4 a fragment, into the four layers.
    {"lean distances",
     kLeanDistanceProgram,
     {Window::kPicture, Window::kNone, Window::kNone},
     Window::kDistanceLayers,
     Target::kLayers,
     false,
     kLean,
     &OpenGLFboRender::SetUpLeanDistances},
    // 3. Alpha and the yellow rule from the stored distances, four texels of a row a fragment,
    //    into the window of alphas, on the frame buffer that keeps it attached.
    {"cutout",
     kCutoutProgram,
     {Window::kColor, Window::kDistances, Window::kNone},
     Window::kAlphas,
     Target::kCutout,
     false,
     kWindowed | kSeparate,
     &OpenGLFboRender::SetUpCutout},
    // 3L. The same from the planes and the layered distances.
    {"lean cutout",
     kLeanCutoutProgram,
     {Window::kPicture, Window::kNone, Window::kDistanceLayers},
     Window::kAlphas,
     Target::kPasses,
     false,
     kLean,
     &OpenGLFboRender::SetUpLeanCutout},
    // 4. Erosion and smoothing, four texels of a row a fragment, into the smoothed alphas.
    {"erosion and smoothing",
     kErodeSmoothProgram,
     {Window::kNone, Window::kAlphas, Window::kNone},
     Window::kSmoothed,
     Target::kPasses,
     false,
     kWindowed | kLean,
     &OpenGLFboRender::SetUpErodeSmooth},
    // 5. The band's rows onto the app's frame buffer: the smoothed alpha and pass 1's colour
    //    despilled, blended.
    {"surface",
     kSurfaceProgram,
     {Window::kColor, Window::kSmoothed, Window::kNone},
     Window::kNone,
     Target::kApp,
     true,
     kWindowed,
     &OpenGLFboRender::SetUpSurface},
    // 5L. The same with the colour from the planes.
    {"lean surface",
     kLeanSurfaceProgram,
     {Window::kPicture, Window::kNone, Window::kSmoothed},
     Window::kNone,
     Target::kApp,
     true,
     kLean,
     &OpenGLFboRender::SetUpLeanSurface},
    // 4'. Erosion alone, with pass 1's colour despilled, into the band's rows of the eroded
    //     target.
    {"erosion",
     kErosionProgram,
     {Window::kColor, Window::kAlphas, Window::kNone},
     Window::kEroded,
     Target::kPasses,
     false,
     kSeparate,
     &OpenGLFboRender::SetUpErosion},
};

// 5'. After the bands: the edge-smoothing text as it is, at the viewport's size, onto the app's
//     frame buffer.
const OpenGLFboRender::Pass OpenGLFboRender::kSmoothingPass = {
    "edge smoothing",
    kSmoothProgram,
    {Window::kEroded, Window::kNone, Window::kNone},
    Window::kNone,
    Target::kApp,
    true,
    kSeparate,
    &OpenGLFboRender::SetUpSmoothing};

size_t OpenGLFboRender::WindowBytes(Window role, const MattingBands& bands, size_t picture_bytes) {
  const auto bytes = [](int width, int height, size_t texel) {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * texel;
  };
  const int alpha_texels = (bands.width + 3) / 4;
  switch (role) {
    case Window::kPicture:
      return picture_bytes;
    case Window::kColor:
      return bytes(bands.width, bands.color_rows, 4);
    case Window::kDistances:
      return bytes(MattingBands::DistanceTexels(bands.width), bands.distance_rows, 16);
    case Window::kDistanceLayers:
      return bytes(MattingBands::DistanceTexels(bands.width), bands.DistanceLayerRows(), 16) *
             MattingBands::kDistanceLayers;
    case Window::kAlphas:
      return bytes(alpha_texels, bands.cutout_rows, 4);
    case Window::kSmoothed:
      return bytes(alpha_texels, bands.rows, 4);
    case Window::kEroded:
      return bytes(bands.width, bands.height, 4);
    case Window::kNone:
      break;
  }
  return 0;
}

double OpenGLFboRender::PassBytesPerPixel(int width, int height, bool i420, bool fused) {
  if (width <= 0 || height <= 0) return 0;
  const size_t picture_bytes = PictureBytes(false, !i420, width, height);
  const MattingBands bands = MattingBands::Automatic(width, height, picture_bytes, !fused);
  const unsigned recipe = RecipeOf(i420 && fused, fused);
  size_t total = 0;
  // The rows of the frame a band's pass reads from the picture, whose textures are the frame's:
  // its output window's rows, and the rows its taps reach beyond them.
  const auto picture_rows = [&](const Pass& pass, const MattingBand& band) {
    int first = band.first_row;
    int end = band.end_row;
    switch (pass.output) {
      case Window::kColor:
        first = band.color_row;
        end = band.color_row + bands.color_rows;
        break;
      case Window::kDistanceLayers:
        first = band.distance_row - 1;
        end = band.distance_row + bands.distance_rows + 1;
        break;
      case Window::kAlphas:
        first = band.cutout_row;
        end = band.cutout_row + bands.cutout_rows;
        break;
      default:
        break;
    }
    return static_cast<size_t>(std::clamp(end, 0, height) - std::clamp(first, 0, height));
  };
  const auto count = [&](const Pass& pass, const MattingBand& band) {
    for (const Window input : pass.inputs) {
      total += input == Window::kPicture
                   ? picture_bytes * picture_rows(pass, band) / static_cast<size_t>(height)
                   : WindowBytes(input, bands, picture_bytes);
    }
    const size_t band_rows = static_cast<size_t>(band.end_row - band.first_row);
    if (pass.target == Target::kApp) {
      // The surface: the band's rows, or the whole viewport (here the frame's size).
      total += static_cast<size_t>(width) * 4 *
               (band_rows > 0 ? band_rows : static_cast<size_t>(height));
    } else if (pass.output == Window::kEroded) {
      total += static_cast<size_t>(width) * 4 * band_rows;
    } else {
      total += WindowBytes(pass.output, bands, picture_bytes);
    }
  };
  for (int index = 0; index < bands.count; ++index) {
    const MattingBand band = bands.Band(index);
    for (const Pass& pass : kBandPasses) {
      if ((pass.recipes & recipe) != 0) count(pass, band);
    }
  }
  if ((kSmoothingPass.recipes & recipe) != 0) count(kSmoothingPass, MattingBand());
  return static_cast<double>(total) / (static_cast<double>(width) * height);
}

void OpenGLFboRender::DrawBands(FboObjects* o, const Draw& d) {
  const MattingBands& bands = o->targets.bands;
  const unsigned recipe = RecipeOf(d.lean, d.fused);
  for (int index = 0; index < bands.count; ++index) {
    const MattingBand band = bands.Band(index);
    for (const Pass& pass : kBandPasses) {
      if ((pass.recipes & recipe) != 0) RunPass(o, d, pass, band);
    }
    OSTRA_GL_CHECK();
  }
  if (d.fused) return;
  RunPass(o, d, kSmoothingPass, MattingBand());
  OSTRA_GL_CHECK();
}

void OpenGLFboRender::RunPass(FboObjects* o, const Draw& d, const Pass& pass,
                              const MattingBand& band) {
  GLStateGuard& state = *d.state;
  RenderPass& program = pass.program == kColorProgram ? *d.first
                        : pass.program == kLeanDistanceProgram && d.even
                            ? o->programs[kLeanDistanceEvenProgram]
                            : o->programs[pass.program];
  program.Use(&state);
  BindInputs(o, d, pass);
  BindTarget(o, d, pass, band);
  // The off-screen passes replace their targets; the passes onto the app's frame buffer blend.
  state.SetBlend(pass.blend);
  if (pass.blend) state.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_DST_ALPHA);
  (this->*pass.setup)(o, d, program, band);
  d.rectangle->Draw();
  // The app's texture is sampled the renderer's way; the renderer's own windows by theirs.
  if (pass.inputs[0] == Window::kPicture && d.picture->texture) state.BindSampler(0, 0);
}

namespace {

// The window of `role` among `t`'s textures.
template <typename Targets, typename Window>
GLuint WindowTexture(const Targets& t, Window role) {
  switch (role) {
    case Window::kColor:
      return t.color.get();
    case Window::kDistances:
      return t.distances.get();
    case Window::kDistanceLayers:
      return t.distance_layers.get();
    case Window::kAlphas:
      return t.alphas.get();
    case Window::kSmoothed:
      return t.smoothed.get();
    case Window::kEroded:
      return t.eroded.get();
    case Window::kNone:
    case Window::kPicture:
      break;
  }
  return 0;
}

}  // namespace

void OpenGLFboRender::BindInputs(FboObjects* o, const Draw& d, const Pass& pass) const {
  GLStateGuard& state = *d.state;
  for (int unit = 0; unit < static_cast<int>(pass.inputs.size()); ++unit) {
    const Window input = pass.inputs[static_cast<size_t>(unit)];
    if (input == Window::kNone) continue;
    if (input == Window::kPicture) {
      PictureStage::Bind(*d.picture, static_cast<int>(d.units), *o, &state);
    } else if (input == Window::kDistanceLayers) {
      // A 2D array. The guard's first bind on the unit takes the app's sampler object off it,
      // which would sample the array too: the smoothed alphas go there first, as the surface
      // wants them.
      state.BindTexture(unit, GL_TEXTURE_2D, WindowTexture(o->targets, Window::kSmoothed));
      state.BindTexture(unit, GL_TEXTURE_2D_ARRAY, WindowTexture(o->targets, input));
    } else {
      state.BindTexture(unit, GL_TEXTURE_2D, WindowTexture(o->targets, input));
    }
  }
}

void OpenGLFboRender::BindTarget(FboObjects* o, const Draw& d, const Pass& pass,
                                 const MattingBand& band) const {
  if (pass.target == Target::kApp) {
    d.state->BindDrawFramebuffer(d.target);
    return;
  }
  if (pass.target == Target::kLayers) {
    // The four layers on the third frame buffer's four attachments, one row of each fragment's
    // 4 x 4 distances each: attached once, kept there.
    GLPassFramebuffer& framebuffer = d.slot->framebuffers[static_cast<size_t>(Target::kLayers)];
    framebuffer.Bind(d.state);
    d.state->WriteDrawBuffers(MattingBands::kDistanceLayers);
    framebuffer.AttachLayers(WindowTexture(o->targets, pass.output), MattingBands::kDistanceLayers);
    return;
  }
  GLPassFramebuffer& framebuffer = d.slot->framebuffers[static_cast<size_t>(pass.target)];
  framebuffer.Bind(d.state);
  if (pass.output == Window::kEroded) {
    // The eroded target is the frame's: each band writes its own rows of it.
    framebuffer.AttachRegion(o->targets.eroded.get(), 0, band.first_row, d.width,
                             band.end_row - band.first_row);
  } else {
    framebuffer.Attach(WindowTexture(o->targets, pass.output));
  }
}

// The whole frame's rectangle shifted so that the window's rows are frame rows color_row...
void OpenGLFboRender::SetUpColor(FboObjects* o, const Draw& d, RenderPass& program,
                                 const MattingBand& b) const {
  if (&program == &o->programs[kColorProgram]) program.SetInt(kColorRow, b.color_row);
  d.state->Viewport(0, -b.color_row, d.width, d.height);
}

void OpenGLFboRender::SetUpDistances(FboObjects* o, const Draw& d, RenderPass& program,
                                     const MattingBand& b) const {
  const MattingBands& bands = o->targets.bands;
  d.state->Viewport(0, 0, MattingBands::DistanceTexels(d.width), bands.distance_rows);
  program.SetFloat2(kDistanceOrigin, -1.0f, static_cast<float>(b.distance_row - b.color_row));
  program.SetFloat2(kDistanceTexel, 1.0f / static_cast<float>(d.width),
                    1.0f / static_cast<float>(bands.color_rows));
}

void OpenGLFboRender::SetUpCutout(FboObjects* o, const Draw& d, RenderPass& program,
                                  const MattingBand& b) const {
  d.state->Viewport(0, 0, (d.width + 3) / 4, o->targets.bands.cutout_rows);
  program.SetInt2(kCutoutImageOffset, 0, b.cutout_row - b.color_row);
}

void OpenGLFboRender::SetUpErodeSmooth(FboObjects* /*o*/, const Draw& d, RenderPass& program,
                                       const MattingBand& b) const {
  d.state->Viewport(0, 0, (d.width + 3) / 4, b.end_row - b.first_row);
  program.SetInt(kErosionCutoutRow, b.cutout_row);
  program.SetInt2(kErosionFrameSize, d.width, d.height);
}

// The frame's first row at the top of the app's frame buffer.
void OpenGLFboRender::SetUpSurface(FboObjects* /*o*/, const Draw& d, RenderPass& program,
                                   const MattingBand& b) const {
  d.state->Viewport(0, d.height - b.end_row, d.width, b.end_row - b.first_row);
  program.SetInt2(kSurfaceRows, b.color_row, b.first_row);
  program.SetInt(kSurfaceFrameHeight, d.height);
}

void OpenGLFboRender::SetUpErosion(FboObjects* /*o*/, const Draw& d, RenderPass& program,
                                   const MattingBand& b) const {
  d.state->Viewport(0, b.first_row, d.width, b.end_row - b.first_row);
  program.SetInt(kErosionCutoutRow, b.cutout_row);
  program.SetInt2(kErosionFrameSize, d.width, d.height);
  program.SetInt(kErosionImageRow, b.color_row);
}

void OpenGLFboRender::SetUpLeanDistances(FboObjects* o, const Draw& d, RenderPass& program,
                                         const MattingBand& b) const {
  const MattingBands& bands = o->targets.bands;
  d.state->Viewport(0, 0, MattingBands::DistanceTexels(d.width), bands.DistanceLayerRows());
  program.SetFloat2(kLeanFrameTexel, 1.0f / static_cast<float>(d.width),
                    1.0f / static_cast<float>(d.height));
  program.SetInt(kLeanRow, b.distance_row);
}

void OpenGLFboRender::SetUpLeanCutout(FboObjects* o, const Draw& d, RenderPass& program,
                                      const MattingBand& b) const {
  d.state->Viewport(0, 0, (d.width + 3) / 4, o->targets.bands.cutout_rows);
  program.SetFloat2(kLeanFrameTexel, 1.0f / static_cast<float>(d.width),
                    1.0f / static_cast<float>(d.height));
  program.SetInt(kLeanRow, b.cutout_row);
}

// The frame's first row at the top of the app's frame buffer.
void OpenGLFboRender::SetUpLeanSurface(FboObjects* /*o*/, const Draw& d, RenderPass& program,
                                       const MattingBand& b) const {
  d.state->Viewport(0, d.height - b.end_row, d.width, b.end_row - b.first_row);
  program.SetFloat2(kLeanFrameTexel, 1.0f / static_cast<float>(d.width),
                    1.0f / static_cast<float>(d.height));
  program.SetInt(kLeanRow, b.first_row);
  program.SetInt(kLeanFrameHeight, d.height);
}

void OpenGLFboRender::SetUpSmoothing(FboObjects* /*o*/, const Draw& d, RenderPass& program,
                                     const MattingBand& /*b*/) const {
  program.SetFloat(kPassWidth, static_cast<float>(d.width));
  program.SetFloat(kPassHeight, static_cast<float>(d.height));
  d.state->Viewport(0, 0, viewport_width(), viewport_height());
  d.rectangle->UseTexCoords(kUpright);
}

}  // namespace ostra
