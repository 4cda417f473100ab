// Writing the video outputs through FFmpeg: the encoders by kind, the pictures in, the file.

#include "tools/korvo-render/av_writer.h"

#include <algorithm>

#include "tools/korvo-render/av_audio.h"
#include "tools/korvo-render/av_common.h"
#include "tools/korvo-render/output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvo {

namespace {

// One row per output kind. The pixel format must be one the named encoder takes, and its chroma
// layout also decides in Create whether odd sizes are padded. The strings are literals, so
// Describe can hand out the pointer.
struct KindSettings {
  const char* muxer;
  const char* encoder;
  AVPixelFormat format;
  const char* description;
};

KindSettings SettingsFor(AvOutputKind kind) {
  switch (kind) {
    case AvOutputKind::kWebm:
      return {"webm", "libvpx-vp9", AV_PIX_FMT_YUVA420P, "VP9 with alpha (libvpx-vp9, yuva420p)"};
    case AvOutputKind::kMov:
      return {"mov", "prores_ks", AV_PIX_FMT_YUVA444P10LE,
              "ProRes 4444 with alpha (prores_ks, yuva444p10le)"};
    case AvOutputKind::kMkv:
      return {"matroska", "libx264", AV_PIX_FMT_YUV420P,
              "H.264 (libx264, yuv420p) in Matroska, opaque"};
    case AvOutputKind::kMp4:
      break;
  }
  return {"mp4", "libx264", AV_PIX_FMT_YUV420P, "H.264 (libx264, yuv420p), opaque"};
}

// Encoder settings: quality first, at a speed that keeps the encoder behind the matting draw
// at 720p on a few cores.
void SetEncoderOptions(AvOutputKind kind, AVCodecContext* encoder) {
  void* own = encoder->priv_data;
  switch (kind) {
    case AvOutputKind::kWebm:
      // Constant quality; the alpha plane goes through a second VP9 stream with the same
      // settings, so this also bounds the matte's loss. The real-time mode keeps no
      // look-ahead, so frames leave as they come: on the test clips it keeps the same alpha
      // and colour errors as "good" at cpu-used 5, for files about a fifth larger.
      encoder->bit_rate = 0;
      av_opt_set_int(own, "crf", 18, 0);
      av_opt_set(own, "deadline", "realtime", 0);
      av_opt_set_int(own, "cpu-used", 6, 0);
      av_opt_set_int(own, "row-mt", 1, 0);
      av_opt_set_int(own, "tile-columns", 2, 0);
      break;
    case AvOutputKind::kMov:
      av_opt_set(own, "profile", "4444", 0);
      av_opt_set(own, "vendor", "apl0", 0);  // what editors look for in ProRes tracks
      break;
    case AvOutputKind::kMp4:
    case AvOutputKind::kMkv:
      av_opt_set(own, "preset", "fast", 0);
      av_opt_set(own, "crf", "18", 0);
      break;
  }
}

// `image` grown to width x height by repeating its last column and row.
void PadTo(const RgbaImage& image, int width, int height, RgbaImage* padded) {
  // The caller passes the same buffer for each picture, so it is allocated for the first one and
  // reused while the size stays the same. The target must be at least as large as the image,
  // because whole rows are copied.
  if (padded->width != width || padded->height != height) *padded = RgbaImage(width, height);
  for (int y = 0; y < height; ++y) {
    // Rows past the end read the last one: for a height of 5 padded to 6, y = 5 reads row 4.
    // Repeating the edge keeps a foreign colour out of the chroma samples that the edge shares
    // with the padding.
    const uint8_t* row = image.At(0, std::min(y, image.height - 1));
    uint8_t* out = padded->At(0, y);
    std::copy(row, row + static_cast<size_t>(image.width) * 4, out);
    for (int x = image.width; x < width; ++x) {
      std::copy(row + (image.width - 1) * 4, row + image.width * 4, out + x * 4);
    }
  }
}

}  // namespace

struct AvWriter::Impl {
  std::unique_ptr<OutputFile> file;
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  // Starts below zero so that a first timestamp of 0 is kept as it is.
  int64_t last_pts = -1;
  // A 4:2:0 encoder takes even sizes only: an odd picture gets its last column or row again.
  int width = 0;
  // The size of the pictures as handed in; the encoder's context holds the coded size, which may
  // be one larger each way.
  int height = 0;
  RgbaImage padded;
  std::vector<std::unique_ptr<AvAudioTrack>> audio;

