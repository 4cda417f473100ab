// The input's audio streams in the video outputs: copied, or decoded, resampled and re-encoded.

#include "tools/korvo-render/av_audio.h"

#include <algorithm>
#include <cstring>

#include "tools/korvo-render/av_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace korvo {

namespace {

// Puts the message that the library logged first, since it often says more than the code, and adds
// the code's text in brackets. With nothing logged, the code's text stands alone.
std::string Reason(int code) {
  std::string logged = TakeLastAvError();
  const std::string text = AvErrorText(code);
  return logged.empty() ? text : logged + " (" + text + ")";
}

// Gives a short text for the user, such as "aac, 48000 Hz, stereo".
std::string Describe(const AVCodecParameters* p) {
  char layout[64] = {};
  av_channel_layout_describe(&p->ch_layout, layout, sizeof(layout));
  return std::string(avcodec_get_name(p->codec_id)) + ", " + std::to_string(p->sample_rate) +
         " Hz, " + layout;
}

// Whether the muxer keeps the codec as it is. WebM takes Opus and Vorbis only; MP4 the codecs
// players read there (its muxer would also take Vorbis, and FLAC as an experiment). Debian
// 12's MOV muxer says it takes Opus and FLAC but refuses both when the header is written
// ("only supported in MP4"); for the rest, and for Matroska, the muxer's own answer holds.
bool CopiesCodec(const AVOutputFormat* muxer, AVCodecID id) {
  const std::string name = muxer->name;
  if (name == "webm") return id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS;
  if (name == "mp4") {
    for (AVCodecID kept : {AV_CODEC_ID_AAC, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3,
                           AV_CODEC_ID_OPUS, AV_CODEC_ID_ALAC}) {
      if (id == kept) return true;
    }
    return false;
  }
  if (name == "mov" && (id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_FLAC)) return false;
  return avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL) == 1;
}

// Opus's pre-skip, the samples at 48 kHz its decoder drops from the start of the stream: from
// the OpusHead in the extradata (bytes 10 and 11, little-endian), else as the stream gives it.
int OpusPreSkip(const AVCodecParameters* p) {
  if (p->extradata != nullptr && p->extradata_size >= 12 &&
      memcmp(p->extradata, "OpusHead", 8) == 0) {
    return p->extradata[10] | (p->extradata[11] << 8);
  }
  return std::max(p->initial_padding, 0);
}

// The Matroska and WebM muxers and demuxers take an Opus packet's time as that of its first
// sample after the pre-skip, where the encoder (and a demuxer) give it before: without this
// many samples added, the sound comes a pre-skip (6.5 ms at libopus's 312) early in players
// each time it goes through.
bool ShiftsOpus(const AVOutputFormat* muxer, AVCodecID id) {
  const std::string name = muxer->name;
  return id == AV_CODEC_ID_OPUS && (name == "webm" || name == "matroska");
}

// A layout with an order, for a stream that gives its channel count only (PCM in Matroska):
// the default layout for that count.
void OrderLayout(AVChannelLayout* layout) {
  if (layout->order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(layout) != 0) return;
  const int channels = std::max(layout->nb_channels, 1);
  av_channel_layout_uninit(layout);
  av_channel_layout_default(layout, channels);
}

}  // namespace

struct AvAudioTrack::Impl {
  AVFormatContext* format = nullptr;
  AVStream* out = nullptr;
  AVRational in_time_base{1, 1};
  bool copy = true;
  // A re-encode.
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* resampled = nullptr;
  AVFrame* chunk = nullptr;
  AVPacket* packet = nullptr;
  int64_t next_pts = AV_NOPTS_VALUE;  // in samples at the encoder's rate
  int64_t trim = 0;   // samples at the encoder's rate still to drop: sound before the video
  int64_t shift = 0;  // added to every time written (ShiftsOpus): in the output's time base

  // The steps of a re-encode's Add, in order; each false with the error.
  bool OpenDecoder(const AVCodec* codec, const AVStream* input, std::string* error);
  bool OpenEncoder(const AVCodec* codec, bool webm, std::string* error);
  bool MakeResampler(std::string* error);

  // Each of these calls accepts a null pointer, so this also cleans up after a copied track or an
  // Add that gave up halfway.
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&chunk);
    av_frame_free(&resampled);
    av_frame_free(&decoded);
    av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
  }
};

AvAudioTrack::AvAudioTrack() : impl_(std::make_unique<Impl>()) {}
// Defined here rather than where the class is declared, because deleting the Impl needs its full
// type.
AvAudioTrack::~AvAudioTrack() = default;

