#include "live/pause.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "media/media.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "live/exit.hpp"
#include "live/request.hpp"
#include "media/upload.hpp"
#include "app/app.hpp"
#include "server/fernbedienung.hpp"
#include "session/engine.hpp"
#include "shell/overlay.hpp"
#include "playlists/playlists.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

using nlohmann::json;

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

boost::asio::awaitable<void> sleep_for(std::chrono::milliseconds span) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(span);
  auto waiting = timer.async_wait(boost::asio::use_awaitable);
  co_await std::move(waiting);
}

// True when the writer drained before the deadline.
boost::asio::awaitable<bool> writer_done(const std::shared_ptr<WriterFinish>& finish,
                                         std::chrono::steady_clock::time_point deadline) {
  if (!finish) co_return true;
  while (!finish->finished()) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    auto pausing = sleep_for(std::chrono::milliseconds(10));
    co_await std::move(pausing);
  }
  co_return true;
}

void emit_pause(app::App& app, bool paused, bool talk) {
  try {
    app.emit("session://pause", json{{"paused", paused}, {"talk", talk}});
  } catch (...) {
    // The interface learns the state with its next snapshot.
  }
}

void end_remote_and_overlay(app::App& app) noexcept {
  try {
    server::fernbedienung::beenden();
  } catch (...) {
  }
  try {
    if (auto u = shell::overlay::umgebung(app, nullptr)) shell::overlay::beenden(*u);
  } catch (...) {
  }
}

json plan_json(const std::optional<StoredGroupPlan>& plan) {
  if (!plan) return nullptr;
  json rounds = json::array();
  for (const auto& round : plan->rounds) {
    json groups = json::array();
    for (const auto& group : round) {
      json members = json::array();
      for (const auto& [id, label] : group) members.push_back(json::array({id, label}));
      groups.push_back(std::move(members));
    }
    rounds.push_back(std::move(groups));
  }
  return json{{"rounds", std::move(rounds)}, {"coverage", plan->coverage}};
}

template <class T>
json or_null(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// Drops the record's senders, stops its server and relay, and waits for its writer. True when the
// writer drained in time.
boost::asio::awaitable<bool> wind_down(ActiveSession& record) {
  const auto deadline = std::chrono::steady_clock::now() + final_write_limit;
  record.cmd = {};
  record.persist = {};
  record.server.stop();
  auto relay = relay_beenden(std::exchange(record.relay_task, std::nullopt));
  co_await std::move(relay);
  auto waiting = writer_done(record.writer_finish, deadline);
  co_return co_await std::move(waiting);
}

AppError not_saved(std::string_view de, std::string_view en) { return AppError::db(tr_now(de, en)); }

struct Closing {
  bool delivered = false;  // the engine took the last command
  bool drained = false;    // the writer finished in time
};

// The last command to the engine, its grace time, then the record wound down; the record is
// dropped afterwards.
boost::asio::awaitable<Closing> close_record(std::optional<ActiveSession>& record, session::EngineCmd last,
                                             std::chrono::milliseconds grace_time, app::App& app) {
  Closing c;
  if (record->cmd) {
    auto sending = record->cmd.send(std::move(last));
    c.delivered = co_await std::move(sending);
  }
  if (c.delivered) {
    auto grace = sleep_for(grace_time);
    co_await std::move(grace);
  }
  auto winding = wind_down(*record);
  c.drained = co_await std::move(winding);
  media::upload::sitzung_schliessen();
  if (record->paused) emit_pause(app, false, false);
  record.reset();
  co_return c;
}

bool stored_as_suspended(store::Store& store, std::int64_t session_id) {
  try {
    return store.with([&](SQLite::Database& db) {
      return store::sql::maybe_one<std::int64_t>(
                 db, "SELECT 1 FROM sessions WHERE id = ?1 AND suspended_at IS NOT NULL AND ended_at IS NULL",
                 session_id)
          .has_value();
    });
  } catch (...) {
    return false;
  }
}

// Ended, or gone as a test run is.
bool stored_as_ended(store::Store& store, std::int64_t session_id) {
  try {
    return store.with([&](SQLite::Database& db) {
      const auto ended = store::sql::maybe_one<std::int64_t>(
          db, "SELECT ended_at IS NOT NULL FROM sessions WHERE id = ?1", session_id);
      return !ended || *ended == 1;
    });
  } catch (...) {
    return false;
  }
}

// What a suspension without engine can keep: the record's extras as snapshot; the tables hold the rest.
void store_suspension_without_engine(store::Store& store, std::int64_t session_id, const json& extras) {
  store.with([&](SQLite::Database& db) {
    store::sql::execute(db,
                        "UPDATE sessions SET suspended_at = datetime('now'), suspend_json = ?2 "
                        "WHERE id = ?1 AND ended_at IS NULL",
                        session_id, common::json::dump(extras));
    archive::close_time_log(db, session_id);
  });
}

void clean_uploads(store::Store& store, app::App& app) noexcept {
  try {
    const auto folder = zv::media::media_dir(app);
    store.with([&](SQLite::Database& db) { (void)media::upload::aufraeumen(db, folder); });
  } catch (...) {
    // Start-up cleans up again.
  }
}

// The time log of a continued pause: a new stretch unless one is open. A deleted playlist gets no
// row; the pause still ends.
std::exception_ptr open_stretch(store::Store& store, std::int64_t playlist_id, std::int64_t session_id) {
  try {
    store.with([&](SQLite::Database& db) {
      try {
        playlists::time_open(db, playlist_id, session_id);
      } catch (const AppError& e) {
        if (e.kind() != AppError::Kind::NotFound) throw;
      }
    });
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// What the writer said of a suspension or end stored ahead: the failure, none once it is stored.
using Written = std::optional<std::string>;

// Has the engine store the suspension or end (built by `make` around the writer's answer) while
// the session runs on, and waits for the writer. Nothing to wait for without an engine; the
// closing that follows finds that out.
// The writer's answer or, should it not come within `stored_ahead_limit` (a database locked for
// long), a failure: the command is answered either way, from whichever thread comes first.
struct WrittenOnce {
  explicit WrittenOnce(rt::oneshot::Sender<Written> r) : reply(std::move(r)) {}
  void give(Written w) {
    std::lock_guard lock(mutex);
    (void)reply.send(std::move(w));
  }
  std::mutex mutex;
  rt::oneshot::Sender<Written> reply;
};

template <class Make>
boost::asio::awaitable<Written> stored_ahead(SessionManager& mgr, Make make) {
  // Without a writer nothing is stored ahead; the closing that follows tells what the rows hold.
  auto engine =
      mgr.with_active([](ActiveSession& s) { return s.persist ? s.cmd : rt::mpsc::Sender<session::EngineCmd>{}; });
  if (!engine || !*engine) co_return std::nullopt;
  auto [reply, answer] = rt::oneshot::channel<Written>();
  auto sender = std::make_shared<WrittenOnce>(std::move(reply));
  session::cmd::FinalWritten written = [sender](Written failure) { sender->give(std::move(failure)); };
  auto timer =
      std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, stored_ahead_limit);
  timer->async_wait([timer, weak = std::weak_ptr<WrittenOnce>(sender)](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto s = weak.lock()) s->give(std::string("the store writer did not answer in time"));
  });
  try {
    auto delivery = detail::deliver(std::move(*engine), make(std::move(written)));
    co_await std::move(delivery);
  } catch (const AppError&) {
    co_return std::nullopt;
  }
  auto receiving = answer.recv();
  auto got = co_await std::move(receiving);
  boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  // Dropped without an answer: nothing says it was stored.
  if (!got) co_return std::string("no answer from the store writer");
  co_return std::move(*got);
}

}  // namespace

