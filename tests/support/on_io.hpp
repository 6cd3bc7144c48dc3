#pragma once
// Runs a coroutine on the shared runtime from a test's thread.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "rt/runtime.hpp"

namespace zv::testing {

// The future carries the coroutine's result or the exception it ended with.
template <class T>
std::future<T> start_on_io(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(rt::io(), std::move(task), boost::asio::use_future);
}

}  // namespace zv::testing
