// Opening paths for reading: only regular files, checked before anything is read, and never a wait.
#include "common/regular_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/i18n.hpp"

namespace zv::common::regular_file {
namespace {
namespace fs = std::filesystem;

struct Folder {
  Folder() {
    char pattern[] = "/tmp/zv-regular-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

TEST(RegularFile, OnlyRegularFilesAreRead) {
  common::i18n::set_locale("en");
  Folder dir;
  std::ofstream(dir.path / "text.txt") << "hello";
  fs::create_symlink(dir.path / "text.txt", dir.path / "link.txt");
  ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  fs::create_directory(dir.path / "folder");
  struct Case {
    fs::path path;
    std::string content;  // when read
    std::string refusal;  // otherwise
  };
  const Case cases[] = {
      {dir.path / "text.txt", "hello", ""},
      {dir.path / "link.txt", "hello", ""},           // a link to a regular file is one
      {dir.path / "fifo", "", "not a regular file"},  // would block until a writer came
      {"/dev/zero", "", "not a regular file"},        // would never end
      {dir.path / "folder", "", "Is a directory"},
      {dir.path / "missing", "", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto read = read_all(c.path, 100);
    const auto checked = check(c.path);
    if (c.refusal.empty()) {
      ASSERT_TRUE(read) << c.path << ": " << read.error().text();
      EXPECT_EQ(*read, c.content) << c.path;
      EXPECT_TRUE(checked) << c.path;
    } else {
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error().text(), c.refusal) << c.path;
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error().text(), c.refusal) << c.path;
    }
  }
  // The system's causes in German too, as they stand inside a German sentence.
  common::i18n::set_locale("de");
  EXPECT_EQ(read_all(dir.path / "fifo", 100).error().text(), "keine gewöhnliche Datei");
  EXPECT_EQ(read_all(dir.path / "folder", 100).error().text(), "ist ein Ordner");
  EXPECT_EQ(read_all(dir.path / "missing", 100).error().text(), "nicht vorhanden");
}

TEST(RegularFile, ALimitStopsTheRead) {
  common::i18n::set_locale("en");
  Folder dir;
  std::ofstream(dir.path / "five") << "12345";
  for (const std::size_t limit : {std::size_t{5}, std::size_t{6}, std::size_t(-1)})
    EXPECT_EQ(read_all(dir.path / "five", limit).value_or("?"), "12345") << limit;
  const auto over = read_all(dir.path / "five", 4);
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().too_large);
  EXPECT_EQ(over.error().text(), "the file is too large");

  // The file grows after it was opened: the read stops one byte past the limit.
  auto file = open(dir.path / "five");
  ASSERT_TRUE(file);
  std::ofstream(dir.path / "five", std::ios::app) << std::string(1000, 'x');
  const auto grown = read_all(*file, 10);
  ASSERT_FALSE(grown);
  EXPECT_TRUE(grown.error().too_large);
}

// A record saved by writing a new file and renaming it over the old one is always read, old or new,
// however the replacement falls between looking at the path and opening it.
TEST(RegularFile, AFileRenamedIntoPlaceWhileOpeningIsRead) {
  Folder dir;
  const auto record = dir.path / "lokal.json";
  std::ofstream(record) << "old";
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 0; !done.load(); ++i) {
      const auto next = dir.path / "lokal.json.neu";
      std::ofstream(next) << (i % 2 ? "old" : "new");
      fs::rename(next, record);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  int refused = 0;
  for (int i = 0; i < 5000; ++i) {
    const auto text = read_all(record, 100);
    if (!text || (*text != "old" && *text != "new")) ++refused;
  }
  done.store(true);
  saver.join();
  EXPECT_EQ(refused, 0);
}

}  // namespace
}  // namespace zv::common::regular_file
