#pragma once
// A disk that can be told to fail: an SQLite VFS over the default one, made the default while it
// lives. Told `Full`, every write answers as a full disk does (SQLITE_FULL); told `IoError`, writes
// and syncs fail as a broken disk's do. Reads, locks and the shared-memory index keep working, as
// they do on a real full disk. One at a time per process.
#include <atomic>

namespace zv::testing {

class FailingDisk {
 public:
  enum class Fault { None, Full, IoError };

  FailingDisk();
  ~FailingDisk();
  FailingDisk(const FailingDisk&) = delete;
  FailingDisk& operator=(const FailingDisk&) = delete;

  void fail(Fault fault) noexcept;
  void heal() noexcept { fail(Fault::None); }
  // Writes refused since the disk was made.
  long refused() const noexcept;
};

}  // namespace zv::testing
