#pragma once
// Starts a helper program with an argument vector, never through a shell.
#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace zv::platform::spawn {

struct Wiring {
  // The child's standard output: -1 keeps ours, else this descriptor.
  int stdout_fd = -1;
  // Standard error to /dev/null instead of ours.
  bool quiet_stderr = false;
  // The child's environment; null passes ours on.
  char** environment = nullptr;
};

// Starts `program` (looked up on PATH) in a process group of its own, with default signal handling,
// standard input from /dev/null and none of our other descriptors. The failure is the system's errno.
std::expected<pid_t, int> start(const std::string& program, const std::vector<std::string>& args,
                                const Wiring& wiring = {});

}  // namespace zv::platform::spawn
