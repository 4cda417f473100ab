#ifndef KORVO_TESTS_TOOL_AV_CLIP_H_
#define KORVO_TESTS_TOOL_AV_CLIP_H_

// Test clips made and read with FFmpeg's libraries directly, apart from the tool's own reader
// and writer, so that each side checks the other.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvo::test {

// 8-bit Y, U, V samples of one pixel.
struct Yuv {
  int y, u, v;
};

// How a test clip is encoded: codec, pixel format, container, size, length and tags.
struct ClipRecipe {
  const char* encoder;       // "libx264"
  const char* pixel_format;  // "yuv420p10le"; planar YUV, 8 to 16 bits
  const char* muxer;         // "mp4"; null: from the file name
  int width;
  int height;
  int frames;
  // Encoder options as "key=value:key=value" ("qp=0" makes libx264 lossless).
  const char* options = "";
  // Muxer options, same form ("movflags=faststart").
  const char* muxer_options = "";
  // How the stream is tagged; the samples are written as the pattern gives them either way.
  bool full_range = true;
  bool bt709 = false;
  // A sound track beside the pictures: a 440 Hz tone in stereo at 48 kHz, as long as they
  // last, through this encoder ("aac", "libopus", "pcm_s16le"); null: none.
  const char* audio_encoder = nullptr;
  // A display matrix that turns the picture by this many degrees clockwise to show it, as a
  // phone tags a portrait clip (90); 0: none.
  int rotation = 0;
  // Coded as interlaced, top field first (the pattern's even lines are the top field).
  bool interlaced = false;
  // The matrix tag by FFmpeg's name, over bt709's choice: "smpte170m", "bt470bg", or
  // "unknown" for an untagged stream (primaries and transfer then untagged too); null: none.
  const char* matrix = nullptr;
  // Seconds the sound starts before the first frame (negative: after it), as a camera's or an
  // editor's file may have it.
  double audio_lead = 0;
  // Seconds after the first frame at which a beep of 60 ms (the 440 Hz tone) starts in
  // otherwise silent sound; negative: the tone throughout.
  double beep_at = -1;
};

// A decoded file's streams: codec names by kind, and the video's display rotation.
struct StreamSummary {
  std::vector<std::string> audio_codecs;
  double audio_seconds = 0;  // the first audio stream's duration as the demuxer finds it
  int rotation = 0;          // clockwise degrees, as for ClipRecipe
};
std::string SummarizeStreams(const std::string& path, StreamSummary* summary);

// Encodes recipe.frames pictures; `pattern(frame, x, y)` gives each pixel's 8-bit samples, which
// are scaled to the format's bit depth (v << (depth - 8)) and subsampled by taking the top-left
// pixel of each chroma block. Returns an empty string or what failed.
std::string EncodeClip(const std::string& path, const ClipRecipe& recipe,
                       const std::function<Yuv(int frame, int x, int y)>& pattern);

// Where a file keeps one video packet, in file order (decode order).
struct PacketSpan {
  int64_t pos;
  int size;
  bool key;
};
std::string ListVideoPackets(const std::string& path, std::vector<PacketSpan>* packets);

// Damages video packet `index` of an MP4 or MOV as a bad sector or a broken copy would: its
// first bytes (for H.264, the length of its first NAL unit) become 0xff.
std::string DamagePacket(const std::string& path, int index);

// Breaks ADTS header `index` (AAC-LC, 48 kHz) of an MPEG-TS file (its sampling-rate index
// becomes the reserved 15), as a bad sector or a broken broadcast does.
std::string DamageAdtsHeader(const std::string& path, int index);

// An audio-only WAV file of `milliseconds` of silence.
std::string WriteAudioOnly(const std::string& path, int milliseconds);

// One decoded picture: straight RGBA through swscale as the stream is tagged (matrix and
// range), and the alpha plane scaled to 8 bits (255 without one).
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> alpha;
  const uint8_t* At(int x, int y) const {
    return rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  }
  int Alpha(int x, int y) const { return alpha[static_cast<size_t>(y) * width + x]; }
};

struct DecodedClip {
  std::string codec;         // the stream's codec name, "vp9"
  std::string pixel_format;  // the decoder's output, "yuva420p"
  std::string colour_space;  // the stream's tag, "bt709"
  std::string colour_range;  // "tv" or "pc"
  std::vector<DecodedPicture> pictures;
};

// The time of a flash in the first video stream (the frame whose red channel is brightest on
// average) and of the first audible sample of the first audio stream, in seconds on the
// file's clock, as a player presents them.
struct FlashAndBeep {
  double flash = 0;
  double beep = 0;
};
std::string FindFlashAndBeep(const std::string& path, FlashAndBeep* found);

// Decodes every frame of the first video stream; `decoder` names the decoder (null: FFmpeg's
// default for the codec; "libvpx-vp9" is the one that reads VP9's alpha).
std::string DecodeClip(const std::string& path, const char* decoder, DecodedClip* clip);

}  // namespace korvo::test

#endif  // KORVO_TESTS_TOOL_AV_CLIP_H_
