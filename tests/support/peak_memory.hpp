#pragma once
// A process's resident memory as /proc tells it, for tests that bound what outside input may cost.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zv::testing {

// A field of /proc/<pid>/status given in kB ("VmRSS", "VmHWM"), as bytes; 0 (and a failed
// expectation) when there is none.
std::uint64_t status_bytes(pid_t pid, const std::string& field);
// Sets the process's peak of resident memory (VmHWM) back to what is resident now.
void reset_peak(pid_t pid);

// How far the peak of resident memory of `pid` rose above what was resident when it was made.
class PeakGrowth {
 public:
  explicit PeakGrowth(pid_t pid);
  std::uint64_t bytes() const;

 private:
  pid_t pid_;
  std::uint64_t before_;
};

}  // namespace zv::testing