  ~Impl() {
    // The FFmpeg free functions accept null, so an early return from Create can leave any of these
    // unset.
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format != nullptr) {
      // avformat_free_context does not free a custom I/O context, so this has to come first, while
      // `format` still leads to it.
      FreeFileIo(&format->pb);
      avformat_free_context(format);
    }
  }

  // The steps of Create, in order; each false with the error line.
  bool OpenEncoder(const std::string& path, AvOutputKind kind, const AVCodec* codec, int fps_num,
                   int fps_den, std::string* error);
  bool StartFile(const std::string& path, const std::vector<const AVStream*>& sound, int rotation,
                 std::string* error);
  bool MakeScaler(const std::string& path, AVPixelFormat pixel_format, std::string* error);

  static std::string Reason(int code) {
    std::string logged = TakeLastAvError();
    const std::string text = AvErrorText(code);
    return logged.empty() ? text : logged + " (" + text + ")";
  }

  // Sends `input` (null: the end) and writes every packet the encoder has ready.
  bool Encode(const AVFrame* input, const std::string& path, std::string* error) {
    // The loop below empties the encoder after each send, so the next send finds room. A null
    // frame starts the final drain, after which the encoder accepts no more pictures.
    int code = avcodec_send_frame(encoder, input);
    if (code < 0) {
      *error = "cannot encode " + path + ": " + Reason(code);
      return false;
    }
    for (;;) {
      code = avcodec_receive_packet(encoder, packet);
      // EAGAIN means the encoder wants more input before it gives another packet, EOF that the
      // final drain is complete. One picture may yield no packet or several.
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
      if (code < 0) {
        *error = "cannot encode " + path + ": " + Reason(code);
        return false;
      }
      // One frame period each (the encoder's time base): the MP4 and MOV muxers give the
      // last frame the duration of its packet, and an edit list would cut one of 0.
      if (packet->duration <= 0) packet->duration = 1;
      // The muxer may have replaced the stream's time base when the header was written. With a
      // base of 1/1000 at 30 frames a second, a time of 3 frame periods becomes 100.
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // Takes over the packet's data and leaves the packet blank, so the next round can reuse it
      // without an unref. The muxer may hold packets back to put video and audio in time order.
      code = av_interleaved_write_frame(format, packet);
      if (code < 0) {
        *error = "cannot write " + path + ": " + Reason(code);
        return false;
      }
    }
  }
};

AvWriter::AvWriter() : impl_(std::make_unique<Impl>()) {}
AvWriter::~AvWriter() = default;

const char* AvWriter::Describe(AvOutputKind kind) { return SettingsFor(kind).description; }

// The encoder set for `kind` at the coded size (4:2:0 takes even sizes) and opened, with the
// muxer it writes into.
bool AvWriter::Impl::OpenEncoder(const std::string& path, AvOutputKind kind, const AVCodec* codec,
                                 int fps_num, int fps_den, std::string* error) {
  const KindSettings settings = SettingsFor(kind);
  encoder = avcodec_alloc_context3(codec);
  frame = av_frame_alloc();
  packet = av_packet_alloc();
  if (encoder == nullptr || frame == nullptr || packet == nullptr) {
    *error = "cannot write " + path + ": out of memory";
    return false;
  }
  const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(settings.format);
  encoder->width = layout->log2_chroma_w > 0 ? (width + 1) & ~1 : width;
  encoder->height = layout->log2_chroma_h > 0 ? (height + 1) & ~1 : height;
  encoder->pix_fmt = settings.format;
  encoder->time_base = AVRational{fps_den, fps_num};
  encoder->framerate = AVRational{fps_num, fps_den};
  encoder->sample_aspect_ratio = AVRational{1, 1};
  encoder->color_range = AVCOL_RANGE_MPEG;
  encoder->colorspace = AVCOL_SPC_BT709;
  encoder->color_primaries = AVCOL_PRI_BT709;
  encoder->color_trc = AVCOL_TRC_BT709;
  encoder->thread_count = 0;  // one per core
  SetEncoderOptions(kind, encoder);

  int code = avformat_alloc_output_context2(&format, nullptr, settings.muxer, path.c_str());
  if (code < 0 || format == nullptr) {
    *error = "cannot write " + path + ": no " + settings.muxer + " muxer: " + Reason(code);
    return false;
  }
  if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  code = avcodec_open2(encoder, codec, nullptr);
  if (code < 0) {
    *error = "cannot write " + path + ": the " + settings.encoder + " encoder refuses " +
             std::to_string(width) + "x" + std::to_string(height) + ": " + Reason(code);
    return false;
  }
  return true;
}

