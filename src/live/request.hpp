#pragma once
// The road of a live command to the engine: take the engine's sender from the manager, send one
// command carrying a one-shot reply, wait for the answer without a time limit, and turn every
// failure into AppError "invalid" (texts in the interface language of that moment; a refusal of
// the session state keeps its German text).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "live/session_manager.hpp"
#include "session/engine_cmd.hpp"

namespace zv::live {

// "Engine nicht erreichbar" / "Engine unreachable".
AppError engine_unreachable();
// "Keine Antwort der Engine" / "No response from engine".
AppError no_response();
// The refusal's German text, whatever the interface language.
AppError refused(const session::SessionError& e);

// Milliseconds since the Unix epoch on the wall clock; replaceable in tests.
using WallClock = std::function<std::uint64_t()>;
std::uint64_t wall_now_ms();
// The deadline `timer_s` seconds from now (none without a timer; saturating instead of wrapping).
std::optional<std::uint64_t> deadline_after(std::optional<std::uint64_t> timer_s, const WallClock& clock = wall_now_ms);
// The deadline a command hands the engine, computed with checked arithmetic: one beyond the signed
// 64-bit millisecond range of the items' deadlines is refused with AppError "invalid" naming "timerS".
std::optional<std::uint64_t> engine_deadline(std::optional<std::uint64_t> timer_s,
                                             const WallClock& clock = wall_now_ms);

namespace detail {
// Sends and waits for room; AppError when the engine is gone.
boost::asio::awaitable<void> deliver(rt::mpsc::Sender<session::EngineCmd> engine, session::EngineCmd command);
}  // namespace detail

// Steps R4 to R7 on a sender taken from the record before: `make` builds the command around the
// reply's sender. Throws AppError.
template <class T, class Make>
boost::asio::awaitable<T> ask_engine(rt::mpsc::Sender<session::EngineCmd> engine, Make make) {
  auto [reply, answer] = rt::oneshot::channel<T>();
  session::EngineCmd command = make(std::move(reply));
  // Named awaitables: g++ 12 mishandles temporaries with destructors inside co_await.
  auto delivery = detail::deliver(std::move(engine), std::move(command));
  co_await std::move(delivery);
  auto receiving = answer.recv();
  auto got = co_await std::move(receiving);
  if (!got) throw no_response();
  co_return std::move(*got);
}

// Steps R2 to R7 for a command with a reply of type T. Throws AppError.
template <class T, class Make>
boost::asio::awaitable<T> ask(SessionManager& mgr, Make make) {
  auto engine = active_cmd(mgr);
  if (!engine) throw std::move(engine).error();
  auto asking = ask_engine<T>(std::move(*engine), std::move(make));
  T got = co_await std::move(asking);
  co_return std::move(got);
}

// A result reply: null on success, the refusal as AppError.
template <class Make>
boost::asio::awaitable<void> ask_result(SessionManager& mgr, Make make) {
  auto asking = ask<session::Result>(mgr, std::move(make));
  const session::Result r = co_await std::move(asking);
  if (!r) throw refused(r.error());
}

// An acknowledgement.
template <class Make>
boost::asio::awaitable<void> ask_ack(SessionManager& mgr, Make make) {
  auto asking = ask<session::Ack>(mgr, std::move(make));
  (void)co_await std::move(asking);
}

// A command without reply: never fails, also without a session or a running engine.
boost::asio::awaitable<void> tell(SessionManager& mgr, session::EngineCmd command);

}  // namespace zv::live
