#ifndef KORVO_TOOLS_KORVO_RENDER_AV_READER_H_
#define KORVO_TOOLS_KORVO_RENDER_AV_READER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/korvo-render/i420_planes.h"

struct AVPacket;
struct AVStream;

namespace korvo {

// What the reader found in a file, for the summary and the outputs.
struct AvSourceInfo {
  int width = 0;
  int height = 0;
  // Frames per second, as FFmpeg guesses it from the stream's base and average rates.
  int fps_num = 30;
  int fps_den = 1;
  // Frames in the file: the container's count when it keeps one, else from its duration;
  // -1 when neither is known.
  int64_t frames = -1;
  bool frames_counted = false;  // `frames` is the container's own count
  std::string container;        // "QuickTime / MOV"
  std::string codec;            // "h264 (High)"
  std::string pixel_format;     // the decoder's, "yuv420p10le"
  int audio_streams = 0;
  // Degrees clockwise that the stream's display matrix turns the picture to show it (a
  // phone's portrait clip: 90), to the nearest quarter turn; 0 without one.
  int rotation = 0;
};

// Reads the best video stream of any file FFmpeg's libraries can open and decodes it with
// threads, one frame at a time. Frames come out as I420: the decoder's own planes and
// pitches when it makes 8-bit 4:2:0 (yuv420p or yuvj420p), otherwise converted by swscale
// (bit depth and chroma size only: the samples keep their range and matrix, as a phone hands
// its decoder's output on). Other streams are skipped.
class AvReader {
 public:
  enum class Result { kFrame, kEnd, kError };

  // Refuses, with one line naming the file: a file that cannot be opened, no video stream, a
  // codec without a decoder here, a frame size over `max_side`, an index that
  // lists frames past the end of the file (a truncated MP4 or MOV).
  static std::unique_ptr<AvReader> Open(const std::string& path, int max_side, std::string* error);
  ~AvReader();
  AvReader(const AvReader&) = delete;
  AvReader& operator=(const AvReader&) = delete;

  const AvSourceInfo& info() const { return info_; }
  int frames_read() const { return frames_read_; }
  // Frames the decoder could not make (a damaged packet in the middle of the file): shown as
  // the frame before them, or skipped when they come before the first.
  int frames_repeated() const { return repeated_; }
  int frames_skipped() const { return skipped_; }

  // The next picture, valid until the next call. `timestamp` is its presentation time in
  // units of 1/fps, counted from the first frame. kEnd at the end of the stream; kError with a
  // one-line reason for a read failure, or a last frame that the end of the file cuts short
  // (a truncated file without an index). A packet that cannot be decoded is no error: its
  // frame is repeated or skipped and counted.
  Result ReadFrame(I420Planes* planes, int64_t* timestamp, std::string* error);

  // After the first frame: the samples' colour matrix and range as the stream tags them,
  // and whether they are converted ("BT.709 matrix, limited range (16-235)").
  std::string ColourText() const;
  // Empty when the decoder's planes go to the renderer as they are; otherwise what swscale
  // converts ("yuv422p10le to yuv420p").
  std::string ConversionText() const;

  // Before the first frame: convert the samples from the stream's matrix and range to the
  // reading the renderers' conversion is fixed to (full range, BT.601 luma, YUV chroma
  // weights), so that the picture shows in its own colours. Off (the default), they keep
  // their matrix and range, as a phone's decoder hands them to an app.
  void SetTrueColour(bool true_colour);

  // Frames the decoder flagged interlaced, deinterlaced by keeping the field shown first and
  // interpolating the other's lines; and which field that was.
  int interlaced_frames() const;
  bool top_field_first() const;

  // Before the first frame: keep the audio streams' packets as the file is read, for
  // TakeAudio. Without it they are skipped.
  void KeepAudio();
  const std::vector<const AVStream*>& audio_streams() const { return audio_streams_; }
  // The next audio packet read whose time, from the first video frame on, is before
  // `before_us`; `track` indexes audio_streams(). Null when there is none. The packet is the
  // caller's to free (av_packet_free).
  AVPacket* TakeAudio(int64_t before_us, int* track);
  // The input's time of the first video frame, in microseconds (0 before it).
  int64_t origin_us() const;
  bool ColourConverted() const;

 private:
  struct Impl;
  AvReader();
  int64_t Timestamp(int64_t pts);
  void MarkLost(int64_t before_pts);
  // The steps of ReadFrame. What the decoder wants next: nothing (it may have a frame), or
  // the file has ended, or reading failed.
  enum class Fed { kMore, kEnd, kError };
  Result RepeatLost(I420Planes* planes, int64_t* timestamp);
  bool TakeDecoded();
  Result AtDecoderEnd(I420Planes* planes, int64_t* timestamp, std::string* error);
  Fed FeedDecoder(const std::string& where, std::string* error);
  Result HandOut(const std::string& where, I420Planes* planes, int64_t* timestamp,
                 std::string* error);

  std::unique_ptr<Impl> impl_;
  AvSourceInfo info_;
  int frames_read_ = 0;
  int repeated_ = 0;
  int skipped_ = 0;
  std::vector<const AVStream*> audio_streams_;
};

}  // namespace korvo

#endif  // KORVO_TOOLS_KORVO_RENDER_AV_READER_H_
