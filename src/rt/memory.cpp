#include "rt/memory.hpp"

#include <atomic>
#include <cstddef>
#include <exception>
#include <new>

#ifdef ZV_MIMALLOC
#include <mimalloc.h>
#include <sys/mman.h>
#else
#include <malloc.h>
#endif

#ifdef ZV_MIMALLOC
namespace {

// Memory set aside for the moment an allocation fails: the unwinding that follows and destructors
// on its way (the JSON library allocates while it frees a large value) need a little, and without
// it the process would end. Mapped apart from the allocator, so that it counts against the limits
// until it is given back and the allocator sets no arena up around it. Large enough for one more of
// mimalloc's 32 MiB segments, which it may map twice as large to align them; only address space,
// never touched.
constexpr std::size_t kReserve = std::size_t{96} << 20;
std::atomic<void*> reserve{nullptr};

// True when there was a reserve to give back.
bool release_reserve() noexcept {
  void* r = reserve.exchange(nullptr);
  if (r) ::munmap(r, kReserve);
  return r != nullptr;
}

[[noreturn]] void release_reserve_and_fail() {
  release_reserve();
  throw std::bad_alloc();
}

// While an exception unwinds (the database's own "out of memory" among them), a failed allocation
// comes from a destructor on its way (the JSON library allocates while it frees a large value),
// which cannot throw without ending the process: the reserve goes to it and the allocation is
// tried again.
bool reserve_for_unwinding() noexcept { return std::uncaught_exceptions() > 0 && release_reserve(); }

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

void keep_memory_reserve() {
#ifdef ZV_MIMALLOC
  if (reserve.load(std::memory_order_relaxed)) return;
  void* r = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (r == MAP_FAILED) return;
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, r)) ::munmap(r, kReserve);
#endif
}

namespace {
// The reserve is there before the first command runs.
const bool reserve_kept = (keep_memory_reserve(), true);
}  // namespace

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
// lesson; these follow the standard: the new handler, then std::bad_alloc (with the reserve given
// back), which the command that ran out of memory turns into its failure. The nothrow forms leave
// the reserve alone: their callers (a sort's temporary buffer) do without, and the reserve stays
// for the next failure that throws.
namespace {

void* allocate(std::size_t size) {
  for (;;) {
    if (void* p = next_allocation(size)) return p;
    if (reserve_for_unwinding()) continue;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) release_reserve_and_fail();
    handler();
  }
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  for (;;) {
    if (void* p = next_aligned_allocation(size, static_cast<std::size_t>(alignment))) return p;
    if (reserve_for_unwinding()) continue;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) release_reserve_and_fail();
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
