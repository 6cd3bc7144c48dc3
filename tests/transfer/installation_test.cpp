/*
 * Checks how an installation gets its lasting identity: a text file in a data folder, created on
 * the first call and answered unchanged afterwards. Each test prepares the folder in a temporary
 * directory, calls installation_id and compares the answer with what is on disk. The tests go from
 * plain creation through stored, blank, unreadable and unwritable files to calls that race between
 * threads and processes. The racing tests fork and use pipes to start both sides together and to
 * bring the child's answer back to the parent, where the checks are made.
 */
#include "transfer/installation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::transfer {
namespace {

namespace fs = std::filesystem;
using installation::installation_id;

// dir_ lies two levels below the temporary root and is not created here, so a test can start with
// the whole path missing. The locale is English because one test compares a full error message.
class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zv-identity-XXXXXX";
    root_ = ::mkdtemp(pattern);
    dir_ = root_ / "daten" / "com.drevanik.zentavio";
    common::i18n::set_locale("en");
  }
  void TearDown() override {
    common::i18n::set_locale("de");
    // With an error_code the calls do not throw, so a test that left no folder behind still tears
    // down quietly.
    std::error_code ec;
    fs::permissions(root_ / "daten", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path file() const { return dir_ / "installation-id"; }
  // Creates the folder if needed and replaces the whole file. The temporary stream closes at the
  // end of the statement, so the bytes are written before the caller goes on.
  void put(const std::string& content) {
    fs::create_directories(dir_);
    std::ofstream(file(), std::ios::binary) << content;
  }
  // Gives an empty string for a missing file as well, so comparing it with a non-empty id also
  // proves that the file exists.
  std::string content() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Accepts lower-case hex only, with version digit 4 and a variant digit of 8, 9, a or b. The
  // whole string has to match, so a trailing line break fails.
  static bool is_uuid4(const std::string& s) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(s, uuid);
  }

  fs::path root_;
  fs::path dir_;
};

TEST_F(Identity, FirstCallCreatesTheFolderAndAFileOfExactlyTheUuid) {
  const std::string id = installation_id(dir_);
  EXPECT_TRUE(is_uuid4(id)) << id;
  EXPECT_EQ(content(), id);  // 36 characters, no line end
  EXPECT_EQ(installation_id(dir_), id);
  // No temporary file is left next to it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Identity, StoredTextIsAnsweredTrimmedAndNeverRewritten) {
  struct Case {
    std::string stored;
    std::string id;
  };
  // A stored text need not be a UUID: "abc" is a valid identity and is answered as it stands.
  const Case cases[] = {
      {" 0f6a2c1e-1111-4222-8333-444455556666\n", "0f6a2c1e-1111-4222-8333-444455556666"},
      {"\t abc \r\n", "abc"},
      {"abc", "abc"},
      {"\u00a0Büro-Rechner\u2003", "Büro-Rechner"},  // Unicode white space at both ends
  };
  for (const auto& c : cases) {
    put(c.stored);
    const fs::path f = file();
    const auto before = fs::last_write_time(f);
    struct stat st_before {};
    ::stat(f.c_str(), &st_before);
    EXPECT_EQ(installation_id(dir_), c.id);
    EXPECT_EQ(content(), c.stored);
    struct stat st_after {};
    ::stat(f.c_str(), &st_after);
    EXPECT_EQ(fs::last_write_time(f), before);
    // A file replaced by renaming another one over it would have a new inode even with equal
    // content; the time check above catches a rewrite in place.
    EXPECT_EQ(st_after.st_ino, st_before.st_ino) << c.stored;
  }
}

// A file that holds nothing but white space counts as having no identity, and U+3000, the
// ideographic space, is white space here too. The new id replaces the old content completely.
TEST_F(Identity, MissingOrBlankFileGetsANewIdentity) {
  for (const std::string stored : {"", "  \n\t ", "\u3000"}) {
    put(stored);
    const std::string id = installation_id(dir_);
    EXPECT_TRUE(is_uuid4(id)) << id;
    EXPECT_EQ(content(), id);
  }
}

// A file that cannot be read is moved aside whole and a new identity takes its name; a second
// damaged file finds the first one's name taken.
TEST_F(Identity, UnreadableFileIsMovedAsideForANewIdentity) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<bool(const fs::path&)> kept;  // whether the aside name holds what was there
  };
  // The byte 0xFC can never occur in UTF-8, so this text cannot be decoded.
  const std::string latin1 = "B\xfcro";
  const auto holds = [](std::string text) {
    // The text is captured by copy because the returned function outlives this call.
    return [text](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      return s.str() == text;
    };
  };
  // The order matters: every case leaves its aside file in the folder, so the position in this
  // list decides the numbered name expected below.
  std::vector<Case> cases = {
      {"not UTF-8", [&] { put(latin1); }, holds(latin1)},
      {"a folder", [&] { fs::create_directories(file() / "inhalt"); },
       [](const fs::path& p) { return fs::is_directory(p / "inhalt"); }},
      {"a link to itself",
       [&] {
         // The relative target resolves to the link itself, so opening it fails. is_symlink looks
         // at the link without following it and therefore still works after the move.
         fs::create_directories(dir_);
         fs::create_symlink("installation-id", file());
       },
       [](const fs::path& p) { return fs::is_symlink(p); }},
  };
  if (::geteuid() != 0)  // root reads whatever the mode says
    cases.push_back({"no read permission",
                     [&] {
                       put("abc");
                       fs::permissions(file(), fs::perms::owner_write);
                     },
                     [](const fs::path& p) { return fs::exists(p); }});
  std::set<std::string> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    c.make();
    const std::string id = installation_id(dir_);
    EXPECT_TRUE(is_uuid4(id)) << id;
    EXPECT_EQ(content(), id);
    EXPECT_EQ(installation_id(dir_), id);
    ids.insert(id);
    // The first aside file has no number; index 1 gives "installation-id.unlesbar-2", index 2
    // gives "-3".
    const fs::path aside =
        dir_ / (i == 0 ? std::string("installation-id.unlesbar") : "installation-id.unlesbar-" + std::to_string(i + 1));
    EXPECT_TRUE(c.kept(aside)) << aside;
    // Frees the name for the next case, as creating a folder or link there would fail. The aside
    // files stay, so that the numbering goes on.
    fs::remove(file());
  }
  EXPECT_EQ(ids.size(), cases.size());
}

