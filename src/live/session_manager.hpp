#pragma once
// The one live session of the process: `SessionManager` holds its record `ActiveSession` behind a
// plain mutex, held only to read or replace fields, never across a wait. Lock order: manager,
// then store, then the `sq_rows` mutex.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <atomic>
#include <set>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "rt/mpsc.hpp"
#include "rt/watch.hpp"
#include "server/participant_server.hpp"
#include "session/engine_cmd.hpp"
#include "session/events.hpp"
#include "shell/overlay.hpp"

namespace zv::live {

// sq_id -> `session_questions` row id, shared by the record, the store writer and the commands
// that append questions.
struct SqRowMap {
  std::mutex mutex;
  std::map<std::int64_t, std::int64_t> rows;

  std::optional<std::int64_t> find(std::int64_t sq_id);
  void put(std::int64_t sq_id, std::int64_t row);
};
using SqRows = std::shared_ptr<SqRowMap>;
SqRows make_sq_rows(std::map<std::int64_t, std::int64_t> rows = {});

// A member of a planned group: (client id, label).
using PlanMember = std::pair<std::string, std::string>;
struct StoredGroupPlan {
  std::vector<std::vector<std::vector<PlanMember>>> rounds;
  double coverage = 0.0;
};

// A background task that whoever ends the session stops.
struct TaskHandle {
  std::function<void()> abort;
  // Whether the task has ended on its own; unset counts as still running.
  std::function<bool()> finished;
};

// The store writer's end: set once its queue is closed and drained.
class WriterFinish {
 public:
  void finish();
  bool finished() const;
  // False when the writer is still running at the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const;
  // Operations queued behind the batch in work (as last seen by the writer).
  std::size_t backlog() const;
  void set_backlog(std::size_t n);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool finished_ = false;
  std::size_t backlog_ = 0;
};

struct ActiveSession {
  rt::mpsc::Sender<session::EngineCmd> cmd;
  server::ServerHandle server;  // no server when its shutdown signal is empty
  std::string code;
  std::string join_url;
  std::optional<TaskHandle> relay_task;
  std::optional<std::string> relay_key;
  std::optional<std::string> relay_host_token;
  std::shared_ptr<std::atomic<bool>> relay_connected = std::make_shared<std::atomic<bool>>(false);
  bool relay_without_tls = false;  // phones reach the relay over plain http only
  SqRows sq_rows = make_sq_rows();
  std::string question_lang = "de";
  std::string join_mode;
  rt::mpsc::Sender<session::PersistOp> persist;
  std::shared_ptr<WriterFinish> writer_finish;
  // Set once the forwarder has handed the engine's last event to the window: until then it may
  // still reach the App, so an exit waits for it as for the writer.
  std::shared_ptr<WriterFinish> forwarder_finish;
  std::optional<StoredGroupPlan> groups_plan;
  std::set<std::string> removed;  // client ids removed from the session
  std::optional<std::int64_t> playlist_id;
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> group_set_id;
  std::int64_t session_id = 0;
  std::int64_t next_sq_id = 1;
  bool zwei_wege = false;
  bool beamer_only = false;
  bool paused = false;
  bool pause_talk = false;
  bool allow_guests = true;
  bool probe = false;
};

// Winds down a record taken out of the manager without waiting: the server's shutdown signal,
// `End` offered to the engine (dropped when its queue is full), the relay task aborted.
void tear_down(ActiveSession& old) noexcept;

class SessionManager;

// Held by a start from its check until its record is stored (or it failed): meanwhile a second
// start is refused as if the session already ran.
class StartMark {
 public:
  explicit StartMark(SessionManager& mgr) : mgr_(&mgr) {}
  StartMark(StartMark&& o) noexcept : mgr_(std::exchange(o.mgr_, nullptr)) {}
  StartMark& operator=(StartMark&&) = delete;
  ~StartMark();

 private:
  SessionManager* mgr_;
};

class SessionManager : public shell::overlay::Sitzungsabfrage {
 public:
  // None when a session runs or another start holds the mark.
  std::optional<StartMark> begin_start();

  bool is_active() const override;
  bool zwei_wege() const override;
  std::optional<std::int64_t> active_session_id() const;

  // Runs f(record) under the lock when a session runs and returns its value; f must not wait.
  template <class F>
  auto with_active(F&& f) -> std::optional<std::invoke_result_t<F&, ActiveSession&>>;

  // Takes the record out (the manager is empty from this instant); its writer is remembered
  // until it has drained.
  std::optional<ActiveSession> take();
  // Stores the record; an older one still present is taken out and torn down first, outside the lock.
  void install(ActiveSession fresh);

  // The writers (and forwarders) of sessions taken out that are still draining.
  std::vector<std::shared_ptr<WriterFinish>> draining() const;
  // Waits for them until the deadline; true when all have finished.
  bool wait_writers(std::chrono::steady_clock::time_point deadline) const;

 private:
  friend class StartMark;
  void remember_writer(const ActiveSession& s);

  mutable std::mutex mutex_;
  std::optional<ActiveSession> active_;
  bool starting_ = false;
  mutable std::vector<std::shared_ptr<WriterFinish>> draining_;
};

template <class F>
auto SessionManager::with_active(F&& f) -> std::optional<std::invoke_result_t<F&, ActiveSession&>> {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return f(*active_);
}

// A clone of the running engine's command sender, or "Keine laufende Session" / "No running session".
std::expected<rt::mpsc::Sender<session::EngineCmd>, AppError> active_cmd(SessionManager& mgr);

}  // namespace zv::live
