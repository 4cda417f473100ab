// Test clips encoded and read back with FFmpeg's libraries directly, apart from the tool's own
// reader and writer.

#include "tests/tool/av_clip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvo::test {

namespace {

// Turns an FFmpeg error code into words for the failure strings built here. The functions that
// report through a string return an empty one for success, so callers test `empty()`.
std::string Text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Everything an encode holds, freed in one place.
struct Muxing {
  AVFormatContext* format = nullptr;
  AVCodecContext* encoder = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* audio_stream = nullptr;
  // Where each stream starts on the file's clock, in seconds.
  double video_start = 0;
  double audio_start = 0;
  // A negative value means no beep, and SendTone then fills the whole track with a steady tone.
  double beep_at = -1;  // on the video's clock
  // Runs on every early return of EncodeClip as well, so it must cope with members that are still
  // null. The file handle is closed before the format context goes, because avformat_free_context
  // leaves `pb` open. The two streams belong to the format context and are freed with it.
  ~Muxing() {
    avcodec_free_context(&audio);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    if (format != nullptr) {
      if (format->pb != nullptr) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Only picks the muxer; the file itself is opened in Start. `encoder` must already be allocated
  // but not yet opened, since the flag set here changes what avcodec_open2 produces.
  std::string Open(const std::string& path, const char* muxer) {
    if (avformat_alloc_output_context2(&format, nullptr, muxer, path.c_str()) < 0) {
      return "no muxer for " + path;
    }
    // Such containers keep codec headers once in the file header, so the encoder has to put them
    // in its extradata instead of repeating them in the packets.
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    return "";
  }

  // Call between Open and Start: it reads the muxer's flags from `format`, and Start creates the
  // audio stream only if `audio` is set by then.
  std::string AddAudio(const char* name) {
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (codec == nullptr) return std::string("no encoder ") + name;
    audio = avcodec_alloc_context3(codec);
    audio->sample_rate = 48000;
    // Takes the first sample format the encoder lists; SendTone looks at this field to decide how
    // to store each sample.
    audio->sample_fmt = codec->sample_fmts[0];
    av_channel_layout_default(&audio->ch_layout, 2);
    audio->time_base = AVRational{1, 48000};
    audio->bit_rate = 96000;
    if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int code = avcodec_open2(audio, codec, nullptr);
    return code < 0 ? std::string("cannot open ") + name + ": " + Text(code) : "";
  }

  // Needs the encoders already open, because the stream parameters copied here include the
  // extradata made on opening. Every stream and its side data must exist before the header is
  // written. Send and SendTo rely on the packet allocated at the end.
  std::string Start(const std::string& path, const char* muxer_options, int rotation) {
    stream = avformat_new_stream(format, nullptr);
    avcodec_parameters_from_context(stream->codecpar, encoder);
    // This is a request only: avformat_write_header may choose another time base, which is why
    // packets are rescaled to the stream's own value as they are sent.
    stream->time_base = encoder->time_base;
    if (rotation != 0) {
      auto* matrix = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      if (matrix == nullptr) return "out of memory";
      // FFmpeg reads the angle back negated (av_display_rotation_get): a phone's portrait
      // clip reads as -90, which its tools turn clockwise by 90 to show.
      av_display_rotation_set(matrix, rotation);
    }
    if (audio != nullptr) {
      audio_stream = avformat_new_stream(format, nullptr);
      avcodec_parameters_from_context(audio_stream->codecpar, audio);
      audio_stream->time_base = audio->time_base;
    }
    int code = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (code < 0) return "cannot open " + path + ": " + Text(code);
    AVDictionary* options = nullptr;
    // The text is a list of key=value pairs separated by colons. Options the muxer does not
    // recognise stay in the dictionary, which is freed whether or not the header was written.
    av_dict_parse_string(&options, muxer_options, "=", ":", 0);
    code = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (code < 0) return "cannot write the header of " + path + ": " + Text(code);
    packet = av_packet_alloc();
    return "";
  }

  // `seconds` of a 440 Hz tone.
  std::string SendTone(double seconds) {
    AVFrame* chunk = av_frame_alloc();
    // Encoders with a fixed frame size need exactly that many samples per frame. A size of 0 means
    // they accept any number, so 1024 is used.
    const int size = audio->frame_size > 0 ? audio->frame_size : 1024;
    const int total = static_cast<int>(seconds * audio->sample_rate);
    std::string failure;
    // Chunks are sent whole, so the tone is rounded up to a full one: 2 seconds is 96000 samples,
    // and with 1024 per chunk that makes 94 chunks, or 96256 samples.
    for (int start = 0; start < total && failure.empty(); start += size) {
      // The encoder may still hold the previous chunk's samples, so each round drops this
      // reference and takes a new buffer. Unreferencing also resets the fields, so format, rate
      // and layout are set again.
      av_frame_unref(chunk);
      chunk->nb_samples = size;
      chunk->format = audio->sample_fmt;
      chunk->sample_rate = audio->sample_rate;
      av_channel_layout_copy(&chunk->ch_layout, &audio->ch_layout);
      if (av_frame_get_buffer(chunk, 0) < 0) {
        failure = "out of memory";
        break;
      }
      const bool planar = av_sample_fmt_is_planar(audio->sample_fmt) != 0;
      for (int i = 0; i < size; ++i) {
        const double t = static_cast<double>(start + i) / audio->sample_rate;
        double value = 0.25 * std::sin(2 * M_PI * 440.0 * t);
        if (beep_at >= 0) {
          // Moves the sample's time from the audio track to the file's clock, then to the video's,
          // and measures from the beep. With the video starting at 0.2 and the beep at 1.0, the
          // beep begins 1.2 seconds into the audio.
          const double since = t + audio_start - video_start - beep_at;
          // The beep lasts 0.06 seconds, 2880 samples at 48 kHz, with silence around it. The sine
          // starts from phase zero at the beep, so the onset does not depend on where the beep
          // falls.
          value = since >= 0 && since < 0.06 ? 0.25 * std::sin(2 * M_PI * 440.0 * since) : 0.0;
        }
        for (int c = 0; c < 2; ++c) {
          uint8_t* base = chunk->extended_data[planar ? c : 0];
          // Planar formats have one buffer per channel, indexed by sample. Packed ones interleave
          // both channels in the first buffer, so sample 5 of the right channel is element 11.
          const int at = planar ? i : 2 * i + c;
          switch (audio->sample_fmt) {
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
              reinterpret_cast<float*>(base)[at] = static_cast<float>(value);
              break;
            default:
              reinterpret_cast<int16_t*>(base)[at] = static_cast<int16_t>(value * 32767);
              break;
          }
        }
      }
      // Matroska takes an Opus packet's time after the pre-skip (as the tool does).
      chunk->pts = start + (audio->codec_id == AV_CODEC_ID_OPUS ? audio->initial_padding : 0);
      failure = SendTo(audio, audio_stream, chunk);
    }
    // A null frame puts the encoder in draining mode, which brings out the packets it was still
    // holding. No more audio can be sent after it.
    if (failure.empty()) failure = SendTo(audio, audio_stream, nullptr);
    av_frame_free(&chunk);
    return failure;
  }

  // Feeds one frame, or null to drain, and writes every packet that is ready. EAGAIN means the
  // encoder wants more input and EOF that draining is complete; both are normal ends.
  std::string SendTo(AVCodecContext* codec, AVStream* to, const AVFrame* input) {
    int code = avcodec_send_frame(codec, input);
    if (code < 0) return "cannot encode: " + Text(code);
    for (;;) {
      code = avcodec_receive_packet(codec, packet);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return "";
      if (code < 0) return "cannot encode: " + Text(code);
      av_packet_rescale_ts(packet, codec->time_base, to->time_base);
      Shift(packet, to, audio_start);
      packet->stream_index = to->index;
      // This call takes over the packet's data and leaves the packet blank, so it can be reused
      // without being unreferenced. It also orders packets across streams by time, which lets
      // EncodeClip send all the pictures before the tone.
      code = av_interleaved_write_frame(format, packet);
      if (code < 0) return "cannot write: " + Text(code);
    }
  }

  // The video counterpart of SendTo, which also gives packets a duration. Finish calls it with
  // null to drain the encoder.
  std::string Send(const AVFrame* input) {
    int code = avcodec_send_frame(encoder, input);
    if (code < 0) return "cannot encode: " + Text(code);
    for (;;) {
      code = avcodec_receive_packet(encoder, packet);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return "";
      if (code < 0) return "cannot encode: " + Text(code);
      // One frame period each (the encoder's time base): the MP4 and MOV muxers give the
      // last frame the duration of its packet, and an edit list would cut one of 0.
      if (packet->duration <= 0) packet->duration = 1;
      av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
      Shift(packet, stream, video_start);
      packet->stream_index = stream->index;
      code = av_interleaved_write_frame(format, packet);
      if (code < 0) return "cannot write: " + Text(code);
    }
  }

  // Moves a packet along the file's clock by a whole number of the stream's ticks: 0.2 seconds at
  // 1/12800 is 2560. Both stamps move by the same amount, so decode order and reordering delay are
  // kept; unset stamps stay unset.
  static void Shift(AVPacket* packet, const AVStream* to, double seconds) {
    const int64_t ticks = std::llround(seconds / av_q2d(to->time_base));
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += ticks;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += ticks;
  }

  // Drains the video encoder before the trailer, since no packet may follow that. The audio must
  // have been drained already, as SendTone does.
  std::string Finish() {
    std::string failure = Send(nullptr);
    if (!failure.empty()) return failure;
    const int code = av_write_trailer(format);
    return code < 0 ? "cannot finish: " + Text(code) : "";
  }
};

}  // namespace

// Appends to `packets` without clearing it, in the order the demuxer returns them, so an index
// counts packets in file order and not pictures in display order. Each entry holds the packet's
// byte offset in the file, which DamagePacket uses to write there.
std::string ListVideoPackets(const std::string& path, std::vector<PacketSpan>* packets) {
  AVFormatContext* format = nullptr;
  int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (code < 0) return "cannot open " + path + ": " + Text(code);
  std::string failure;
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  if (video < 0) failure = "no video stream in " + path;
  while (failure.empty() && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) {
      packets->push_back({packet->pos, packet->size, (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    // Packets of other streams are released here too; av_read_frame expects a blank packet each
    // time.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return failure;
}

// Changes one byte in place, so the file keeps its length. `index` counts matching headers from 0.
std::string DamageAdtsHeader(const std::string& path, int index) {
  FILE* file = fopen(path.c_str(), "r+b");
  if (file == nullptr) return "cannot open " + path;
  std::vector<uint8_t> bytes;
  for (int c = fgetc(file); c != EOF; c = fgetc(file)) bytes.push_back(static_cast<uint8_t>(c));
  // AAC-LC at 48 kHz, no CRC: the sync word, then profile 1 and sampling-rate index 3.
  int seen = 0;
  size_t at = 0;
  for (; at + 3 < bytes.size(); ++at) {
    // The mask keeps the two profile bits and four rate bits of the third byte: 01 and 0011,
    // followed by 00, give 0x4c. `seen` goes up only when the three byte tests pass, because they
    // come first in the chain.
    if (bytes[at] == 0xff && bytes[at + 1] == 0xf1 && (bytes[at + 2] & 0xfc) == 0x4c &&
        seen++ == index) {
      break;
    }
  }
  bool written = false;
  // If the loop ran out without a match, `at` has reached the end and this test fails, so nothing
  // is written.
  if (at + 3 < bytes.size()) {
    // Setting the four rate bits turns 0x4c into 0x7c, leaving the profile and the two low bits
    // alone. Index 15 is no table rate.
    const uint8_t damaged = bytes[at + 2] | 0x3c;  // sampling-rate index 15
    // The seek is needed even apart from the position: C requires one between reading and writing
    // on the same stream.
    written = fseeko(file, static_cast<off_t>(at + 2), SEEK_SET) == 0 &&
              fwrite(&damaged, 1, 1, file) == 1;
  }
  // The file is closed whatever happened before, as fclose is evaluated first. A failed close
  // counts as failure because buffered bytes may not have reached the file.
  return fclose(file) == 0 && written ? "" : path + " has no ADTS header " + std::to_string(index);
}

// Overwrites the first four bytes of video packet `index`, counted from 0, with 0xff. The file's
// length and all its other bytes stay the same, so the container still finds the packet while its
// contents are damaged.
std::string DamagePacket(const std::string& path, int index) {
  std::vector<PacketSpan> packets;
  std::string failure = ListVideoPackets(path, &packets);
  if (!failure.empty()) return failure;
  // Packets under four bytes are refused, since the write would run on into whatever follows them.
  if (index >= static_cast<int>(packets.size()) || packets[index].size < 4) {
    return path + " has no packet " + std::to_string(index) + " of 4 bytes or more";
  }
  FILE* file = fopen(path.c_str(), "r+b");
  if (file == nullptr) return "cannot open " + path;
  const bool written = fseeko(file, packets[index].pos, SEEK_SET) == 0 &&
                       fwrite("\xff\xff\xff\xff", 1, 4, file) == 4;
  return fclose(file) == 0 && written ? "" : "cannot write " + path;
}

// Encodes `recipe.frames` pictures at 25 per second, plus an optional tone. The calls on `m`
// depend on each other: Open sets encoder flags, then the encoders are opened, then Start writes
// the header, then frames and tone are sent, and Finish writes the trailer. A failure at any step
// returns its message and lets `m` free what exists.
std::string EncodeClip(const std::string& path, const ClipRecipe& recipe,
                       const std::function<Yuv(int frame, int x, int y)>& pattern) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name(recipe.encoder);
  if (codec == nullptr) return std::string("no encoder ") + recipe.encoder;
  const AVPixelFormat format = av_get_pix_fmt(recipe.pixel_format);
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (descriptor == nullptr) return std::string("no pixel format ") + recipe.pixel_format;

  Muxing m;
  m.encoder = avcodec_alloc_context3(codec);
  m.encoder->width = recipe.width;
  m.encoder->height = recipe.height;
  m.encoder->pix_fmt = format;
  // One tick is one frame, so a picture's number serves as its timestamp: picture 50 is shown at 2
  // seconds.
  m.encoder->time_base = AVRational{1, 25};
  m.encoder->framerate = AVRational{25, 1};
  m.encoder->color_range = recipe.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  m.encoder->colorspace = recipe.bt709 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
  m.encoder->color_primaries = recipe.bt709 ? AVCOL_PRI_BT709 : AVCOL_PRI_BT470BG;
  m.encoder->color_trc = recipe.bt709 ? AVCOL_TRC_BT709 : AVCOL_TRC_GAMMA28;
  // A named matrix replaces only the colour matrix and keeps the primaries and transfer chosen
  // above. Only the unspecified matrix clears those two as well, giving a clip with no colour
  // description.
  if (recipe.matrix != nullptr) {
    const int space = av_color_space_from_name(recipe.matrix);
    if (space < 0) return std::string("no colour space named ") + recipe.matrix;
    m.encoder->colorspace = static_cast<AVColorSpace>(space);
    if (space == AVCOL_SPC_UNSPECIFIED) {
      m.encoder->color_primaries = AVCOL_PRI_UNSPECIFIED;
      m.encoder->color_trc = AVCOL_TRC_UNSPECIFIED;
    }
  }
  m.encoder->thread_count = 1;
  if (recipe.interlaced)
    m.encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  std::string failure = m.Open(path, recipe.muxer);
  if (!failure.empty()) return failure;
  AVDictionary* options = nullptr;
  av_dict_parse_string(&options, recipe.options, "=", ":", 0);
  int code = avcodec_open2(m.encoder, codec, &options);
  av_dict_free(&options);
  if (code < 0) return std::string("cannot open ") + recipe.encoder + ": " + Text(code);
  if (recipe.audio_encoder != nullptr) {
    failure = m.AddAudio(recipe.audio_encoder);
    if (!failure.empty()) return failure;
  }
  // A positive lead delays the video and a negative one delays the audio, so one start is always 0
  // and neither is negative. A lead of 0.2 gives video 0.2 and audio 0; -0.2 gives the reverse.
  m.video_start = std::max(recipe.audio_lead, 0.0);
  m.audio_start = std::max(-recipe.audio_lead, 0.0);
  m.beep_at = recipe.beep_at;
  failure = m.Start(path, recipe.muxer_options, recipe.rotation);
  if (!failure.empty()) return failure;

  m.frame = av_frame_alloc();
  m.frame->format = format;
  m.frame->width = recipe.width;
  m.frame->height = recipe.height;
  if (av_frame_get_buffer(m.frame, 0) < 0) return "out of memory";
  // Some encoders (ProRes) write the frame's tags rather than the context's.
  m.frame->color_range = m.encoder->color_range;
  m.frame->colorspace = m.encoder->colorspace;
  m.frame->color_primaries = m.encoder->color_primaries;
  m.frame->color_trc = m.encoder->color_trc;
  const int depth = descriptor->comp[0].depth;
  for (int index = 0; index < recipe.frames; ++index) {
    // The same frame is refilled for each picture, but the encoder may still hold a reference to
    // its buffer. This gives the frame a private copy in that case, so earlier pictures are not
    // overwritten.
    if (av_frame_make_writable(m.frame) < 0) return "out of memory";
    for (int plane = 0; plane < 3; ++plane) {
      const int sx = plane == 0 ? 0 : descriptor->log2_chroma_w;
      const int sy = plane == 0 ? 0 : descriptor->log2_chroma_h;
      // Rounds up, so an odd size keeps its last chroma column: a width of 5 with halved chroma
      // gives 3 samples.
      const int w = AV_CEIL_RSHIFT(recipe.width, sx);
      const int h = AV_CEIL_RSHIFT(recipe.height, sy);
      for (int y = 0; y < h; ++y) {
        uint8_t* row = m.frame->data[plane] + static_cast<ptrdiff_t>(y) * m.frame->linesize[plane];
        for (int x = 0; x < w; ++x) {
          // `pattern` is asked in full-size coordinates on every plane. With chroma halved both
          // ways, chroma sample (3, 2) takes its value from picture position (6, 4).
          const Yuv sample = pattern(index, x << sx, y << sy);
          const int value = plane == 0 ? sample.y : plane == 1 ? sample.u : sample.v;
          if (depth > 8) {
            // Patterns give 8-bit values, which are shifted up for deeper formats: 235 becomes 940
            // at 10 bits.
            reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value << (depth - 8));
          } else {
            row[x] = static_cast<uint8_t>(value);
          }
        }
      }
    }
    m.frame->pts = index;
    m.frame->interlaced_frame = recipe.interlaced ? 1 : 0;
    m.frame->top_field_first = recipe.interlaced ? 1 : 0;
    failure = m.Send(m.frame);
    if (!failure.empty()) return failure;
  }
  if (m.audio != nullptr) {
    // The length is chosen so that both tracks end together. For 50 frames and a lead of 0.2, the
    // video runs from 0.2 to 2.2 and the tone from 0 for 2.2 seconds; with -0.2 the tone starts at
    // 0.2, lasts 1.8 and both end at 2.0.
    failure = m.SendTone(recipe.frames / 25.0 + recipe.audio_lead);
    if (!failure.empty()) return failure;
  }
  return m.Finish();
}

std::string SummarizeStreams(const std::string& path, StreamSummary* summary) {
  AVFormatContext* format = nullptr;
  int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (code < 0) return "cannot open " + path + ": " + Text(code);
  std::string failure;
  if (avformat_find_stream_info(format, nullptr) < 0) failure = "no stream info in " + path;
  for (unsigned i = 0; i < format->nb_streams && failure.empty(); ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      // Only the first audio stream can set the length, so this test must come before its codec is
      // added to the list.
      if (summary->audio_codecs.empty() && s->duration != AV_NOPTS_VALUE) {
        summary->audio_seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
      }
      summary->audio_codecs.push_back(avcodec_get_name(s->codecpar->codec_id));
    } else if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      const auto* matrix = reinterpret_cast<const int32_t*>(
          av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
      if (matrix != nullptr) {
        // The sign is flipped back to undo FFmpeg's negated reading, so a clip written with
        // rotation 90 reads as -90 and is reported as 90.
        const int angle = static_cast<int>(std::lround(-av_display_rotation_get(matrix)));
        // Brings the angle into 0 to 359. The remainder of a negative number is negative in C++,
        // so 360 is added first: -90 becomes 270.
        summary->rotation = ((angle % 360) + 360) % 360;
      }
    }
  }
  avformat_close_input(&format);
  return failure;
}

// Writes a mono 8 kHz WAV of silence. PCM needs no encoder, so the stream parameters are filled in
// by hand and the samples go out as one packet.
std::string WriteAudioOnly(const std::string& path, int milliseconds) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  if (avformat_alloc_output_context2(&format, nullptr, "wav", path.c_str()) < 0) return "no wav";
  AVStream* stream = avformat_new_stream(format, nullptr);
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  stream->codecpar->sample_rate = 8000;
  av_channel_layout_default(&stream->codecpar->ch_layout, 1);
  stream->time_base = AVRational{1, 8000};
  std::string failure;
  if (avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
      avformat_write_header(format, nullptr) < 0) {
    failure = "cannot start " + path;
  } else {
    AVPacket* packet = av_packet_alloc();
    // At 8000 Hz there are 8 samples per millisecond and each takes two bytes: 500 ms is 4000
    // samples in 8000 bytes.
    const int samples = 8 * milliseconds;
    av_new_packet(packet, samples * 2);
    memset(packet->data, 0, static_cast<size_t>(samples) * 2);
    packet->pts = packet->dts = 0;
    packet->duration = samples;
    if (av_write_frame(format, packet) < 0 || av_write_trailer(format) < 0) {
      failure = "cannot write " + path;
    }
    av_packet_free(&packet);
    avio_closep(&format->pb);
  }
  avformat_free_context(format);
  return failure;
}

// Decodes every picture of the best video stream to full-range RGBA, with alpha also kept apart.
// `decoder_name` forces a particular decoder; null takes FFmpeg's default for the codec.
std::string DecodeClip(const std::string& path, const char* decoder_name, DecodedClip* clip) {
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (code < 0) return "cannot open " + path + ": " + Text(code);
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format_owner(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format, nullptr) < 0) return "no stream info in " + path;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return "no video stream in " + path;
  const AVStream* stream = format->streams[index];
  const AVCodec* codec = decoder_name != nullptr ? avcodec_find_decoder_by_name(decoder_name)
                                                 : avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return "no decoder for " + path;
  AVCodecContext* decoder = avcodec_alloc_context3(codec);
  // Declared after the format's owner, so the decoder is freed first. The packet, frame and scaler
  // below have no owner, so the loop reports through `failure` and `break` rather than returning.
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder_owner(
      decoder, [](AVCodecContext* c) { avcodec_free_context(&c); });
  avcodec_parameters_to_context(decoder, stream->codecpar);
  if (avcodec_open2(decoder, codec, nullptr) < 0) return "cannot open the decoder";
  clip->codec = avcodec_get_name(stream->codecpar->codec_id);
  const char* space = av_color_space_name(stream->codecpar->color_space);
  const char* range = av_color_range_name(stream->codecpar->color_range);
  clip->colour_space = space != nullptr ? space : "";
  clip->colour_range = range != nullptr ? range : "";

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* scaler = nullptr;
  std::string failure;
  bool flushed = false;
  while (failure.empty()) {
    // Frames are asked for first and a packet is read only when the decoder has none, since one
    // packet may yield several frames or none. The call clears the previous frame itself.
    code = avcodec_receive_frame(decoder, frame);
    if (code == AVERROR_EOF) break;
    if (code == AVERROR(EAGAIN)) {
      if (flushed) break;
      code = av_read_frame(format, packet);
      if (code == AVERROR_EOF) {
        // At the end of the file a null packet makes the decoder release the frames it held back
        // for reordering. `flushed` stops the loop from reading again.
        avcodec_send_packet(decoder, nullptr);
        flushed = true;
      } else if (code < 0) {
        failure = "cannot read " + path + ": " + Text(code);
      } else {
        if (packet->stream_index == index && avcodec_send_packet(decoder, packet) < 0) {
          failure = "cannot decode " + path;
        }
        av_packet_unref(packet);
      }
      continue;
    }
    if (code < 0) {
      failure = "cannot decode " + path + ": " + Text(code);
      break;
    }
    const auto pixel_format = static_cast<AVPixelFormat>(frame->format);
    const char* name = av_get_pix_fmt_name(pixel_format);
    clip->pixel_format = name != nullptr ? name : "";
    DecodedPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.rgba.resize(static_cast<size_t>(frame->width) * frame->height * 4);
    // Returns the same scaler while size and format are unchanged and replaces it when they
    // differ, so a change in mid-stream is handled.
    scaler = sws_getCachedContext(scaler, frame->width, frame->height, pixel_format, frame->width,
                                  frame->height, AV_PIX_FMT_RGBA,
                                  SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                  nullptr, nullptr);
    // The frame's own tag wins and the container's is only a fallback; the range below is chosen
    // in the same way.
    const AVColorSpace tagged = frame->colorspace != AVCOL_SPC_UNSPECIFIED
                                    ? frame->colorspace
                                    : stream->codecpar->color_space;
    const int matrix = tagged == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT;
    const AVColorRange frame_range = frame->color_range != AVCOL_RANGE_UNSPECIFIED
                                         ? frame->color_range
                                         : stream->codecpar->color_range;
    // Must follow the scaler lookup, because a new scaler starts with default colour settings. The
    // output is full range, and 0, 1 << 16 and 1 << 16 are neutral brightness, contrast and
    // saturation in 16.16 fixed point.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix),
                             frame_range == AVCOL_RANGE_JPEG ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    uint8_t* out[1] = {picture.rgba.data()};
    const int out_pitch[1] = {frame->width * 4};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, out, out_pitch);
    // Pictures are opaque unless the format carries a fourth, alpha component.
    picture.alpha.assign(static_cast<size_t>(frame->width) * frame->height, 255);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixel_format);
    if ((descriptor->flags & AV_PIX_FMT_FLAG_ALPHA) != 0 && descriptor->nb_components == 4) {
      const int depth = descriptor->comp[3].depth;
      const int plane = descriptor->comp[3].plane;
      for (int y = 0; y < frame->height; ++y) {
        const uint8_t* row =
            frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
        for (int x = 0; x < frame->width; ++x) {
          const int value = depth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
          // Scales the decoder's own alpha to 8 bits without going through the scaler: at 10 bits
          // 1023 becomes 255 and 512 becomes 128.
          picture.alpha[static_cast<size_t>(y) * frame->width + x] =
              static_cast<uint8_t>(std::lround(value * 255.0 / ((1 << depth) - 1)));
        }
      }
    }
    clip->pictures.push_back(std::move(picture));
  }
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  return failure;
}

}  // namespace korvo::test

