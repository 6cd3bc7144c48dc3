/*
 * Registers an SQLite VFS that forwards to the default one and answers with an error where a test
 * asked for it. Opening a file through it yields a wrapper file whose method table leads back
 * here, so writes, syncs and locks pass the fault checks before they reach the real file. The
 * faults live in process-wide atomics, which the FailingDisk object sets and the callbacks read.
 * There are two independent kinds: a standing fault, and one that begins at a counted step.
 */
#include "support/failing_disk.hpp"

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace zv::testing {
namespace {

constexpr const char* vfs_name = "zv-failing-disk";

std::atomic<int> fault{0};
std::atomic<long> refused_writes{0};
// The step counted by fail_from: its kind (-1: none), how many to go, and whether it was reached.
std::atomic<int> step_kind{-1};
std::atomic<long> steps_to_go{0};
std::atomic<bool> step_failing{false};
std::atomic<int> step_fault{0};

// Counts one step of the chosen kind and tells whether it must fail. With a count of 3 the calls
// see 3, 2 and 1 before the decrement, so the third fails, and step_failing then keeps every later
// one failing. Steps of another kind leave the count untouched. A count that starts at 0 never
// passes 1, so nothing fails.
bool step_fails(FailingDisk::Step step) {
  if (step_kind.load() != static_cast<int>(step)) return false;
  if (step_failing.load()) return true;
  if (steps_to_go.fetch_sub(1) != 1) return false;
  step_failing = true;
  return true;
}
bool in_use = false;
// Stays set after the disk is gone: a connection opened through the wrapper may outlive it.
sqlite3_vfs* real_vfs = nullptr;
// Static storage, because SQLite keeps the pointers to both tables rather than copies, and an open
// connection goes on using them.
sqlite3_vfs wrapper_vfs;
sqlite3_io_methods wrapper_methods;

// A file of the wrapper: the real file's state follows right after it in the same allocation.
struct Wrapped {
  // Must stay the first member: SQLite holds only a pointer to this base, and real_of casts it
  // back to the whole Wrapped.
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<Wrapped*>(f)->real; }
const sqlite3_io_methods& real_methods(sqlite3_file* f) { return *real_of(f)->pMethods; }
FailingDisk::Fault current() { return static_cast<FailingDisk::Fault>(fault.load()); }

int w_close(sqlite3_file* f) { return real_methods(f).xClose(real_of(f)); }
int w_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real_methods(f).xRead(real_of(f), out, n, at);
}
int w_write(sqlite3_file* f, const void* in, int n, sqlite3_int64 at) {
  // The counted step is asked first, so a write is counted even while a standing fault would
  // refuse it anyway. Any step fault other than IoError answers as a full disk.
  if (step_fails(FailingDisk::Step::Write)) {
    ++refused_writes;
    return static_cast<FailingDisk::Fault>(step_fault.load()) == FailingDisk::Fault::IoError ? SQLITE_IOERR_WRITE
                                                                                             : SQLITE_FULL;
  }
  switch (current()) {
    case FailingDisk::Fault::Full: ++refused_writes; return SQLITE_FULL;
    case FailingDisk::Fault::IoError: ++refused_writes; return SQLITE_IOERR_WRITE;
    case FailingDisk::Fault::None: break;
  }
  return real_methods(f).xWrite(real_of(f), in, n, at);
}
int w_truncate(sqlite3_file* f, sqlite3_int64 size) { return real_methods(f).xTruncate(real_of(f), size); }
int w_sync(sqlite3_file* f, int flags) {
  // A full disk still syncs here; only IoError or a counted sync fails. Under a standing IoError
  // the count does not move, as the first test already decides.
  if (current() == FailingDisk::Fault::IoError || step_fails(FailingDisk::Step::Sync)) return SQLITE_IOERR_FSYNC;
  return real_methods(f).xSync(real_of(f), flags);
}
int w_file_size(sqlite3_file* f, sqlite3_int64* size) { return real_methods(f).xFileSize(real_of(f), size); }
int w_lock(sqlite3_file* f, int level) {
  // Shared locks lie below the reserved level and are neither counted nor refused, so readers get
  // through.
  if (level >= SQLITE_LOCK_RESERVED && step_fails(FailingDisk::Step::Lock)) return SQLITE_BUSY;
  return real_methods(f).xLock(real_of(f), level);
}
int w_unlock(sqlite3_file* f, int level) { return real_methods(f).xUnlock(real_of(f), level); }
int w_reserved(sqlite3_file* f, int* out) { return real_methods(f).xCheckReservedLock(real_of(f), out); }
int w_control(sqlite3_file* f, int op, void* arg) { return real_methods(f).xFileControl(real_of(f), op, arg); }
int w_sector(sqlite3_file* f) { return real_methods(f).xSectorSize(real_of(f)); }
int w_device(sqlite3_file* f) { return real_methods(f).xDeviceCharacteristics(real_of(f)); }
int w_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return real_methods(f).xShmMap(real_of(f), region, size, extend, out);
}
int w_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  // Unlocking and shared WAL locks carry only one of the two flags at most, so they pass
  // uncounted.
  const bool taking_exclusive = (flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE);
  if (taking_exclusive && step_fails(FailingDisk::Step::Lock)) return SQLITE_BUSY;
  return real_methods(f).xShmLock(real_of(f), offset, n, flags);
}
void w_shm_barrier(sqlite3_file* f) { real_methods(f).xShmBarrier(real_of(f)); }
int w_shm_unmap(sqlite3_file* f, int remove) { return real_methods(f).xShmUnmap(real_of(f), remove); }
int w_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real_methods(f).xFetch(real_of(f), at, n, out);
}
int w_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real_methods(f).xUnfetch(real_of(f), at, p); }

