// Reading a video file through FFmpeg: the container, the decoder, damaged and lost frames,
// and the samples to I420 in the renderers' reading.

#include "tools/korvo-render/av_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

#include "tools/korvo-render/av_common.h"
#include "tools/korvo-render/deinterlace.h"
#include "tools/korvo-render/renderer_yuv.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvo {

namespace {

constexpr const char* kNoIndex =
    "an MP4 or MOV without its index (moov), as a recording that did not finish or a copy cut "
    "short leaves it";

// The deprecated full-range "J" formats describe the same planes as their plain twins with
// the range set; swscale wants the plain ones.
AVPixelFormat PlainFormat(AVPixelFormat format, bool* full_range) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      *full_range = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      *full_range = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      *full_range = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      *full_range = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      *full_range = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

std::string MatrixText(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709:
      return "BT.709 matrix";
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return "BT.601 matrix";
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return "BT.2020 matrix";
    case AVCOL_SPC_RGB:
      return "RGB (no matrix)";
    case AVCOL_SPC_UNSPECIFIED:
      return "matrix not tagged";
    default: {
      const char* name = av_color_space_name(space);
      return std::string(name != nullptr ? name : "unknown") + " matrix";
    }
  }
}

std::string RangeText(AVColorRange range) {
  switch (range) {
    case AVCOL_RANGE_MPEG:
      return "limited range (16-235)";
    case AVCOL_RANGE_JPEG:
      return "full range (0-255)";
    default:
      return "range not tagged";
  }
}

}  // namespace

struct AvReader::Impl {
  std::string path;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* converted = nullptr;  // swscale's I420 when the decoder's frames are something else
  SwsContext* scaler = nullptr;
  int scaler_format = AV_PIX_FMT_NONE;
  bool demuxer_done = false;
  bool decoder_flushed = false;
  bool last_packet_cut = false;  // the stream's last packet so far is flagged corrupt
  AVFrame* shown = nullptr;      // the frame handed out last, kept for repeats
  I420Planes shown_planes;
  bool have_shown = false;
  bool have_next = false;  // `frame` holds a decoded frame that waits behind repeats
  // Presentation times of packets sent whose frames have not come out yet, and of those that
  // will not (to be repeated). Frames come out in presentation order, so a time passed is lost.
  bool match_times = true;
  std::set<int64_t> pending;
  std::deque<int64_t> lost;
  // Audio packets read and not yet taken, with their track.
  bool keep_audio = false;
  std::vector<int> audio_track;  // per input stream: its track, or -1
  std::deque<std::pair<int, AVPacket*>> audio;
  int64_t passed_pts = INT64_MIN;  // the latest time shown or given up
  int64_t first_pts = AV_NOPTS_VALUE;
  int64_t last_timestamp = -1;
  // From the first frame.
  AVColorSpace colour_space = AVCOL_SPC_UNSPECIFIED;
  AVColorRange colour_range = AVCOL_RANGE_UNSPECIFIED;
  std::string conversion;
  bool true_colour = false;
  int height = 0;
  bool chroma_tables_made = false;
  int interlaced_frames = 0;
  bool top_field_first = true;
  bool expand_range = false;  // limited-range BT.601: widened by the tables, not swscale
  uint8_t y_table[256] = {};
  uint8_t u_table[256] = {};
  uint8_t v_table[256] = {};

