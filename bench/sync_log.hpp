#pragma once
// The store's fdatasyncs and fsyncs as a benchmark sees them: this program's own definitions of the
// two calls (SQLite's library calls them through the program, which defines them) note when each
// began and how long it took in a log shared with the children forked after `sync_log()` was first
// called, so that the driver lines them up with its rounds on the same monotonic clock. Include it
// in one source file of a program only.
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

namespace zv::bench::sync {

struct Entry {
  std::int64_t start_ns = 0;  // on the steady clock
  std::int64_t took_ns = 0;
};

inline constexpr std::size_t kEntries = 1 << 16;

struct Log {
  std::atomic<std::uint32_t> count{0};
  Entry entries[kEntries];
};

// The log in memory shared across fork; made at the first call, which comes before the children.
inline Log* sync_log() {
  static Log* log = [] {
    void* p = mmap(nullptr, sizeof(Log), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) Log();
  }();
  return log;
}

inline std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int timed(long call, int fd) {
  const auto t0 = now_ns();
  const int r = static_cast<int>(::syscall(call, fd));
  if (auto* log = sync_log()) {
    const auto i = log->count.fetch_add(1, std::memory_order_relaxed);
    if (i < kEntries) log->entries[i] = {t0, now_ns() - t0};
  }
  return r;
}

// The syncs that began within [from, to): how many, and their time in ms.
struct Span {
  int count = 0;
  double ms = 0;
};
template <class TimePoint>
Span within(TimePoint from, TimePoint to) {
  Span out;
  const auto* log = sync_log();
  if (!log) return out;
  const auto a = std::chrono::duration_cast<std::chrono::nanoseconds>(from.time_since_epoch()).count();
  const auto b = std::chrono::duration_cast<std::chrono::nanoseconds>(to.time_since_epoch()).count();
  const auto n = std::min<std::uint32_t>(log->count.load(std::memory_order_relaxed), kEntries);
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto& e = log->entries[i];
    if (e.start_ns < a || e.start_ns >= b) continue;
    ++out.count;
    out.ms += static_cast<double>(e.took_ns) / 1e6;
  }
  return out;
}

inline std::string text(const Span& s) { return fmt::format("{} syncs {:.1f} ms", s.count, s.ms); }

}  // namespace zv::bench::sync

extern "C" int fdatasync(int fd) { return zv::bench::sync::timed(SYS_fdatasync, fd); }
extern "C" int fsync(int fd) { return zv::bench::sync::timed(SYS_fsync, fd); }
