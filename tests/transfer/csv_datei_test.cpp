/*
 * Runs schreibe_csv against real files in a fresh temporary folder: exact bytes, replacing an
 * existing file, paths it must refuse, and a write that breaks off partway. The fixture gives each
 * test its own folder and English messages. Most tests end by comparing the folder's sorted
 * listing, which shows a leftover helper file as well as a missing target. Refusals are folded
 * into one "code message" string, so a table of paths can be compared directly.
 */
#include "transfer/csv_datei.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::transfer {
namespace {

namespace fs = std::filesystem;
using csv_datei::schreibe_csv;

class CsvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/zv-csv-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    common::i18n::set_locale("en");
  }
  void TearDown() override {
    // The locale outlives the test, so it goes back to German for whatever runs next in this
    // process.
    common::i18n::set_locale("de");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // The names in the folder: a failure must leave no temporary file.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // directory_iterator promises no order; without the sort the comparisons with fixed lists
    // would depend on the file system.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Gives "" when the write succeeds, so a path that is wrongly accepted fails the comparison too.
  static std::string message_of(const fs::path& path, std::string_view bytes) {
    try {
      schreibe_csv(path, bytes);
    } catch (const AppError& e) {
      return std::string(e.code()) + " " + e.message();
    }
    return "";
  }

  fs::path dir_;
};

TEST_F(CsvFile, BytesAreWrittenExactly) {
  // The cases share one target, so each later one replaces the file before it: the empty third
  // case must shrink 7 bytes to 0. The length 3 keeps the NUL inside the last text.
  const std::string cases[] = {
      "\xEF\xBB\xBFname;punkte\r\n\"A;B\";3\r\n",  // byte-order mark, CRLF and ";" as given
      "a,b\nc,d",                                  // no mark, LF, no line end at the end
      "",
      std::string("x\0y", 3),
  };
  const fs::path target = dir_ / "liste.csv";
  for (const auto& bytes : cases) {
    EXPECT_EQ(schreibe_csv(target, bytes), target.string());
    EXPECT_EQ(read(target), bytes);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"liste.csv"});
}

TEST_F(CsvFile, ReplacingKeepsTheFileModeAndFollowsALink) {
  const fs::path target = dir_ / "alt.csv";
  put(target, "old content that is longer");
  // Owner-only access differs from the mode a new file usually gets, so a replacement that does
  // not carry the mode over is noticed.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  schreibe_csv(target, "neu");
  EXPECT_EQ(read(target), "neu");
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const fs::path link = dir_ / "verweis.csv";
  fs::create_symlink(target, link);
  // The answer is the link's path as given, while the bytes go to the file behind it. A plain
  // rename onto the link would turn it into a regular file.
  EXPECT_EQ(schreibe_csv(link, "über den Verweis"), link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(target), "über den Verweis");
}

TEST_F(CsvFile, BadPathsAreRefusedAndLeaveNothingBehind) {
  fs::create_directory(dir_ / "ordner");
  fs::create_symlink(dir_ / "fehlt.csv", dir_ / "ins-leere.csv");
  put(dir_ / "alt.csv", "alt");
  struct Case {
    fs::path path;
    std::string message;
  };
  // The path with the NUL would be cut to "alt.csv" by a C call, an existing file; its content is
  // checked below for that reason.
  const Case cases[] = {
      {dir_ / "gibt-es-nicht" / "x.csv", "invalid Cannot write CSV: No such file or directory"},
      {dir_ / "ordner", "invalid Cannot write CSV: The path is a folder"},
      {dir_ / "ordner" / "", "invalid Cannot write CSV: The path is a folder"},
      {dir_ / "ins-leere.csv", "invalid Cannot write CSV: The link leads to no file"},
      {fs::path((dir_ / "alt.csv").string() + std::string("\0.txt", 5)),
       "invalid Cannot write CSV: The path contains a NUL character"},
      {"/dev/null", "invalid Cannot write CSV: The path is not a file"},
      {"", "invalid Cannot write CSV: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.path, "a;b\r\n"), c.message) << c.path;
  EXPECT_EQ(names(), (std::vector<std::string>{"alt.csv", "ins-leere.csv", "ordner"}));
  EXPECT_EQ(read(dir_ / "alt.csv"), "alt");
  EXPECT_TRUE(fs::is_empty(dir_ / "ordner"));

  common::i18n::set_locale("de");
  // Only the prefix is translated; the system's reason after the colon stays as it is.
  EXPECT_EQ(message_of(dir_ / "gibt-es-nicht" / "x.csv", ""),
            "invalid CSV nicht schreibbar: No such file or directory");
}

// 100 MB that do not fit (a file-size limit stands in for a full disk): the old file stays whole.
TEST_F(CsvFile, AFailedLargeWriteKeepsTheOldFile) {
  const fs::path target = dir_ / "gross.csv";
  put(target, "alt;1\r\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The limit must stay in the child, since a lowered hard limit cannot be raised again without
  // privileges. With SIGXFSZ ignored, the write past 10 MiB returns an error instead of ending the
  // process.
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{10 << 20, 10 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string big(100u << 20, 'x');
    const std::string m = message_of(target, big);
    ::_exit(m == "invalid Cannot write CSV: File too large" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read(target), "alt;1\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{"gross.csv"});

  const std::string big(100u << 20, ';');  // without the limit it is written whole
  schreibe_csv(target, big);
  EXPECT_EQ(fs::file_size(target), big.size());
}

}  // namespace
}  // namespace zv::transfer
