#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "rt/runtime.hpp"

namespace zv::rt {
namespace {

using namespace std::chrono_literals;

// A gate that opens once `needed` threads stand at it; false when that took over 10 s.
class Gate {
 public:
  explicit Gate(int needed) : needed_(needed) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= needed_) opened_.notify_all();
    return opened_.wait_for(lock, 10s, [&] { return arrived_ >= needed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int arrived_ = 0;
  int needed_;
};

TEST(SideBySide, TasksRunTogetherOnTheCallerAndTheHelpers) {
  Gate both(2);
  std::atomic<int> met{0};
  const std::vector<std::function<void()>> tasks = {[&] { met += both.arrive_and_wait(); },
                                                    [&] { met += both.arrive_and_wait(); }};
  side_by_side(tasks, 1);  // only finishes quickly when the two ran at the same time
  EXPECT_EQ(met, 2);
}

TEST(SideBySide, ABusyPoolLeavesEveryTaskToTheCaller) {
  // Every thread of the blocking pool waits until released, so no helper can start.
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  constexpr int kPoolAtMost = 8;
  for (int i = 0; i < kPoolAtMost; ++i)
    post_blocking([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    });
  std::vector<std::thread::id> ran_on;
  {
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 5; ++i) tasks.push_back([&] { ran_on.push_back(std::this_thread::get_id()); });
    side_by_side(tasks, 4);
  }
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, std::this_thread::get_id()));
  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  // The helpers that start now find nothing left of a call that has returned.
  std::atomic<bool> drained{false};
  for (int i = 0; i < kPoolAtMost; ++i) post_blocking([&] { drained = true; });
  for (int i = 0; i < 1000 && !drained; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(drained);
}

TEST(SideBySide, AFailingTaskLetsTheOthersFinishAndIsThrownAfterThem) {
  std::atomic<int> finished{0};
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 8; ++i)
    tasks.push_back([&, i] {
      if (i == 2) throw std::runtime_error("task 2");
      std::this_thread::sleep_for(1ms);
      ++finished;
    });
  try {
    side_by_side(tasks, 3);
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 2");
  }
  EXPECT_EQ(finished, 7);
}

}  // namespace
}  // namespace zv::rt
