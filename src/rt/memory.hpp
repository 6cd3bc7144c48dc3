#pragma once
// Freed memory back to the system: the allocator keeps freed pages for reuse, which after a finished
// session or a large query would leave the program far larger than what it holds.

#include <cstdint>

namespace zv::rt {

// Returns what the allocator holds free, now: the process's free segments and the calling thread's
// own heap (the sanitizer builds use glibc's arenas).
void give_back_free_memory();

// Sets memory aside again (once an allocation that found none was served from it), so that the
// next shortage is served too; called where a piece of work begins, and where it has ended, whole
// or failed, which answers the shortages of this thread so far. Kept at start.
void keep_memory_reserve() noexcept;

// How often an allocation on this thread found no memory and was served from the reserve instead
// of failing (always 0 without the program's own allocator).
std::uint64_t memory_shortages() noexcept;

// True for memory having run out on this thread since its last shortage answered (by this, or by
// the end of a piece of work: keep_memory_reserve), or on any thread while the reserve is spent
// and could not be set aside again: the work under way is to fail where it safely can, as a
// transaction's commit.
bool take_memory_shortage() noexcept;

// Whether memory ran out during a piece of work on this thread: such work was served from the
// reserve and is whole, but it fails where failing is safe, so that it gives its memory back and
// the reserve can be set aside again.
class MemoryWatch {
 public:
  MemoryWatch() noexcept : start_(memory_shortages()) {}
  bool ran_out() const noexcept { return memory_shortages() != start_; }
  // std::bad_alloc when memory ran out since the watch began; whoever turns it into the work's
  // failure sets the reserve aside again.
  void fail_if_ran_out() const;

 private:
  std::uint64_t start_;
};

// For the checks: the `n`th allocation through operator new from now on finds no memory, once, as
// if memory had run out (served from the reserve when there is one, else it throws; 0 switches it
// off); false in builds without the program's own allocator (the sanitizers'), where nothing
// fails. And how many are left before it.
bool fail_allocation_in(long n) noexcept;
long allocations_before_failure() noexcept;

}  // namespace zv::rt
