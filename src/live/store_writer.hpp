#pragma once
// The store writer: the one task that makes a running session's changes durable. It takes what
// the engine has queued (at most `batch_limit` operations besides up to `join_batch_limit` join
// rows, so that a room joining at once holds up the answers behind it by one batch, not by one
// per thousand joins; the order stays as queued, as a device's answer needs its row; amid a burst
// also what comes while it comes, see `gather_limit`), applies it
// in one transaction on the blocking pool, each operation in its own savepoint, and after the
// commit runs the operations' completions (a device's acknowledgement, the end or suspension
// reaching its command). A failed operation writes one "StoreWriter: " line; the rest of its
// batch commits.
//
// A batch whose commit fails (a full disk, an I/O error) leaves nothing behind: its answers are
// reported lost to the engine (their devices are told, the engine takes them back), a suspension
// or end tells its command, and every other operation is kept and written again first with the
// next batch, or after `retry_pause` when nothing new comes; space coming back is thus noticed
// without anyone's help. What is held back is bounded by refusing new changes past `retry_limit`
// (their waiters told "not stored"), never by giving up ones already held back; joins are always
// kept. Changes that end up not stored after being held back are reported, so that the cockpit
// says so. With nothing held back, a failed batch is followed by a probe every `retry_pause`
// until the store takes a write again. Memory running out fails a batch like a failing store.
// The writer never waits for the engine.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "live/session_manager.hpp"
#include "rt/mpsc.hpp"
#include "session/events.hpp"
#include "session/store_reports.hpp"

namespace zv::store {
class Store;
}

namespace zv::live {

inline constexpr std::size_t batch_limit = 1000;
inline constexpr std::size_t join_batch_limit = 4096;
// Changes kept for a store that fails, at most; past it new ones are refused (joins always kept).
inline constexpr std::size_t retry_limit = 4096;
inline constexpr std::chrono::milliseconds retry_pause{1000};
// A batch that begins within `burst_gap` of the last commit's end takes what keeps coming, a tick
// at a time while each tick brings more, for at most `gather_limit`: a burst is committed in a few
// syncs, each acknowledged once it is on disk.
inline constexpr std::chrono::milliseconds burst_gap{5};
inline constexpr std::chrono::microseconds gather_tick{250};
inline constexpr std::chrono::milliseconds gather_limit{5};
// Once the channel is closed (the session ends, the program quits) what is held back is tried again
// this often for this long, within the time the program's exit waits for its writers.
inline constexpr std::chrono::milliseconds closing_retry_pause{200};
inline constexpr std::chrono::milliseconds closing_retry_limit{1500};

struct WriterSetup {
  std::shared_ptr<store::Store> store;
  std::int64_t session_id = 0;
  rt::mpsc::Receiver<session::PersistOp> ops;
  SqRows sq_rows;
  std::map<std::string, std::int64_t> participant_rows;  // client id -> `session_participants` row
  std::shared_ptr<WriterFinish> finish;                  // set once the channel is closed and drained
  // Told after each batch whether it was committed, so that the cockpit shows held-back writes
  // until they are stored.
  std::shared_ptr<session::StoreReports> reports = nullptr;
};

// Starts the writer; it ends when every sender is gone and the queue is written.
void spawn_store_writer(WriterSetup setup);

// Operations held back that writers of this process gave up at their end, the store still failing.
std::size_t changes_given_up() noexcept;

}  // namespace zv::live