namespace korvo::test {

namespace {

// Decodes every frame of the file's best stream of `type`, handing each to `take` with the
// stream; `take` returns false to stop.
std::string DecodeStream(const std::string& path, AVMediaType type,
                         const std::function<bool(const AVFrame*, const AVStream*)>& take) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
    return "cannot open " + path;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> owned(
      format, [](AVFormatContext* f) { avformat_close_input(&f); });
  if (avformat_find_stream_info(format, nullptr) < 0) return "no stream info in " + path;
  const int index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
  if (index < 0) return "no such stream in " + path;
  const AVStream* stream = format->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return "no decoder for " + path;
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  // The decoder needs this to correct a frame's timestamp when it drops priming samples at the
  // start of a track; the beep time in FindFlashAndBeep depends on it.
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return "cannot open the decoder";
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool more = true;
  bool flushed = false;
  while (more) {
    const int code = avcodec_receive_frame(decoder.get(), frame);
    if (code == 0) {
      // The frame is released right after the call, so `take` must copy anything it wants to keep.
      more = take(frame, stream);
      av_frame_unref(frame);
    } else if (code == AVERROR(EAGAIN) && !flushed) {
      if (av_read_frame(format, packet) < 0) {
        avcodec_send_packet(decoder.get(), nullptr);
        flushed = true;
      } else {
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet);
        av_packet_unref(packet);
      }
    } else {
      more = false;
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  return "";
}

// Sample `i` of the first channel, in -1..1.
double SampleAt(const AVFrame* frame, int i) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // In packed formats the channels alternate, so sample 3 of a stereo frame is element 6. The
  // first channel begins at `extended_data[0]` in both layouts.
  const int at = planar ? i : i * frame->ch_layout.nb_channels;
  const uint8_t* base = frame->extended_data[0];
  // Maps a planar format to its packed twin, so that each case serves both.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned samples have their silence at 128, so 0 maps to -1 and 128 to 0.
      return (base[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(base)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32:
      return reinterpret_cast<const int32_t*>(base)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(base)[at];
    case AV_SAMPLE_FMT_DBL:
      return reinterpret_cast<const double*>(base)[at];
    default:
      return 0;
  }
}

}  // namespace

// Reports, in seconds on the file's clock, the brightest picture and the first audible sample. The
// difference between the two shows how well sound and picture line up. All pictures are decoded,
// but the audio stops at the first hit.
std::string FindFlashAndBeep(const std::string& path, FlashAndBeep* found) {
  // Starts below any possible sum, so even an all-black first picture sets the time.
  double brightest = -1;
  std::string failure =
      DecodeStream(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame* frame, const AVStream* stream) {
        const AVPixFmtDescriptor* descriptor =
            av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
        const bool wide = descriptor->comp[0].depth > 8;
        double sum = 0;
        for (int y = 0; y < frame->height; ++y) {
          const uint8_t* row = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
          for (int x = 0; x < frame->width; ++x) {
            sum += wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
          }
        }
        // Strictly greater, so among equally bright pictures the earliest is kept.
        if (sum > brightest) {
          brightest = sum;
          found->flash = frame->best_effort_timestamp * av_q2d(stream->time_base);
        }
        return true;
      });
  if (!failure.empty()) return failure;
  bool heard = false;
  failure =
      DecodeStream(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame* frame, const AVStream* stream) {
        for (int i = 0; i < frame->nb_samples && !heard; ++i) {
          // The threshold is a fifth of the 0.25 peak that SendTone writes: an undistorted beep
          // passes it within five samples at 48 kHz, while faint coding noise stays below.
          if (std::abs(SampleAt(frame, i)) > 0.05) {
            // The frame's time is that of its first sample, so the offset within the frame is
            // added: sample 480 at 48 kHz adds 0.01 seconds.
            found->beep = frame->pts * av_q2d(stream->time_base) +
                          static_cast<double>(i) / frame->sample_rate;
            heard = true;
          }
        }
        return !heard;
      });
  if (failure.empty() && !heard) failure = "no beep in " + path;
  return failure;
}

}  // namespace korvo::test