  ~Impl() {
    sws_freeContext(scaler);
    av_frame_free(&converted);
    av_frame_free(&shown);
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (auto& [track, queued] : audio) av_packet_free(&queued);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  // The steps of Open, in order; each false (null) with the error line when the file cannot be
  // read.
  bool OpenContainer(std::string* error);
  bool PickVideoStream(std::string* error);
  const AVCodec* FindDecoder(int max_side, std::string* error) const;
  bool CheckIndex(std::string* error) const;
  bool OpenDecoder(const AVCodec* codec, std::string* error);
  void Describe(AvSourceInfo* info);

  // The FFmpeg reason for a failure: its last error line if it logged one, else the code's text.
  static std::string Reason(int code) {
    std::string logged = TakeLastAvError();
    const std::string text = AvErrorText(code);
    if (logged.empty()) return text;
    return logged + " (" + text + ")";
  }

  // Whether the frames are converted to the renderers' own reading (true colour) and, if so,
  // from which matrix and range. Decided once, from the first frame's tags.
  bool ColourConverted() const { return true_colour; }
  // swscale's table for a tagged matrix; an untagged one is BT.709 at HD sizes and BT.601
  // below, as players take it.
  int MatrixOf(AVColorSpace space) const {
    switch (space) {
      case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
      case AVCOL_SPC_BT2020_NCL:
      case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
      case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
      case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
      case AVCOL_SPC_UNSPECIFIED:
      case AVCOL_SPC_RESERVED:
        return height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601;
      default:
        return SWS_CS_ITU601;
    }
  }

  // swscale's full-range BT.601 is Y'CbCr; the renderers' fixed conversion reads the chroma
  // with the YUV weights (R = Y + 1.13983 V, B = Y + 2.03211 U), whose U and V are
  // 0.492111 (B - Y) and 0.877283 (R - Y) where Cb and Cr are (B - Y) / 1.772 and
  // (R - Y) / 1.402. The same luma, and chroma scaled about 128: one table per plane.
  // With `expand_range`, the samples are limited-range BT.601 (16-235, chroma 16-240) and the
  // tables take them to full range on the way, luma through a table of its own.
  void ToRenderersChroma(int width, int height) {
    if (!chroma_tables_made) {
      const double luma_scale = expand_range ? 255.0 / 219.0 : 1.0;
      const double chroma_scale = expand_range ? 255.0 / 224.0 : 1.0;
      for (int i = 0; i < 256; ++i) {
        const double cb = (i - 128.0) * chroma_scale;
        u_table[i] = static_cast<uint8_t>(
            std::clamp(std::lround(128 + cb * render::kUOfBlue * 1.772), 0L, 255L));
        v_table[i] = static_cast<uint8_t>(
            std::clamp(std::lround(128 + cb * render::kVOfRed * 1.402), 0L, 255L));
        y_table[i] =
            static_cast<uint8_t>(std::clamp(std::lround((i - 16.0) * luma_scale), 0L, 255L));
      }
      chroma_tables_made = true;
    }
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    for (int y = 0; expand_range && y < height; ++y) {
      uint8_t* row = converted->data[0] + static_cast<ptrdiff_t>(y) * converted->linesize[0];
      for (int x = 0; x < width; ++x) row[x] = y_table[row[x]];
    }
    for (int plane = 1; plane <= 2; ++plane) {
      const uint8_t* table = plane == 1 ? u_table : v_table;
      for (int y = 0; y < ch; ++y) {
        uint8_t* row =
            converted->data[plane] + static_cast<ptrdiff_t>(y) * converted->linesize[plane];
        for (int x = 0; x < cw; ++x) row[x] = table[row[x]];
      }
    }
  }

  void Deinterlace(int width, int height, bool top_first) {
    ++interlaced_frames;
    top_field_first = top_first;
    DeinterlaceI420(converted->data, converted->linesize, width, height, top_first);
  }

  // Turns the decoded frame into I420 planes; false with a reason when swscale cannot.
  bool ToI420(const AVFrame* frame, int width, int height, I420Planes* planes, std::string* error) {
    const auto source_format = static_cast<AVPixelFormat>(frame->format);
    const bool convert_colour = ColourConverted();
    // An interlaced frame is deinterlaced in a buffer of our own: the decoder's may still
    // be a reference for the frames after it.
    const bool interlaced = frame->interlaced_frame != 0;
    const bool direct =
        !convert_colour && !interlaced &&
        (source_format == AV_PIX_FMT_YUV420P || source_format == AV_PIX_FMT_YUVJ420P) &&
        frame->linesize[0] > 0 && frame->linesize[1] > 0 && frame->linesize[2] > 0;
    const AVFrame* out = frame;
    if (!direct) {
      bool full_range = colour_range == AVCOL_RANGE_JPEG;
      const AVPixelFormat plain = PlainFormat(source_format, &full_range);
      const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(plain);
      const bool rgb = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0;
      if (scaler_format != frame->format) {
        sws_freeContext(scaler);
        scaler = sws_getContext(width, height, plain, width, height, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (scaler == nullptr) {
          const char* name = av_get_pix_fmt_name(source_format);
          *error = path + ": cannot convert " + (name != nullptr ? name : "its pixel format") +
                   " to yuv420p";
          return false;
        }
        // As the phone hands them over: one matrix on both sides and the range kept, so that
        // swscale changes the bit depth and the chroma size only. In true colour: from the
        // stream's matrix and range to full-range BT.601, which the renderers' fixed
        // conversion reads right. RGB pictures become full-range BT.601 either way.
        // swscale leaves the range as it is when the matrix stays BT.601 and only the depth or
        // the chroma size changes (its plain copies), so limited-range BT.601 is asked of it as
        // it is and expanded here with the chroma tables.
        const int* ours = sws_getCoefficients(SWS_CS_ITU601);
        const int* theirs = convert_colour ? sws_getCoefficients(MatrixOf(colour_space)) : ours;
        expand_range =
            convert_colour && !rgb && !full_range && MatrixOf(colour_space) == SWS_CS_ITU601;
        sws_setColorspaceDetails(scaler, rgb ? ours : theirs, full_range ? 1 : 0, ours,
                                 rgb || full_range || (convert_colour && !expand_range) ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
        chroma_tables_made = false;
        scaler_format = frame->format;
        const char* name = av_get_pix_fmt_name(source_format);
        conversion = std::string(name != nullptr ? name : "?") + " to yuv420p" +
                     (convert_colour ? " in the renderers' full-range BT.601 YUV"
                                     : (rgb ? " as full-range BT.601" : ""));
        if (converted == nullptr) {
          converted = av_frame_alloc();
          if (converted == nullptr) {
            *error = path + ": out of memory for a converted frame";
            return false;
          }
          converted->format = AV_PIX_FMT_YUV420P;
          converted->width = width;
          converted->height = height;
          if (av_frame_get_buffer(converted, 0) < 0) {
            *error = path + ": out of memory for a converted frame";
            return false;
          }
        }
      }
      sws_scale(scaler, frame->data, frame->linesize, 0, height, converted->data,
                converted->linesize);
      if (convert_colour) ToRenderersChroma(width, height);
      if (interlaced) Deinterlace(width, height, frame->top_field_first != 0);
      out = converted;
    }
    planes->width = width;
    planes->height = height;
    for (int i = 0; i < 3; ++i) {
      planes->data[i] = out->data[i];
      planes->pitch[i] = out->linesize[i];
    }
    return true;
  }
};

AvReader::AvReader() : impl_(std::make_unique<Impl>()) {}
AvReader::~AvReader() = default;

// The container opened and its streams read; the error names what kept them closed.
bool AvReader::Impl::OpenContainer(std::string* error) {
  TakeLastAvError();
  format = avformat_alloc_context();
  if (format == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  TakeAvComplaint(format);  // left by a context that had the same address
  int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (code < 0) {
    if (code == AVERROR(ENOENT) || code == AVERROR(EACCES) || code == AVERROR(EISDIR)) {
      *error = path + ": " + strerror(AVUNERROR(code));
    } else {
      std::string reason = Reason(code);
      if (reason.find("moov atom not found") != std::string::npos) reason = kNoIndex;
      *error = path + ": not a video file FFmpeg can read: " + reason;
    }
    return false;
  }
  code = avformat_find_stream_info(format, nullptr);
  if (code < 0) {
    *error = path + ": cannot read its streams: " + Reason(code);
    return false;
  }
  if (format->nb_streams == 0) {
    // An index cut part way through leaves FFmpeg's complaint about whichever box it broke
    // off in; what the user needs to know is that the index is missing.
    std::string logged = TakeLastAvError();
    if (strstr(format->iformat->name, "mp4") != nullptr) {
      logged = kNoIndex;
    } else if (logged.empty()) {
      logged = "it finds no streams in it";
    }
    *error = path + ": not a video file FFmpeg can read: " + logged;
    return false;
  }
  return true;
}

// The video stream to read: the first that is not cover art, or the one with most pixels when
// there are several (a phone's main track, not a preview). Without one, the error lists the
// streams there are.
bool AvReader::Impl::PickVideoStream(std::string* error) {
  int index = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if ((s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) continue;  // cover art
    if (index < 0) index = static_cast<int>(i);
  }
  if (index < 0) {
    std::string kinds;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* p = format->streams[i]->codecpar;
      const char* kind = av_get_media_type_string(p->codec_type);
      const bool cover = (format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
      kinds += std::string(kinds.empty() ? "" : ", ") + (cover             ? "cover picture"
                                                         : kind != nullptr ? kind
                                                                           : "unknown");
    }
    *error =
        path + ": no video stream (" + (kinds.empty() ? "no streams" : "streams: " + kinds) + ")";
    return false;
  }
  if (const int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      best >= 0 && (format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
    index = best;
  }
  stream = format->streams[index];
  return true;
}

// The stream's decoder, or null and why there is none; a frame size there is and that the
// renderers take.
const AVCodec* AvReader::Impl::FindDecoder(int max_side, std::string* error) const {
  const AVCodecParameters* parameters = stream->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) {
    const char* name = avcodec_get_name(parameters->codec_id);
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(tag, parameters->codec_tag);
    if (parameters->codec_id == AV_CODEC_ID_NONE) {
      *error = path + ": unknown video codec (tag '" + tag + "'): FFmpeg has no decoder for it";
    } else {
      *error = path + ": video codec " + name + " has no decoder in this FFmpeg";
    }
    return nullptr;
  }
  const int width = parameters->width;
  const int height = parameters->height;
  if (width <= 0 || height <= 0) {
    *error = path + ": the video stream gives no frame size";
    return nullptr;
  }
  if (width > max_side || height > max_side) {
    *error = path + ": frame size " + std::to_string(width) + "x" + std::to_string(height) +
             " is over the renderers' limit of " + std::to_string(max_side) + " a side";
    return nullptr;
  }
  return codec;
}

// A container with an index (MP4, MOV) knows where every frame lies: one that points past the
// end of the file is a file cut short, a copy or a recording that did not finish.
bool AvReader::Impl::CheckIndex(std::string* error) const {
  const int64_t file_size = format->pb != nullptr ? avio_size(format->pb) : -1;
  if (file_size <= 0) return true;
  int64_t index_end = 0;
  int listed = 0;
  int beyond = 0;
  const int entries = avformat_index_get_entries_count(stream);
  for (int i = 0; i < entries; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry == nullptr || entry->pos < 0) continue;
    ++listed;
    index_end = std::max(index_end, entry->pos + entry->size);
    if (entry->pos + entry->size > file_size) ++beyond;
  }
  if (beyond == 0) return true;
  *error = path + " is truncated: " + std::to_string(beyond) + " of its " + std::to_string(listed) +
           " frames lie past its end (the index reaches byte " + std::to_string(index_end) +
           ", the file has " + std::to_string(file_size) + ")";
  return false;
}

bool AvReader::Impl::OpenDecoder(const AVCodec* codec, std::string* error) {
  decoder = avcodec_alloc_context3(codec);
  packet = av_packet_alloc();
  frame = av_frame_alloc();
  shown = av_frame_alloc();
  if (decoder == nullptr || packet == nullptr || frame == nullptr || shown == nullptr) {
    *error = path + ": out of memory";
    return false;
  }
  avcodec_parameters_to_context(decoder, stream->codecpar);
  decoder->pkt_timebase = stream->time_base;
  decoder->thread_count = 0;  // one per core
  decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  const int code = avcodec_open2(decoder, codec, nullptr);
  if (code < 0) {
    *error = path + ": cannot open the " + codec->name + " decoder: " + Reason(code);
    return false;
  }
  return true;
}

// What the file says of the stream: size, turn, rate, length, codec and samples.
void AvReader::Impl::Describe(AvSourceInfo* info) {
  const AVCodecParameters* parameters = stream->codecpar;
  height = parameters->height;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) ++info->audio_streams;
  }
  if (const auto* matrix = reinterpret_cast<const int32_t*>(
          av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
    // A phone's portrait clip reads -90 here, which FFmpeg's own tools turn clockwise by 90.
    const double angle = -av_display_rotation_get(matrix);
    if (!std::isnan(angle)) {
      const long quarters = std::lround(angle / 90.0);
      info->rotation = static_cast<int>(((quarters % 4) + 4) % 4) * 90;
    }
  }
  info->width = parameters->width;
  info->height = parameters->height;
  // The rate FFmpeg's own tools take: the base rate unless the average says it is a field or
  // timer rate rather than the frames'.
  AVRational rate = av_guess_frame_rate(format, stream, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
  av_reduce(&info->fps_num, &info->fps_den, rate.num, rate.den, 1 << 30);
  if (stream->nb_frames > 0) {
    info->frames = stream->nb_frames;
    info->frames_counted = true;
  } else {
    double seconds = -1.0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      seconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    if (seconds > 0) info->frames = std::max<int64_t>(1, std::llround(seconds * av_q2d(rate)));
  }
  info->codec = avcodec_get_name(parameters->codec_id);
  if (const char* profile = avcodec_profile_name(parameters->codec_id, parameters->profile)) {
    info->codec += std::string(" (") + profile + ")";
  }
  const char* pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format));
  info->pixel_format = pixel_format != nullptr ? pixel_format : "unknown pixel format";
  colour_space = parameters->color_space;
  colour_range = parameters->color_range;
}

std::unique_ptr<AvReader> AvReader::Open(const std::string& path, int max_side,
                                         std::string* error) {
  std::unique_ptr<AvReader> reader(new AvReader());
  Impl& d = *reader->impl_;
  d.path = path;
  if (!d.OpenContainer(error)) return nullptr;
  reader->info_.container = d.format->iformat->long_name != nullptr ? d.format->iformat->long_name
                                                                    : d.format->iformat->name;
  if (!d.PickVideoStream(error)) return nullptr;
  const AVCodec* codec = d.FindDecoder(max_side, error);
  if (codec == nullptr || !d.CheckIndex(error) || !d.OpenDecoder(codec, error)) return nullptr;
  d.Describe(&reader->info_);
  // A warning from probing stays: reading the streams' first packets may have reached the end
  // of a short file already.
  return reader;
}

int64_t AvReader::Timestamp(int64_t pts) {
  Impl& d = *impl_;
  // Presentation time in frame periods from the first frame; a frame without a time, or with
  // one that does not move on, comes one period after the one before.
  int64_t t = d.last_timestamp + 1;
  if (pts != AV_NOPTS_VALUE) {
    if (d.first_pts == AV_NOPTS_VALUE) d.first_pts = pts;
    const AVRational period{info_.fps_den, info_.fps_num};
    const int64_t from_pts =
        av_rescale_q_rnd(pts - d.first_pts, d.stream->time_base, period, AV_ROUND_NEAR_INF);
    t = std::max(from_pts, d.last_timestamp + 1);
  }
  d.last_timestamp = t;
  return t;
}

// Packets whose presentation time has passed without a frame are frames the decoder could not
// make. Between shown frames each becomes a repeat of the one before; before the first there
// is nothing to repeat, and it is skipped.
void AvReader::MarkLost(int64_t before_pts) {
  Impl& d = *impl_;
  while (!d.pending.empty() && *d.pending.begin() < before_pts) {
    d.passed_pts = std::max(d.passed_pts, *d.pending.begin());
    if (d.have_shown) {
      d.lost.push_back(*d.pending.begin());
    } else {
      ++skipped_;
    }
    d.pending.erase(d.pending.begin());
  }
}

// The frame the decoder could not make, shown as the one before.
AvReader::Result AvReader::RepeatLost(I420Planes* planes, int64_t* timestamp) {
  Impl& d = *impl_;
  const int64_t pts = d.lost.front();
  d.lost.pop_front();
  *planes = d.shown_planes;
  *timestamp = Timestamp(pts);
  ++repeated_;
  ++frames_read_;
  return Result::kFrame;
}

// A frame out of the decoder, matched to its packet; false for one to drop, out of order
// after damage (its place was taken by a repeat already).
bool AvReader::TakeDecoded() {
  Impl& d = *impl_;
  // Matching packets to frames needs both to carry their times.
  if (d.frame->pts == AV_NOPTS_VALUE) {
    d.match_times = false;
    d.pending.clear();
  } else if (d.match_times) {
    if (d.frame->pts <= d.passed_pts && d.pending.count(d.frame->pts) == 0) {
      av_frame_unref(d.frame);
      return false;
    }
    MarkLost(d.frame->pts);
    d.pending.erase(d.frame->pts);
    d.passed_pts = std::max(d.passed_pts, d.frame->pts);
  }
  return true;
}

// The decoder has given its last frame: the end, or a file found cut short, or the repeats of
// frames lost at the end.
AvReader::Result AvReader::AtDecoderEnd(I420Planes* planes, int64_t* timestamp,
                                        std::string* error) {
  Impl& d = *impl_;
  if (d.last_packet_cut) {
    *error = d.path + " is truncated: its last frame is cut short after " +
             std::to_string(frames_read_) + " frames";
    return Result::kError;
  }
  // Without an index (WebM, Matroska) only the demuxer sees a file end inside an element, and
  // it logs so ("File ended prematurely") without failing the read. With the stream also well
  // short of the length its header gives, the file was cut.
  const std::string warning = TakeAvComplaint(d.format);
  const int64_t expected = info_.frames;
  if (!warning.empty() && expected > 0 && frames_read_ + 2 + expected / 20 < expected) {
    *error = d.path + " is truncated: " + std::to_string(frames_read_) + " frames of the " +
             std::to_string(expected) + " its header gives (" + warning + ")";
    return Result::kError;
  }
  if (d.match_times) MarkLost(INT64_MAX);
  if (!d.lost.empty()) return ReadFrame(planes, timestamp, error);
  return Result::kEnd;
}

// The decoder wants more: the file's next packet of the video (the audio ones are kept for
// TakeAudio), or at the file's end the flush.
AvReader::Fed AvReader::FeedDecoder(const std::string& where, std::string* error) {
  Impl& d = *impl_;
  if (d.demuxer_done) {
    // Once flushed the decoder answers AVERROR_EOF, never EAGAIN.
    if (d.decoder_flushed) return Fed::kEnd;
    d.decoder_flushed = true;
    avcodec_send_packet(d.decoder, nullptr);
    return Fed::kMore;
  }
  int code = av_read_frame(d.format, d.packet);
  if (code == AVERROR_EOF) {
    d.demuxer_done = true;
    return Fed::kMore;
  }
  if (code < 0) {
    *error = where + ": cannot read the file: " + Impl::Reason(code);
    return Fed::kError;
  }
  if (d.packet->stream_index != d.stream->index) {
    const int stream = d.packet->stream_index;
    if (d.keep_audio && stream >= 0 && stream < static_cast<int>(d.audio_track.size()) &&
        d.audio_track[stream] >= 0) {
      d.audio.emplace_back(d.audio_track[stream], av_packet_clone(d.packet));
    }
    av_packet_unref(d.packet);
    return Fed::kMore;
  }
  // A packet that the end of the file cuts short (a stream without an index) is the last one;
  // one flagged corrupt in the middle is decoded as well as it can be.
  d.last_packet_cut = (d.packet->flags & AV_PKT_FLAG_CORRUPT) != 0;
  // Packets before an edit list's start are decoded but never shown.
  if (d.match_times && d.packet->pts != AV_NOPTS_VALUE &&
      (d.packet->flags & AV_PKT_FLAG_DISCARD) == 0) {
    d.pending.insert(d.packet->pts);
  }
  code = avcodec_send_packet(d.decoder, d.packet);
  av_packet_unref(d.packet);
  if (code == AVERROR(ENOMEM)) {
    *error = where + ": cannot decode: " + Impl::Reason(code);
    return Fed::kError;
  }
  if (code < 0 && code != AVERROR(EAGAIN)) TakeLastAvError();
  return Fed::kMore;
}

// The decoded frame as I420; kept until the next, as a repeat shows it again.
AvReader::Result AvReader::HandOut(const std::string& where, I420Planes* planes, int64_t* timestamp,
                                   std::string* error) {
  Impl& d = *impl_;
  av_frame_unref(d.shown);
  av_frame_move_ref(d.shown, d.frame);
  const AVFrame* frame = d.shown;
  if (frames_read_ == 0) {
    if (frame->colorspace != AVCOL_SPC_UNSPECIFIED) d.colour_space = frame->colorspace;
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED) d.colour_range = frame->color_range;
    if (frame->format == AV_PIX_FMT_YUVJ420P) d.colour_range = AVCOL_RANGE_JPEG;
  }
  if (frame->width != info_.width || frame->height != info_.height) {
    *error = where + ": the frame size changes mid-stream, from " + std::to_string(info_.width) +
             "x" + std::to_string(info_.height) + " to " + std::to_string(frame->width) + "x" +
             std::to_string(frame->height);
    return Result::kError;
  }
  if (!d.ToI420(frame, info_.width, info_.height, planes, error)) return Result::kError;
  d.have_shown = true;
  d.shown_planes = *planes;
  *timestamp = Timestamp(frame->best_effort_timestamp);
  ++frames_read_;
  return Result::kFrame;
}