// The input's decoder opened, and the frames and packet a re-encode goes through.
bool AvAudioTrack::Impl::OpenDecoder(const AVCodec* codec, const AVStream* input,
                                     std::string* error) {
  decoder = avcodec_alloc_context3(codec);
  decoded = av_frame_alloc();
  resampled = av_frame_alloc();
  chunk = av_frame_alloc();
  packet = av_packet_alloc();
  if (decoder == nullptr || decoded == nullptr || resampled == nullptr || chunk == nullptr ||
      packet == nullptr) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_to_context(decoder, input->codecpar);
  decoder->pkt_timebase = input->time_base;
  const int code = avcodec_open2(decoder, codec, nullptr);
  if (code < 0) {
    *error = std::string("cannot open the ") + codec->name + " decoder: " + Reason(code);
    return false;
  }
  return true;
}

// The encoder opened for the decoder's sound: stereo at most, at a rate it takes (Opus's
// 48 kHz for WebM).
bool AvAudioTrack::Impl::OpenEncoder(const AVCodec* codec, bool webm, std::string* error) {
  encoder = avcodec_alloc_context3(codec);
  if (encoder == nullptr) {
    *error = "out of memory";
    return false;
  }
  AVChannelLayout layout{};
  if (decoder->ch_layout.nb_channels > 2 || decoder->ch_layout.nb_channels <= 0) {
    av_channel_layout_default(&layout, 2);  // more than stereo: mixed down
  } else {
    av_channel_layout_default(&layout, decoder->ch_layout.nb_channels);
  }
  av_channel_layout_copy(&encoder->ch_layout, &layout);
  encoder->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  int rate = webm ? 48000 : decoder->sample_rate;
  if (!webm && codec->supported_samplerates != nullptr) {
    bool supported = false;
    for (const int* r = codec->supported_samplerates; *r != 0; ++r) supported |= *r == rate;
    if (!supported) rate = 48000;
  }
  encoder->sample_rate = rate;
  encoder->time_base = AVRational{1, rate};
  encoder->bit_rate = 64000 * layout.nb_channels;
  av_channel_layout_uninit(&layout);
  if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  const int code = avcodec_open2(encoder, codec, nullptr);
  if (code < 0) {
    *error = std::string("cannot open the ") + codec->name + " encoder: " + Reason(code);
    return false;
  }
  return true;
}

// The decoder's samples to the encoder's layout, format and rate, and the queue that cuts
// them into the encoder's frame size.
bool AvAudioTrack::Impl::MakeResampler(std::string* error) {
  AVChannelLayout in_layout{};
  av_channel_layout_copy(&in_layout, &decoder->ch_layout);
  OrderLayout(&in_layout);
  const int code = swr_alloc_set_opts2(&resampler, &encoder->ch_layout, encoder->sample_fmt,
                                       encoder->sample_rate, &in_layout, decoder->sample_fmt,
                                       decoder->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  if (code < 0 || swr_init(resampler) < 0) {
    *error = "cannot resample its audio for the " + std::string(encoder->codec->name) + " encoder";
    return false;
  }
  fifo = av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, 4096);
  if (fifo == nullptr) {
    *error = "out of memory";
    return false;
  }
  return true;
}

