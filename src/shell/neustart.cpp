#include "shell/neustart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  const int eigen = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != eigen) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace

void merken(int argc, char** argv) {
  argumente().assign(argv, argv + argc);
}

void ersatz_setzen(Ersatz e) { ersatz.store(e); }

void ausfuehren() {
  if (auto e = ersatz.load()) {
    e();
    std::abort();  // a replacement that returned
  }
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::vector<std::string> a = argumente();
  if (a.empty()) a.emplace_back("zentavio");
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  nichts_vererben();
  sigset_t alle;
  sigemptyset(&alle);
  ::pthread_sigmask(SIG_SETMASK, &alle, nullptr);
  ::execv("/proc/self/exe", argv.data());
  const int err = errno;
  std::fprintf(stderr, "Neustart fehlgeschlagen: %s\n", std::strerror(err));
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace zv::shell::neustart