json suspend_extras(const ActiveSession& s) {
  json removed = json::array();
  for (const auto& id : s.removed) removed.push_back(id);
  return json{{"groups_plan", plan_json(s.groups_plan)}, {"group_set_id", or_null(s.group_set_id)},
              {"relay_key", or_null(s.relay_key)},       {"relay_host_token", or_null(s.relay_host_token)},
              {"allow_guests", s.allow_guests},          {"removed_clients", std::move(removed)}};
}

boost::asio::awaitable<void> session_pause(SessionManager& mgr, store::Store& store, app::App& app, bool paused,
                                           bool talk) {
  struct Copy {
    std::int64_t session_id;
    std::optional<std::int64_t> playlist_id;
    rt::mpsc::Sender<session::EngineCmd> cmd;
    bool talk;
  };
  auto copy = mgr.with_active([&](ActiveSession& s) {
    s.paused = paused;
    s.pause_talk = paused && talk;
    return Copy{s.session_id, s.playlist_id, s.cmd, s.pause_talk};
  });
  if (!copy) throw AppError::invalid(tr_now("Keine laufende Session", "No running session"));

  std::exception_ptr late_failure;
  if (copy->playlist_id) {
    if (paused)
      store.with([&](SQLite::Database& db) { archive::close_time_log(db, copy->session_id); });
    else
      late_failure = open_stretch(store, *copy->playlist_id, copy->session_id);
  }

  if (!copy->cmd) throw engine_unreachable();
  auto [reply, answer] = rt::oneshot::channel<session::Ack>();
  auto delivery =
      detail::deliver(std::move(copy->cmd), session::EngineCmd(session::cmd::Pause{paused, std::move(reply)}));
  co_await std::move(delivery);
  auto receiving = answer.recv();
  const auto got = co_await std::move(receiving);
  if (!got) throw no_response();
  emit_pause(app, paused, copy->talk);
  if (late_failure) std::rethrow_exception(late_failure);
}

