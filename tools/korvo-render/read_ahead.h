#ifndef KORVO_TOOLS_KORVO_RENDER_READ_AHEAD_H_
#define KORVO_TOOLS_KORVO_RENDER_READ_AHEAD_H_

// The source read ahead on a thread of its own: each frame a copy of the picture in planes
// back to back, with what goes with it, a few frames in a queue for the GL thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/korvo-render/i420_planes.h"
#include "tools/korvo-render/picture.h"
#include "tools/korvo-render/pipeline.h"
#include "tools/korvo-render/source.h"

#ifdef KORVO_RENDER_FFMPEG
extern "C" {
#include <libavcodec/packet.h>
}
#endif

namespace korvo::render {

struct DecodedFrame {
  DecodedFrame() = default;
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;

  std::vector<uint8_t> bytes;
  I420Planes planes;  // over `bytes`
  int64_t timestamp = 0;
  Matte truth;
#ifdef KORVO_RENDER_FFMPEG
  // The sound read up to this frame's end, so that the muxers interleave it with the
  // pictures; the input's time of the first frame.
  std::vector<std::pair<int, AVPacket*>> audio;
  int64_t origin_us = 0;
  ~DecodedFrame() {
    for (auto& [track, packet] : audio) av_packet_free(&packet);
  }
#endif
};

class ReadAhead {
 public:
  explicit ReadAhead(size_t depth) : queue_(depth) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { Stop(); }

  // Reads up to `limit` frames (0: all) of `source`, which the thread alone touches until
  // Stop; with `take_audio` the sound goes with them.
  void Start(Source* source, int limit, bool take_audio);
  // The next frame in order; false after the last one read.
  bool Pop(std::shared_ptr<DecodedFrame>* frame) { return queue_.Pop(frame); }
  // Ends the thread, dropping what it has not handed over. Safe to call again.
  void Stop();

  // After Stop: whether the source failed, and why.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  void Run(Source* source, int limit, bool take_audio);

  BoundedQueue<std::shared_ptr<DecodedFrame>> queue_;
  std::atomic<bool> stop_{false};
  bool failed_ = false;  // written by the thread before it closes the queue
  std::string error_;
  std::thread thread_;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_READ_AHEAD_H_
