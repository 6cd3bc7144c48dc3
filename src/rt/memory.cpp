#include "rt/memory.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#include <sys/mman.h>
#else
#include <malloc.h>
#endif

#ifdef ZV_MIMALLOC
namespace {

// Memory set aside for the moment an allocation fails. An allocation that finds no memory is
// served from it instead of failing: a failure thrown there could come out of a destructor (the
// JSON library allocates while it frees a value, a noexcept place), which ends the process. What
// ran out is counted instead, and the work under way fails where failing is safe (a transaction's
// commit, a file put in place). Mapped apart from the allocator, so that it counts against the
// limits until it is given back and the allocator sets no arena up around it. Large enough for one
// more of mimalloc's 32 MiB segments, which it may map twice as large to align them; only address
// space, never touched.
constexpr std::size_t kReserve = std::size_t{96} << 20;
std::atomic<void*> reserve{nullptr};
// Counted per thread: a piece of work runs on one thread (a command, a writer's batch, an engine
// command), and a shortage elsewhere is no reason for it to fail. Plain values, set up without
// allocating.
thread_local std::uint64_t shortages = 0;
thread_local std::uint64_t answered = 0;  // those that a piece of work has answered
// The reserve went to a shortage and is not set aside again: memory is short for every thread
// (the allocation may have been a request's, read on another thread than the command's).
std::atomic<bool> spent{false};

// True when there was a reserve to give back.
bool release_reserve() noexcept {
  void* r = reserve.exchange(nullptr);
  if (r) ::munmap(r, kReserve);
  return r != nullptr;
}

// The reserve goes to the allocation that found no memory, which is tried again; counted as memory
// having run out. False once it is spent: until it is set aside again, a failure throws.
bool serve_from_reserve() noexcept {
  if (!reserve.load(std::memory_order_relaxed)) return false;
  spent.store(true, std::memory_order_relaxed);
  if (!release_reserve()) return false;
  ++shortages;
  return true;
}

void* map_reserve() noexcept {
  void* r = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return r == MAP_FAILED ? nullptr : r;
}

// The checks' switch: the allocation counted down to fails once, as if memory had run out.
std::atomic<long> failing_in{0};

void* next_allocation(std::size_t size) noexcept {
  if (failing_in.load(std::memory_order_relaxed) > 0 && failing_in.fetch_sub(1, std::memory_order_relaxed) == 1)
    return nullptr;
  return mi_malloc(size);
}

void* next_aligned_allocation(std::size_t size, std::size_t alignment) noexcept {
  if (failing_in.load(std::memory_order_relaxed) > 0 && failing_in.fetch_sub(1, std::memory_order_relaxed) == 1)
    return nullptr;
  return mi_malloc_aligned(size, alignment);
}

}  // namespace
#endif

namespace zv::rt {

void keep_memory_reserve() noexcept {
#ifdef ZV_MIMALLOC
  answered = shortages;
  if (!reserve.load(std::memory_order_relaxed)) {
    void* r = map_reserve();
    if (!r && spent.load(std::memory_order_relaxed)) {
      // What the work that ran out has freed is still the allocator's.
      mi_collect(true);
      r = map_reserve();
    }
    void* none = nullptr;
    if (r && !reserve.compare_exchange_strong(none, r)) ::munmap(r, kReserve);
  }
  if (reserve.load(std::memory_order_relaxed)) spent.store(false, std::memory_order_relaxed);
#endif
}

namespace {
// The reserve is there before the first command runs.
const bool reserve_kept = (keep_memory_reserve(), true);
}  // namespace

std::uint64_t memory_shortages() noexcept {
#ifdef ZV_MIMALLOC
  return shortages;
#else
  return 0;
#endif
}

bool take_memory_shortage() noexcept {
#ifdef ZV_MIMALLOC
  const bool pending = answered != shortages;
  answered = shortages;
  return pending || spent.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void MemoryWatch::fail_if_ran_out() const {
  if (ran_out()) throw std::bad_alloc();
}

bool fail_allocation_in(long n) noexcept {
#ifdef ZV_MIMALLOC
  failing_in.store(n > 0 ? n : 0, std::memory_order_relaxed);
  return true;
#else
  (void)n;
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
// standard: the new handler, then std::bad_alloc, which the command that ran out of memory turns
// into its failure. The nothrow forms leave the reserve alone: their callers (a sort's temporary
// buffer) do without, and the reserve stays for the next failure.
namespace {

void* allocate(std::size_t size) {
  for (;;) {
    if (void* p = next_allocation(size)) return p;
    if (serve_from_reserve()) continue;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* p = next_aligned_allocation(size, static_cast<std::size_t>(alignment))) return p;
    if (serve_from_reserve()) continue;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

template <class F>
void* or_null(F&& f) noexcept {
  for (;;) {
    if (void* p = f()) return p;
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

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return or_null([&] { return next_allocation(size); });
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return or_null([&] { return next_allocation(size); });
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return or_null([&] { return next_aligned_allocation(size, static_cast<std::size_t>(alignment)); });
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return or_null([&] { return next_aligned_allocation(size, static_cast<std::size_t>(alignment)); });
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
