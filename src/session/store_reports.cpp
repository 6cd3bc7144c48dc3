/*
 * Each report changes its state under the mutex and leaves through post, which marks it pending,
 * unlocks and may nudge; collect takes everything and clears the mark under the same mutex.
 * failing_ changes only with the mutex held but is first read without it, so a run of successes or
 * of failed batches costs one load each.
 */
#include "session/store_reports.hpp"

#include <utility>

namespace zv::session {

void StoreReports::post(std::unique_lock<std::mutex>& lock) {
  // Only the post that finds the flag clear nudges: three posts before a collection give one
  // nudge.
  const bool first = !pending_.exchange(true, std::memory_order_acq_rel);
  const Nudge nudge = first ? nudge_ : Nudge{};
  // Unlocked first, so that a nudge may call back into this object without deadlock.
  lock.unlock();
  if (nudge) nudge();
}

void StoreReports::set_nudge(Nudge nudge) {
  std::lock_guard lock(mutex_);
  nudge_ = std::move(nudge);
}

bool StoreReports::has_nudge() {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(nudge_);
}

void StoreReports::batch_written(bool committed) {
  if (committed) return answer_stored();
  if (failing_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(mutex_);
  // Asked again under the lock, as another thread may have reported the failure meanwhile.
  if (failing_.exchange(true, std::memory_order_relaxed)) return;
  post(lock);
}

void StoreReports::changes_lost(std::size_t count) {
  std::unique_lock lock(mutex_);
  changes_lost_ += count;
  post(lock);
}

void StoreReports::answer_lost(cmd::AnswerNotStored lost) {
  std::unique_lock lock(mutex_);
  lost_.push_back(std::move(lost));
  failing_.store(true, std::memory_order_relaxed);
  post(lock);
}

void StoreReports::answer_stored() {
  // The hot path: one load while answers are being saved.
  if (!failing_.load(std::memory_order_relaxed)) return;
  std::unique_lock lock(mutex_);
  if (!failing_.exchange(false, std::memory_order_relaxed)) return;
  post(lock);
}

StoreReports::Collected StoreReports::collect() {
  Collected out;
  std::lock_guard lock(mutex_);
  pending_.store(false, std::memory_order_release);
  out.lost.swap(lost_);
  out.changes_lost = std::exchange(changes_lost_, 0);
  out.failing = failing_.load(std::memory_order_relaxed);
  return out;
}

}  // namespace zv::session
