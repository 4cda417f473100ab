#include "image-matting/src/render/frame_mailbox.h"

#include <utility>

namespace ostra {

FrameMailbox::~FrameMailbox() { Release(); }

void FrameMailbox::SetLayout(const VideoFrame& frame, VideoFrame* buffer, bool always) {
  // A copied frame must find a buffer laid out exactly as its own planes are, so the copy
  // neither reads past the frame's layout nor writes past the buffer.
  const bool same = frame.format == buffer->format && frame.width == buffer->width &&
                    frame.height == buffer->height && frame.stride[0] == buffer->stride[0] &&
                    buffer->data[0] != nullptr;
  if (same && !always) return;
  buffer->FreeFrame();
  buffer->format = frame.format;
  buffer->width = frame.width;
  buffer->height = frame.height;
  for (int i = 0; i < 3; ++i) buffer->stride[i] = frame.stride[i];
  buffer->AllocFrame();
  // The draw samples both chroma samples with one tap of one texture.
  InterleaveChroma(buffer);
}

void FrameMailbox::Publish() {
  if (fresh_ && pixels_fresh_) replaced_.fetch_add(1, std::memory_order_relaxed);
  fresh_ = true;
  // Set with the hand-over: a draw that finds it set finds the frame too.
  ready_ = true;
}

FrameMailbox::Put FrameMailbox::PutFrame(const VideoFrame& frame, const FrameSource* source) {
  // Only another producer handing a frame over turns this one away: no draw takes this lock.
  std::unique_lock<std::mutex> handover(handover_mutex_, std::try_to_lock);
  if (!handover.owns_lock()) return Put::kBusy;
  // The spare buffer is this producer's alone: no other lock while the planes are copied.
  SetLayout(frame, &spare_, /*always=*/false);
  if (source != nullptr) {
    if (spare_.data[0] != nullptr) source->Fill(&spare_);
  } else {
    CopyFramePlanes(frame, &spare_);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  std::swap(latest_, spare_);
  Publish();
  pixels_fresh_ = latest_.data[0] != nullptr;
  texture_ = 0;
  return Put::kTaken;
}

FrameMailbox::Put FrameMailbox::PutRefused(const VideoFrame& frame) {
  std::unique_lock<std::mutex> handover(handover_mutex_, std::try_to_lock);
  if (!handover.owns_lock()) return Put::kBusy;
  // Nothing is copied; only a change of size reaches the latest hand-over, as a frame of the
  // refused format (which AllocFrame gives a buffer only for a format it knows).
  std::lock_guard<std::mutex> lock(mutex_);
  ready_ = true;
  const VideoFrame& latest = Latest();
  if (frame.width == latest.width && frame.height == latest.height) return Put::kTaken;
  SetLayout(frame, &latest_, /*always=*/true);
  Publish();
  pixels_fresh_ = false;
  return Put::kTaken;
}

void FrameMailbox::PutTexture(uint32_t texture, VideoFormat format) {
  // No bytes that could be uploaded over the texture or read in a layout of another format.
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t width = Latest().width;
  const int32_t height = Latest().height;
  latest_.FreeFrame();
  latest_.format = format;
  latest_.width = width;
  latest_.height = height;
  Publish();
  pixels_fresh_ = false;
  texture_ = texture;
}

void FrameMailbox::ForgetTexture() {
  std::lock_guard<std::mutex> lock(mutex_);
  texture_ = 0;
}

FrameMailbox::Taken FrameMailbox::Take() {
  Taken taken(upload_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fresh_) {
    std::swap(latest_, drawn_);
    fresh_ = false;
    pixels_fresh_ = false;
    taken.fresh = true;
  }
  taken.frame = &drawn_;
  taken.texture = texture_;
  return taken;
}

FrameMailbox::Size FrameMailbox::LatestSize() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Size{Latest().width, Latest().height};
}

VideoFrame FrameMailbox::LatestForTest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Latest();
}

void FrameMailbox::Release() {
  std::lock_guard<std::mutex> handover(handover_mutex_);
  std::lock_guard<std::mutex> upload(upload_mutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.FreeFrame();
  latest_.FreeFrame();
  drawn_.FreeFrame();
}

}  // namespace ostra
