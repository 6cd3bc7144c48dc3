/*
 * Ends a running session on exit and gives a relay task a short time to finish.
 * end_session_on_exit takes the record out of the manager, drops its senders, waits for the store
 * writers and only then writes the end of the session itself. Its result turns false when one of
 * these storing steps fails.
 */
#include "live/exit.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>

#include "media/upload.hpp"
#include "server/fernbedienung.hpp"
#include "archive/archive.hpp"
#include "common/error.hpp"
#include "live/store_writer.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

// Releases the record's own senders, so that its writer can drain once the engine has ended.
void stop_tasks(ActiveSession& s) {
  s.server.stop();
  if (s.relay_task && s.relay_task->abort) s.relay_task->abort();
  // try_send does not wait and its result is dropped: the end is written to the store later,
  // whether or not the engine takes this command.
  if (s.cmd) (void)s.cmd.try_send(session::EngineCmd(session::cmd::End{}));
  s.cmd = {};
  s.persist = {};
}

void report_unwritten(SessionManager& mgr) {
  std::size_t ops = 0, writers = 0;
  for (const auto& w : mgr.draining()) {
    ++writers;
    ops += w->backlog();
  }
  if (writers == 0) return;
  std::fprintf(stderr, "StoreWriter: beim Beenden nicht geschrieben: %zu Operation(en) in %zu Warteschlange(n)\n", ops,
               writers);
}

}  // namespace

bool end_session_on_exit(SessionManager& mgr, store::Store& store) noexcept {
  // Compared with its later value, so that a change given up during this call, say from 3 to 4,
  // makes the result false.
  const std::size_t given_up_before = changes_given_up();
  bool stored = true;
  std::optional<ActiveSession> record;
  try {
    record = mgr.take();
  } catch (...) {
  }
  try {
    server::fernbedienung::beenden();
  } catch (...) {
  }
  if (record) stop_tasks(*record);
  try {
    if (!mgr.wait_writers(std::chrono::steady_clock::now() + writer_drain_limit)) {
      report_unwritten(mgr);
      stored = false;
    }
  } catch (...) {
    stored = false;
  }
  if (changes_given_up() != given_up_before) stored = false;
  // The wait comes before this return because writers can still be draining when no session is
  // running.
  if (!record) return stored;
  try {
    // Comes after the wait, so that changes held back by the writers reach the store before the
    // end does, unless the deadline has passed.
    store.with([&](SQLite::Database& db) { (void)archive::end_record(db, record->session_id); });
  } catch (...) {
    std::fprintf(stderr, "Das Ende der Session wurde nicht gespeichert: %s\n",
                 AppError::from_current_exception().message().c_str());
    stored = false;
  }
  media::upload::sitzung_schliessen();
  return stored;
}

boost::asio::awaitable<void> relay_beenden(std::optional<TaskHandle> task) {
  if (!task) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // A handle without a finished function counts as still running: it uses up the two seconds and
  // is then aborted if it can be.
  while (!(task->finished && task->finished())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      if (task->abort) task->abort();
      co_return;
    }
    timer.expires_after(std::chrono::milliseconds(20));
    auto waiting = timer.async_wait(boost::asio::use_awaitable);
    co_await std::move(waiting);
  }
}

}  // namespace zv::live
