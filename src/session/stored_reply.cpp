/*
 * Lets a store completion and a timer compete for one reply. The completion owns the ReplyOnce,
 * while the timer only watches it. If the wait runs out first, the timer's handler answers
 * HeldBack; when the store calls the completion, that sends the mapped outcome and then cancels
 * the timer.
 */
#include "session/stored_reply.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <utility>

#include "rt/runtime.hpp"

namespace zv::session {

namespace {

// Answered once, from the writer's thread or the timer's.
struct ReplyOnce {
  explicit ReplyOnce(ResultReply r) : reply(std::move(r)) {}
  void give(Result result) {
    std::lock_guard lock(mutex);
    (void)reply.send(std::move(result));
  }
  std::mutex mutex;
  ResultReply reply;
};

Result outcome(persist::Stored stored) {
  using Code = state::SessionError::Code;
  switch (stored) {
    case persist::Stored::yes: return {};
    case persist::Stored::held_back: return std::unexpected(state::SessionError(Code::HeldBack));
    case persist::Stored::failed: break;
  }
  return std::unexpected(state::SessionError(Code::NotStored));
}

}  // namespace

persist::StoredDone stored_reply(ResultReply reply, std::chrono::milliseconds wait) {
  auto once = std::make_shared<ReplyOnce>(std::move(reply));
  // The timer holds the reply weakly: an operation dropped unwritten closes it unanswered.
  auto timer = std::make_shared<boost::asio::steady_timer>(rt::io(), wait);
  // Capturing the timer in its own handler keeps it alive until it fires or is cancelled.
  timer->async_wait([timer, weak = std::weak_ptr<ReplyOnce>(once)](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto o = weak.lock()) o->give(outcome(persist::Stored::held_back));
  });
  return [once, timer](persist::Stored stored) {
    once->give(outcome(stored));
    // Posted to the timer's executor, because a steady_timer must not be used from two threads at
    // once.
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  };
}

}  // namespace zv::session
