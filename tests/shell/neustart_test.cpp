// The restart ends the program's children first: the fresh start would never wait for them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/neustart.hpp"

namespace {

// A child that holds on until it is told to end, one that will not end on SIGTERM, and one that has
// ended already and waits to be waited for.
TEST(Neustart, EveryChildEndsAndIsWaitedForAlsoOneThatIgnoresTheRequest) {
  int bereit[2];
  ASSERT_EQ(::pipe(bereit), 0);
  std::vector<pid_t> kinder;
  const auto kind = [&](bool stur) {
    const pid_t p = ::fork();
    if (p == 0) {
      if (stur) ::signal(SIGTERM, SIG_IGN);
      const char c = 'x';
      (void)!::write(bereit[1], &c, 1);
      for (;;) ::pause();
    }
    kinder.push_back(p);
  };
  kind(false);
  kind(true);
  const pid_t beendet = ::fork();
  if (beendet == 0) ::_exit(0);
  kinder.push_back(beendet);
  char c = 0;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::read(bereit[0], &c, 1), 1);
  ::close(bereit[0]);
  ::close(bereit[1]);

  zv::shell::neustart::kinder_beenden(200);

  for (const pid_t k : kinder) {
    errno = 0;
    EXPECT_EQ(::waitpid(k, nullptr, WNOHANG), -1) << k;
    EXPECT_EQ(errno, ECHILD) << k;
  }
}

}  // namespace
