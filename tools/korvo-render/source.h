#ifndef KORVO_TOOLS_KORVO_RENDER_SOURCE_H_
#define KORVO_TOOLS_KORVO_RENDER_SOURCE_H_

// The frames a run reads: the demo, a .y4m or a video file, behind one interface.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/korvo-render/deinterlace.h"
#include "tools/korvo-render/demo_clip.h"
#include "tools/korvo-render/i420_planes.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/y4m.h"
#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_reader.h"

extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace korvo::render {

#ifdef KORVO_RENDER_FFMPEG
// The largest frame side the tool takes from a video file, as from a .y4m: the renderers
// refuse planes beyond GL_MAX_TEXTURE_SIZE, 16384 on llvmpipe as on recent phones.
inline constexpr int kMaxFrameSide = kY4mMaxSide;

inline bool IsY4mName(const std::string& path) {
  return path.size() >= 4 && (path.compare(path.size() - 4, 4, ".y4m") == 0 ||
                              path.compare(path.size() - 4, 4, ".Y4M") == 0);
}
#endif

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
  bool OpenFile(const std::string& path, bool true_colour, bool keep_audio, std::string* error) {
#ifdef KORVO_RENDER_FFMPEG
    as_phone_ = !true_colour;
    if (!IsY4mName(path)) {
      video_ = AvReader::Open(path, kMaxFrameSide, error);
      if (video_ == nullptr) return false;
      video_->SetTrueColour(true_colour);
      if (keep_audio) video_->KeepAudio();
      const AvSourceInfo& info = video_->info();
      width_ = info.width;
      height_ = info.height;
      fps_num_ = info.fps_num;
      fps_den_ = info.fps_den;
      return true;
    }
#else
    (void)true_colour;  // a .y4m's samples go over as they are; it carries no sound
    (void)keep_audio;
#endif
    reader_ = Y4mReader::Open(path, error);
    if (reader_ == nullptr) return false;
    const Y4mInfo& info = reader_->info();
    width_ = info.width;
    height_ = info.height;
    fps_num_ = info.fps_num;
    fps_den_ = info.fps_den;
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
  Result Next(int index, I420Planes* planes, int64_t* timestamp, Matte* truth, std::string* error) {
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
      case Y4mReader::Result::kFrame: {
        *planes = PackedI420(i420_.data(), width_, height_);
        const char interlacing = reader_->info().interlacing;
        if (interlacing == 't' || interlacing == 'b') {
          uint8_t* data[3] = {i420_.data(), const_cast<uint8_t*>(planes->data[1]),
                              const_cast<uint8_t*>(planes->data[2])};
          DeinterlaceI420(data, planes->pitch, width_, height_, interlacing == 't');
          ++interlaced_frames_;
        }
        return Result::kFrame;
      }
      case Y4mReader::Result::kEnd:
        return Result::kEnd;
      case Y4mReader::Result::kError:
        break;
    }
    return Result::kError;
  }

  static void PrintInterlacing(int frames, bool top) {
    if (frames == 0) return;
    printf(
        "  interlaced      %d frames, %s field first; deinterlaced: the %s field's lines "
        "interpolated from the %s field's\n",
        frames, top ? "top" : "bottom", top ? "bottom" : "top", top ? "top" : "bottom");
  }

  // Summary lines about the source (a video file's codec, colour and conversion).
  void PrintDetails(const std::string& path) const {
    if (reader_ != nullptr) {
      const Y4mInfo& info = reader_->info();
      printf("  source          %s: YUV4MPEG2, C%s, %.3g fps\n", path.c_str(), info.colour.c_str(),
             static_cast<double>(info.fps_num) / info.fps_den);
      printf("  colour          matrix not tagged, %s; samples passed to the renderer unchanged\n",
             info.range.empty() ? "range not tagged" : info.range.c_str());
      PrintInterlacing(interlaced_frames_, info.interlacing == 't');
      return;
    }
#ifdef KORVO_RENDER_FFMPEG
    if (video_ == nullptr) return;
    const AvSourceInfo& info = video_->info();
    printf("  source          %s: %s, %s, %s, %.3g fps\n", path.c_str(), info.container.c_str(),
           info.codec.c_str(), info.pixel_format.c_str(),
           static_cast<double>(info.fps_num) / info.fps_den);
    if (video_->ColourConverted()) {
      printf(
          "  colour          %s; converted to full-range BT.601 for the renderers' reading "
          "(--as-phone hands the samples over as they are)\n",
          video_->ColourText().c_str());
    } else {
      printf("  colour          %s; samples passed to the renderer unchanged%s\n",
             video_->ColourText().c_str(),
             as_phone_ ? " (--as-phone: as an app hands them over)" : "");
    }
    PrintInterlacing(video_->interlaced_frames(), video_->top_field_first());
    if (!video_->ConversionText().empty()) {
      printf("  converted       %s (swscale)\n", video_->ConversionText().c_str());
    }
#else
    (void)path;
#endif
  }

#ifdef KORVO_RENDER_FFMPEG
  // The input's audio streams (none for the demo, a .y4m or with --no-audio).
  std::vector<const AVStream*> audio_streams() const {
    return video_ != nullptr ? video_->audio_streams() : std::vector<const AVStream*>();
  }
  // Copies of them (index, time base, codec parameters), made before the first frame is read:
  // the writers open with these while the decoding thread reads the file, which may update
  // the streams themselves. Empty after a failure (out of memory).
  const std::vector<const AVStream*>& audio_stream_copies() {
    if (audio_copies_ != nullptr || audio_streams().empty()) return audio_copy_list_;
    audio_copies_.reset(avformat_alloc_context());
    if (audio_copies_ == nullptr) return audio_copy_list_;
    for (const AVStream* stream : audio_streams()) {
      AVStream* copy = avformat_new_stream(audio_copies_.get(), nullptr);
      if (copy == nullptr || avcodec_parameters_copy(copy->codecpar, stream->codecpar) < 0) {
        audio_copy_list_.clear();
        return audio_copy_list_;
      }
      copy->index = stream->index;
      copy->time_base = stream->time_base;
      audio_copy_list_.push_back(copy);
    }
    return audio_copy_list_;
  }
  AvReader* video() const { return video_.get(); }
#endif
  // Degrees clockwise the picture is to be turned to show it (a video file's display matrix).
  int rotation() const {
#ifdef KORVO_RENDER_FFMPEG
    if (video_ != nullptr) return video_->info().rotation;
#endif
    return 0;
  }

  // Audio streams in the file, kept or not.
  int audio_in_file() const {
#ifdef KORVO_RENDER_FFMPEG
    return video_ != nullptr ? video_->info().audio_streams : 0;
#else
    return 0;
#endif
  }

  // Frames that could not be decoded: shown again as the frame before, or skipped.
  int repeated() const {
#ifdef KORVO_RENDER_FFMPEG
    if (video_ != nullptr) return video_->frames_repeated();
#endif
    return 0;
  }
  int skipped() const {
#ifdef KORVO_RENDER_FFMPEG
    if (video_ != nullptr) return video_->frames_skipped();
#endif
    return 0;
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
  struct FreeFormat {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
  };
  std::unique_ptr<AVFormatContext, FreeFormat> audio_copies_;
  std::vector<const AVStream*> audio_copy_list_;
#endif
  std::vector<uint8_t> i420_;
  int interlaced_frames_ = 0;  // of a .y4m, deinterlaced
#ifdef KORVO_RENDER_FFMPEG
  bool as_phone_ = false;
#endif
  int width_ = 0;
  int height_ = 0;
  int fps_num_ = 30;
  int fps_den_ = 1;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_SOURCE_H_