boost::asio::awaitable<void> session_suspend(SessionManager& mgr, store::Store& store, app::App& app) {
  if (const auto id = mgr.active_session_id()) {
    const bool probe = store.with([&](SQLite::Database& db) { return archive::is_probe(db, *id); });
    if (probe)
      throw AppError::invalid(
          tr_now("Ein Probelauf lässt sich nicht unterbrechen — beenden Sie ihn, er wird dann verworfen",
                 "A test run cannot be paused — end it, and it will be discarded"));
  }
  // What makes the session resumable is stored first; when it cannot be, the lesson goes on.
  const auto ahead_extras = mgr.with_active([](ActiveSession& s) { return suspend_extras(s); });
  if (!ahead_extras) {
    end_remote_and_overlay(app);
    co_return;
  }
  auto storing = stored_ahead(mgr, [&](session::cmd::FinalWritten written) {
    return session::EngineCmd(session::cmd::Suspend{*ahead_extras, std::move(written), false});
  });
  const Written failure = co_await std::move(storing);
  if (failure)
    throw not_saved("Die Unterbrechung wurde nicht gespeichert, die Session läuft weiter",
                    "The suspension was not saved; the session goes on");

  end_remote_and_overlay(app);
  auto record = mgr.take();
  if (!record) co_return;

  const auto extras = suspend_extras(*record);
  const auto session_id = record->session_id;
  auto closing = close_record(record, session::EngineCmd(session::cmd::Suspend{extras}), suspend_grace, app);
  const auto [delivered, drained] = co_await std::move(closing);
  if (!delivered) {
    // Only after the writer: it must not overwrite this with an older state.
    if (drained) store_suspension_without_engine(store, session_id, extras);
    throw engine_unreachable();
  }
  if (!stored_as_suspended(store, session_id))
    throw not_saved("Die Unterbrechung wurde nicht gespeichert", "The suspension was not saved");
}

boost::asio::awaitable<void> session_end(SessionManager& mgr, store::Store& store, app::App& app) {
  // The end is stored first; when it cannot be, the lesson goes on rather than vanish unended.
  auto storing = stored_ahead(mgr, [](session::cmd::FinalWritten written) {
    return session::EngineCmd(session::cmd::End{std::move(written), false});
  });
  const Written failure = co_await std::move(storing);
  if (failure)
    throw not_saved("Das Ende der Session wurde nicht gespeichert, die Session läuft weiter",
                    "The end of the session was not saved; the session goes on");

  auto record = mgr.take();
  end_remote_and_overlay(app);
  if (!record) co_return;

  const auto session_id = record->session_id;
  auto closing = close_record(record, session::EngineCmd(session::cmd::End{}), end_grace, app);
  const auto [delivered, drained] = co_await std::move(closing);
  if (!delivered && drained) {
    try {
      store.with([&](SQLite::Database& db) { (void)archive::end_record(db, session_id); });
    } catch (...) {
    }
  }
  // Files of answers still queued would look unreferenced: clean up only after the writer.
  if (drained) clean_uploads(store, app);
  record.reset();
  session::give_back_memory();
  if (!delivered) throw engine_unreachable();
  if (!stored_as_ended(store, session_id))
    throw not_saved("Das Ende der Session wurde nicht gespeichert", "The end of the session was not saved");
}

std::vector<archive::SuspendedSession> session_suspended_list(store::Store& store) {
  return store.with([](SQLite::Database& db) { return archive::suspended_list(db); });
}

void session_discard_suspended(store::Store& store, std::int64_t session_id) {
  store.with([&](SQLite::Database& db) {
    const int changed =
        store::sql::execute(db,
                            "UPDATE sessions SET ended_at = suspended_at, suspended_at = NULL, suspend_json = NULL\n"
                            " WHERE id = ?1 AND ended_at IS NULL AND suspended_at IS NOT NULL",
                            session_id);
    if (changed == 0) throw AppError::not_found();
    if (archive::is_probe(db, session_id)) archive::session_delete(db, session_id, true);
  });
}

void session_record_plenum_answer(store::Store& store, SessionManager& mgr, std::int64_t sq_id, const json& payload) {
  struct Copy {
    std::int64_t session_id;
    SqRows rows;
  };
  const auto copy = mgr.with_active([](ActiveSession& s) { return Copy{s.session_id, s.sq_rows}; });
  if (!copy) throw AppError::invalid(tr_now("Keine laufende Session", "No running session"));
  const auto row = copy->rows->find(sq_id);
  if (!row) throw AppError::invalid(tr_now("Unbekannte Frage", "Unknown question"));
  const std::string text = common::json::dump(payload);
  store.with([&](SQLite::Database& db) {
    const auto sp = archive::upsert_participant(db, copy->session_id, plenum_client, plenum_label, std::nullopt);
    archive::record_answer(db, *row, sp, text, std::nullopt, std::nullopt);
  });
}

}  // namespace zv::live
