#include "tools/korvo-render/session.h"

#include <GLES3/gl3.h>
#include <android/log.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <signal.h>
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
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"
#include "tools/korvo-render/demo_clip.h"
#include "tools/korvo-render/i420_planes.h"
#include "tools/korvo-render/output_file.h"
#include "tools/korvo-render/output_paths.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/pipeline.h"
#include "tools/korvo-render/png_io.h"
#include "tools/korvo-render/progress.h"
#include "tools/korvo-render/source.h"
#include "tools/korvo-render/y4m.h"
#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_common.h"
#include "tools/korvo-render/av_reader.h"
#include "tools/korvo-render/av_writer.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
}
#endif

namespace korvo::render {

namespace {

using Clock = std::chrono::steady_clock;

// The display the sessions' contexts were made on, for ReleaseDisplay.
std::atomic<EGLDisplay> g_display{EGL_NO_DISPLAY};

// The number of the signal that stopped the run, 0 while none has.
volatile std::sig_atomic_t g_interrupted = 0;
void OnInterrupt(int signal) { g_interrupted = signal; }

// A closed terminal (SIGHUP) stops the run as Ctrl-C and kill do: the outputs go with it. A
// signal that was ignored when the tool started (nohup's SIGHUP, SIGINT in a background job of
// a script) stays ignored, as the one who started it asked.
void InstallStopHandlers() {
  static const std::vector<int> kStops = [] {
    std::vector<int> stops;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      stops.push_back(signal);
    }
    return stops;
  }();
  for (int signal : kStops) std::signal(signal, OnInterrupt);
}

// The library logs through liblog; the tool counts what matters for the summary and shows
// warnings and errors (everything with --verbose) on stderr.
std::atomic<int> g_library_errors{0};
std::atomic<bool> g_verbose{false};
std::atomic<int> g_forwarded{0};
constexpr int kMaxForwardedLines = 20;

void ToolLogger(const __android_logger_data* data, const char* message) {
  if (message == nullptr) return;
  if (data->priority >= ANDROID_LOG_ERROR) ++g_library_errors;
  if (data->priority < ANDROID_LOG_WARN && !g_verbose) return;
  const int shown = g_forwarded++;
  if (shown < kMaxForwardedLines || g_verbose) {
    fprintf(stderr, "korvo-render: log %s: %s\n", data->tag != nullptr ? data->tag : "", message);
  } else if (shown == kMaxForwardedLines) {
    fprintf(stderr, "korvo-render: log: further lines not shown (--verbose shows all)\n");
  }
}

// A message as one line: whatever follows a line break (FFmpeg's advice for its own command
// line, say) joins the first with "; ".
std::string OneLine(const std::string& message) {
  std::string line;
  size_t start = 0;
  while (start <= message.size()) {
    size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) end = message.size();
    if (end > start) line += (line.empty() ? "" : "; ") + message.substr(start, end - start);
    start = end + 1;
  }
  return line;
}

// The host side of the key mode: the direct renderer's chroma key samples one RGBA image on
// unit 0, so the frame goes in as a texture of the host's, the way an app hands over camera
// textures. The renderer takes the key's texel size from its kept byte frame; one byte frame
// followed by Release gives it the size and no pixels to upload over the texture.
class KeyTexture {
 public:
  ~KeyTexture() { Release(); }
  // While its context is current.
  void Release() {
    if (name_ != 0) glDeleteTextures(1, &name_);
    name_ = 0;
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
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba.width, rgba.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 rgba.pixels.data());
    ostra::VideoFrame texture_frame{};
    texture_frame.format = ostra::kVideoFormatRGBA;
    texture_frame.texture_id = name_;
    renderer->RenderFrame(&texture_frame);
  }

 private:
  GLuint name_ = 0;
};

