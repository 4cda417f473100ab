#include "tools/korvo-render/session.h"

#include <GLES3/gl3.h>
#include <android/log.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"
#include "tools/korvo-render/demo_clip.h"
#include "tools/korvo-render/i420_planes.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/png_io.h"
#include "tools/korvo-render/y4m.h"
#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_common.h"
#include "tools/korvo-render/av_reader.h"
#include "tools/korvo-render/av_writer.h"
#endif

namespace korvo::render {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int /*signal*/) { g_interrupted = 1; }

// The library logs through liblog; the tool counts what matters for the summary and shows
// warnings and errors (everything with --verbose) on stderr.
std::atomic<int> g_dropped{0};
std::atomic<int> g_library_errors{0};
std::atomic<bool> g_verbose{false};
std::atomic<int> g_forwarded{0};
constexpr int kMaxForwardedLines = 20;

void ToolLogger(const __android_logger_data* data, const char* message) {
  if (message == nullptr) return;
  if (strstr(message, "drop frame due to render busy") != nullptr) ++g_dropped;
  if (data->priority >= ANDROID_LOG_ERROR) ++g_library_errors;
  if (data->priority < ANDROID_LOG_WARN && !g_verbose) return;
  const int shown = g_forwarded++;
  if (shown < kMaxForwardedLines || g_verbose) {
    fprintf(stderr, "korvo-render: log %s: %s\n", data->tag != nullptr ? data->tag : "", message);
  } else if (shown == kMaxForwardedLines) {
    fprintf(stderr, "korvo-render: log: further lines not shown (--verbose shows all)\n");
  }
}

// A bar on a terminal, a plain line every tenth of the run otherwise; silent for runs of a
// few frames. Both give frames done (of the total when known), the rate and the time left.
class Progress {
 public:
  Progress(int64_t total, bool terminal, bool enabled)
      : total_(total), terminal_(terminal), enabled_(enabled), start_(Clock::now()) {}

  void Update(int done) {
    if (!enabled_ || (total_ >= 0 && total_ <= kFewFrames)) return;
    const auto now = Clock::now();
    if (terminal_) {
      if (done != total_ && now - last_ < std::chrono::milliseconds(100)) return;
      last_ = now;
      std::string bar;
      if (total_ > 0) {
        constexpr int kBar = 30;
        const int filled = static_cast<int>(kBar * std::min<int64_t>(done, total_) / total_);
        bar = "[" + std::string(static_cast<size_t>(filled), '=') +
              std::string(static_cast<size_t>(kBar - filled), ' ') + "] ";
      }
      fprintf(stderr, "\r%s%s\x1b[K", bar.c_str(), Line(done, now).c_str());
      fflush(stderr);
      drawn_ = true;
    } else {
      const int step = total_ > 0 ? static_cast<int>(std::max<int64_t>(total_ / 10, 1)) : 100;
      if (done % step == 0) fprintf(stderr, "korvo-render: %s\n", Line(done, now).c_str());
    }
  }

  void Finish() {
    if (drawn_) fputc('\n', stderr);
    drawn_ = false;
  }

  // "120/300 frames, 16.2 fps, 0:11 left"
  std::string Line(int done, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0.0;
    char text[96];
    if (total_ > 0) {
      const int64_t left_frames = std::max<int64_t>(total_ - done, 0);
      const long long left = rate > 0 ? std::llround(static_cast<double>(left_frames) / rate) : 0;
      snprintf(text, sizeof(text), "%d/%lld frames, %.1f fps, %lld:%02lld left", done,
               static_cast<long long>(total_), rate, left / 60, left % 60);
    } else {
      snprintf(text, sizeof(text), "%d frames, %.1f fps", done, rate);
    }
    return text;
  }

 private:
  static constexpr int kFewFrames = 5;
  int64_t total_;
  bool terminal_;
  bool enabled_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point last_{};
};

int Fail(const std::string& message) {
  fprintf(stderr, "korvo-render: %s\n", message.c_str());
  return kExitFailure;
}

bool IsY4mName(const std::string& path) {
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".y4m") == 0 ||
                              path.compare(path.size() - 4, 4, ".Y4M") == 0);
}

// The frame source: the demo clip, a .y4m file, or with FFmpeg any other video file.
class Source {
 public:
  enum class Result { kFrame, kEnd, kError };