// The file under its temporary name, the video stream (turned by `rotation` on show), the
// audio tracks and the header.
bool AvWriter::Impl::StartFile(const std::string& path, const std::vector<const AVStream*>& sound,
                               int rotation, std::string* error) {
  file = OutputFile::Create(path, error);
  if (file == nullptr) return false;
  format->pb = FileIo(file->stream());
  if (format->pb == nullptr) {
    *error = "cannot write " + path + ": out of memory";
    return false;
  }
  // Bit-exact: no random segment identifier or version strings, so that the same input and
  // options give the same file, byte for byte.
  format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  stream = avformat_new_stream(format, nullptr);
  if (stream == nullptr) {
    *error = "cannot write " + path + ": out of memory";
    return false;
  }
  avcodec_parameters_from_context(stream->codecpar, encoder);
  stream->time_base = encoder->time_base;
  stream->avg_frame_rate = encoder->framerate;
  if (rotation != 0) {
    auto* matrix = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
    if (matrix == nullptr) {
      *error = "cannot write " + path + ": out of memory";
      return false;
    }
    // Read back negated (av_display_rotation_get), as a phone's portrait clip reads -90.
    av_display_rotation_set(matrix, rotation);
  }
  for (size_t i = 0; i < sound.size(); ++i) {
    std::unique_ptr<AvAudioTrack> track = AvAudioTrack::Add(format, sound[i], error);
    if (track == nullptr) {
      *error = "cannot write " + path + ": audio stream " + std::to_string(sound[i]->index) + ": " +
               *error + "; --no-audio leaves the sound out";
      return false;
    }
    audio.push_back(std::move(track));
  }
  const int code = avformat_write_header(format, nullptr);
  if (code < 0) {
    // A damaged stream's parameters ("Error parsing AAC extradata") are found here.
    *error = "cannot write " + path + ": " + Reason(code) +
             (sound.empty() ? "" : "; --no-audio leaves the sound out, if it is the sound's");
    return false;
  }
  return true;
}

// The encoder's frame and the RGBA to its format conversion.
bool AvWriter::Impl::MakeScaler(const std::string& path, AVPixelFormat pixel_format,
                                std::string* error) {
  const int coded_width = encoder->width;
  const int coded_height = encoder->height;
  frame->format = pixel_format;
  frame->width = coded_width;
  frame->height = coded_height;
  if (av_frame_get_buffer(frame, 0) < 0) {
    *error = "cannot write " + path + ": out of memory";
    return false;
  }
  scaler = sws_getContext(coded_width, coded_height, AV_PIX_FMT_RGBA, coded_width, coded_height,
                          pixel_format, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP,
                          nullptr, nullptr, nullptr);
  if (scaler == nullptr) {
    *error = "cannot write " + path + ": swscale cannot convert RGBA to the encoder's format";
    return false;
  }
  // Full-range RGB in, BT.709 limited range out, as the stream is tagged.
  sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  return true;
}

std::unique_ptr<AvWriter> AvWriter::Create(const std::string& path, AvOutputKind kind, int width,
                                           int height, int fps_num, int fps_den, std::string* error,
                                           const std::vector<const AVStream*>& audio,
                                           int rotation) {
  const KindSettings settings = SettingsFor(kind);
  const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder);
  if (codec == nullptr) {
    *error = "cannot write " + path + ": this FFmpeg has no " + settings.encoder + " encoder";
    return nullptr;
  }
  std::unique_ptr<AvWriter> writer(new AvWriter());
  writer->kind_ = kind;
  writer->path_ = path;
  Impl& d = *writer->impl_;
  TakeLastAvError();
  d.width = width;
  d.height = height;
  if (!d.OpenEncoder(path, kind, codec, fps_num, fps_den, error) ||
      !d.StartFile(path, audio, rotation, error) || !d.MakeScaler(path, settings.format, error)) {
    return nullptr;
  }
  return writer;
}

