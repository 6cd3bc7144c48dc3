#pragma once
// The memory the allocator has committed for a process, and how far it rose during a piece of work:
// room reserved but never written (a text reserving what a file only claims) counts in full, where
// the resident memory does not show it, and the C libraries' allocations count too. Counted where
// the program's own allocator runs (mimalloc); a sanitizer build counts nothing (0).
#include <cstdint>

namespace zv::testing::committed_memory {

// Marks the start of the work: the allocator's counts start again from what is committed now.
void restart();
// How far the committed memory rose above the mark at its highest.
std::uint64_t peak_growth();
// Throws, naming both figures, when the growth since the mark passed `bound` bytes: in a child's
// work, the child then reports it.
void expect_within(std::uint64_t bound);

}  // namespace zv::testing::committed_memory
