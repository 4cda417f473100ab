// One run of the tool, from the names checked to the outputs published: the source read
// ahead, each frame drawn and read back on the GL thread, and the outputs written on threads
// of their own.

#include "tools/korvo-render/session.h"

#include <GLES3/gl3.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/egl_host.h"
#include "image-matting/src/render/video_frame.h"
#include "tools/korvo-render/demo_clip.h"
#include "tools/korvo-render/i420_planes.h"
#include "tools/korvo-render/key_texture.h"
#include "tools/korvo-render/made_directories.h"
#include "tools/korvo-render/output_file.h"
#include "tools/korvo-render/output_paths.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/pipeline.h"
#include "tools/korvo-render/png_io.h"
#include "tools/korvo-render/progress.h"
#include "tools/korvo-render/read_ahead.h"
#include "tools/korvo-render/run_log.h"
#include "tools/korvo-render/run_report.h"
#include "tools/korvo-render/source.h"
#include "tools/korvo-render/stop_signals.h"
#include "tools/korvo-render/y4m.h"
#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_common.h"
#include "tools/korvo-render/av_reader.h"
#include "tools/korvo-render/av_writer.h"

extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace korvo::render {

namespace {

using Clock = std::chrono::steady_clock;

// The display the sessions' contexts were made on, for ReleaseDisplay.
std::atomic<EGLDisplay> g_display{EGL_NO_DISPLAY};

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
    if (figures_.frames == 0) {
      error_ = options_.input + ": no frames in the file";
      return Fail();
    }
    if (!Commit()) return interrupted_ != 0 ? Interrupted() : Fail();
    Report(Summary());
    return LibraryErrors() > 0 ? kExitFailure : kExitOk;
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
    RouteLibraryLog(options_.verbose);
    InstallStopHandlers();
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
    const int signal = StopSignal();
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

  // Before the outputs exist: the audio goes with the frames when there is a video file to
  // take it.
  void StartDecoding() {
    const int limit =
        options_.frames > 0 ? options_.frames : (source_.Endless() ? DemoClip::kDefaultFrames : 0);
#ifdef KORVO_RENDER_FFMPEG
    const bool take_audio = !options_.out_videos.empty();
#else
    const bool take_audio = false;
#endif
    start_ = Clock::now();
    read_ahead_.Start(&source_, limit, take_audio);
  }

  // Each output's encoding on a thread of its own, the work after the read-back on another,
  // so that the GL thread goes on to the next draw at once.
  void StartWorkers() {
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
  }

  bool RenderAll() {
    const int64_t expected = source_.Expected(options_.frames);
    PlanSheet(expected);
    progress_ = std::make_unique<Progress>(expected, isatty(STDERR_FILENO) != 0, options_.report);
    StartWorkers();
    for (;;) {
      if (StopSignal() != 0) {
        interrupted_ = StopSignal();
        return false;
      }
      std::shared_ptr<DecodedFrame> item;
      if (!read_ahead_.Pop(&item)) break;
      if (!Draw(item)) {
        error_ += "; no output kept";
        return false;
      }
      progress_->Update(figures_.frames);
    }
    read_ahead_.Stop();
    if (read_ahead_.failed()) {
      error_ = read_ahead_.error() + "; no output kept";
      return false;
    }
    if (!FinishWorkers()) {
      error_ += "; no output kept";
      return false;
    }
    progress_->Finish();
    interrupted_ = StopSignal();
    return interrupted_ == 0;
  }

  // After the last draw: every frame posted is written, and each video file finished.
  bool FinishWorkers() {
    if (!post_->Finish(&error_)) return false;
    for (const std::unique_ptr<Worker>& worker : png_workers_) {
      if (!worker->Finish(&error_)) return false;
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
      if (!worker->Finish(&error_)) return false;
    }
    return true;
  }

  // Stops every thread of the run, dropping what they have not done.
  void StopPipeline() {
    read_ahead_.Stop();
    post_.reset();
    png_workers_.clear();
    video_workers_.clear();
  }

  // On the GL thread: hands the frame over, draws it and reads the surface back; the rest is
  // posted.
  bool Draw(const std::shared_ptr<DecodedFrame>& item) {
    const I420Planes& planes = item->planes;
    if (key_) {
      key_texture_.Hand(renderer_.get(), planes);
    } else {
      // The planes go in as they are, each with its own pitch, as a decoder's output does.
      ostra::VideoFrame frame{};
      frame.format = ostra::kVideoFormatI420;
      frame.width = frame_w_;
      frame.height = frame_h_;
      for (int i = 0; i < 3; ++i) {
        frame.data[i] = const_cast<uint8_t*>(planes.data[i]);
        frame.stride[i] = planes.pitch[i];
      }
      renderer_->RenderFrame(&frame);
    }

    const auto draw_start = Clock::now();
    renderer_->DrawFrame();
    glFinish();
    figures_.AddDraw(std::chrono::duration<double>(Clock::now() - draw_start).count());

    // The read-back is the GL thread's only copy of the frame: straight into a buffer of its
    // own, uninitialised, in the surface's own byte order where GL offers it; the rows are
    // turned over and ordered on the post thread.
    const size_t bytes = static_cast<size_t>(surface_w_) * static_cast<size_t>(surface_h_) * 4;
    std::shared_ptr<uint8_t[]> rows(new uint8_t[bytes]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, surface_w_, surface_h_, read_bgra_ ? kGlBgra : GL_RGBA, GL_UNSIGNED_BYTE,
                 rows.get());
    const int number = ++figures_.frames;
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
  bool Process(const std::shared_ptr<DecodedFrame>& shared, const RgbaImage& surface, int number,
               std::string* error) {
    const DecodedFrame& item = *shared;
    const bool on_sheet =
        std::find(sheet_frames_.begin(), sheet_frames_.end(), number - 1) != sheet_frames_.end();
    std::shared_ptr<RgbaImage> composite;
    if (want_composite_ || on_sheet) {
      composite = std::make_shared<RgbaImage>(CompositeOver(surface, background_));
    }
    if (source_.has_truth() || on_sheet) {
      const Matte matte = MatteFromSurface(surface);
      if (source_.has_truth()) {
        figures_.AddMatteError(CompareMattes(matte, Resize(item.truth, surface_w_, surface_h_)));
      }
      if (on_sheet) {
        sheet_->AddRow(Rotate(I420ToRgba(item.planes), rotation_), Rotate(matte, rotation_),
                       Rotate(*composite, rotation_));
      }
    }
    if (!png_workers_.empty() && (number - 1) % options_.every == 0) {
      if (!PostPng(number, composite, error)) return false;
    }
    if (y4m_ != nullptr) {
      RgbaToI420(Rotate(*composite, rotation_), &composite_i420_, YuvCoding::kBt601Limited);
      if (!y4m_->WriteFrame(composite_i420_.data(), error)) return false;
    }
#ifdef KORVO_RENDER_FFMPEG
    if (!PostVideos(shared, surface, composite, error)) return false;
#endif
    return true;
  }

  // Each frame is a file of its own: the PNG workers take them in turn.
  bool PostPng(int number, const std::shared_ptr<RgbaImage>& composite, std::string* error) {
    const std::string path = (std::filesystem::path(options_.out_dir) / FrameName(number)).string();
    Worker* worker = png_workers_[png_frames_++ % png_workers_.size()].get();
    return worker->Post(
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
  }

#ifdef KORVO_RENDER_FFMPEG
  // The composite or the keyed picture to each video file's worker, with the frame's sound.
  bool PostVideos(const std::shared_ptr<DecodedFrame>& shared, const RgbaImage& surface,
                  const std::shared_ptr<RgbaImage>& composite, std::string* error) {
    std::shared_ptr<RgbaImage> keyed;
    if (want_keyed_) keyed = std::make_shared<RgbaImage>(KeyedFromSurface(surface));
    for (size_t i = 0; i < videos_.size(); ++i) {
      AvWriter* video = videos_[i].get();
      std::shared_ptr<RgbaImage> picture = IsComposite(video->kind()) ? composite : keyed;
      const bool turned = rotation_ != 0 && !AvWriter::TakesRotation(video->kind());
      const int64_t timestamp = shared->timestamp;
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
    return true;
  }
#endif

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
    if (StopSignal() != 0) {
      interrupted_ = StopSignal();
      error_ = "interrupted";
      return false;
    }
    if (!PublishAll(files, &error_)) return false;
    made_.Keep();
    committed_ = true;
    figures_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    return true;
  }

  RunSummary Summary() const {
    RunSummary run;
    run.options = &options_;
    run.source = &source_;
    run.figures = figures_;
    run.frames_dropped = renderer_ != nullptr ? renderer_->FramesDropped() : 0;
    run.frame_w = frame_w_;
    run.frame_h = frame_h_;
    run.surface_w = surface_w_;
    run.surface_h = surface_h_;
    run.shown_w = shown_w_;
    run.shown_h = shown_h_;
    run.rotation = rotation_;
    run.frames_written = frame_files_.size();
    run.wrote_y4m = y4m_ != nullptr;
    if (sheet_file_ != nullptr) run.sheet_path = sheet_path_;
    run.library_errors = LibraryErrors();
#ifdef KORVO_RENDER_FFMPEG
    for (const std::unique_ptr<AvWriter>& video : videos_) run.videos.push_back(video.get());
#endif
    return run;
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
  ReadAhead read_ahead_{kQueuedFrames};
  std::vector<std::unique_ptr<Worker>> video_workers_;
  // PNG frames: libpng compresses 2.7 MB of RGB a 720p frame in about 30 ms, two to three
  // draws' time, so three threads take them in turn.
  static constexpr int kPngWorkers = 3;
  std::vector<std::unique_ptr<Worker>> png_workers_;
  size_t png_frames_ = 0;         // posted, on the post thread
  std::unique_ptr<Worker> post_;  // posts to the ones above

  std::unique_ptr<Progress> progress_;
  Clock::time_point start_;
  RunFigures figures_;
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
