/*
 * Finds out whether another instance runs by trying for an exclusive file lock without waiting,
 * then holds a shared lock that later instances run into.
 */
#include "shell/instanz.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace zv::shell::instanz {

namespace {

void melden(const std::string& pfad, const std::string& was, int fehler, const char* nachsatz) {
  std::cerr << "Instanz-Sperre " << pfad << ": " << was << " (" << std::strerror(fehler) << ")" << nachsatz << '\n';
}

}  // namespace

bool erste(const std::filesystem::path& verzeichnis) {
  const std::string pfad = (verzeichnis / "zentavio.lock").string();
  // The descriptor is never closed: the shared lock must last as long as the process.
  const int fd = ::open(pfad.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    melden(pfad, "nicht anlegbar", errno, " — Aufräumen wie erste Instanz");
    return true;
  }
  bool antwort = true;
  // Succeeds only while nobody else holds the shared lock. EWOULDBLOCK therefore means another
  // instance, while other errors count as first.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
  } else if (errno == EWOULDBLOCK) {
    antwort = false;
  } else {
    melden(pfad, "nicht sperrbar", errno, " — Aufräumen wie erste Instanz");
  }
  // Taken by later instances too, so they are still seen after the first one has ended.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) melden(pfad, "geteilte Sperre nicht gehalten", errno, "");
  return antwort;
}

}  // namespace zv::shell::instanz
