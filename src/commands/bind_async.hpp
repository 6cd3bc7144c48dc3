#pragma once
// Binding coroutine commands: include this instead of commands/bind.hpp in the files whose
// functions return boost::asio::awaitable; it keeps Asio out of every other command file.
#include <boost/asio/awaitable.hpp>
#include <memory>

#include "commands/bind.hpp"

namespace zv::commands::detail {

// Runs a coroutine function for one call and answers.
template <class Params, class R, class F>
boost::asio::awaitable<void> run_coroutine(std::shared_ptr<F> f, Invocation inv) {
  using T = typename is_awaitable<R>::value_type;
  try {
    constexpr auto seq = std::make_index_sequence<std::tuple_size_v<Params>>{};
    auto held = decode_all<Params>(inv, seq);
    if constexpr (std::is_void_v<T>) {
      co_await call_with<Params>(*f, held, seq);
      inv.answer.resolve("null");
    } else {
      answer_result(inv.answer, co_await call_with<Params>(*f, held, seq));
    }
  } catch (const Refusal& r) {
    inv.answer.reject(json_string(r.text));
  } catch (...) {
    reject_current(inv.answer);
  }
}

template <class Params, class R, class F>
void spawn_coroutine(std::shared_ptr<F> f, Invocation inv) {
  spawn(run_coroutine<Params, R>(std::move(f), std::move(inv)));
}

}  // namespace zv::commands::detail
