#ifndef KORVO_TOOLS_KORVO_RENDER_AV_AUDIO_H_
#define KORVO_TOOLS_KORVO_RENDER_AV_AUDIO_H_

// One audio stream of the input as an output file carries it: copied packet for packet where
// the container takes the codec, otherwise decoded, resampled and encoded again (Opus for
// WebM, AAC for MP4 and MOV).

#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace korvo {

class AvAudioTrack {
 public:
  // Adds the output stream to `format` (before its header is written): a copy where its
  // muxer keeps the codec, else a re-encode (Opus for WebM, AAC for the others). Null with
  // one line on failure.
  static std::unique_ptr<AvAudioTrack> Add(AVFormatContext* format, const AVStream* input,
                                           std::string* error);
  ~AvAudioTrack();
  AvAudioTrack(const AvAudioTrack&) = delete;
  AvAudioTrack& operator=(const AvAudioTrack&) = delete;

  // `packet` in the input stream's time base; `origin_us` is the time of the first video
  // frame, which becomes 0. Audio before it is dropped.
  bool Write(const AVPacket* packet, int64_t origin_us, std::string* error);
  // Drains a re-encode. Fails when every packet was damaged: then no sound can be written.
  bool Finish(std::string* error);
  // "copied (aac, 48000 Hz, stereo)" or "re-encoded to Opus (libopus) from pcm_s16le, ..."
  const std::string& text() const { return text_; }
  // Damaged packets left out: refused by the muxer (copies) or the decoder (re-encodes).
  int dropped() const { return dropped_; }

 private:
  struct Impl;
  AvAudioTrack();
  bool Start(int64_t origin);
  bool Encode(const AVFrame* frame, std::string* error);
  bool Drain(bool final, std::string* error);
  bool WritePackets(std::string* error);

  bool Damaged(int code) const;

  std::unique_ptr<Impl> impl_;
  std::string text_;
  int written_ = 0;
  int dropped_ = 0;
};

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_AV_AUDIO_H_
