#pragma once
// A disk that can be told to fail: an SQLite VFS over the default one, made the default while it
// lives. Told `Full`, every write answers as a full disk does (SQLITE_FULL); told `IoError`, writes
// and syncs fail as a broken disk's do. Reads, locks and the shared-memory index keep working, as
// they do on a real full disk. One at a time per process.
//
// For sweeps over every step of a piece of work, `fail_from` counts one kind of step from now on
// (writes, syncs, or write locks: the database file's reserved or exclusive lock and the WAL's
// exclusive locks) and fails the `n`th and every later one until `heal`: a write as `fault` says,
// a sync as an I/O error, a lock as held by another program (SQLITE_BUSY).
#include <atomic>

namespace zv::testing {

class FailingDisk {
 public:
  enum class Fault { None, Full, IoError };
  enum class Step { Write, Sync, Lock };

  FailingDisk();
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  void fail(Fault fault) noexcept;
  void fail_from(Step step, long n, Fault fault = Fault::Full) noexcept;
  void heal() noexcept;
  // Whether the step counted by `fail_from` was reached.
  bool step_reached() const noexcept;
  // Writes refused since the disk was made.
  long refused() const noexcept;
};

}  // namespace zv::testing