// Directories made for an output, so that a failed run takes away those it left empty.
class MadeDirectories {
 public:
  // Makes `path` and its missing parents.
  bool Make(const std::string& path, std::string* error) {
    std::vector<std::filesystem::path> missing;
    std::error_code code;
    for (std::filesystem::path p = std::filesystem::absolute(path, code).lexically_normal();
         !p.empty() && !std::filesystem::exists(p, code); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    std::filesystem::create_directories(path, code);
    if (code || !std::filesystem::is_directory(path)) {
      *error = "cannot make directory " + path + (code ? ": " + code.message() : "");
      return false;
    }
    made_.insert(made_.end(), missing.begin(), missing.end());
    return true;
  }
  // Removes the made directories that are empty, deepest first.
  void RemoveEmpty() {
    std::error_code ignored;
    for (const std::filesystem::path& p : made_) {
      if (std::filesystem::is_empty(p, ignored)) std::filesystem::remove(p, ignored);
    }
    made_.clear();
  }
  void Keep() { made_.clear(); }

 private:
  std::vector<std::filesystem::path> made_;
};

// One run of the tool: checks the names, opens the source, the GL context, the renderer and
// every output, renders frame by frame, and only then makes the outputs appear, all at once.
class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}
  ~Session() { TearDown(); }

  // Every thread the run started, its own and its libraries', has ended when this returns,
  // whichever way the run ended: the leak check at exit finds none of them running.
  int Run() {
    const int code = RunSteps();
    TearDown();
    return code;
  }

 private:
  int RunSteps() {
    InstallHandlers();
    if (!CheckNames() || !OpenSource() || !PrepareSurface()) return Fail();
#ifdef KORVO_RENDER_FFMPEG
    const std::vector<const AVStream*>& audio = source_.audio_stream_copies();
    if (audio.size() != source_.audio_streams().size()) {
      error_ = "out of memory";
      return Fail();
    }
#endif
    // The first frames are decoded, the encoders opened (libvpx's take 45 ms at 720p) and the
    // context and the renderer's programs made (35 ms), all at once. The outputs touch
    // nothing of the GL side, nor of the source but its stream copies; if the renderer
    // refuses the frame, the files made meanwhile go as after any failure, and its line is
    // the one shown.
    StartDecoding();
    std::string outputs_error;
    bool outputs_open = false;
    std::thread opener(
        [this, &outputs_error, &outputs_open] { outputs_open = OpenOutputs(&outputs_error); });
    const bool renderer_made = MakeRenderer();
    opener.join();
    if (!renderer_made) return Fail();
    if (!outputs_open) {
      error_ = outputs_error;
      return Fail();
    }
    if (!RenderAll()) return interrupted_ != 0 ? Interrupted() : Fail();
    if (frames_ == 0) {
      error_ = options_.input + ": no frames in the file";
      return Fail();
    }
    if (!Commit()) return interrupted_ != 0 ? Interrupted() : Fail();
    Report();
    return g_library_errors > 0 ? kExitFailure : kExitOk;
  }

  // In order: the pipeline's threads are joined first, as they use everything below; the
  // writers close their encoders (libx264, libvpx and ProRes join their threads there) and
  // the source its decoder; the renderer and the key texture go while their context is
  // current, then the context. Safe to call again.
  void TearDown() {
    StopPipeline();
#ifdef KORVO_RENDER_FFMPEG
    videos_.clear();
#endif
    y4m_.reset();
    sheet_file_.reset();
    // Anything not published goes with its owner; then the directories made for it, if empty.
    if (!committed_) {
      frame_files_.clear();
      made_.RemoveEmpty();
    }
    source_ = Source();
    if (host_ != nullptr) {
      renderer_.reset();
      key_texture_.Release();
      host_.reset();
    }
  }

  void InstallHandlers() {
    g_verbose = options_.verbose;
    g_library_errors = 0;
    g_forwarded = 0;
    g_interrupted = 0;
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
    __android_log_set_logger(ToolLogger);
    InstallStopHandlers();
    // A reader of stdout that has gone costs the summary only (its writes fail with EPIPE):
    // the outputs are complete and published by then.
    std::signal(SIGPIPE, SIG_IGN);
#ifdef KORVO_RENDER_FFMPEG
    RouteAvLog(options_.verbose);
#endif
  }

  // One line, whatever the message gathered (FFmpeg's own advice comes on further lines).
  int Fail() {
    progress_.reset();
    fprintf(stderr, "korvo-render: %s\n", OneLine(error_).c_str());
    return kExitFailure;
  }
  int Interrupted() {
    progress_.reset();
    const int signal = g_interrupted;
    fprintf(stderr, "korvo-render: interrupted (%s); no output kept\n", strsignal(signal));
    return kExitSignalBase + signal;
  }

  // Before anything is read or written: no output may be the input, two outputs one file, or
  // an existing file without --force.
  bool CheckNames() {
    sheet_path_ =
        !options_.sheet.empty() ? options_.sheet : (options_.demo ? "korvo-demo-sheet.png" : "");
    std::vector<OutputPath> outputs;
    if (!options_.out_dir.empty()) {
      // Every frame the run may write is checked, not only the first.
      OutputPath frames{"--out", options_.out_dir, true};
      frames.frame_limit =
          options_.frames > 0 ? options_.frames : (options_.demo ? DemoClip::kDefaultFrames : 0);
      frames.frame_every = options_.every;
      outputs.push_back(frames);
    }
    if (!options_.out_y4m.empty()) outputs.push_back({"--out", options_.out_y4m});
#ifdef KORVO_RENDER_FFMPEG
    for (const std::string& path : options_.out_videos) {
      outputs.push_back({"--out", path});
    }
#endif
    if (!sheet_path_.empty()) {
      OutputPath sheet{"--sheet", sheet_path_};
      sheet.tool_named = options_.sheet.empty();
      outputs.push_back(sheet);
    }
    std::vector<std::string> inputs = {options_.input};
    if (options_.background == Options::Background::kImage) {
      inputs.push_back(options_.background_png);
    }
    error_ = CheckOutputPaths(inputs, outputs, options_.force);
    return error_.empty();
  }

  bool OpenSource() {
    if (options_.demo) return source_.OpenDemo();
    return source_.OpenFile(options_.input, !options_.as_phone, !options_.no_audio, &error_);
  }

  bool PrepareSurface() {
    frame_w_ = source_.width();
    frame_h_ = source_.height();
    // The renderers draw the frame as it is coded; --size names the picture as it is shown.
    rotation_ = source_.rotation();
    const bool quarter = rotation_ == 90 || rotation_ == 270;
    surface_w_ = options_.surface_width > 0
                     ? (quarter ? options_.surface_height : options_.surface_width)
                     : frame_w_;
    surface_h_ = options_.surface_height > 0
                     ? (quarter ? options_.surface_width : options_.surface_height)
                     : frame_h_;
    shown_w_ = quarter ? surface_h_ : surface_w_;
    shown_h_ = quarter ? surface_w_ : surface_h_;
    switch (options_.background) {
      case Options::Background::kChecker:
        background_ = CheckerImage(surface_w_, surface_h_);
        break;
      case Options::Background::kColour:
        background_ = SolidImage(surface_w_, surface_h_, options_.background_rgb[0],
                                 options_.background_rgb[1], options_.background_rgb[2]);
        break;
      case Options::Background::kImage: {
        RgbaImage loaded;
        if (!ReadPng(options_.background_png, &loaded, &error_)) return false;
        // Upright in the picture as shown: turned back to the coded frame's orientation.
        background_ = Rotate(Resize(loaded, shown_w_, shown_h_), (360 - rotation_) % 360);
        for (size_t i = 3; i < background_.pixels.size(); i += 4) background_.pixels[i] = 255;
        break;
      }
    }
    return true;
  }

  // The context and the renderer: a size the renderer cannot take is refused, and its line
  // comes before any of the outputs'.
  bool MakeRenderer() {
    host_ = EglHost::Create(surface_w_, surface_h_, &error_);
    if (host_ == nullptr) {
      error_ = "no headless GL context: " + error_;
      return false;
    }
    g_display = host_->display();
    GLint max_side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
    matting_ = options_.renderer == RendererKind::kMatting;
    key_ = options_.renderer == RendererKind::kKey;
    // Every renderer takes frames up to GL's texture limit, in both directions.
    const int max_width = max_side;
    const std::string what = options_.demo ? std::string("the demo") : options_.input;
    if (max_side > 0 && (frame_w_ > max_width || frame_h_ > max_side)) {
      error_ = what + ": frame size " + std::to_string(frame_w_) + "x" + std::to_string(frame_h_) +
               " is over the " + RendererName(options_.renderer) + " renderer's limit here of " +
               std::to_string(max_width) + " wide and " + std::to_string(max_side) + " high";
      return false;
    }
    if (max_side > 0 && (surface_w_ > max_side || surface_h_ > max_side)) {
      error_ = "surface size " + std::to_string(surface_w_) + "x" + std::to_string(surface_h_) +
               " is over the GL limit here of " + std::to_string(max_side) + " a side";
      return false;
    }
    renderer_.reset(ostra::VideoRenderer::GetInstance(matting_ ? ostra::kVideoRenderTypeFbo
                                                               : ostra::kVideoRenderTypeDefault));
    if (renderer_ == nullptr) {
      error_ = "the renderer factory made no renderer";
      return false;
    }
    renderer_->SetVideoProcessType(ostra::kVideoProcessTypeNone);
    renderer_->Init(nullptr);
    if (renderer_->Create(true, true, key_) != 0) {
      error_ = std::string("the ") + RendererName(options_.renderer) +
               " renderer's Create failed (its log lines above say why)";
      return false;
    }
    renderer_->SetViewport(0, 0, surface_w_, surface_h_);
    // llvmpipe's pbuffer is BGRA: read as it is, the surface costs a copy, not a conversion.
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    read_bgra_ = extensions != nullptr && strstr(extensions, "GL_EXT_read_format_bgra") != nullptr;
    return true;
  }

  // Every destination is made (under its temporary name) before the first frame, so that one
  // that cannot be written is found at once.
  bool OpenOutputs(std::string* error) {
    if (!options_.out_dir.empty()) {
      if (!made_.Make(options_.out_dir, error)) return false;
      const std::string probe = (std::filesystem::path(options_.out_dir) / FrameName(1)).string();
      if (OutputFile::Create(probe, error) == nullptr) return false;
    }
    if (!sheet_path_.empty()) {
      sheet_file_ = OutputFile::Create(sheet_path_, error);
      if (sheet_file_ == nullptr) return false;
    }
    if (!options_.out_y4m.empty()) {
      // Y4M keeps no rotation: its pictures are turned. Nor a matrix: the composite is in
      // standard BT.601, as players take an untagged stream, in limited range, tagged so.
      Y4mInfo info;
      info.range = kY4mLimitedRange;
      info.width = shown_w_;
      info.height = shown_h_;
      info.fps_num = source_.fps_num();
      info.fps_den = source_.fps_den();
      y4m_ = Y4mWriter::Create(options_.out_y4m, info, error);
      if (y4m_ == nullptr) return false;
    }
    want_composite_ = !options_.out_dir.empty() || !options_.out_y4m.empty();
#ifdef KORVO_RENDER_FFMPEG
    for (const std::string& path : options_.out_videos) {
      AvOutputKind kind = AvOutputKind::kMp4;
      AvOutputKindFor(path, &kind);
      // Where the container keeps a display matrix the pictures go as drawn and are tagged;
      // otherwise they are turned.
      const bool tagged = AvWriter::TakesRotation(kind);
      std::unique_ptr<AvWriter> writer =
          AvWriter::Create(path, kind, tagged ? surface_w_ : shown_w_,
                           tagged ? surface_h_ : shown_h_, source_.fps_num(), source_.fps_den(),
                           error, source_.audio_stream_copies(), tagged ? rotation_ : 0);
      if (writer == nullptr) return false;
      (IsComposite(kind) ? want_composite_ : want_keyed_) = true;
      videos_.push_back(std::move(writer));
    }
#endif
    return true;
  }

  // Contact-sheet rows: up to three frames spread over the run.
  void PlanSheet(int64_t expected) {
    if (sheet_path_.empty()) return;
    const int64_t span = expected > 0 ? expected : 90;
    const int rows = static_cast<int>(std::min<int64_t>(3, span));
    for (int k = 0; k < rows; ++k) {
      sheet_frames_.push_back(static_cast<int>((2 * k + 1) * span / (2 * rows)));
    }
    int panel_w = std::min(shown_w_, 400);
    int panel_h = std::max(1, static_cast<int>(std::lround(1.0 * shown_h_ * panel_w / shown_w_)));
    if (panel_h > 400) {
      panel_h = 400;
      panel_w = std::max(1, static_cast<int>(std::lround(1.0 * shown_w_ * panel_h / shown_h_)));
    }
    sheet_ = std::make_unique<ContactSheet>(panel_w, panel_h);
  }

  // The decoded frames, read ahead on a thread of their own: each a copy of the picture in
  // planes back to back, with what goes with it.
  struct Decoded {
    std::vector<uint8_t> bytes;
    I420Planes planes;
    int64_t timestamp = 0;
    Matte truth;
#ifdef KORVO_RENDER_FFMPEG
    // The sound read up to this frame's end, so that the muxers interleave it with the
    // pictures; the input's time of the first frame.
    std::vector<std::pair<int, AVPacket*>> audio;
    int64_t origin_us = 0;
    ~Decoded() {
      for (auto& [track, packet] : audio) av_packet_free(&packet);
    }
#endif
  };

  // Runs on the decoding thread: the source is touched by it alone until it ends.
  void Decode(int limit) {
    for (int index = 0; limit <= 0 || index < limit; ++index) {
      if (stop_decoding_) break;
      auto item = std::make_shared<Decoded>();
      I420Planes planes;
      const Source::Result read =
          source_.Next(index, &planes, &item->timestamp, &item->truth, &decode_error_);
      if (read == Source::Result::kEnd) break;
      if (read == Source::Result::kError) {
        decode_failed_ = true;
        break;
      }
      const int cw = (planes.width + 1) / 2;
      const int ch = (planes.height + 1) / 2;
      item->bytes.resize(Y4mFrameBytes(planes.width, planes.height));
      uint8_t* out = item->bytes.data();
      for (int plane = 0; plane < 3; ++plane) {
        const int w = plane == 0 ? planes.width : cw;
        const int h = plane == 0 ? planes.height : ch;
        for (int y = 0; y < h; ++y, out += w) {
          memcpy(out, planes.data[plane] + static_cast<ptrdiff_t>(y) * planes.pitch[plane],
                 static_cast<size_t>(w));
        }
      }
      item->planes = PackedI420(item->bytes.data(), planes.width, planes.height);
#ifdef KORVO_RENDER_FFMPEG
      if (AvReader* reader = source_.video(); reader != nullptr && take_audio_) {
        const int64_t end_us =
            (item->timestamp + 1) * 1000000 * source_.fps_den() / source_.fps_num();
        int track = 0;
        while (AVPacket* packet = reader->TakeAudio(end_us, &track)) {
          item->audio.emplace_back(track, packet);
        }
        item->origin_us = reader->origin_us();
      }
#endif
      if (!decoded_.Push(std::move(item))) break;
    }
    decoded_.Close();
  }

  // Before the outputs exist: the audio goes with the frames when there is a video file to
  // take it.
  void StartDecoding() {
    const int limit =
        options_.frames > 0 ? options_.frames : (source_.Endless() ? DemoClip::kDefaultFrames : 0);
#ifdef KORVO_RENDER_FFMPEG
    take_audio_ = !options_.out_videos.empty();
#endif
    start_ = Clock::now();
    decoder_ = std::thread([this, limit] { Decode(limit); });
  }

  bool RenderAll() {
    const int64_t expected = source_.Expected(options_.frames);
    PlanSheet(expected);
    progress_ = std::make_unique<Progress>(expected, isatty(STDERR_FILENO) != 0, options_.report);
    // Each output's encoding on a thread of its own, the work after the read-back on another,
    // so that the GL thread goes on to the next draw at once.
    post_ = std::make_unique<Worker>(kQueuedFrames);
    if (!options_.out_dir.empty()) {
      for (int i = 0; i < kPngWorkers; ++i) {
        png_workers_.push_back(std::make_unique<Worker>(kQueuedFrames));
      }
    }
#ifdef KORVO_RENDER_FFMPEG
    for (size_t i = 0; i < videos_.size(); ++i) {
      video_workers_.push_back(std::make_unique<Worker>(kQueuedFrames));
    }
#endif
    for (;;) {
      if (g_interrupted != 0) {
        interrupted_ = g_interrupted;
        return false;
      }
      std::shared_ptr<Decoded> item;
      if (!decoded_.Pop(&item)) break;
      if (!Draw(item)) {
        error_ += "; no output kept";
        return false;
      }
      progress_->Update(frames_);
    }
    StopDecoding();
    if (decode_failed_) {
      error_ = decode_error_ + "; no output kept";
      return false;
    }
    if (!post_->Finish(&error_)) {
      error_ += "; no output kept";
      return false;
    }
    for (const std::unique_ptr<Worker>& worker : png_workers_) {
      if (!worker->Finish(&error_)) {
        error_ += "; no output kept";
        return false;
      }
    }
#ifdef KORVO_RENDER_FFMPEG
    // Each encoder drains on its own thread, all at once: the tail of buffered frames (libx264's
    // look-ahead, libvpx's lag) is most of an encoder's work in a short clip.
    for (size_t i = 0; i < videos_.size(); ++i) {
      AvWriter* video = videos_[i].get();
      video_workers_[i]->Post([video](std::string* error) { return video->Finish(error); },
                              &error_);
    }
#endif
    for (const std::unique_ptr<Worker>& worker : video_workers_) {
      if (!worker->Finish(&error_)) {
        error_ += "; no output kept";
        return false;
      }
    }
    progress_->Finish();
    interrupted_ = g_interrupted;
    return interrupted_ == 0;
  }

  // Stops every thread of the run, dropping what they have not done.
  void StopPipeline() {
    StopDecoding();
    post_.reset();
    png_workers_.clear();
    video_workers_.clear();
  }

  void StopDecoding() {
    stop_decoding_ = true;
    decoded_.Close();
    if (decoder_.joinable()) decoder_.join();
  }

  // On the GL thread: hands the frame over, draws it and reads the surface back; the rest is
  // posted.
  bool Draw(const std::shared_ptr<Decoded>& item) {
    const I420Planes& planes = item->planes;
    // The planes go in as they are, each with its own pitch, as a decoder's output does.
    ostra::VideoFrame frame{};
    frame.format = ostra::kVideoFormatI420;
    frame.width = frame_w_;
    frame.height = frame_h_;
    for (int i = 0; i < 3; ++i) {
      frame.data[i] = const_cast<uint8_t*>(planes.data[i]);
      frame.stride[i] = planes.pitch[i];
    }
    if (key_) {
      key_texture_.Hand(renderer_.get(), &frame, planes);
    } else {
      renderer_->RenderFrame(&frame);
    }

    const auto draw_start = Clock::now();
    renderer_->DrawFrame();
    glFinish();
    const double draw = std::chrono::duration<double>(Clock::now() - draw_start).count();
    draw_seconds_ += draw;
    draw_min_ = std::min(draw_min_, draw);
    draw_max_ = std::max(draw_max_, draw);

    // The read-back is the GL thread's only copy of the frame: straight into a buffer of its
    // own, uninitialised, in the surface's own byte order where GL offers it; the rows are
    // turned over and ordered on the post thread.
    const size_t bytes = static_cast<size_t>(surface_w_) * static_cast<size_t>(surface_h_) * 4;
    std::shared_ptr<uint8_t[]> rows(new uint8_t[bytes]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, surface_w_, surface_h_, read_bgra_ ? kGlBgra : GL_RGBA, GL_UNSIGNED_BYTE,
                 rows.get());
    const int number = ++frames_;
    return post_->Post(
        [this, item, rows, number](std::string* error) {
          const RgbaImage surface =
              SurfaceFromReadBack(rows.get(), surface_w_, surface_h_, read_bgra_);
          return Process(item, surface, number, error);
        },
        &error_);
  }

  // After the read-back, on the post thread, in frame order: the composite, the key, the
  // matte's error, the sheet and the Y4M here; PNG frames and each video file on their own
  // threads.
  bool Process(const std::shared_ptr<Decoded>& shared, const RgbaImage& surface, int number,
               std::string* error) {
    const Decoded& item = *shared;
    const bool on_sheet =
        std::find(sheet_frames_.begin(), sheet_frames_.end(), number - 1) != sheet_frames_.end();
    std::shared_ptr<RgbaImage> composite;
    if (want_composite_ || on_sheet) {
      composite = std::make_shared<RgbaImage>(CompositeOver(surface, background_));
    }
    if (source_.has_truth() || on_sheet) {
      const Matte matte = MatteFromSurface(surface);
      if (source_.has_truth()) {
        const AlphaError e = CompareMattes(matte, Resize(item.truth, surface_w_, surface_h_));
        sad_sum_ += e.sad;
        mse_sum_ += e.mse;
        sad_worst_ = std::max(sad_worst_, e.sad);
      }
      if (on_sheet) {
        sheet_->AddRow(Rotate(I420ToRgba(item.planes), rotation_), Rotate(matte, rotation_),
                       Rotate(*composite, rotation_));
      }
    }
    if (!png_workers_.empty() && (number - 1) % options_.every == 0) {
      const std::string path =
          (std::filesystem::path(options_.out_dir) / FrameName(number)).string();
      // Each frame is a file of its own: the workers take them in turn.
      Worker* worker = png_workers_[png_frames_++ % png_workers_.size()].get();
      const bool posted = worker->Post(
          [this, path, composite](std::string* failure) {
            std::unique_ptr<OutputFile> file = OutputFile::Create(path, failure);
            if (file == nullptr ||
                !WritePng(file.get(), Rotate(*composite, rotation_), false, failure)) {
              return false;
            }
            std::lock_guard<std::mutex> lock(frame_files_mutex_);
            frame_files_.push_back(std::move(file));
            return true;
          },
          error);
      if (!posted) return false;
    }
    if (y4m_ != nullptr) {
      RgbaToI420(Rotate(*composite, rotation_), &composite_i420_, YuvCoding::kBt601Limited);
      if (!y4m_->WriteFrame(composite_i420_.data(), error)) return false;
    }
#ifdef KORVO_RENDER_FFMPEG
    std::shared_ptr<RgbaImage> keyed;
    if (want_keyed_) keyed = std::make_shared<RgbaImage>(KeyedFromSurface(surface));
    for (size_t i = 0; i < videos_.size(); ++i) {
      AvWriter* video = videos_[i].get();
      std::shared_ptr<RgbaImage> picture = IsComposite(video->kind()) ? composite : keyed;
      const bool turned = rotation_ != 0 && !AvWriter::TakesRotation(video->kind());
      const int64_t timestamp = item.timestamp;
      const bool posted = video_workers_[i]->Post(
          // The frame, and the audio packets with it, stay until every writer has them.
          [this, video, picture, turned, timestamp, shared](std::string* failure) {
            const bool written =
                turned ? video->WriteFrame(Rotate(*picture, rotation_), timestamp, failure)
                       : video->WriteFrame(*picture, timestamp, failure);
            if (!written) return false;
            for (const auto& [track, packet] : shared->audio) {
              if (!video->WriteAudio(track, packet, shared->origin_us, failure)) return false;
            }
            return true;
          },
          error);
      if (!posted) return false;
    }
#endif
    return true;
  }

  // All or nothing: every output is finished and closed first; only then are they renamed
  // onto their names, and if one rename fails every name has its old file back (PublishAll).
  bool Commit() {
    std::vector<OutputFile*> files;
    if (y4m_ != nullptr) {
      if (!y4m_->Finish(&error_)) return false;
      files.push_back(y4m_->file());
    }
#ifdef KORVO_RENDER_FFMPEG
    // Finished on their threads (RenderAll).
    for (const std::unique_ptr<AvWriter>& video : videos_) files.push_back(video->file());
#endif
    if (sheet_file_ != nullptr) {
      if (sheet_->rows() > 0) {
        if (!WritePng(sheet_file_.get(), sheet_->Build(), false, &error_)) return false;
        files.push_back(sheet_file_.get());
      } else {
        sheet_file_.reset();
      }
    }
    for (const std::unique_ptr<OutputFile>& frame : frame_files_) files.push_back(frame.get());
    if (g_interrupted != 0) {
      interrupted_ = g_interrupted;
      error_ = "interrupted";
      return false;
    }
    if (!PublishAll(files, &error_)) return false;
    made_.Keep();
    committed_ = true;
    seconds_ = std::chrono::duration<double>(Clock::now() - start_).count();
    return true;
  }

  // One warning for the whole run, on stderr, and the counts in the summary.
  void WarnUndecodable() const {
    const int repeated = source_.repeated();
    const int skipped = source_.skipped();
    if (repeated == 0 && skipped == 0) return;
    std::string text;
    auto frames = [](int n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); };
    if (repeated > 0) {
      text = frames(repeated) + (repeated == 1 ? " was" : " were") +
             " not decodable and shown as the frame before";
    }
    if (skipped > 0) {
      text += (text.empty() ? "" : "; ") + frames(skipped) + " before the first good one " +
              (skipped == 1 ? "was" : "were") + " not decodable and skipped";
    }
    fprintf(stderr, "korvo-render: warning: %s: %s\n", options_.input.c_str(), text.c_str());
  }

  // One warning for the whole run: the damaged audio packets each video output left out.
  void WarnDroppedAudio() const {
#ifdef KORVO_RENDER_FFMPEG
    std::string text;
    for (const std::unique_ptr<AvWriter>& video : videos_) {
      if (video->audio_dropped() == 0) continue;
      text += (text.empty() ? "" : ", ") + std::to_string(video->audio_dropped()) + " from " +
              video->path();
    }
    if (text.empty()) return;
    fprintf(stderr, "korvo-render: warning: %s: damaged audio packets left out: %s\n",
            options_.input.c_str(), text.c_str());
#endif
  }

  void ReportRotation() const {
    if (rotation_ == 0) return;
    std::string tagged;
    std::string turned;
    auto add = [](std::string* list, const std::string& name) {
      *list += (list->empty() ? "" : ", ") + name;
    };
#ifdef KORVO_RENDER_FFMPEG
    for (const std::unique_ptr<AvWriter>& video : videos_) {
      add(AvWriter::TakesRotation(video->kind()) ? &tagged : &turned, video->path());
    }
#endif
    if (!options_.out_dir.empty()) add(&turned, "the frames");
    if (y4m_ != nullptr) add(&turned, options_.out_y4m);
    if (sheet_file_ != nullptr) add(&turned, "the sheet");
    printf("  rotation        %d degrees clockwise to show (display matrix); shown %dx%d%s%s%s%s\n",
           rotation_, shown_w_, shown_h_, tagged.empty() ? "" : "; tagged on ", tagged.c_str(),
           turned.empty() ? "" : "; turned in ", turned.c_str());
  }

  // Where the input's sound went when no video output took it.
  void ReportAudio() const {
    const int streams = source_.audio_in_file();
    if (options_.demo || !IsVideoFile()) return;
    if (streams == 0) {
      printf("  audio           none in the input\n");
    } else if (options_.no_audio) {
      printf("  audio           %d stream%s left out (--no-audio)\n", streams,
             streams == 1 ? "" : "s");
    } else if (!HasVideoOutput()) {
      printf("  audio           %d stream%s not kept: PNG frames, .y4m and sheets carry no sound\n",
             streams, streams == 1 ? "" : "s");
    }
  }
  bool IsVideoFile() const {
#ifdef KORVO_RENDER_FFMPEG
    return source_.video() != nullptr;
#else
    return false;
#endif
  }
  bool HasVideoOutput() const {
#ifdef KORVO_RENDER_FFMPEG
    return !videos_.empty();
#else
    return false;
#endif
  }

  void Report() const {
    WarnUndecodable();
    WarnDroppedAudio();
    if (!options_.report) return;
    printf("korvo-render: %s renderer, %dx%d frames onto a %dx%d surface\n",
           RendererName(options_.renderer), frame_w_, frame_h_, surface_w_, surface_h_);
    source_.PrintDetails(options_.input);
    printf("  frames          %d\n", frames_);
    // The renderer's own count: a frame handed over while another was on its way.
    printf("  frames dropped  %llu\n",
           static_cast<unsigned long long>(renderer_ != nullptr ? renderer_->FramesDropped() : 0));
    if (source_.repeated() > 0 || source_.skipped() > 0) {
      printf("  undecodable     %d repeated, %d skipped (damaged packets)\n", source_.repeated(),
             source_.skipped());
    }
    printf("  fps             %.1f (whole run: source, draw, read-back, composite, output)\n",
           frames_ / std::max(seconds_, 1e-9));
    printf("  ms per draw     %.2f (DrawFrame + glFinish; min %.2f, max %.2f)\n",
           1000.0 * draw_seconds_ / frames_, 1000.0 * draw_min_, 1000.0 * draw_max_);
    if (source_.has_truth()) {
      printf("  alpha SAD       %.3f (sum |alpha - truth| / 1000 per frame, mean; worst %.3f)\n",
             sad_sum_ / frames_, sad_worst_);
      printf("  alpha MSE       %.5f (mean of (alpha - truth)^2, alpha in 0..1, mean per frame)\n",
             mse_sum_ / frames_);
    }
    if (g_library_errors > 0) {
      printf("  library errors  %d (see the log lines above)\n", g_library_errors.load());
    }
    if (!options_.out_dir.empty()) {
      printf("  frames written  %zu to %s\n", frame_files_.size(), options_.out_dir.c_str());
    }
    if (y4m_ != nullptr) printf("  video           %s\n", options_.out_y4m.c_str());
#ifdef KORVO_RENDER_FFMPEG
    for (const std::unique_ptr<AvWriter>& video : videos_) {
      printf("  video           %s: %s\n", video->path().c_str(),
             AvWriter::Describe(video->kind()));
      const std::vector<std::string> audio = video->AudioTexts();
      for (size_t i = 0; i < audio.size(); ++i) {
        printf("  audio           %s: stream %d %s\n", video->path().c_str(),
               source_.audio_streams()[i]->index, audio[i].c_str());
      }
      if (video->padded()) {
        printf(
            "  padded          %s coded at %dx%d: 4:2:0 takes even sizes, so the last %s "
            "is repeated\n",
            video->path().c_str(), video->coded_width(), video->coded_height(),
            video->coded_width() != surface_w_ && video->coded_height() != surface_h_
                ? "column and row"
                : (video->coded_width() != surface_w_ ? "column" : "row"));
      }
    }
#endif
    ReportAudio();
    ReportRotation();
    if (sheet_file_ != nullptr) {
      std::error_code code;
      const std::filesystem::path absolute = std::filesystem::absolute(sheet_path_, code);
      printf("  contact sheet   %s\n", code ? sheet_path_.c_str() : absolute.c_str());
    }
  }

  const Options& options_;
  std::string error_;
  int interrupted_ = 0;
  bool committed_ = false;

  Source source_;
  int frame_w_ = 0;
  int frame_h_ = 0;
  int surface_w_ = 0;
  int surface_h_ = 0;
  int rotation_ = 0;  // degrees clockwise, to show the picture
  int shown_w_ = 0;   // the surface as shown
  int shown_h_ = 0;
  RgbaImage background_;

  // Declared before the outputs, the GL side goes after them; the renderer before its context.
  std::unique_ptr<EglHost> host_;
  std::unique_ptr<ostra::VideoRenderer> renderer_;
  KeyTexture key_texture_;
  static constexpr GLenum kGlBgra = 0x80E1;  // GL_BGRA_EXT
  bool read_bgra_ = false;                   // GL_EXT_read_format_bgra
  bool matting_ = false;
  bool key_ = false;

  MadeDirectories made_;
  std::string sheet_path_;
  std::unique_ptr<OutputFile> sheet_file_;
  std::vector<int> sheet_frames_;
  std::unique_ptr<ContactSheet> sheet_;
  std::unique_ptr<Y4mWriter> y4m_;
