#pragma once
// Runs a piece of work in a forked child under an address-space and a CPU-time limit, and tells how
// it ended, how far its resident memory rose and how much CPU time it took. For checks that outside
// input cannot end the program or cost it more than a bound, whatever the input does.
#include <cstdint>
#include <functional>
#include <string>

namespace zv::testing {

struct ChildLimits {
  // Address space allowed beyond what the child holds when it starts.
  std::uint64_t extra_address_space = std::uint64_t{2} << 30;
  // CPU time (user and system); past it the child is ended.
  unsigned cpu_seconds = 30;
};

struct ChildOutcome {
  enum class End { Returned, Threw, Signal, Exit };
  End end = End::Exit;
  int signal = 0;                 // End::Signal
  int exit_code = 0;              // End::Exit
  std::string what;               // End::Threw: the exception's text
  std::uint64_t peak_growth = 0;  // VmHWM above the resident memory at the start, bytes
  double cpu_seconds = 0;         // user plus system time of the work (of the whole child when it did not return)

  bool returned() const { return end == End::Returned; }
  // "returned", "threw: …", "signal 11 (Segmentation fault)", "CPU time limit", "exit 3".
  std::string describe() const;
};

// The child runs `warm_up` (when given), then `work`, and reports on `work` alone: what a first call
// sets up once (tables, catalogues, a database in memory) counts neither to its memory nor to its
// time. The parent's state stays as it was. Call it from a process that runs no other threads.
ChildOutcome run_in_child(const std::function<void()>& work, const ChildLimits& limits = {},
                          const std::function<void()>& warm_up = {});

}  // namespace zv::testing
