/*
 * Measures a piece of work in isolation: the child sends one fixed-size Report through a pipe, and
 * the parent reads it before it reaps the child. The wait status is judged first, so death by a
 * signal wins over a report that did arrive. A whole report with exit status 0 means returned or
 * threw, and the rest becomes an exit code.
 */
#include "support/child_run.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include "support/peak_memory.hpp"

namespace zv::testing {

namespace {

// What the child writes back through the pipe.
struct Report {
  bool returned = false;
  bool threw = false;
  std::uint64_t peak_growth = 0;
  double cpu_seconds = 0;
  // A plain array, not a std::string, so that the record can cross the pipe as raw bytes.
  // Zero-filled, and the copies stop at 511 characters, so the text stays terminated.
  std::array<char, 512> what{};
};

// Goes on after short writes and EINTR; on another error it gives up, and the parent sees a short
// record.
void write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

double cpu_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double own_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return cpu_of(u);
}

[[noreturn]] void child(int fd, const std::function<void()>& work, const ChildLimits& limits,
                        const std::function<void()>& warm_up) {
  Report report;
  try {
    if (warm_up) warm_up();
  } catch (...) {
    // what the work itself does with it is what counts
  }
  PeakGrowth growth(::getpid());
  // RLIMIT_AS bounds the whole address space, so what is already mapped is added: a child holding
  // 300 MiB gets 2348 MiB with the default 2 GiB extra.
  const rlimit as{status_bytes(::getpid(), "VmSize") + limits.extra_address_space, RLIM_INFINITY};
  // With the default, SIGXCPU comes at 30 s, and SIGKILL at 32 s if the work survives that.
  const rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 2};
  ::setrlimit(RLIMIT_AS, &as);
  ::setrlimit(RLIMIT_CPU, &cpu);
  const double cpu_before = own_cpu();
  try {
    work();
    report.returned = true;
  } catch (const std::exception& e) {
    report.threw = true;
    std::strncpy(report.what.data(), e.what(), report.what.size() - 1);
  } catch (...) {
    report.threw = true;
    std::strncpy(report.what.data(), "an exception of no standard type", report.what.size() - 1);
  }
  report.cpu_seconds = own_cpu() - cpu_before;
  report.peak_growth = growth.bytes();
  // _exit then skips the atexit handlers and stdio buffers inherited from the parent.
  write_all(fd, &report, sizeof report);
  ::_exit(0);
}

}  // namespace

std::string ChildOutcome::describe() const {
  switch (end) {
    case End::Returned: return "returned";
    case End::Threw: return "threw: " + what;
    case End::Signal:
      if (signal == SIGXCPU || signal == SIGKILL) return "CPU time limit (signal " + std::to_string(signal) + ")";
      return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    case End::Exit: return "exit " + std::to_string(exit_code);
  }
  return {};
}

ChildOutcome run_in_child(const std::function<void()>& work, const ChildLimits& limits,
                          const std::function<void()>& warm_up) {
  int fds[2];
  if (::pipe(fds) != 0) return {ChildOutcome::End::Exit, 0, -1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    child(fds[1], work, limits, warm_up);
  }
  ::close(fds[1]);
  Report report;
  std::size_t got = 0;
  auto* into = reinterpret_cast<char*>(&report);
  // The parent's own write end must be closed by now, or this read would never see the end of the
  // pipe when the child dies without reporting.
  while (pid > 0 && got < sizeof report) {
    const ssize_t n = ::read(fds[0], into + got, sizeof report - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  ChildOutcome out;
  if (pid < 0) {
    out.exit_code = -1;
    return out;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  out.cpu_seconds = cpu_of(usage);
  if (WIFSIGNALED(status)) {
    out.end = ChildOutcome::End::Signal;
    out.signal = WTERMSIG(status);
  } else if (got == sizeof report && WEXITSTATUS(status) == 0) {
    out.end = report.returned ? ChildOutcome::End::Returned : ChildOutcome::End::Threw;
    out.what = report.what.data();
    out.peak_growth = report.peak_growth;
    out.cpu_seconds = report.cpu_seconds;
  } else {
    // Also reached when the work itself calls exit(0): no report arrived, so that does not pass
    // for a return.
    out.exit_code = WEXITSTATUS(status);
  }
  return out;
}

}  // namespace zv::testing
