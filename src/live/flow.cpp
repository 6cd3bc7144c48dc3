#include "live/flow.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "live/request.hpp"

namespace zv::live {

boost::asio::awaitable<void> session_open_question(SessionManager& mgr, std::int64_t sq_id,
                                                   std::optional<std::uint64_t> timer_s) {
  // The deadline is taken once the engine is found, and refused before anything is sent.
  auto asking = ask_result(mgr, [&](session::ResultReply reply) {
    return session::EngineCmd(session::cmd::OpenQuestion{engine_deadline(timer_s), sq_id, std::move(reply)});
  });
  co_await std::move(asking);
}

}  // namespace zv::live
