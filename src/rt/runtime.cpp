#include "rt/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "rt/memory.hpp"

namespace zv::rt {
namespace {

namespace asio = boost::asio;

// Set once the pools stop: blocking work posted later (at exit, while the io_context's pending
// handlers are destroyed) is dropped instead of reaching a pool that is gone.
std::atomic<bool> blocking_closed{false};

unsigned pool_size(unsigned cap) { return std::clamp(std::thread::hardware_concurrency(), 2u, cap); }

// An io_context whose queued work can be destroyed on demand: the loops hold work of each other (a
// coroutine on one waits for a job on another), so all are shut down before any goes.
class Loop : public asio::io_context {
 public:
  using asio::io_context::io_context;
  using asio::io_context::shutdown;
};

class Runtime {
 public:
  Runtime()
      : work_(asio::make_work_guard(io_)),
        link_work_(asio::make_work_guard(link_)),
        bridge_work_(asio::make_work_guard(bridge_)),
        blocking_(pool_size(8)) {
    for (unsigned i = 0; i < pool_size(4); ++i) threads_.emplace_back([this] { io_.run(); });
    threads_.emplace_back([this] { link_.run(); });
    threads_.emplace_back([this] { bridge_.run(); });
  }
  ~Runtime() {
    stop();
    io_.shutdown();
    link_.shutdown();
    bridge_.shutdown();
  }

  void stop() {
    std::call_once(stopped_, [this] {
      blocking_closed.store(true);
      work_.reset();
      link_work_.reset();
      bridge_work_.reset();
      io_.stop();
      link_.stop();
      bridge_.stop();
      for (auto& t : threads_)
        if (t.joinable()) t.join();
      blocking_.stop();
      blocking_.join();
    });
  }

  Loop io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  Loop link_{1};
  asio::executor_work_guard<asio::io_context::executor_type> link_work_;
  Loop bridge_{1};
  asio::executor_work_guard<asio::io_context::executor_type> bridge_work_;
  asio::thread_pool blocking_;

 private:
  std::vector<std::thread> threads_;
  std::once_flag stopped_;
};

Runtime& runtime() {
  static Runtime r;
  return r;
}

}  // namespace

asio::io_context& io() { return runtime().io_; }

asio::io_context& link_io() { return runtime().link_; }

asio::io_context& bridge_io() { return runtime().bridge_; }

void post(std::function<void()> f) { asio::post(runtime().io_, std::move(f)); }

void post_blocking(std::function<void()> f) {
  if (blocking_closed.load()) return;
  asio::post(runtime().blocking_, [f = std::move(f)] {
    struct Ended {
      ~Ended() { take_back_reserve(); }
    } ended;
    f();
  });
}

namespace {

// What the threads of one side_by_side call share; a helper that comes late finds nothing left
// and never touches the tasks, which live only as long as the call.
struct SharedTasks {
  explicit SharedTasks(const std::vector<std::function<void()>>& t) : tasks(t), count(t.size()) {}
  const std::vector<std::function<void()>>& tasks;
  const std::size_t count;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::chrono::nanoseconds helpers_cpu{0};
  std::exception_ptr error;
  std::mutex mutex;
  std::condition_variable all_done;

  void work(bool helper) {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) {
      const auto started = helper ? thread_cpu_time() : std::chrono::nanoseconds{0};
      std::exception_ptr failed;
      try {
        tasks[i]();
      } catch (...) {
        failed = std::current_exception();
      }
      const std::lock_guard lock(mutex);
      if (helper) helpers_cpu += thread_cpu_time() - started;
      if (failed && !error) error = failed;
      if (++done == count) all_done.notify_all();
    }
  }
};

thread_local std::chrono::nanoseconds helpers_cpu_of_this_thread{0};

}  // namespace

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

std::chrono::nanoseconds helpers_cpu_time() { return helpers_cpu_of_this_thread; }

void side_by_side(const std::vector<std::function<void()>>& tasks, unsigned helpers) {
  if (tasks.empty()) return;
  auto shared = std::make_shared<SharedTasks>(tasks);
  const auto wanted = std::min<std::size_t>(helpers, tasks.size() - 1);
  for (std::size_t h = 0; h < wanted; ++h) post_blocking([shared] { shared->work(true); });
  shared->work(false);
  std::unique_lock lock(shared->mutex);
  shared->all_done.wait(lock, [&] { return shared->done == shared->count; });
  helpers_cpu_of_this_thread += shared->helpers_cpu;
  if (shared->error) std::rethrow_exception(shared->error);
}

void shutdown() { runtime().stop(); }

}  // namespace zv::rt
