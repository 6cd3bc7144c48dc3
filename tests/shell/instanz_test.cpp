// The single-instance guard across real processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "shell/instanz.hpp"

namespace fs = std::filesystem;

namespace {

// A child process that asks the guard, reports the answer and keeps running until released.
class Instanz {
 public:
  // Returns only after the child has sent its answer, so instances built one after another also
  // ask the guard in that order.
  explicit Instanz(const fs::path& dir) {
    int antwort[2];
    if (::pipe(antwort) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(antwort[0]);
      // The child must never leave this branch, or it would carry on with the test run as a second
      // copy. Its life also keeps the lock held.
      const char c = zv::shell::instanz::erste(dir) ? '1' : '0';
      (void)!::write(antwort[1], &c, 1);
      for (;;) ::pause();  // runs until the parent ends it
    }
    ::close(antwort[1]);
    // Stays '?' when the child dies without answering, which then counts as not being first.
    char c = '?';
    (void)!::read(antwort[0], &c, 1);
    ::close(antwort[0]);
    erste_ = c == '1';
  }
  ~Instanz() { beenden(); }
  bool erste() const { return erste_; }
  // Waiting after the kill makes sure that the process, and with it its lock, is gone before the
  // next instance asks. Setting pid_ to -1 turns a second call, such as the one from the
  // destructor, into a no-op.
  void beenden() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool erste_ = false;
};

class InstanzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test runs going on at the same time apart.
    dir_ = fs::temp_directory_path() / ("zv-instanz-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(InstanzTest, FirstInstanceCreatesLockAndLaterOnesSeeAnyRunningInstance) {
  Instanz a(dir_);
  EXPECT_TRUE(a.erste());
  EXPECT_TRUE(fs::is_regular_file(dir_ / "zentavio.lock"));
  Instanz b(dir_);
  EXPECT_FALSE(b.erste());
  // The first one ended, the later one still holds its shared lock.
  a.beenden();
  Instanz c(dir_);
  EXPECT_FALSE(c.erste());
  b.beenden();
  c.beenden();
  // Killed processes had no chance to delete the lock file, so the answer has to come from the
  // lock and not from the file's existence.
  Instanz d(dir_);
  EXPECT_TRUE(d.erste());
}

TEST_F(InstanzTest, LockFileThatCannotBeCreatedCountsAsFirstAndIsReported) {
  ::testing::internal::CaptureStderr();
  // Called in the test process itself. The parent folder does not exist, so the lock file cannot
  // be created.
  const bool erste = zv::shell::instanz::erste(dir_ / "fehlt" / "auch");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(erste);
  // rfind from position 0 compared with 0 is a "starts with" test. The reason inside the brackets
  // comes from the system and is left open.
  EXPECT_EQ(
      err.rfind("Instanz-Sperre " + (dir_ / "fehlt" / "auch" / "zentavio.lock").string() + ": nicht anlegbar (", 0), 0u)
      << err;
  EXPECT_NE(err.find(") — Aufräumen wie erste Instanz\n"), std::string::npos) << err;
}
