// The tool's pipeline pieces on real threads: a bounded queue that keeps the order and holds
// its producer back, and a worker that runs jobs in order and stops at the first failure.
// Run under TSan too (label threads).
#include "tools/korvo-render/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace korvo::render {
namespace {

TEST(BoundedQueueTest, KeepsTheOrderAndHoldsTheProducerBack) {
  BoundedQueue<int> queue(2);
  std::atomic<int> pushed{0};
  std::thread producer([&] {
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(queue.Push(i));
      ++pushed;
    }
    queue.Close();
  });
  // Nothing taken yet: the producer gets two in and stays there.
  for (int i = 0; i < 5000 && pushed < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pushed.load(), 2);
  std::vector<int> taken;
  for (int item = 0; queue.Pop(&item);) taken.push_back(item);
  producer.join();
  ASSERT_EQ(taken.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(taken[i], i);
}

TEST(BoundedQueueTest, CloseWakesABlockedProducer) {
  BoundedQueue<int> queue(1);
  ASSERT_TRUE(queue.Push(1));
  std::thread producer([&] { EXPECT_FALSE(queue.Push(2)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  queue.Close();
  producer.join();
  int item = 0;
  EXPECT_TRUE(queue.Pop(&item));  // what was queued before the close is still taken
  EXPECT_EQ(item, 1);
  EXPECT_FALSE(queue.Pop(&item));
}

TEST(WorkerTest, RunsJobsInOrderOnItsOwnThread) {
  std::vector<int> done;  // touched by the worker's thread only until Finish
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = true;
  Worker worker(3);
  std::string error;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(worker.Post(
        [&done, &elsewhere, caller, i](std::string*) {
          elsewhere = elsewhere && std::this_thread::get_id() != caller;
          done.push_back(i);
          return true;
        },
        &error));
  }
  ASSERT_TRUE(worker.Finish(&error)) << error;
  EXPECT_TRUE(elsewhere);
  ASSERT_EQ(done.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(done[i], i);
}

// The first failure stops the worker: the jobs after it do not run, and both a later Post and
// Finish give its reason.
TEST(WorkerTest, StopsAtTheFirstFailureAndReportsIt) {
  std::atomic<int> ran{0};
  Worker worker(2);
  std::string error;
  ASSERT_TRUE(worker.Post([&](std::string*) { return ++ran, true; }, &error));
  ASSERT_TRUE(worker.Post(
      [&](std::string* reason) {
        ++ran;
        *reason = "cannot write out.mp4: No space left on device";
        return false;
      },
      &error));
  bool refused = false;
  for (int i = 0; i < 100 && !refused; ++i) {
    refused = !worker.Post([&](std::string*) { return ++ran, true; }, &error);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(error, "cannot write out.mp4: No space left on device");
  error.clear();
  EXPECT_FALSE(worker.Finish(&error));
  EXPECT_EQ(error, "cannot write out.mp4: No space left on device");
  EXPECT_EQ(ran.load(), 2);
}

// Dropped part way (a run stopped by a signal): the job running finishes, those not yet run
// are dropped, and the thread joins.
TEST(WorkerTest, DestroyingDropsWhatIsLeft) {
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::thread releaser;
  {
    Worker worker(1);
    std::string error;
    ASSERT_TRUE(worker.Post(
        [&](std::string*) {
          started = true;
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return ++ran, true;
        },
        &error));
    ASSERT_TRUE(worker.Post([&](std::string*) { return ++ran, true; }, &error));
    while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release = true;
    });
  }
  releaser.join();
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace korvo::render
