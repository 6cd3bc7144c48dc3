#include "rt/memory.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include <time.h>

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#include <sys/mman.h>
#else
#include <malloc.h>
#endif

#ifdef ZV_MIMALLOC
namespace {

// Memory set aside for the moment an allocation finds none: it is given back and the allocation
// tried again, so that a shortage where nothing may throw (the JSON library allocates while it
// frees a value, in a destructor) is served instead of ending the process. Mapped apart from the
// allocator, so that it counts against the limits until it is given back and the allocator sets no
// arena up around it. Large enough for two more of mimalloc's 32 MiB segments (two threads short at
// once), which it may map twice as large to align them; only address space, never touched.
constexpr std::size_t kReserve = std::size_t{96} << 20;
std::atomic<void*> reserve{nullptr};
std::atomic<std::uint64_t> served{0};
// While the reserve is gone, allocations try to set it aside again, one at a time and at most
// every few milliseconds: each try maps it, and a failed one first gives the allocator's free
// memory back.
constexpr std::int64_t kRetryNs = 5'000'000;
std::atomic<std::int64_t> next_try_ns{0};

void* map_reserve() noexcept {
  void* r = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return r == MAP_FAILED ? nullptr : r;
}

std::int64_t now_ns() noexcept {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// True when there was a reserve to give back: the allocation that found no memory is tried again.
bool give_back_reserve() noexcept {
  void* r = reserve.exchange(nullptr);
  if (!r) return false;
  ::munmap(r, kReserve);
  served.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void set_aside_again(bool collect) noexcept {
  void* r = map_reserve();
  if (!r && collect) {
    // What the work that ran short has freed may still be the allocator's.
    mi_collect(true);
    r = map_reserve();
  }
  void* none = nullptr;
  if (r && !reserve.compare_exchange_strong(none, r)) ::munmap(r, kReserve);
}

// After an allocation that found memory: a reserve given to a shortage is set aside again as soon
// as there is room for it.
void keep_reserve() noexcept {
  if (reserve.load(std::memory_order_relaxed)) return;
  const std::int64_t now = now_ns();
  std::int64_t due = next_try_ns.load(std::memory_order_relaxed);
  if (now < due || !next_try_ns.compare_exchange_strong(due, now + kRetryNs)) return;
  set_aside_again(true);
}

// The checks' switch: the allocation counted down to and the ones right after it find no memory,
// as if memory had run out.
std::atomic<long> failing_in{0};
std::atomic<long> failing_for{1};
std::atomic<long> failing_after{0};

bool switched_to_fail() noexcept {
  if (failing_after.load(std::memory_order_relaxed) > 0 && failing_after.fetch_sub(1, std::memory_order_relaxed) > 0)
    return true;
  if (failing_in.load(std::memory_order_relaxed) <= 0 || failing_in.fetch_sub(1, std::memory_order_relaxed) != 1)
    return false;
  failing_after.store(failing_for.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  return true;
}

// An allocation that finds no memory takes the reserve. Another thread short at the same moment
// may have taken it a moment before: what it gave back may serve this one too, so it is tried
// again once, with the allocator's free memory given back first. The switch's allocation finds
// none until the reserve serves it.
template <class Try>
void* allocate_with(Try&& attempt) {
  bool none = switched_to_fail();
  bool tried_again = false;
  for (int round = 0;; ++round) {
    if (void* p = none ? nullptr : attempt()) {
      keep_reserve();
      return p;
    }
    if (round < 8 && give_back_reserve()) {
      none = false;
      continue;
    }
    if (!tried_again && !none) {
      tried_again = true;
      mi_collect(false);
      continue;
    }
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

template <class Try>
void* or_null(Try&& attempt) noexcept {
  if (switched_to_fail()) return nullptr;
  for (;;) {
    if (void* p = attempt()) return p;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) return nullptr;
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}

}  // namespace
#endif

namespace {

// Memory that cannot be had where nothing may throw ends the process at once, as a kill would:
// what was acknowledged is stored, and the next start finds the lesson that was running. Never
// the abort of an unhandled exception, which a teacher would see as a crash.
[[noreturn]] void on_terminate() noexcept {
  bool memory = false;
  if (const auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      memory = true;
    } catch (...) {
    }
  }
  if (!memory) std::abort();
  static constexpr char text[] = "ZentaVio: Nicht genug Arbeitsspeicher, das Programm endet sofort\n";
  (void)!std::fwrite(text, 1, sizeof text - 1, stderr);
  std::_Exit(137);
}

}  // namespace

namespace zv::rt {

namespace {
// The reserve is there before the first command runs.
const bool reserve_kept = [] {
#ifdef ZV_MIMALLOC
  set_aside_again(false);
#endif
  std::set_terminate(&on_terminate);
  return true;
}();
}  // namespace

void take_back_reserve() noexcept {
#ifdef ZV_MIMALLOC
  if (!reserve.load(std::memory_order_relaxed)) set_aside_again(true);
#endif
}

std::uint64_t memory_shortages() noexcept {
#ifdef ZV_MIMALLOC
  return served.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

bool fail_allocation_in(long n, long count) noexcept {
#ifdef ZV_MIMALLOC
  failing_after.store(0, std::memory_order_relaxed);
  failing_for.store(count > 1 ? count : 1, std::memory_order_relaxed);
  failing_in.store(n > 0 ? n : 0, std::memory_order_relaxed);
  return true;
#else
  (void)n;
  (void)count;
  return false;
#endif
}

long allocations_before_failure() noexcept {
#ifdef ZV_MIMALLOC
  return failing_in.load(std::memory_order_relaxed);
#else
  return 0;
#endif
}

bool reserve_set_aside() noexcept {
#ifdef ZV_MIMALLOC
  return reserve.load(std::memory_order_relaxed) != nullptr;
#else
  return false;
#endif
}

void give_back_free_memory() {
#ifdef ZV_MIMALLOC
  // Never glibc's malloc_trim beside it: with its arenas out of use it crashed now and then.
  mi_collect(true);
#else
  ::malloc_trim(0);
#endif
}

}  // namespace zv::rt

#ifdef ZV_MIMALLOC
// The program's own operator new and delete on mimalloc. mimalloc's versions abort the process
// when memory runs out (they never see the program's new handler), which would end a running
// lesson; these serve a failed allocation from the reserve while there is one, then follow the
// standard: the new handler, then std::bad_alloc, which the work that ran out of memory (its
// command, its batch) turns into its failure. The nothrow forms leave the reserve alone: their
// callers (a sort's temporary buffer) do without, and the reserve stays for the next failure.
void* operator new(std::size_t size) {
  return allocate_with([&] { return mi_malloc(size); });
}
void* operator new[](std::size_t size) {
  return allocate_with([&] { return mi_malloc(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_with([&] { return mi_malloc_aligned(size, static_cast<std::size_t>(alignment)); });
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_with([&] { return mi_malloc_aligned(size, static_cast<std::size_t>(alignment)); });
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return or_null([&] { return mi_malloc(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return or_null([&] { return mi_malloc(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return or_null([&] { return mi_malloc_aligned(size, static_cast<std::size_t>(alignment)); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return or_null([&] { return mi_malloc_aligned(size, static_cast<std::size_t>(alignment)); });
}

void operator delete(void* p) noexcept { mi_free(p); }
void operator delete[](void* p) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mi_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { mi_free(p); }
#endif
