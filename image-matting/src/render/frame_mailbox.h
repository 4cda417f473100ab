#ifndef OSTRA_RENDER_FRAME_MAILBOX_H_
#define OSTRA_RENDER_FRAME_MAILBOX_H_

#include <atomic>
#include <cstdint>
#include <mutex>

#include "image-matting/src/render/video_frame.h"

namespace ostra {

// Hands frames from producer threads to the draw. A frame goes from the producer's spare
// buffer to the latest hand-over to the drawn buffer, each step a swap of records, never a
// copy: a producer never waits for a draw, a draw never reads a buffer that a producer writes,
// no frame is ever torn, and the latest frame always wins.
//
// Locks, always taken in this order: handover_mutex_ (one producer at a time, for its whole
// hand-over; the only lock a producer is turned away by), then upload_mutex_ (held by a Taken:
// the draw, from taking the latest frame to the end of its upload), then mutex_ (the swaps, a
// few fields).
class FrameMailbox {
 public:
  enum class Put { kTaken, kBusy };

  // What a draw takes: the frame it uploads from, whether it is new since the last Take, and the
  // app's texture when that is the picture. Holds the draw's lock while it lives, or until
  // Release(): the frame stays the draw's until then, and no other draw takes one meanwhile.
  class Taken {
   public:
    Taken(Taken&&) = default;
    Taken& operator=(Taken&&) = default;

    const VideoFrame* frame = nullptr;
    bool fresh = false;
    uint32_t texture = 0;

    // The draw is done with the frame (it has uploaded it, or has nothing to upload).
    void Release() {
      if (lock_.owns_lock()) lock_.unlock();
      frame = nullptr;
    }

   private:
    friend class FrameMailbox;
    explicit Taken(std::mutex& upload) : lock_(upload) {}
    std::unique_lock<std::mutex> lock_;
  };

  // The size of a frame.
  struct Size {
    int32_t width = 0;
    int32_t height = 0;
  };

  FrameMailbox() = default;
  ~FrameMailbox();
  FrameMailbox(const FrameMailbox&) = delete;
  FrameMailbox& operator=(const FrameMailbox&) = delete;

  // Copies `frame` (checked already) into the spare buffer and makes it the latest hand-over.
  // `source` fills the spare buffer; null copies the frame's planes. kBusy when another producer
  // is handing a frame over at this moment: nothing was read.
  Put PutFrame(const VideoFrame& frame, const FrameSource* source = nullptr);
  // A frame that is not copied (a format or process type the renderer refuses) still hands its
  // size over, as a frame without pixels. kBusy as above.
  Put PutRefused(const VideoFrame& frame);
  // The app's texture is the picture from now on; the latest hand-over keeps its size.
  void PutTexture(uint32_t texture, VideoFormat format);

  // The app's texture, if it is the picture, belongs to a context that is gone: forgotten, so
  // that a new context's texture of the same number is never shown in its place.
  void ForgetTexture();

  // True once anything was handed over.
  bool ready() const { return ready_.load(); }

  // Takes the latest hand-over for a draw, waiting for a draw on another thread to release
  // its own; never for a producer.
  Taken Take();

  // The size of the latest frame handed over, drawn or not.
  Size LatestSize();

  // Test hooks: the latest frame handed over, drawn or not (with no producer running); the lock
  // a producer holds for its hand-over.
  VideoFrame LatestForTest();
  std::mutex& handover_mutex() { return handover_mutex_; }

  // Frames handed over but replaced by a newer one before any draw took them.
  uint64_t replaced() const { return replaced_.load(); }

  // Frees the three buffers; waits for a producer's copy and a draw's upload.
  void Release();

 private:
  // With mutex_ held: the latest frame handed over, taken by the draw or not.
  const VideoFrame& Latest() const { return fresh_ ? latest_ : drawn_; }
  // Gives `buffer` the layout of `frame` and a buffer of its own, unless it has both already
  // and not `always`. I420 chroma is kept as one plane of pairs, U first (InterleaveChroma).
  static void SetLayout(const VideoFrame& frame, VideoFrame* buffer, bool always);
  // With mutex_ held: a hand-over replaces the latest frame.
  void Publish();

  std::mutex handover_mutex_;
  std::mutex upload_mutex_;
  std::mutex mutex_;
  VideoFrame spare_{};         // the producer's, under handover_mutex_
  VideoFrame latest_{};        // under mutex_
  VideoFrame drawn_{};         // written with upload_mutex_ and mutex_ held, read with either
  bool fresh_ = false;         // under mutex_: latest_ holds a hand-over not yet taken
  bool pixels_fresh_ = false;  // under mutex_: that hand-over carries pixels
  uint32_t texture_ = 0;       // under mutex_: the app's texture, when it is the picture
  std::atomic<bool> ready_{false};
  std::atomic<uint64_t> replaced_{0};
};

}  // namespace ostra

#endif  // OSTRA_RENDER_FRAME_MAILBOX_H_