// Root writes into read-only folders: then a child process that gave up root makes the call.
TEST_F(Identity, ReadOnlyFolderCannotTakeANewIdentity) {
  fs::create_directories(dir_);
  // mkdtemp makes the root accessible to its owner alone. The child below runs as another user and
  // needs the execute bit on each level to reach dir_ at all.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(root_ / "daten", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Turns the outcome into one string, so a call that wrongly succeeds shows up as "no error" in
  // the comparison.
  const auto message = [&] {
    try {
      installation_id(dir_);
    } catch (const AppError& e) {
      return std::string(e.code()) + " " + e.message();
    }
    return std::string("no error");
  };
  const std::string expected = "invalid Cannot write installation ID: Permission denied";
  if (::geteuid() != 0) {
    EXPECT_EQ(message(), expected);
  } else {
    // Giving up root cannot be undone within a process, so a child does it. Its checks would not
    // reach the parent's test result, hence the exit status: 0 for the expected message, 1 for
    // another, 2 if the user could not be changed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group goes first, because after setuid the process may no longer change it.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(message() == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(file()));
}

// Threads of this process and of a forked one start together on a fresh folder; every caller must
// answer the one identity that ends up in the file.
TEST_F(Identity, ConcurrentFirstCallsInTwoProcessesAgree) {
  constexpr int kThreads = 16;
  // Waits for one byte on the pipe, then lets all threads call at once and returns the distinct
  // answers. A set of one element means that all of them agreed.
  const auto run_threads = [&](int go_fd) {
    char go;
    if (::read(go_fd, &go, 1) != 1) return std::set<std::string>{"no start"};
    std::vector<std::string> ids(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        try {
          ids[i] = installation_id(dir_);
        } catch (const std::exception& e) {
          // An exception leaving a thread would end the process; as text it becomes an answer that
          // fails the checks.
          ids[i] = std::string("error: ") + e.what();
        }
      });
    for (auto& t : threads) t.join();
    return std::set<std::string>(ids.begin(), ids.end());
  };
  for (int round = 0; round < 5; ++round) {
    fs::remove_all(root_ / "daten");
    int go[2], back[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(back), 0);
    // The threads of earlier rounds are joined by now, so the process is forked while this
    // function has none running.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const auto seen = run_threads(go[0]);
      std::string out;
      for (const auto& s : seen) out += s + "\n";
      (void)!::write(back[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(back[1]);
    (void)!::write(go[1], "gg", 2);  // one byte for each side
    const auto mine = run_threads(go[0]);
    std::string theirs;
    char buf[256];
    // Reading ends when the child's exit closes the last write end. The parent closed its own copy
    // before, otherwise this would block forever.
    for (ssize_t n; (n = ::read(back[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(go[0]);
    ::close(go[1]);
    ::close(back[0]);
    ASSERT_EQ(mine.size(), 1u) << *mine.begin();
    EXPECT_TRUE(is_uuid4(*mine.begin())) << *mine.begin();
    // One line equal to the parent's id means that the child's threads agreed among themselves and
    // with this process.
    EXPECT_EQ(theirs, *mine.begin() + "\n");
    EXPECT_EQ(content(), *mine.begin());
  }
}

// A blank or damaged file seen by both processes at once is replaced once (and a damaged one moved
// aside once).
TEST_F(Identity, ConcurrentReplacementOfABlankFileAgrees) {
  for (int round = 0; round < 10; ++round) {
    const bool damaged = round % 2 == 1;
    // Removes the aside file of an earlier round too, so the two exists checks below speak about
    // this round alone.
    fs::remove_all(dir_);
    put(damaged ? "B\xfcro" : " ");
    int go[2], back[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(back), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char c;
      std::string out = ::read(go[0], &c, 1) == 1 ? installation_id(dir_) : "no start";
      (void)!::write(back[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(back[1]);
    (void)!::write(go[1], "g", 1);
    const std::string mine = installation_id(dir_);
    std::string theirs;
    char buf[256];
    for (ssize_t n; (n = ::read(back[0], buf, sizeof buf)) > 0;) theirs.append(buf, static_cast<std::size_t>(n));
    ::waitpid(child, nullptr, 0);
    ::close(go[0]);
    ::close(go[1]);
    ::close(back[0]);
    EXPECT_EQ(theirs, mine);
    EXPECT_EQ(content(), mine);
    EXPECT_EQ(fs::exists(dir_ / "installation-id.unlesbar"), damaged);
    EXPECT_FALSE(fs::exists(dir_ / "installation-id.unlesbar-2"));
  }
}

}  // namespace
}  // namespace zv::transfer
