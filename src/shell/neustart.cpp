/*
 * Restarts the program by an exec in the same process, with the arguments kept since the start of
 * main. Before that it flushes the output, ends the children, marks the descriptors for closing
 * and empties the signal mask. A replacement function, when set, runs instead of all these steps.
 */
#include "shell/neustart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace zv::shell::neustart {

namespace {

std::atomic<Ersatz> ersatz{nullptr};

std::vector<std::string>& argumente() {
  static std::vector<std::string> a;
  return a;
}

// Every descriptor from 3 on closes at the exec: sockets, the instance lock, database files.
void nichts_vererben() {
#ifdef CLOSE_RANGE_CLOEXEC
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  // The way for systems where `close_range` is not defined or fails.
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int eigen = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    // "." and ".." read as 0 and drop out with the standard three. The listing's own descriptor is
    // closed below anyway.
    if (fd > 2 && fd != eigen) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(d);
}

// The ids of this process's children, as /proc names their parents.
std::vector<pid_t> kinder() {
  std::vector<pid_t> out;
  const pid_t ich = ::getpid();
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    char* ende = nullptr;
    const long pid = std::strtol(e->d_name, &ende, 10);
    // Skips entries that are not purely a number, such as "self" or "meminfo".
    if (pid <= 0 || *ende != '\0') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string zeile;
    if (!std::getline(stat, zeile)) continue;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so read after the last ')'.
    const auto zu = zeile.rfind(')');
    if (zu == std::string::npos) continue;
    char zustand = 0;
    long eltern = 0;
    if (std::sscanf(zeile.c_str() + zu + 1, " %c %ld", &zustand, &eltern) == 2 && eltern == ich)
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(d);
  return out;
}

}  // namespace

// Sends SIGTERM to all children first, so that they share one waiting time instead of each using
// up its own.
void kinder_beenden(int frist_ms) {
  auto offen = kinder();
  for (const pid_t k : offen) ::kill(k, SIGTERM);
  for (int vergangen = 0; !offen.empty(); vergangen += 10) {
    std::erase_if(offen, [](pid_t k) {
      const pid_t r = ::waitpid(k, nullptr, WNOHANG);
      // ECHILD means there is nothing left to wait for, so the child counts as ended.
      return r == k || (r < 0 && errno == ECHILD);
    });
    if (offen.empty()) break;
    // Counts the 10 ms pauses: 3000 allows about 300 polls, and 0 kills right after the first.
    if (vergangen >= frist_ms) {
      for (const pid_t k : offen) {
        ::kill(k, SIGKILL);
        // A signal can interrupt the wait, which is then repeated so that no zombie remains.
        while (::waitpid(k, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      break;
    }
    ::usleep(10000);
  }
}

void merken(int argc, char** argv) { argumente().assign(argv, argv + argc); }

void ersatz_setzen(Ersatz e) { ersatz.store(e); }

void ausfuehren() {
  if (auto e = ersatz.load()) {
    e();
    std::abort();  // a replacement that returned
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  kinder_beenden();
  std::vector<std::string> a = argumente();
  // Covers a call without a preceding `merken`: the new program still gets a name as its first
  // argument.
  if (a.empty()) a.emplace_back("zentavio");
  // The pointers refer into the strings of `a`, which must not change before the exec.
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  nichts_vererben();
  // A signal mask survives an exec, so it is emptied for the new start.
  sigset_t alle;
  sigemptyset(&alle);
  ::pthread_sigmask(SIG_SETMASK, &alle, nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Reached only when the exec failed; errno is saved before other calls can change it.
  const int err = errno;
  std::fprintf(stderr, "Neustart fehlgeschlagen: %s\n", std::strerror(err));
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace zv::shell::neustart
