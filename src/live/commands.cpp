/*
 * Runs the commands that need more than one engine request: a follow-up in the session record, the
 * database or the interface. Usually the engine is asked first and a refusal throws, so the
 * follow-up does not run ahead of it. Each wait can outlast the session, which is why some
 * commands note its id beforehand and compare it afterwards. Adding a guest goes the other way
 * round, with the course entry written before the engine is told. Database work is moved to the
 * blocking pool, and its result or exception comes back to the waiting coroutine.
 */
#include "live/commands.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <exception>

#include "common/i18n.hpp"
#include "question/qlang.hpp"
#include "rt/resume.hpp"
#include "rt/runtime.hpp"
#include "courses/courses.hpp"
#include "playlists/playlists.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live::commands {

namespace asio = boost::asio;

namespace {

// Runs f on the blocking pool and resumes with its value (or its exception) where the command waits.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking(F f) {
  using R = std::invoke_result_t<F&>;
  // `f`, the value and the failure live in this coroutine's frame, which stays suspended until
  // `resume` is called. That lets the pool's lambda hold them by reference.
  std::optional<R> value;
  std::exception_ptr failure;
  auto arm = [&](rt::resume::Resumer<> resume) {
    rt::post_blocking([&, resume = std::move(resume)] {
      try {
        value.emplace(f());
      } catch (...) {
        // Kept for the waiting side, as an exception must not escape on the pool's thread.
        failure = std::current_exception();
      }
      // Has to be the last step: once resumed, the coroutine may finish and destroy everything
      // captured by reference.
      resume();
    });
  };
  auto wait = rt::resume::until(std::move(arm));
  co_await std::move(wait);
  if (failure) std::rethrow_exception(failure);
  // With no failure stored, `f` has returned, so the value is set.
  co_return std::move(*value);
}

// The released guard for commands without the wall's check.
std::expected<void, std::string> always_released() { return {}; }

}  // namespace

// Keeps the order and any repeated stations as given.
std::vector<std::pair<std::int64_t, std::size_t>> station_pairs(const std::vector<Station>& stations) {
  std::vector<std::pair<std::int64_t, std::size_t>> out;
  out.reserve(stations.size());
  for (const auto& s : stations) out.emplace_back(s.complex_id, s.group);
  return out;
}

nlohmann::json present(const std::vector<session::state::ConfidenceStat>& stats) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : stats)
    list.push_back({{"level", s.level}, {"n", s.n}, {"p", s.p ? nlohmann::json(*s.p) : nlohmann::json(nullptr)}});
  return list;
}

asio::awaitable<void> session_set_deadline(SessionManager& mgr, TimerS timer_s, WallClock clock) {
  auto asking = request(deadline_row, mgr, always_released, timer_s, std::move(clock));
  co_await std::move(asking);
}

asio::awaitable<std::int64_t> session_guest_to_course(std::shared_ptr<store::Store> store, SessionManager& mgr,
                                                      std::string client_id, std::string name) {
  // Two layers: the outer optional is empty without a running session, the inner one when that
  // session has no course. Each has its own refusal, and both come before the write.
  const auto course = mgr.with_active([](ActiveSession& s) { return s.course_id; });
  if (!course) throw AppError::invalid(std::string(tr("Keine laufende Session", "No running session")));
  if (!*course)
    throw AppError::invalid(std::string(tr("Diese Session hat keinen Kurs, in den ein Gast passen würde",
                                           "This session has no course a guest could be added to")));
  // `name` can be captured by reference because this coroutine waits for the work before it ends;
  // the store is held by a copied shared pointer.
  auto adding = on_blocking([store, course_id = **course, &name] {
    return store->with([&](SQLite::Database& db) {
      return courses::participant_add(db, course_id, name, std::nullopt, std::nullopt, std::nullopt);
    });
  });
  const std::int64_t participant = co_await std::move(adding);
  // The guest is in the course now: a session that ended meanwhile changes nothing of that.
  try {
    // Only an AppError is dropped here. Any other exception reaches the caller, although the
    // course entry stays.
    auto marking = request(guest_mark_row, mgr, always_released, std::move(client_id));
    co_await std::move(marking);
  } catch (const AppError&) {
  }
  co_return participant;
}

asio::awaitable<void> session_set_beamer_only(SessionManager& mgr, bool on) {
  // Read before the first wait, to recognise the same session afterwards. If 5 was asked and 6 is
  // running by the time the reply is in, the ids differ and 6 keeps its own setting.
  const auto asked = mgr.active_session_id();
  auto asking = request(beamer_only_row, mgr, always_released, on);
  co_await std::move(asking);
  // A session ended meanwhile keeps nothing to write, and the next one is not the one asked.
  (void)mgr.with_active([&](ActiveSession& s) {
    if (s.session_id == asked) s.beamer_only = on;
    return true;
  });
}

asio::awaitable<std::optional<std::string>> session_pick(app::App& app, SessionManager& mgr,
                                                         bool only_answered_active) {
  auto asking = request(pick_row, mgr, always_released, only_answered_active);
  auto label = co_await std::move(asking);
  // Sent after the engine's answer, and the same label is returned to the caller.
  if (label) app.emit("session://picked", nlohmann::json{{"label", *label}});
  co_return label;
}

asio::awaitable<void> session_set_question_lang(std::shared_ptr<store::Store> store, SessionManager& mgr,
                                                std::string lang) {
  // Normalised once, so that engine, record and database row all receive the same spelling.
  const std::string normalised = question::qlang::normalize(lang);
  const auto asked = mgr.active_session_id();
  auto asking = request(question_lang_row, mgr, always_released, normalised);
  co_await std::move(asking);
  // Only the session that was asked takes the language, never one started since.
  const auto session_id = mgr.with_active([&](ActiveSession& s) -> std::optional<std::int64_t> {
    if (s.session_id != asked) return std::nullopt;
    s.question_lang = normalised;
    return s.session_id;
  });
  // The outer optional is empty when no session runs any more, the inner one when a different one
  // does. Either way the record and the row stay untouched, although the engine has already
  // answered.
  if (!session_id || !*session_id) throw AppError::not_found();
  // Uses the id confirmed above and not the active session, so the update still hits the right row
  // if the session ends before the pool gets to it.
  auto writing = on_blocking([store, id = **session_id, normalised] {
    return store->with([&](SQLite::Database& db) {
      return store::sql::execute(db, "UPDATE sessions SET question_lang = ?2 WHERE id = ?1", id, normalised);
    });
  });
  (void)co_await std::move(writing);
}

asio::awaitable<nlohmann::ordered_json> session_next_playlist_entries(std::shared_ptr<store::Store> store,
                                                                      SessionManager& mgr) {
  // Only the id is fetched under the manager's lock; the slower database read runs without it.
  const auto session_id = mgr.with_active([](ActiveSession& s) { return s.session_id; });
  if (!session_id) co_return nlohmann::ordered_json(nullptr);
  auto reading = on_blocking([store, id = *session_id] {
    return store->with([&](SQLite::Database& db) { return playlists::next_open_entries(db, id); });
  });
  const auto entries = co_await std::move(reading);
  if (!entries) co_return nlohmann::ordered_json(nullptr);
  co_return playlists::to_json(*entries);
}

}  // namespace zv::live::commands