int v_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  auto* w = reinterpret_cast<Wrapped*>(f);
  w->real = reinterpret_cast<sqlite3_file*>(w + 1);
  w->base.pMethods = nullptr;
  const int rc = real_vfs->xOpen(real_vfs, name, w->real, flags, out_flags);
  // Decided by the real file's methods and not by rc: SQLite calls xClose even after a failed open
  // when pMethods is set, and the real file then needs that close. Left null, no close follows.
  if (w->real->pMethods != nullptr) w->base.pMethods = &wrapper_methods;
  return rc;
}
int v_delete(sqlite3_vfs*, const char* name, int sync) { return real_vfs->xDelete(real_vfs, name, sync); }
int v_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return real_vfs->xAccess(real_vfs, name, flags, out);
}
int v_full(sqlite3_vfs*, const char* name, int n, char* out) { return real_vfs->xFullPathname(real_vfs, name, n, out); }
void* v_dlopen(sqlite3_vfs*, const char* name) { return real_vfs->xDlOpen(real_vfs, name); }
void v_dlerror(sqlite3_vfs*, int n, char* out) { real_vfs->xDlError(real_vfs, n, out); }
void (*v_dlsym(sqlite3_vfs*, void* h, const char* sym))(void) { return real_vfs->xDlSym(real_vfs, h, sym); }
void v_dlclose(sqlite3_vfs*, void* h) { real_vfs->xDlClose(real_vfs, h); }
int v_random(sqlite3_vfs*, int n, char* out) { return real_vfs->xRandomness(real_vfs, n, out); }
int v_sleep(sqlite3_vfs*, int us) { return real_vfs->xSleep(real_vfs, us); }
int v_time(sqlite3_vfs*, double* out) { return real_vfs->xCurrentTime(real_vfs, out); }
int v_last_error(sqlite3_vfs*, int n, char* out) { return real_vfs->xGetLastError(real_vfs, n, out); }
int v_time64(sqlite3_vfs*, sqlite3_int64* out) { return real_vfs->xCurrentTimeInt64(real_vfs, out); }

}  // namespace

FailingDisk::FailingDisk() {
  if (in_use) throw std::logic_error("one FailingDisk at a time");
  sqlite3_initialize();
  // Has to run before the wrapper becomes the default; otherwise it would find the wrapper and
  // forward to itself.
  if (real_vfs == nullptr) real_vfs = sqlite3_vfs_find(nullptr);
  // Version 2 is the first with xCurrentTimeInt64, which v_time64 forwards to.
  if (real_vfs == nullptr || real_vfs->iVersion < 2) throw std::runtime_error("no default VFS to wrap");
  in_use = true;
  std::memset(&wrapper_methods, 0, sizeof wrapper_methods);
  // Filled by position, so the order must match sqlite3_io_methods. Swapping w_sector and
  // w_device, which share a signature, would still compile.
  wrapper_methods = {3,           &w_close,       &w_read,      &w_write,   &w_truncate, &w_sync,   &w_file_size,
                     &w_lock,     &w_unlock,      &w_reserved,  &w_control, &w_sector,   &w_device, &w_shm_map,
                     &w_shm_lock, &w_shm_barrier, &w_shm_unmap, &w_fetch,   &w_unfetch};
  std::memset(&wrapper_vfs, 0, sizeof wrapper_vfs);
  wrapper_vfs.iVersion = 2;
  // SQLite allocates this many bytes per file: with a Wrapped of 16 bytes and a real size of 120
  // it is 136, and v_open places the real file at offset 16.
  wrapper_vfs.szOsFile = static_cast<int>(sizeof(Wrapped)) + real_vfs->szOsFile;
  wrapper_vfs.mxPathname = real_vfs->mxPathname;
  wrapper_vfs.zName = vfs_name;
  wrapper_vfs.xOpen = &v_open;
  wrapper_vfs.xDelete = &v_delete;
  wrapper_vfs.xAccess = &v_access;
  wrapper_vfs.xFullPathname = &v_full;
  wrapper_vfs.xDlOpen = &v_dlopen;
  wrapper_vfs.xDlError = &v_dlerror;
  wrapper_vfs.xDlSym = &v_dlsym;
  wrapper_vfs.xDlClose = &v_dlclose;
  wrapper_vfs.xRandomness = &v_random;
  wrapper_vfs.xSleep = &v_sleep;
  wrapper_vfs.xCurrentTime = &v_time;
  wrapper_vfs.xGetLastError = &v_last_error;
  wrapper_vfs.xCurrentTimeInt64 = &v_time64;
  // Faults are cleared before the registration below, after which new connections use the wrapper
  // by default.
  heal();
  refused_writes = 0;
  sqlite3_vfs_register(&wrapper_vfs, 1);
}

FailingDisk::~FailingDisk() {
  heal();
  sqlite3_vfs_unregister(&wrapper_vfs);
  sqlite3_vfs_register(real_vfs, 1);
  in_use = false;
}

void FailingDisk::fail(Fault f) noexcept { fault = static_cast<int>(f); }

// The kind is stored last because step_fails tests it first: on a healed disk no step is counted
// before the count and the fault are in place.
void FailingDisk::fail_from(Step step, long n, Fault f) noexcept {
  step_failing = false;
  step_fault = static_cast<int>(f);
  steps_to_go = n;
  step_kind = static_cast<int>(step);
}

// Leaves step_failing as it is, so step_reached still answers after healing.
void FailingDisk::heal() noexcept {
  fault = 0;
  step_kind = -1;
}

bool FailingDisk::step_reached() const noexcept { return step_failing.load(); }

long FailingDisk::refused() const noexcept { return refused_writes.load(); }

}  // namespace zv::testing
