#ifndef KORVO_TOOLS_KORVO_RENDER_AV_WRITER_H_
#define KORVO_TOOLS_KORVO_RENDER_AV_WRITER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/korvo-render/output_file.h"
#include "tools/korvo-render/png_io.h"

struct AVPacket;
struct AVStream;

namespace korvo {

// The video files the tool writes, chosen by the name's extension.
enum class AvOutputKind {
  kWebm,  // VP9 with alpha (libvpx-vp9, yuva420p): the keyed subject on transparency
  kMov,   // ProRes 4444 with alpha (prores_ks, yuva444p10le): the same, for editors
  kMp4,   // H.264 (libx264, yuv420p): the opaque composite
  kMkv,   // the same composite in Matroska, which takes nearly any audio codec as it is
};

// Whether the kind holds the composite over the background (else the keyed subject).
inline bool IsComposite(AvOutputKind kind) {
  return kind == AvOutputKind::kMp4 || kind == AvOutputKind::kMkv;
}

// The kind for a file name ending in .webm, .mov, .mp4 or .mkv (any case); false for anything
// else.
inline bool AvOutputKindFor(const std::string& path, AvOutputKind* kind) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (extension == "webm") {
    *kind = AvOutputKind::kWebm;
  } else if (extension == "mov") {
    *kind = AvOutputKind::kMov;
  } else if (extension == "mp4") {
    *kind = AvOutputKind::kMp4;
  } else if (extension == "mkv") {
    *kind = AvOutputKind::kMkv;
  } else {
    return false;
  }
  return true;
}

// Encodes RGBA pictures into one of the kinds above, under a temporary name that Commit
// renames onto the file's own. The colour is stored as BT.709 limited range and tagged so;
// alpha (.webm, .mov) is straight, not premultiplied, in full range.
class AvWriter {
 public:
  // Opens the encoder and the container for width x height at fps_num/fps_den frames a second;
  // false with one line when the encoder is missing or refuses the settings. A 4:2:0 encoder
  // given an odd size codes one more column or row, a copy of the last (padded()).
  // `audio`: the input's audio streams, each carried as its own track (see AvAudioTrack).
  // `rotation`: degrees clockwise that players are to turn the pictures, as a display matrix
  // (the MP4 and MOV muxers write it; WebM and Matroska keep none, so such pictures come
  // turned already).
  static std::unique_ptr<AvWriter> Create(const std::string& path, AvOutputKind kind, int width,
                                          int height, int fps_num, int fps_den, std::string* error,
                                          const std::vector<const AVStream*>& audio = {},
                                          int rotation = 0);
  // Whether the container keeps a display matrix (the Matroska muxer of Debian 12's FFmpeg
  // writes none, as the WebM one).
  static bool TakesRotation(AvOutputKind kind) {
    return kind == AvOutputKind::kMp4 || kind == AvOutputKind::kMov;
  }
  ~AvWriter();
  AvWriter(const AvWriter&) = delete;
  AvWriter& operator=(const AvWriter&) = delete;

  // `image` is width x height; for .mp4 and .mkv its alpha is ignored. `timestamp` counts frame
  // periods (1 / fps) and must grow; one that does not is moved to one period after the last.
  bool WriteFrame(const RgbaImage& image, int64_t timestamp, std::string* error);
  // A packet of audio stream `track` (the index into Create's `audio`), in that stream's time
  // base; `origin_us` is the input's time of the first video frame.
  bool WriteAudio(int track, const AVPacket* packet, int64_t origin_us, std::string* error);
  // What is done with each audio track ("copied (aac, 48000 Hz, stereo)").
  std::vector<std::string> AudioTexts() const;
  // Damaged audio packets left out, over every track.
  int audio_dropped() const;

  // Drains the encoder, finishes the container and closes the file under its temporary
  // name; file()->Publish makes it appear.
  bool Finish(std::string* error);
  // Finish, then Publish.
  bool Commit(std::string* error);
  OutputFile* file() const;

  AvOutputKind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  int frames_written() const { return frames_written_; }
  bool padded() const;
  int coded_width() const;
  int coded_height() const;
  // "VP9 with alpha (libvpx-vp9, yuva420p)"
  static const char* Describe(AvOutputKind kind);

 private:
  struct Impl;
  AvWriter();

  std::unique_ptr<Impl> impl_;
  AvOutputKind kind_ = AvOutputKind::kMp4;
  std::string path_;
  int frames_written_ = 0;
};

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_AV_WRITER_H_
