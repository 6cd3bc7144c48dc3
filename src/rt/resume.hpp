#pragma once
// Turns an Asio completion handler into a callable that any thread may invoke once: the handler
// then runs on its own executor (a coroutine resumes where it was suspended). The channels of this
// folder keep such callables for the tasks that wait on them.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <optional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zv::rt::resume {

template <class... Args>
using Resumer = std::function<void(Args...)>;

// Everything is allocated before the handler is taken: when memory runs out, the handler is left
// as it was and the caller can still complete it. A resumer whose post fails for memory may be
// called again.
template <class... Args, class Handler>
Resumer<Args...> make(Handler&& handler) {
  using H = std::decay_t<Handler>;
  auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                                  boost::asio::execution::outstanding_work.tracked);
  auto held = std::make_shared<std::optional<H>>();
  Resumer<Args...> resumer = [work = std::move(work), held](Args... args) mutable {
    boost::asio::post(work, [held, ... args = std::move(args)]() mutable { std::move (**held)(std::move(args)...); });
  };
  held->emplace(std::forward<Handler>(handler));
  return resumer;
}

}  // namespace zv::rt::resume

namespace zv::rt::resume {

// Suspends the calling coroutine until the resumer handed to `arm` is called. `arm` runs once,
// with the resumer; it may call it at once. (Kept as a named awaitable: g++ 12 mishandles
// temporaries with destructors inside a co_await expression.)
// Calls a resumer until its post finds the memory it needs: a coroutine left unresumed would
// never end.
inline void resume_surely(const Resumer<>& resume) noexcept {
  for (;;) {
    try {
      resume();
      return;
    } catch (...) {
    }
  }
}

// A failure while arming (memory running out) resumes the coroutine at once and is thrown there,
// where the caller can handle it, instead of ending the process.
template <class Arm>
boost::asio::awaitable<void> until(Arm arm) {
  std::exception_ptr failed;
  auto initiation = [&failed, arm = std::move(arm)](auto handler) mutable {
    Resumer<> resume;
    try {
      resume = make<>(std::move(handler));
    } catch (...) {
      failed = std::current_exception();
      std::move(handler)();
      return;
    }
    try {
      arm(resume);
    } catch (...) {
      failed = std::current_exception();
      resume_surely(resume);
    }
  };
  auto op = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(initiation),
                                                                                      boost::asio::use_awaitable);
  co_await std::move(op);
  if (failed) std::rethrow_exception(failed);
}

}  // namespace zv::rt::resume