#ifdef KORVO_RENDER_FFMPEG
  std::vector<std::unique_ptr<AvWriter>> videos_;  // .webm, .mov, .mp4, .mkv
  bool want_keyed_ = false;
#endif
  bool want_composite_ = false;
  std::mutex frame_files_mutex_;  // the PNG workers add to frame_files_
  std::vector<std::unique_ptr<OutputFile>> frame_files_;
  std::vector<uint8_t> composite_i420_;

  // The pipeline, declared after what its threads touch so that it goes first.
  static constexpr size_t kQueuedFrames = 3;
  BoundedQueue<std::shared_ptr<Decoded>> decoded_{kQueuedFrames};
  std::atomic<bool> stop_decoding_{false};
#ifdef KORVO_RENDER_FFMPEG
  bool take_audio_ = false;  // set before the decoding thread starts
#endif
  bool decode_failed_ = false;  // written by the decoding thread before it closes the queue
  std::string decode_error_;
  std::thread decoder_;
  std::vector<std::unique_ptr<Worker>> video_workers_;
  // PNG frames: libpng compresses 2.7 MB of RGB a 720p frame in about 30 ms, two to three
  // draws' time, so three threads take them in turn.
  static constexpr int kPngWorkers = 3;
  std::vector<std::unique_ptr<Worker>> png_workers_;
  size_t png_frames_ = 0;         // posted, on the post thread
  std::unique_ptr<Worker> post_;  // posts to the ones above

  std::unique_ptr<Progress> progress_;
  Clock::time_point start_;
  double seconds_ = 0.0;
  double draw_seconds_ = 0.0;
  double draw_min_ = 1e9;
  double draw_max_ = 0.0;
  double sad_sum_ = 0.0;
  double mse_sum_ = 0.0;
  double sad_worst_ = 0.0;
  int frames_ = 0;
};

}  // namespace

int RunSession(const Options& options) {
  // The pipeline's threads take and free frame buffers of megabytes many times a second;
  // glibc would give each back to the kernel and fault it in again, zeroed (a sixth of a 720p
  // run's CPU time). Kept in the heap, they are reused as they are.
  static const bool kept =
      mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 512 << 20) == 1;
  (void)kept;
  return Session(options).Run();
}

namespace {

// Marks every loaded library never to be unloaded. eglTerminate unloads Mesa's driver, and
// the leak check at exit could then name no library for the blocks the driver keeps for the
// life of the process, so that their suppressions (by library) would no longer match.
int KeepLoaded(dl_phdr_info* info, size_t /*size*/, void* /*data*/) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
  return 0;
}

}  // namespace

void ReleaseDisplay() {
  const EGLDisplay display = g_display.exchange(EGL_NO_DISPLAY);
  if (display != EGL_NO_DISPLAY) {
    dl_iterate_phdr(KeepLoaded, nullptr);
    eglTerminate(display);
  }
  eglReleaseThread();
}

}  // namespace korvo::render
