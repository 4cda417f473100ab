#ifndef KORVO_TOOLS_KORVO_RENDER_PIPELINE_H_
#define KORVO_TOOLS_KORVO_RENDER_PIPELINE_H_

// The pieces that let decoding, drawing and encoding overlap: a bounded queue between two
// threads, and a thread that runs jobs in the order they were posted.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace korvo::render {

// First in, first out, at most `capacity` items: a producer ahead of its consumer waits, so a
// fast decoder or a slow encoder holds a few frames, never the whole clip.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  // Blocks while full; false once closed (the item is dropped).
  bool Push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    space_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return true;
  }
  // Blocks while empty; false once closed and empty.
  bool Pop(T* item) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return false;
    *item = std::move(items_.front());
    items_.pop_front();
    space_.notify_one();
    return true;
  }
  // Wakes both sides; later pushes fail, pops drain what is left.
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    space_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::deque<T> items_;
  bool closed_ = false;
};

// One thread running posted jobs in order. A job returns false with a reason to stop the
// worker: the jobs after it are dropped, and Post and Finish report the first reason.
class Worker {
 public:
  using Job = std::function<bool(std::string* error)>;

  explicit Worker(size_t capacity) : jobs_(capacity), thread_([this] { Run(); }) {}
  // Drops what has not run and joins.
  ~Worker() {
    stopping_ = true;
    jobs_.Close();
    if (thread_.joinable()) thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Blocks while the queue is full. False once a job has failed.
  bool Post(Job job, std::string* error) {
    if (Failed(error)) return false;
    if (jobs_.Push(std::move(job))) return true;
    return !Failed(error);
  }
  // Runs every posted job to its end; false with the first failure.
  bool Finish(std::string* error) {
    jobs_.Close();
    if (thread_.joinable()) thread_.join();
    return !Failed(error);
  }

 private:
  void Run() {
    Job job;
    while (jobs_.Pop(&job)) {
      if (stopping_ || failed()) continue;
      std::string reason;
      if (!job(&reason)) {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        error_ = reason;
        jobs_.Close();
      }
      job = nullptr;
    }
  }
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }
  bool Failed(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) *error = error_;
    return failed_;
  }

  BoundedQueue<Job> jobs_;
  std::mutex mutex_;
  bool failed_ = false;
  std::string error_;
  std::atomic<bool> stopping_{false};  // set by the destructor: drop what is left
  std::thread thread_;
};

}  // namespace korvo::render

#endif  // KORVO_TOOLS_KORVO_RENDER_PIPELINE_H_