std::unique_ptr<AvAudioTrack> AvAudioTrack::Add(AVFormatContext* format, const AVStream* input,
                                                std::string* error) {
  std::unique_ptr<AvAudioTrack> track(new AvAudioTrack());
  Impl& d = *track->impl_;
  d.format = format;
  d.in_time_base = input->time_base;
  const AVCodecParameters* in = input->codecpar;
  const AVCodecID id = in->codec_id;
  const bool webm = std::string(format->oformat->name) == "webm";
  if (in->sample_rate <= 0 || in->ch_layout.nb_channels <= 0) {
    *error = "the file gives no sample rate or channel count for it (damaged sound)";
    return nullptr;
  }
  d.copy = CopiesCodec(format->oformat, id);
  d.out = avformat_new_stream(format, nullptr);
  if (d.out == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  if (d.copy) {
    avcodec_parameters_copy(d.out->codecpar, in);
    d.out->codecpar->codec_tag = 0;  // the output container's own
    OrderLayout(&d.out->codecpar->ch_layout);
    if (ShiftsOpus(format->oformat, id)) {
      d.shift = av_rescale_q(OpusPreSkip(in), AVRational{1, 48000}, input->time_base);
    }
    d.out->time_base = input->time_base;
    track->text_ = "copied (" + Describe(in) + ")";
    return track;
  }

  const AVCodec* decoder = avcodec_find_decoder(id);
  const char* encoder_name = webm ? "libopus" : "aac";
  const AVCodec* encoder = avcodec_find_encoder_by_name(encoder_name);
  if (decoder == nullptr || encoder == nullptr) {
    *error = std::string("no ") + (decoder == nullptr ? "decoder for its " : "") +
             (decoder == nullptr ? avcodec_get_name(id) : encoder_name) +
             (decoder == nullptr ? " audio" : " encoder") + " in this FFmpeg";
    return nullptr;
  }
  if (!d.OpenDecoder(decoder, input, error) || !d.OpenEncoder(encoder, webm, error) ||
      !d.MakeResampler(error)) {
    return nullptr;
  }
  avcodec_parameters_from_context(d.out->codecpar, d.encoder);
  d.out->time_base = d.encoder->time_base;
  if (ShiftsOpus(format->oformat, d.encoder->codec_id)) d.shift = d.encoder->initial_padding;
  track->text_ = std::string("re-encoded to ") + (webm ? "Opus (libopus)" : "AAC (aac)") +
                 " from " + Describe(in) +
                 (webm ? ": WebM takes Opus or Vorbis only" : ": the container does not take it");
  return track;
}

// A packet the muxer (its bitstream filter: a broken ADTS header) or the decoder refuses for
// what it holds, not for the file it goes to: left out, and counted.
bool AvAudioTrack::Damaged(int code) const {
  const AVIOContext* io = impl_->format->pb;
  if (io != nullptr && io->error < 0) return false;
  if (code != AVERROR_INVALIDDATA && code != AVERROR(EINVAL)) return false;
  TakeLastAvError();
  return true;
}

bool AvAudioTrack::Write(const AVPacket* input, int64_t origin_us, std::string* error) {
  Impl& d = *impl_;
  const int64_t origin = av_rescale_q(origin_us, AV_TIME_BASE_Q, d.in_time_base);
  if (d.copy) {
    if (input->pts == AV_NOPTS_VALUE || input->pts < origin) return true;
    AVPacket* packet = av_packet_clone(input);
    if (packet == nullptr) {
      *error = "out of memory";
      return false;
    }
    packet->pts += d.shift - origin;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += d.shift - origin;
    av_packet_rescale_ts(packet, d.in_time_base, d.out->time_base);
    packet->stream_index = d.out->index;
    packet->pos = -1;
    const int code = av_interleaved_write_frame(d.format, packet);
    av_packet_free(&packet);
    if (code < 0 && !Damaged(code)) {
      *error = Reason(code);
      return false;
    }
    ++(code < 0 ? dropped_ : written_);
    return true;
  }
  int code = avcodec_send_packet(d.decoder, input);
  if (code < 0 && code != AVERROR(EAGAIN)) {
    TakeLastAvError();
    ++dropped_;  // a damaged packet: its sound is lost
    return true;
  }
  ++written_;
  while (avcodec_receive_frame(d.decoder, d.decoded) == 0) {
    OrderLayout(&d.decoded->ch_layout);
    const bool kept = d.next_pts != AV_NOPTS_VALUE || Start(origin);
    if (kept && !Encode(d.decoded, error)) return false;
    av_frame_unref(d.decoded);
  }
  return true;
}

// The first decoded frame that reaches the first video frame: its time there becomes the
// encoder's first, and what it holds from before the video is dropped from the queue once
// resampled. False for a frame that ends before the video starts.
bool AvAudioTrack::Start(int64_t origin) {
  Impl& d = *impl_;
  const AVFrame* frame = d.decoded;
  const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts - origin : 0;
  const AVRational samples{1, frame->sample_rate > 0 ? frame->sample_rate : 1};
  const int64_t end = pts + av_rescale_q(frame->nb_samples, samples, d.in_time_base);
  if (end <= 0) return false;
  const AVRational encoder_base = d.encoder->time_base;
  d.next_pts = pts >= 0 ? av_rescale_q(pts, d.in_time_base, encoder_base) : 0;
  d.trim = pts < 0 ? av_rescale_q(-pts, d.in_time_base, encoder_base) : 0;
  return true;
}

// Resamples `frame` (null: what the resampler still holds) into the queue and encodes every
// whole encoder frame in it.
bool AvAudioTrack::Encode(const AVFrame* frame, std::string* error) {
  Impl& d = *impl_;
  av_frame_unref(d.resampled);
  av_channel_layout_copy(&d.resampled->ch_layout, &d.encoder->ch_layout);
  d.resampled->format = d.encoder->sample_fmt;
  d.resampled->sample_rate = d.encoder->sample_rate;
  int code = swr_convert_frame(d.resampler, d.resampled, frame);
  if (code == AVERROR_INPUT_CHANGED && frame != nullptr) {
    // The stream's rate or layout changed (concatenated files): the resampler follows it.
    code = swr_config_frame(d.resampler, d.resampled, frame);
    if (code >= 0) code = swr_init(d.resampler);
    if (code >= 0) code = swr_convert_frame(d.resampler, d.resampled, frame);
  }
  if (code < 0) {
    *error = "cannot resample: " + Reason(code);
    return false;
  }
  if (d.resampled->nb_samples > 0 &&
      av_audio_fifo_write(d.fifo, reinterpret_cast<void**>(d.resampled->extended_data),
                          d.resampled->nb_samples) < d.resampled->nb_samples) {
    *error = "out of memory";
    return false;
  }
  return Drain(false, error);
}

// Encodes every whole encoder frame in the queue, and with `final` the rest too.
bool AvAudioTrack::Drain(bool final, std::string* error) {
  Impl& d = *impl_;
  const int size = d.encoder->frame_size > 0 ? d.encoder->frame_size : 1024;
  if (d.trim > 0) {
    const int dropped = static_cast<int>(std::min<int64_t>(d.trim, av_audio_fifo_size(d.fifo)));
    av_audio_fifo_drain(d.fifo, dropped);
    d.trim -= dropped;
  }
  while (av_audio_fifo_size(d.fifo) >= size || (final && av_audio_fifo_size(d.fifo) > 0)) {
    av_frame_unref(d.chunk);
    d.chunk->nb_samples = size;
    av_channel_layout_copy(&d.chunk->ch_layout, &d.encoder->ch_layout);
    d.chunk->format = d.encoder->sample_fmt;
    d.chunk->sample_rate = d.encoder->sample_rate;
    if (av_frame_get_buffer(d.chunk, 0) < 0) {
      *error = "out of memory";
      return false;
    }
    // The last piece is filled up with silence: Opus codes whole frames only.
    av_samples_set_silence(d.chunk->extended_data, 0, size, d.chunk->ch_layout.nb_channels,
                           d.encoder->sample_fmt);
    av_audio_fifo_read(d.fifo, reinterpret_cast<void**>(d.chunk->extended_data), size);
    d.chunk->pts = d.next_pts + d.shift;
    d.next_pts += size;
    const int code = avcodec_send_frame(d.encoder, d.chunk);
    if (code < 0) {
      *error = "cannot encode audio: " + Reason(code);
      return false;
    }
    if (!WritePackets(error)) return false;
  }
  return true;
}

// Runs until the encoder wants more input (EAGAIN) or has been flushed to its end (EOF), so it
// serves both Drain and Finish.
bool AvAudioTrack::WritePackets(std::string* error) {
  Impl& d = *impl_;
  for (;;) {
    const int code = avcodec_receive_packet(d.encoder, d.packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
    if (code < 0) {
      *error = "cannot encode audio: " + Reason(code);
      return false;
    }
    av_packet_rescale_ts(d.packet, d.encoder->time_base, d.out->time_base);
    d.packet->stream_index = d.out->index;
    // The muxer takes over the packet's data and leaves the packet blank, so the same one can be
    // filled again in the next round.
    const int written = av_interleaved_write_frame(d.format, d.packet);
    if (written < 0) {
      *error = Reason(written);
      return false;
    }
  }
}

bool AvAudioTrack::Finish(std::string* error) {
  Impl& d = *impl_;
  if (written_ == 0 && dropped_ > 0) {
    *error = "none of its " + std::to_string(dropped_) + " packets could be " +
             (d.copy ? "written (damaged)" : "decoded");
    return false;
  }
  if (d.copy) return true;
  avcodec_send_packet(d.decoder, nullptr);
  while (avcodec_receive_frame(d.decoder, d.decoded) == 0) {
    OrderLayout(&d.decoded->ch_layout);
    if (d.next_pts != AV_NOPTS_VALUE && !Encode(d.decoded, error)) return false;
    av_frame_unref(d.decoded);
  }
  if (d.next_pts == AV_NOPTS_VALUE) return true;  // no sound after the first video frame
  if (!Encode(nullptr, error) || !Drain(true, error)) return false;
  avcodec_send_frame(d.encoder, nullptr);
  return WritePackets(error);
}

}  // namespace korvo