  bool OpenDemo() {
    width_ = DemoClip::kDefaultWidth;
    height_ = DemoClip::kDefaultHeight;
    demo_ = std::make_unique<DemoClip>(width_, height_);
    fps_num_ = DemoClip::kFramesPerSecond;
    return true;
  }
  bool OpenFile(const std::string& path, std::string* error) {
#ifdef KORVO_RENDER_FFMPEG
    if (!IsY4mName(path)) {
      video_ = AvReader::Open(path, kY4mMaxSide, error);
      if (video_ == nullptr) return false;
      const AvSourceInfo& info = video_->info();
      width_ = info.width;
      height_ = info.height;
      fps_num_ = info.fps_num;
      fps_den_ = info.fps_den;
      return true;
    }
#endif
    reader_ = Y4mReader::Open(path, error);
    if (reader_ == nullptr) return false;
    const Y4mInfo& info = reader_->info();
    width_ = info.width;
    height_ = info.height;
    fps_num_ = info.fps_num;
    fps_den_ = info.fps_den;
    if (width_ % 2 != 0 || height_ % 2 != 0) {
      *error = path + ": frame size " + std::to_string(width_) + "x" + std::to_string(height_) +
               " is odd; the renderers take I420 with an even width and height";
      return false;
    }
    return true;
  }

  // Frames expected (for the progress bar and the sheet's choice), -1 when unknown.
  int64_t Expected(int limit) const {
    int64_t available = -1;
    if (demo_ != nullptr) available = DemoClip::kDefaultFrames;
    if (reader_ != nullptr) available = reader_->estimated_frames();
#ifdef KORVO_RENDER_FFMPEG
    if (video_ != nullptr) available = video_->info().frames;
#endif
    if (limit > 0) available = available < 0 ? limit : std::min<int64_t>(available, limit);
    return available;
  }
  // The demo runs as long as asked; a file until it ends.
  bool Endless() const { return demo_ != nullptr; }

  // The next picture, valid until the next call; `timestamp` in frame periods.
  Result Next(int index, I420Planes* planes, int64_t* timestamp, Matte* truth,
              std::string* error) {
    *timestamp = index;
    if (demo_ != nullptr) {
      RgbaImage picture;
      demo_->Render(index, &picture, truth);
      RgbaToI420(picture, &i420_);
      *planes = PackedI420(i420_.data(), width_, height_);
      return Result::kFrame;
    }
#ifdef KORVO_RENDER_FFMPEG
    if (video_ != nullptr) {
      switch (video_->ReadFrame(planes, timestamp, error)) {
        case AvReader::Result::kFrame:
          return Result::kFrame;
        case AvReader::Result::kEnd:
          return Result::kEnd;
        case AvReader::Result::kError:
          return Result::kError;
      }
    }
#endif
    switch (reader_->ReadFrame(&i420_, error)) {
      case Y4mReader::Result::kFrame:
        *planes = PackedI420(i420_.data(), width_, height_);
        return Result::kFrame;
      case Y4mReader::Result::kEnd:
        return Result::kEnd;
      case Y4mReader::Result::kError:
        break;
    }
    return Result::kError;
  }

  // Summary lines about the source (a video file's codec, colour and conversion).
  void PrintDetails(const std::string& path) const {
#ifdef KORVO_RENDER_FFMPEG
    if (video_ == nullptr) return;
    const AvSourceInfo& info = video_->info();
    printf("  source          %s: %s, %s, %s, %.3g fps\n", path.c_str(), info.container.c_str(),
           info.codec.c_str(), info.pixel_format.c_str(),
           static_cast<double>(info.fps_num) / info.fps_den);
    printf("  colour          %s; samples passed to the renderer unchanged\n",
           video_->ColourText().c_str());
    if (!video_->ConversionText().empty()) {
      printf("  converted       %s (swscale)\n", video_->ConversionText().c_str());
    }
#else
    (void)path;
#endif
  }

  int width() const { return width_; }
  int height() const { return height_; }
  int fps_num() const { return fps_num_; }
  int fps_den() const { return fps_den_; }
  bool has_truth() const { return demo_ != nullptr; }

 private:
  std::unique_ptr<DemoClip> demo_;
  std::unique_ptr<Y4mReader> reader_;
#ifdef KORVO_RENDER_FFMPEG
  std::unique_ptr<AvReader> video_;
#endif
  std::vector<uint8_t> i420_;
  int width_ = 0;
  int height_ = 0;
  int fps_num_ = 30;
  int fps_den_ = 1;
};

