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
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace zv::rt::resume {

template <class... Args>
using Resumer = std::function<void(Args...)>;

template <class... Args, class Handler>
Resumer<Args...> make(Handler&& handler) {
  using H = std::decay_t<Handler>;
  auto work = boost::asio::prefer(boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                                  boost::asio::execution::outstanding_work.tracked);
  auto held = std::make_shared<H>(std::forward<Handler>(handler));
  return [work = std::move(work), held = std::move(held)](Args... args) mutable {
    boost::asio::post(work, [held, ... args = std::move(args)]() mutable { std::move (*held)(std::move(args)...); });
  };
}

}  // namespace zv::rt::resume

namespace zv::rt::resume {

// Suspends the calling coroutine until the resumer handed to `arm` is called. `arm` runs once,
// with the resumer; it may call it at once. (Kept as a named awaitable: g++ 12 mishandles
// temporaries with destructors inside a co_await expression.)
template <class Arm>
boost::asio::awaitable<void> until(Arm arm) {
  auto initiation = [arm = std::move(arm)](auto handler) mutable { arm(make<>(std::move(handler))); };
  auto op = boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(std::move(initiation),
                                                                                       boost::asio::use_awaitable);
  co_await std::move(op);
}

}  // namespace zv::rt::resume
