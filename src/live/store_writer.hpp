#pragma once
// The store writer: the one task that makes a running session's changes durable. It takes what
// the engine has queued (at most `batch_limit` operations), applies it in one transaction on the
// blocking pool, each operation in its own savepoint, and after the commit runs the operations'
// completions (a device's acknowledgement, the end or suspension reaching its command). A failed
// operation writes one "StoreWriter: " line; the rest of its batch commits.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "live/session_manager.hpp"
#include "rt/mpsc.hpp"
#include "session/events.hpp"

namespace zv::store {
class Store;
}

namespace zv::live {

inline constexpr std::size_t batch_limit = 1000;

struct WriterSetup {
  std::shared_ptr<store::Store> store;
  std::int64_t session_id = 0;
  rt::mpsc::Receiver<session::PersistOp> ops;
  SqRows sq_rows;
  std::map<std::string, std::int64_t> participant_rows;  // client id -> `session_participants` row
  std::shared_ptr<WriterFinish> finish;                  // set once the channel is closed and drained
};

// Starts the writer; it ends when every sender is gone and the queue is written.
void spawn_store_writer(WriterSetup setup);

}  // namespace zv::live