// The host side of the key mode: the direct renderer's chroma key samples one RGBA image on
// unit 0, so the frame goes in as a texture of the host's, the way an app hands over camera
// textures. The renderer takes the key's texel size from its kept byte frame; one byte frame
// followed by Release gives it the size and no pixels to upload over the texture.
class KeyTexture {
 public:
  ~KeyTexture() {
    if (name_ != 0) glDeleteTextures(1, &name_);
  }
  void Hand(ostra::VideoRenderer* renderer, ostra::VideoFrame* byte_frame,
            const I420Planes& planes) {
    if (name_ == 0) {
      glGenTextures(1, &name_);
      glBindTexture(GL_TEXTURE_2D, name_);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      renderer->RenderFrame(byte_frame);
      renderer->Release();
    }
    const RgbaImage rgba = I420ToRgba(planes);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, name_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba.width, rgba.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.pixels.data());
    ostra::VideoFrame texture_frame{};
    texture_frame.format = ostra::kVideoFormatRGBA;
    texture_frame.texture_id = name_;
    renderer->RenderFrame(&texture_frame);
  }

 private:
  GLuint name_ = 0;
};

struct Outputs {
  std::unique_ptr<Y4mWriter> video;
#ifdef KORVO_RENDER_FFMPEG
  std::vector<std::unique_ptr<AvWriter>> files;  // .webm, .mov, .mp4
#endif
  std::vector<std::string> frames_written;  // removed again if the run fails
  bool committed = false;
  ~Outputs() {
    if (committed) return;
    std::error_code ignored;
    for (const std::string& path : frames_written) std::filesystem::remove(path, ignored);
  }
};

std::string FramePath(const std::string& dir, int number) {
  char name[32];
  snprintf(name, sizeof(name), "frame_%06d.png", number);
  return (std::filesystem::path(dir) / name).string();
}

}  // namespace

