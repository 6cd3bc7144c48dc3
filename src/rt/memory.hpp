#pragma once
// Memory for the process: freed memory back to the system, and the rule for running short.
//
// An allocation through operator new that finds no memory is served from a reserve set aside for
// it and tried again, so that a shortage where nothing may throw (a destructor) never ends the
// process; the reserve is set aside again by the allocator itself as soon as there is room. Only
// once it is spent, and nothing was freed, does the allocation throw std::bad_alloc, which fails
// the one piece of work whose allocation it was (its command, its batch): a shortage on one thread
// never fails another's work. Where even that cannot be (a destructor), the process ends at once,
// as a kill would, never with an abort.

#include <cstdint>

namespace zv::rt {

// Returns what the allocator holds free, now: the process's free segments and the calling thread's
// own heap (the sanitizer builds use glibc's arenas).
void give_back_free_memory();

// After a piece of work on a pool thread: when a shortage spent the reserve, what the work freed is
// still this thread's; it is given back and the reserve set aside again.
void take_back_reserve() noexcept;

// How often an allocation found no memory and was served from the reserve, on any thread (always 0
// without the program's own allocator).
std::uint64_t memory_shortages() noexcept;

// For the checks: the `n`th allocation through operator new from now on and the `count` - 1 after
// it find no memory, as if memory had run out (each served from the reserve when there is one,
// else it throws; 0 switches it off); false in builds without the program's own allocator (the
// sanitizers'), where nothing fails. And how many are left before the first.
bool fail_allocation_in(long n, long count = 1) noexcept;
long allocations_before_failure() noexcept;
// For the checks: whether the reserve is set aside now.
bool reserve_set_aside() noexcept;

}  // namespace zv::rt