bool AvWriter::WriteFrame(const RgbaImage& image, int64_t timestamp, std::string* error) {
  Impl& d = *impl_;
  // Compared with the size given to Create, not the coded one. The scaler and the frame buffer are
  // fixed to that size, so a video cannot change size midway.
  if (image.width != d.width || image.height != d.height) {
    *error = "cannot write " + path_ + ": a picture of " + std::to_string(image.width) + "x" +
             std::to_string(image.height) + " for a video of " + std::to_string(d.width) + "x" +
             std::to_string(d.height);
    return false;
  }
  // A pointer, so that a picture that needs no padding is converted without a copy.
  const RgbaImage* source_image = &image;
  if (padded()) {
    PadTo(image, d.encoder->width, d.encoder->height, &d.padded);
    source_image = &d.padded;
  }
  // The encoder may still hold the last picture (frame threads); write into a buffer of our own.
  int code = av_frame_make_writable(d.frame);
  if (code < 0) {
    *error = "cannot write " + path_ + ": " + Impl::Reason(code);
    return false;
  }
  const uint8_t* source[1] = {source_image->pixels.data()};
  const int source_pitch[1] = {source_image->width * 4};
  sws_scale(d.scaler, source, source_pitch, 0, source_image->height, d.frame->data,
            d.frame->linesize);
  // Keeps the times strictly growing, as the encoder needs. A shift can carry on to later frames:
  // timestamps 0, 1, 1, 2 are written as 0, 1, 2, 3.
  d.frame->pts = timestamp > d.last_pts ? timestamp : d.last_pts + 1;
  d.last_pts = d.frame->pts;
  // The frame carries colour tags of its own beside the encoder's; setting them alike keeps the
  // two from disagreeing.
  d.frame->color_range = d.encoder->color_range;
  d.frame->colorspace = d.encoder->colorspace;
  d.frame->color_primaries = d.encoder->color_primaries;
  d.frame->color_trc = d.encoder->color_trc;
  if (!d.Encode(d.frame, path_, error)) return false;
  // Counts pictures the encoder has accepted; some of their packets may still be inside it until
  // Finish.
  ++frames_written_;
  return true;
}

bool AvWriter::padded() const {
  return impl_->encoder->width != impl_->width || impl_->encoder->height != impl_->height;
}
int AvWriter::coded_width() const { return impl_->encoder->width; }
int AvWriter::coded_height() const { return impl_->encoder->height; }

bool AvWriter::WriteAudio(int track, const AVPacket* packet, int64_t origin_us,
                          std::string* error) {
  // On failure the track leaves its own reason in `error`, which is then wrapped: "X" becomes
  // "cannot write out.mov: audio: X".
  if (impl_->audio[static_cast<size_t>(track)]->Write(packet, origin_us, error)) return true;
  *error = "cannot write " + path_ + ": audio: " + *error;
  return false;
}

int AvWriter::audio_dropped() const {
  int dropped = 0;
  for (const std::unique_ptr<AvAudioTrack>& track : impl_->audio) dropped += track->dropped();
  return dropped;
}

std::vector<std::string> AvWriter::AudioTexts() const {
  std::vector<std::string> texts;
  for (const std::unique_ptr<AvAudioTrack>& track : impl_->audio) texts.push_back(track->text());
  return texts;
}

bool AvWriter::Finish(std::string* error) {
  Impl& d = *impl_;
  if (!d.Encode(nullptr, path_, error)) return false;
  for (const std::unique_ptr<AvAudioTrack>& track : d.audio) {
    if (!track->Finish(error)) {
      *error = "cannot write " + path_ + ": audio: " + *error + "; --no-audio leaves the sound out";
      return false;
    }
  }
  int code = av_write_trailer(d.format);
  if (code < 0) {
    *error = "cannot write " + path_ + ": " + Impl::Reason(code);
    return false;
  }
  avio_flush(d.format->pb);
  if (d.format->pb->error < 0) {
    *error = "cannot write " + path_ + ": " + AvErrorText(d.format->pb->error);
    return false;
  }
  FreeFileIo(&d.format->pb);
  return d.file->Close(error);
}

// Publish runs only if Finish succeeded, so a file that failed to finish does not get its final
// name.
bool AvWriter::Commit(std::string* error) { return Finish(error) && file()->Publish(error); }

OutputFile* AvWriter::file() const { return impl_->file.get(); }

}  // namespace korvo