int RunSession(const Options& options) {
  g_verbose = options.verbose;
  g_dropped = 0;
  g_library_errors = 0;
  g_forwarded = 0;
  g_interrupted = 0;
  __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
  __android_log_set_logger(ToolLogger);
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#ifdef KORVO_RENDER_FFMPEG
  RouteAvLog(options.verbose);
#endif

  Source source;
  std::string error;
  if (options.demo) {
    source.OpenDemo();
  } else if (!source.OpenFile(options.input, &error)) {
    return Fail(error);
  }
  const int frame_w = source.width();
  const int frame_h = source.height();
  const int surface_w = options.surface_width > 0 ? options.surface_width : frame_w;
  const int surface_h = options.surface_height > 0 ? options.surface_height : frame_h;
  if (surface_w % 2 != 0 || surface_h % 2 != 0) {
    std::string video = options.out_y4m;
#ifdef KORVO_RENDER_FFMPEG
    if (video.empty() && !options.out_videos.empty()) video = options.out_videos.front();
#endif
    if (!video.empty()) {
      fprintf(stderr, "korvo-render: --out %s needs an even surface size, not %dx%d\n",
              video.c_str(), surface_w, surface_h);
      return kExitUsage;
    }
  }

  RgbaImage background;
  switch (options.background) {
    case Options::Background::kChecker:
      background = CheckerImage(surface_w, surface_h);
      break;
    case Options::Background::kColour:
      background = SolidImage(surface_w, surface_h, options.background_rgb[0],
                              options.background_rgb[1], options.background_rgb[2]);
      break;
    case Options::Background::kImage: {
      RgbaImage loaded;
      if (!ReadPng(options.background_png, &loaded, &error)) return Fail(error);
      background = Resize(loaded, surface_w, surface_h);
      for (size_t i = 3; i < background.pixels.size(); i += 4) background.pixels[i] = 255;
      break;
    }
  }

  Outputs outputs;
  if (!options.out_dir.empty()) {
    std::error_code code;
    std::filesystem::create_directories(options.out_dir, code);
    if (code || !std::filesystem::is_directory(options.out_dir)) {
      return Fail("cannot make directory " + options.out_dir +
                  (code ? ": " + code.message() : ""));
    }
  }
  if (!options.out_y4m.empty()) {
    Y4mInfo info;
    info.width = surface_w;
    info.height = surface_h;
    info.fps_num = source.fps_num();
    info.fps_den = source.fps_den();
    outputs.video = Y4mWriter::Create(options.out_y4m, info, &error);
    if (outputs.video == nullptr) return Fail(error);
  }
  bool want_keyed = false;
  bool want_composite = !options.out_dir.empty() || !options.out_y4m.empty();
#ifdef KORVO_RENDER_FFMPEG
  for (const std::string& path : options.out_videos) {
    AvOutputKind kind = AvOutputKind::kMp4;
    AvOutputKindFor(path, &kind);
    std::unique_ptr<AvWriter> writer = AvWriter::Create(
        path, kind, surface_w, surface_h, source.fps_num(), source.fps_den(), &error);
    if (writer == nullptr) return Fail(error);
    (kind == AvOutputKind::kMp4 ? want_composite : want_keyed) = true;
    outputs.files.push_back(std::move(writer));
  }
#endif
  const std::string sheet_path =
      !options.sheet.empty() ? options.sheet : (options.demo ? "korvo-demo-sheet.png" : "");

  std::unique_ptr<EglHost> host = EglHost::Create(surface_w, surface_h, &error);
  if (host == nullptr) return Fail("no headless GL context: " + error);

  const bool matting = options.renderer == RendererKind::kMatting;
  const bool key = options.renderer == RendererKind::kKey;
  std::unique_ptr<ostra::VideoRenderer> renderer(ostra::VideoRenderer::GetInstance(
      matting ? ostra::kVideoRenderTypeFbo : ostra::kVideoRenderTypeDefault));
  if (renderer == nullptr) return Fail("the renderer factory made no renderer");
  renderer->SetVideoProcessType(ostra::kVideoProcessTypeNone);
  renderer->Init(nullptr);
  if (renderer->Create(true, true, key) != 0) {
    return Fail(std::string("the ") + RendererName(options.renderer) +
                " renderer's Create failed (its log lines above say why)");
  }
  renderer->SetViewport(0, 0, surface_w, surface_h);
  KeyTexture key_texture;

  const int64_t expected = source.Expected(options.frames);
  const int limit = options.frames > 0 ? options.frames
                                       : (source.Endless() ? DemoClip::kDefaultFrames : 0);
  // Contact-sheet rows: up to three frames spread over the run.
  std::vector<int> sheet_frames;
  if (!sheet_path.empty()) {
    const int64_t span = expected > 0 ? expected : 90;
    const int rows = static_cast<int>(std::min<int64_t>(3, span));
    for (int k = 0; k < rows; ++k) sheet_frames.push_back(static_cast<int>((2 * k + 1) * span / (2 * rows)));
  }
  int panel_w = std::min(surface_w, 400);
  int panel_h = std::max(1, static_cast<int>(std::lround(1.0 * surface_h * panel_w / surface_w)));
  if (panel_h > 400) {
    panel_h = 400;
    panel_w = std::max(1, static_cast<int>(std::lround(1.0 * surface_w * panel_h / surface_h)));
  }
  ContactSheet sheet(panel_w, panel_h);

  Progress progress(expected, isatty(STDERR_FILENO) != 0, options.report);
  I420Planes planes;
  int64_t timestamp = 0;
  std::vector<uint8_t> composite_i420;
  Matte truth;
  double draw_seconds = 0.0;
  double draw_min = 1e9;
  double draw_max = 0.0;
  double sad_sum = 0.0;
  double mse_sum = 0.0;
  double sad_worst = 0.0;
  int frames = 0;
  const auto start = Clock::now();
  for (;;) {
    if (limit > 0 && frames >= limit) break;
    if (g_interrupted) {
      progress.Finish();
      return Fail("interrupted; no output kept");
    }
    const Source::Result read = source.Next(frames, &planes, &timestamp, &truth, &error);
    if (read == Source::Result::kEnd) break;
    if (read == Source::Result::kError) {
      progress.Finish();
      return Fail(error + "; no output kept");
    }

    // The planes go in as they are, each with its own pitch, as a decoder's output does.
    ostra::VideoFrame frame{};
    frame.format = ostra::kVideoFormatI420;
    frame.width = frame_w;
    frame.height = frame_h;
    for (int i = 0; i < 3; ++i) {
      frame.data[i] = const_cast<uint8_t*>(planes.data[i]);
      frame.stride[i] = planes.pitch[i];
    }
    if (key) {
      key_texture.Hand(renderer.get(), &frame, planes);
    } else {
      renderer->RenderFrame(&frame);
    }

    const auto draw_start = Clock::now();
    renderer->DrawFrame();
    glFinish();
    const double draw = std::chrono::duration<double>(Clock::now() - draw_start).count();
    draw_seconds += draw;
    draw_min = std::min(draw_min, draw);
    draw_max = std::max(draw_max, draw);

    RgbaImage surface(surface_w, surface_h);
    surface.pixels = host->ReadSurface();
    ++frames;
    const bool on_sheet =
        std::find(sheet_frames.begin(), sheet_frames.end(), frames - 1) != sheet_frames.end();
    std::optional<RgbaImage> composite;
    if (want_composite || on_sheet) composite = CompositeOver(surface, background);

    if (source.has_truth() || on_sheet) {
      const Matte matte = MatteFromSurface(surface);
      if (source.has_truth()) {
        const AlphaError e = CompareMattes(matte, Resize(truth, surface_w, surface_h));
        sad_sum += e.sad;
        mse_sum += e.mse;
        sad_worst = std::max(sad_worst, e.sad);
      }
      if (on_sheet) sheet.AddRow(I420ToRgba(planes), matte, *composite);
    }
    if (!options.out_dir.empty() && (frames - 1) % options.every == 0) {
      const std::string path = FramePath(options.out_dir, frames);
      if (!WritePng(path, *composite, false, &error)) {
        progress.Finish();
        return Fail(error + "; no output kept");
      }
      outputs.frames_written.push_back(path);
    }
    if (outputs.video != nullptr) {
      RgbaToI420(*composite, &composite_i420);
      if (!outputs.video->WriteFrame(composite_i420.data(), &error)) {
        progress.Finish();
        return Fail(error + "; no output kept");
      }
    }
#ifdef KORVO_RENDER_FFMPEG
    std::optional<RgbaImage> keyed;
    if (want_keyed) keyed = KeyedFromSurface(surface);
    for (const std::unique_ptr<AvWriter>& file : outputs.files) {
      const RgbaImage& picture = file->kind() == AvOutputKind::kMp4 ? *composite : *keyed;
      if (!file->WriteFrame(picture, timestamp, &error)) {
        progress.Finish();
        return Fail(error + "; no output kept");
      }
    }
#endif
    progress.Update(frames);
  }
  progress.Finish();
  if (frames == 0) return Fail(options.input + ": no frames in the file");

  if (outputs.video != nullptr && !outputs.video->Commit(&error)) return Fail(error);
#ifdef KORVO_RENDER_FFMPEG
  for (const std::unique_ptr<AvWriter>& file : outputs.files) {
    if (!file->Commit(&error)) return Fail(error);
  }
#endif
  if (!sheet_path.empty() && sheet.rows() > 0 && !WritePng(sheet_path, sheet.Build(), false, &error)) {
    return Fail(error);
  }
  outputs.committed = true;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  if (options.report) {
    printf("korvo-render: %s renderer, %dx%d frames onto a %dx%d surface\n",
           RendererName(options.renderer), frame_w, frame_h, surface_w, surface_h);
    source.PrintDetails(options.input);
    printf("  frames          %d\n", frames);
    printf("  frames dropped  %d\n", g_dropped.load());
    printf("  fps             %.1f (whole run: source, draw, read-back, composite, output)\n",
           frames / std::max(seconds, 1e-9));
    printf("  ms per draw     %.2f (DrawFrame + glFinish; min %.2f, max %.2f)\n",
           1000.0 * draw_seconds / frames, 1000.0 * draw_min, 1000.0 * draw_max);
    if (source.has_truth()) {
      printf("  alpha SAD       %.3f (sum |alpha - truth| / 1000 per frame, mean; worst %.3f)\n",
             sad_sum / frames, sad_worst);
      printf("  alpha MSE       %.5f (mean of (alpha - truth)^2, alpha in 0..1, mean per frame)\n",
             mse_sum / frames);
    }
    if (g_library_errors > 0) {
      printf("  library errors  %d (see the log lines above)\n", g_library_errors.load());
    }
    if (!options.out_dir.empty()) {
      printf("  frames written  %zu to %s\n", outputs.frames_written.size(),
             options.out_dir.c_str());
    }
    if (outputs.video != nullptr) printf("  video           %s\n", options.out_y4m.c_str());
#ifdef KORVO_RENDER_FFMPEG
    for (const std::unique_ptr<AvWriter>& file : outputs.files) {
      printf("  video           %s: %s\n", file->path().c_str(), AvWriter::Describe(file->kind()));
    }
#endif
    if (!sheet_path.empty() && sheet.rows() > 0) {
      std::error_code code;
      const std::filesystem::path absolute = std::filesystem::absolute(sheet_path, code);
      printf("  contact sheet   %s\n", code ? sheet_path.c_str() : absolute.c_str());
    }
  }
  renderer.reset();  // its GL objects go while the context is still current
  return g_library_errors > 0 ? kExitFailure : kExitOk;
}

}  // namespace korvo::render
