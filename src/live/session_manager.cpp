/*
 * Guards the process's one session record with a mutex and tracks the writers that outlive it. A
 * start claims the slot through `begin_start`, keeps the mark while it builds its record, then
 * hands that to `install`. `take` empties the slot and moves unfinished writer and forwarder
 * signals to `draining_`, where `wait_writers` finds them after the record is gone.
 */
#include "live/session_manager.hpp"

#include <algorithm>

#include "common/i18n.hpp"

namespace zv::live {

std::optional<std::int64_t> SqRowMap::find(std::int64_t sq_id) {
  std::lock_guard lock(mutex);
  const auto it = rows.find(sq_id);
  if (it == rows.end()) return std::nullopt;
  return it->second;
}

void SqRowMap::put(std::int64_t sq_id, std::int64_t row) {
  std::lock_guard lock(mutex);
  rows[sq_id] = row;
}

SqRows make_sq_rows(std::map<std::int64_t, std::int64_t> rows) {
  auto map = std::make_shared<SqRowMap>();
  // No lock is needed yet: the map is not shared until it is returned.
  map->rows = std::move(rows);
  return map;
}

void WriterFinish::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    backlog_ = 0;
  }
  cv_.notify_all();
}

bool WriterFinish::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool WriterFinish::wait_until(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before sleeping, so a `finish()` that came earlier returns true at
  // once.
  return cv_.wait_until(lock, deadline, [&] { return finished_; });
}

std::size_t WriterFinish::backlog() const {
  std::lock_guard lock(mutex_);
  return backlog_;
}

void WriterFinish::set_backlog(std::size_t n) {
  std::lock_guard lock(mutex_);
  backlog_ = n;
}

void tear_down(ActiveSession& old) noexcept {
  try {
    old.server.stop();
    if (old.cmd) (void)old.cmd.try_send(session::EngineCmd(session::cmd::End{}));
    if (old.relay_task && old.relay_task->abort) old.relay_task->abort();
  } catch (...) {
    // Winding down an old session never stops the new one.
  }
}

StartMark::~StartMark() {
  // A moved-from mark holds null, so only the final holder clears `starting_`.
  if (!mgr_) return;
  std::lock_guard lock(mgr_->mutex_);
  mgr_->starting_ = false;
}

std::optional<StartMark> SessionManager::begin_start() {
  std::lock_guard lock(mutex_);
  if (active_ || starting_) return std::nullopt;
  starting_ = true;
  return StartMark(*this);
}

bool SessionManager::is_active() const {
  std::lock_guard lock(mutex_);
  return active_.has_value();
}

bool SessionManager::zwei_wege() const {
  std::lock_guard lock(mutex_);
  return active_ && active_->relay_task && active_->zwei_wege;
}

std::optional<std::int64_t> SessionManager::active_session_id() const {
  std::lock_guard lock(mutex_);
  if (!active_) return std::nullopt;
  return active_->session_id;
}

void SessionManager::remember_writer(const ActiveSession& s) {
  std::erase_if(draining_, [](const auto& w) { return w->finished(); });
  for (const auto& f : {s.writer_finish, s.forwarder_finish})
    if (f && !f->finished()) draining_.push_back(f);
}

std::optional<ActiveSession> SessionManager::take() {
  std::lock_guard lock(mutex_);
  std::optional<ActiveSession> out;
  out.swap(active_);
  // Under the same lock as the swap, so nobody sees an empty manager whose writer is missing from
  // `draining_`.
  if (out) remember_writer(*out);
  return out;
}

void SessionManager::install(ActiveSession fresh) {
  // Sends happen outside the lock; a record that slipped in meanwhile is wound down too.
  for (;;) {
    auto old = take();
    if (old) tear_down(*old);
    std::lock_guard lock(mutex_);
    // Another `install` may have filled the slot since `take` released the lock; overwriting it
    // would skip its `tear_down`. `fresh` is still unmoved here, so looping is harmless.
    if (active_) continue;
    active_.emplace(std::move(fresh));
    return;
  }
}

std::vector<std::shared_ptr<WriterFinish>> SessionManager::draining() const {
  std::lock_guard lock(mutex_);
  std::erase_if(draining_, [](const auto& w) { return w->finished(); });
  return draining_;
}

bool SessionManager::wait_writers(std::chrono::steady_clock::time_point deadline) const {
  bool all = true;
  // The wait stands left of `&&`, so a late writer does not skip the others. They share one
  // absolute deadline: three stuck writers with 5 s left cost about 5 s, not 15.
  for (const auto& w : draining()) all = w->wait_until(deadline) && all;
  return all;
}

std::expected<rt::mpsc::Sender<session::EngineCmd>, AppError> active_cmd(SessionManager& mgr) {
  auto cmd = mgr.with_active([](ActiveSession& s) { return s.cmd; });
  if (!cmd || !*cmd)
    return std::unexpected(AppError::invalid(
        std::string(common::i18n::tr_in(common::i18n::locale(), "Keine laufende Session", "No running session"))));
  return std::move(*cmd);
}

}  // namespace zv::live
