#pragma once
// What the store writer tells the engine without ever waiting for it: the answers it could not
// write, which the engine takes back so that the cockpit and the charts show what the database
// holds, and whether answers are being saved at all. The writer's side posts under a short lock;
// the engine collects before each command it handles. The first post after a collection nudges the
// engine through its command queue, never waiting for room there: a full queue means the engine
// is busy and collects before its next command anyway.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "session/engine_cmd.hpp"

namespace zv::session {

class StoreReports {
 public:
  // Wakes an idle engine; must not block.
  using Nudge = std::function<void()>;
  explicit StoreReports(Nudge nudge = {}) : nudge_(std::move(nudge)) {}
  // For reports made before their engine: its nudge, once it runs.
  void set_nudge(Nudge nudge);
  bool has_nudge();

  // An answer the writer could not write.
  void answer_lost(cmd::AnswerNotStored lost);
  // An answer reached the database: answers are being saved (again).
  void answer_stored();
  // Teacher's changes the writer gave up after holding them back (or refused with too much held
  // back): whoever was told "held back" learns from the cockpit that they were not stored.
  void changes_lost(std::size_t count);
  // The writer's batch was committed (what it held back included), or its commit failed: whatever
  // it held, a grade, a closed question, is not stored yet and waits for the store.
  void batch_written(bool committed);

  struct Collected {
    std::vector<cmd::AnswerNotStored> lost;
    std::size_t changes_lost = 0;
    bool failing = false;  // the last batch failed or left changes held back, or the last answer was lost
  };
  // What was posted since the last collection; nothing when `pending` is false.
  bool pending() const noexcept { return pending_.load(std::memory_order_acquire); }
  Collected collect();

 private:
  void post(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::vector<cmd::AnswerNotStored> lost_;
  std::size_t changes_lost_ = 0;
  std::atomic<bool> failing_{false};
  std::atomic<bool> pending_{false};
  Nudge nudge_;
};

}  // namespace zv::session
