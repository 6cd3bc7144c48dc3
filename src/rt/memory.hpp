#pragma once
// Freed memory back to the system: the allocator keeps freed pages for reuse, which after a finished
// session or a large query would leave the program far larger than what it holds.

namespace zv::rt {

// Returns what the allocator holds free, now: the process's free segments and the calling thread's
// own heap (the sanitizer builds use glibc's arenas).
void give_back_free_memory();

// Sets a little memory aside again (once it went to a failed allocation's unwinding), so that the
// next command that runs out of memory can fail with a message too. Kept at start.
void keep_memory_reserve();

// For the checks: the `n`th allocation through operator new from now on fails once, as if memory
// had run out (0 switches it off); false in builds without the program's own allocator (the
// sanitizers'), where nothing fails. And how many are left before it.
bool fail_allocation_in(long n) noexcept;
long allocations_before_failure() noexcept;

}  // namespace zv::rt