AvReader::Result AvReader::ReadFrame(I420Planes* planes, int64_t* timestamp, std::string* error) {
  Impl& d = *impl_;
  if (!d.lost.empty()) return RepeatLost(planes, timestamp);
  const std::string where = d.path + ": frame " + std::to_string(frames_read_ + 1);
  bool have_frame = d.have_next;
  d.have_next = false;
  while (!have_frame) {
    const int code = avcodec_receive_frame(d.decoder, d.frame);
    if (code == 0) {
      if (!TakeDecoded()) continue;
      if (!d.lost.empty()) {
        d.have_next = true;
        return ReadFrame(planes, timestamp, error);
      }
      break;
    }
    if (code == AVERROR_EOF) return AtDecoderEnd(planes, timestamp, error);
    // A packet the decoder cannot make a frame of: FFmpeg's own tools go on past it, and so
    // does the reader; the frame it should have made is repeated (see MarkLost).
    if (code == AVERROR(ENOMEM)) {
      *error = where + ": cannot decode: " + Impl::Reason(code);
      return Result::kError;
    }
    if (code != AVERROR(EAGAIN)) {
      TakeLastAvError();
      continue;
    }
    const Fed fed = FeedDecoder(where, error);
    if (fed == Fed::kEnd) return Result::kEnd;
    if (fed == Fed::kError) return Result::kError;
  }
  return HandOut(where, planes, timestamp, error);
}

