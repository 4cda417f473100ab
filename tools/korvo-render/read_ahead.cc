// The thread that reads the source ahead of the GL thread.

#include "tools/korvo-render/read_ahead.h"

#include <cstring>

#include "tools/korvo-render/y4m.h"
#ifdef KORVO_RENDER_FFMPEG
#include "tools/korvo-render/av_reader.h"
#endif

namespace korvo::render {

namespace {

// The planes, each row as wide as its plane, back to back into `frame`.
void CopyPlanes(const I420Planes& planes, DecodedFrame* frame) {
  // Chroma sizes round up: a 5x3 picture has 3x2 chroma planes, 15 + 6 + 6 = 27 bytes in all.
  const int cw = (planes.width + 1) / 2;
  const int ch = (planes.height + 1) / 2;
  frame->bytes.resize(Y4mFrameBytes(planes.width, planes.height));
  uint8_t* out = frame->bytes.data();
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? planes.width : cw;
    const int h = plane == 0 ? planes.height : ch;
    for (int y = 0; y < h; ++y, out += w) {
      // Steps by the source's pitch but copies only the plane's width, so padding at the end of a
      // row is left out.
      memcpy(out, planes.data[plane] + static_cast<ptrdiff_t>(y) * planes.pitch[plane],
             static_cast<size_t>(w));
    }
  }
  // These planes point into the frame's own bytes, which must not be resized afterwards.
  frame->planes = PackedI420(frame->bytes.data(), planes.width, planes.height);
}

}  // namespace

void ReadAhead::Start(Source* source, int limit, bool take_audio) {
  // Meant for one call per object: after Stop the queue stays closed and stop_ stays set, so a
  // second thread would deliver nothing.
  thread_ = std::thread([this, source, limit, take_audio] { Run(source, limit, take_audio); });
}

void ReadAhead::Stop() {
  stop_ = true;
  // Must come before the join: the thread may be blocked in Push on a full queue, and only closing
  // wakes it.
  queue_.Close();
  if (thread_.joinable()) thread_.join();
}

void ReadAhead::Run(Source* source, int limit, bool take_audio) {
  for (int index = 0; limit <= 0 || index < limit; ++index) {
    if (stop_) break;
    auto item = std::make_shared<DecodedFrame>();
    I420Planes planes;
    const Source::Result read =
        source->Next(index, &planes, &item->timestamp, &item->truth, &error_);
    if (read == Source::Result::kEnd) break;
    if (read == Source::Result::kError) {
      failed_ = true;
      break;
    }
    CopyPlanes(planes, item.get());
#ifdef KORVO_RENDER_FFMPEG
    if (AvReader* reader = source->video(); reader != nullptr && take_audio) {
      // The end of this frame in microseconds: at 30/1 fps, timestamp 29 gives 30 * 1000000 / 30 =
      // 1000000.
      const int64_t end_us =
          (item->timestamp + 1) * 1000000 * source->fps_den() / source->fps_num();
      int track = 0;
      while (AVPacket* packet = reader->TakeAudio(end_us, &track)) {
        // The frame now holds the packet, and its destructor frees it.
        item->audio.emplace_back(track, packet);
      }
      item->origin_us = reader->origin_us();
    }
#else
    (void)take_audio;
#endif
    if (!queue_.Push(std::move(item))) break;
  }
  // Reached from every break, so a consumer waiting in Pop gets the remaining frames and then
  // false.
  queue_.Close();
}

}  // namespace korvo::render
