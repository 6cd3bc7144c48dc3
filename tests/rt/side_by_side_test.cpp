#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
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

// What the helpers computed is counted for the thread that asked, so its work's cost is whole.
TEST(SideBySide, TheHelpersCpuTimeIsCountedForTheCaller) {
  const auto spin = [] {
    const auto until = thread_cpu_time() + 20ms;
    while (thread_cpu_time() < until) {
    }
  };
  Gate both(2);
  const auto before = helpers_cpu_time();
  const auto task = [&] {
    both.arrive_and_wait();
    spin();
  };
  const std::vector<std::function<void()>> tasks = {task, task};
  side_by_side(tasks, 1);
  EXPECT_GE(helpers_cpu_time() - before, 20ms);
  EXPECT_LT(helpers_cpu_time() - before, 40ms) << "one of the two ran here";
}

TEST(SideBySide, ABusyPoolLeavesEveryTaskToTheCaller) {
  // Every thread of the blocking pool waits until released, so no helper can start.
  struct Blocked {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int finished = 0;
  };
  const auto blocked = std::make_shared<Blocked>();
  constexpr int kPoolAtMost = 8;
  const auto block_until_released = [blocked] {
    std::unique_lock lock(blocked->mutex);
    blocked->changed.wait(lock, [&] { return blocked->release; });
    ++blocked->finished;
    blocked->changed.notify_all();
  };
  for (int i = 0; i < kPoolAtMost; ++i) post_blocking(block_until_released);
  std::vector<std::thread::id> ran_on;
  {
    std::vector<std::function<void()>> tasks;
    for (int i = 0; i < 5; ++i) tasks.push_back([&] { ran_on.push_back(std::this_thread::get_id()); });
    side_by_side(tasks, 4);
  }
  EXPECT_EQ(ran_on, std::vector<std::thread::id>(5, std::this_thread::get_id()));
  // The helpers that start now find nothing left of a call that has returned; the pool takes
  // work in order, so once a second round of blockers is through, so are they.
  for (int i = 0; i < kPoolAtMost; ++i) post_blocking(block_until_released);
  std::unique_lock lock(blocked->mutex);
  blocked->release = true;
  blocked->changed.notify_all();
  EXPECT_TRUE(blocked->changed.wait_for(lock, 10s, [&] { return blocked->finished == 2 * kPoolAtMost; }));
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
