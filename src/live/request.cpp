/*
 * Supplies the parts behind the awaitable request helpers: the errors they throw, deadlines
 * computed from seconds, and the hand-over of a command to the engine's queue. The two ways of
 * sending differ in how they treat a queue that takes nothing: deliver() throws, while tell()
 * drops the result. Of the two deadline functions, one caps a result that is too large and the
 * other refuses it.
 */
#include "live/request.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <chrono>
#include <limits>
#include <string>

#include "common/i18n.hpp"
#include "session/host_clock.hpp"

namespace zv::live {

namespace {
AppError bilingual(std::string_view de, std::string_view en) {
  return AppError::invalid(std::string(common::i18n::tr_in(common::i18n::locale(), de, en)));
}
}  // namespace

AppError engine_unreachable() { return bilingual("Engine nicht erreichbar", "Engine unreachable"); }
AppError no_response() { return bilingual("Keine Antwort der Engine", "No response from engine"); }
AppError refused(const session::SessionError& e) {
  using Code = session::SessionError::Code;
  // Two codes become database errors with a translated text, e.what() serving as the German side;
  // the remaining codes keep e.what() unchanged and become "invalid".
  const auto& lang = common::i18n::locale();
  // The change stands in the session; the store is what failed.
  if (e.code() == Code::HeldBack)
    return AppError::db(std::string(common::i18n::tr_in(lang, e.what(),
                                                        "Not saved yet (check the disk space or the drive); the change "
                                                        "stands and is saved as soon as that works again")));
  if (e.code() == Code::NotStored)
    return AppError::db(
        std::string(common::i18n::tr_in(lang, e.what(), "The change stands in this session but was not saved")));
  return AppError::invalid(e.what());
}

// The engine's clock: a deadline is judged against it, also when the wall clock was set back since.
std::uint64_t wall_now_ms() { return session::host_now_ms(); }

std::optional<std::uint64_t> deadline_after(std::optional<std::uint64_t> timer_s, const WallClock& clock) {
  if (!timer_s) return std::nullopt;
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t now = clock();
  // Both steps are capped: the product when the seconds exceed top / 1000, then the sum when it
  // would pass top. A clock at 5000 and a timer of 30 give 35000.
  const std::uint64_t span = *timer_s > top / 1000 ? top : *timer_s * 1000;
  return span > top - now ? top : now + span;
}

std::optional<std::uint64_t> engine_deadline(std::optional<std::uint64_t> timer_s, const WallClock& clock) {
  if (!timer_s) return std::nullopt;
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t now = clock();
  // The order of the tests matters: the product is formed only after the first has ruled out a
  // wrap, and top - now only after now is known not to exceed top.
  if (*timer_s > top / 1000 || now > top || *timer_s * 1000 > top - now)
    throw bilingual("„timerS“ ist zu groß: die Frist liegt außerhalb des gültigen Bereichs",
                    "\"timerS\" is too large: the deadline lies outside the valid range");
  return now + *timer_s * 1000;
}

namespace detail {
boost::asio::awaitable<void> deliver(rt::mpsc::Sender<session::EngineCmd> engine, session::EngineCmd command) {
  auto sending = engine.send(std::move(command));
  const bool sent = co_await std::move(sending);
  if (!sent) throw engine_unreachable();
}
}  // namespace detail

boost::asio::awaitable<void> tell(SessionManager& mgr, session::EngineCmd command) {
  auto engine = active_cmd(mgr);
  // Without an active session the command is dropped silently; the same holds below when the send
  // fails.
  if (!engine) co_return;
  auto sending = engine->send(std::move(command));
  (void)co_await std::move(sending);
}

}  // namespace zv::live