std::string AvReader::ColourText() const {
  const Impl& d = *impl_;
  std::string matrix = MatrixText(d.colour_space);
  if (d.true_colour &&
      (d.colour_space == AVCOL_SPC_UNSPECIFIED || d.colour_space == AVCOL_SPC_RESERVED)) {
    matrix += d.MatrixOf(d.colour_space) == SWS_CS_ITU709 ? " (read as BT.709, as players do at HD)"
                                                          : " (read as BT.601)";
  }
  std::string range = RangeText(d.colour_range);
  if (d.true_colour && d.colour_range != AVCOL_RANGE_JPEG && d.colour_range != AVCOL_RANGE_MPEG) {
    range += " (read as limited)";
  }
  return matrix + ", " + range;
}

std::string AvReader::ConversionText() const { return impl_->conversion; }

void AvReader::SetTrueColour(bool true_colour) { impl_->true_colour = true_colour; }

int AvReader::interlaced_frames() const { return impl_->interlaced_frames; }

bool AvReader::top_field_first() const { return impl_->top_field_first; }

void AvReader::KeepAudio() {
  Impl& d = *impl_;
  d.keep_audio = true;
  d.audio_track.assign(d.format->nb_streams, -1);
  for (unsigned i = 0; i < d.format->nb_streams; ++i) {
    const AVStream* s = d.format->streams[i];
    if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    d.audio_track[i] = static_cast<int>(audio_streams_.size());
    audio_streams_.push_back(s);
  }
}

int64_t AvReader::origin_us() const {
  const Impl& d = *impl_;
  if (d.first_pts == AV_NOPTS_VALUE) return 0;
  return av_rescale_q(d.first_pts, d.stream->time_base, AV_TIME_BASE_Q);
}

AVPacket* AvReader::TakeAudio(int64_t before_us, int* track) {
  Impl& d = *impl_;
  while (!d.audio.empty()) {
    auto [index, packet] = d.audio.front();
    if (packet == nullptr) {
      d.audio.pop_front();
      continue;
    }
    const AVStream* stream = audio_streams_[static_cast<size_t>(index)];
    const int64_t time =
        packet->pts == AV_NOPTS_VALUE
            ? 0
            : av_rescale_q(packet->pts, stream->time_base, AV_TIME_BASE_Q) - origin_us();
    if (time >= before_us) return nullptr;
    d.audio.pop_front();
    *track = index;
    return packet;
  }
  return nullptr;
}

bool AvReader::ColourConverted() const { return impl_->ColourConverted(); }

}  // namespace korvo
