/*
 * Drives the two image store commands through a command bench and checks both the exact JSON
 * answers and the files left on disk. Each test gets its own temporary root with the data
 * directory beneath it. The media folder does not exist until a store succeeds, so its absence
 * shows that a refusal wrote nothing. The message language is shared between the tests and goes
 * back to German after each one.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>

#include "common/base64.hpp"
#include "media/media.hpp"
#include "commands/media.hpp"
#include "support/command_bench.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// SHA-256 of the two bytes "hi", which is what aGk= decodes to; a stored file is named by this
// digest plus an extension.
constexpr std::string_view kHiSha = "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4";

class MediaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time apart;
    // leftovers under the same name are cleared first.
    root = fs::temp_directory_path() / ("zv-media-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
    // The directory is set here but not created: the store has to make data and media itself.
    b.app.dir = root / "data";
    media::bind(b.registry);
  }
  void TearDown() override {
    // TearDown runs after a failed assertion too, so a test that switched to English does not
    // change the texts the next one expects.
    common::i18n::set_locale("de");
    fs::remove_all(root);
  }
  fs::path write_file(const std::string& name, std::string_view content) {
    const auto p = root / name;
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
  }
  testing::Answer store(std::string_view data_base64, std::string_view mime) {
    return *b.call("media_store", json{{"dataBase64", data_base64}, {"mime", mime}}.dump());
  }
  testing::Answer store_file(const fs::path& p) {
    return *b.call("media_store_file", json{{"path", p.string()}}.dump());
  }
  // dump() writes the keys in sorted order and without spaces, so the result can be compared with
  // an answer character for character.
  static std::string invalid(std::string_view message) {
    return json{{"code", "invalid"}, {"message", message}}.dump();
  }
  fs::path media() const { return root / "data" / "media"; }

  fs::path root;
  testing::Bench b;
};

TEST_F(MediaCommands, StoresTheSameImageOnceUnderItsContentName) {
  EXPECT_FALSE(fs::exists(media()));
  auto first = store("aGk=", "image/png");
  ASSERT_TRUE(first.ok) << first.json;
  const std::string name = std::string(kHiSha) + ".png";
  EXPECT_EQ(first.value(), name);
  ASSERT_TRUE(fs::is_regular_file(media() / name));

  // A second store of the same content, by data or by file, finds a file of the content's length and
  // leaves it alone (one of another length is no copy and would be replaced).
  std::ofstream(media() / name, std::ios::binary) << "HI";
  EXPECT_EQ(store("aGk=", "image/png").value(), name);
  EXPECT_EQ(store_file(write_file("hi.png", "hi")).value(), name);
  std::ifstream in(media() / name, std::ios::binary);
  // Still the capitals: had either call rewritten the file, it would read "hi".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "HI");
  EXPECT_EQ(std::distance(fs::directory_iterator(media()), fs::directory_iterator()), 1);
}

TEST_F(MediaCommands, AcceptsOnlyCanonicalStandardBase64) {
  // The messages give a symbol as its character code and its offset from zero: 58 is the colon at
  // offset 4 of "data:". In aGl= the l stands for 37, binary 100101, whose last two bits belong to
  // no byte and have to be zero; k is 36, binary 100100, and passes. In ab== four bits are left
  // over, and b, 27 or binary 011011, has some of them set.
  const std::pair<const char*, const char*> refused[] = {
      {"data:image/png;base64,aGk=", "Invalid symbol 58, offset 4."},
      {"aGk", "Invalid input length."},
      {"aGl=", "Invalid last symbol 108, offset 2."},
      {"ab==", "Invalid last symbol 98, offset 1."},
      {" aGk=", "Invalid symbol 32, offset 0."},
      {"aGk=\n", "Invalid symbol 61, offset 3."},
      {"aG-_", "Invalid symbol 45, offset 2."},
      {"a===", "Invalid symbol 61, offset 1."},
      {"aGk==", "Invalid input length."},
      {"a=Gk", "Invalid symbol 61, offset 1."},
  };
  for (const auto& [text, why] : refused) {
    auto a = store(text, "image/png");
    EXPECT_FALSE(a.ok) << text;
    EXPECT_EQ(a.json, invalid(std::string("Bilddaten nicht dekodierbar: ") + why)) << text;
  }
  EXPECT_FALSE(fs::exists(media()));
  EXPECT_EQ(common::base64::decode("aQ=="), "i");
  EXPECT_EQ(common::base64::decode("aGk="), "hi");
  EXPECT_EQ(common::base64::decode("aGlk"), "hid");
  for (std::string s : {"", "h", "hi", "hid", "\xff\x00\x80"})
    EXPECT_EQ(common::base64::decode(common::base64::encode(s)), s);
}

TEST_F(MediaCommands, RefusesWhatTheStoreDoesNotTake) {
  // The MIME type image/jpg is refused, although .jpg is taken as a file extension.
  EXPECT_EQ(store("aGk=", "image/jpg").json, invalid("Nicht unterstützter Bildtyp: image/jpg"));
  EXPECT_EQ(store("", "image/png").json, invalid("Leere Bilddaten"));
  EXPECT_EQ(store_file(write_file("empty.gif", "")).json, invalid("Leere Bilddaten"));
  common::i18n::set_locale("en");
  EXPECT_EQ(store("aGk=", "image/bmp").json, invalid("Unsupported image type: image/bmp"));
  EXPECT_FALSE(fs::exists(media()));
}

TEST_F(MediaCommands, EnforcesTheTenMebibyteBoundary) {
  // 10485760 bytes are stored and one byte more is refused, so the single file counted at the end
  // is the first one.
  const std::string exact(10 * 1024 * 1024, 'x');
  EXPECT_TRUE(store_file(write_file("exact.webp", exact)).ok);
  EXPECT_EQ(store_file(write_file("over.webp", exact + "x")).json, invalid("Bild größer als 10 MB"));
  EXPECT_EQ(std::distance(fs::directory_iterator(media()), fs::directory_iterator()), 1);
}

TEST_F(MediaCommands, TypesFilesByTheirExtension) {
  // The last extension counts, in upper or lower case, and JPEG is stored as .jpg. Each file holds
  // its own name as content, so the six have different digests.
  const std::pair<const char*, const char*> accepted[] = {
      {"a.PNG", ".png"}, {"b.jpg", ".jpg"},   {"c.JPEG", ".jpg"},
      {"d.Gif", ".gif"}, {"e.webp", ".webp"}, {"f.tar.svg", ".svg"},
  };
  for (const auto& [file, ext] : accepted) {
    auto a = store_file(write_file(file, file));
    ASSERT_TRUE(a.ok) << file << a.json;
    EXPECT_TRUE(a.value().get<std::string>().ends_with(ext)) << file;
  }
  // Refused before anything is read: these files do not even exist.
  for (const char* file : {"x.bmp", "noext", ".png", "dir.png/noext", "x.png.txt"})
    EXPECT_EQ(store_file(root / file).json, invalid("Kein unterstütztes Bildformat")) << file;
  // With a supported extension the check goes on to the file itself, so a missing file and a
  // folder get reasons of their own.
  EXPECT_EQ(store_file(root / "missing.png").json, invalid("Bild nicht lesbar: nicht vorhanden"));
  fs::create_directories(root / "folder.png");
  EXPECT_EQ(store_file(root / "folder.png").json, invalid("Bild nicht lesbar: ist ein Ordner"));
}

TEST_F(MediaCommands, TakesOnlyRegularFilesAndReadsNothingElse) {
  ASSERT_EQ(::mkfifo((root / "pipe.png").c_str(), 0600), 0);
  // Should the call ever wait for a writer, one comes after a while, so the test fails instead of hanging.
  std::jthread unblock([fifo = root / "pipe.png"](std::stop_token stop) {
    // 500 waits of 10 ms give the calls about 5 s. When the test ends sooner, the jthread
    // destructor requests a stop and joins, and the loop leaves at its next check.
    for (int i = 0; i < 500 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop.stop_requested()) return;
    // O_NONBLOCK makes this open fail at once when nobody reads the pipe. With a reader stuck in
    // its own open, opening and closing here lets it go on to end of file.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const auto picture = write_file("real.png", "hi");
  fs::create_symlink(root / "pipe.png", root / "link-to-pipe.gif");
  fs::create_symlink("/dev/zero", root / "zero.png");
  fs::create_symlink("/dev/null", root / "null.webp");
  fs::create_symlink(picture, root / "link-to-real.jpg");
  const std::string not_regular = invalid("Bild nicht lesbar: keine gewöhnliche Datei");
  struct Case {
    const char* file;
    std::string answer;
  };
  // Links are followed to judge the kind of file, but the extension comes from the link's own
  // name: link-to-real.jpg points to real.png and is stored as .jpg.
  const Case cases[] = {
      {"pipe.png", not_regular},
      {"link-to-pipe.gif", not_regular},
      {"zero.png", not_regular},
      {"null.webp", not_regular},
      {"link-to-real.jpg", json(std::string(kHiSha) + ".jpg").dump()},
  };
  for (const auto& c : cases) EXPECT_EQ(store_file(root / c.file).json, c.answer) << c.file;
  common::i18n::set_locale("en");
  EXPECT_EQ(store_file(root / "pipe.png").json, invalid("Cannot read image: not a regular file"));
  EXPECT_EQ(std::distance(fs::directory_iterator(media()), fs::directory_iterator()), 1);
}

TEST_F(MediaCommands, NeedTheApplicationDataDirectory) {
  b.app.dir.reset();
  EXPECT_EQ(store("aGk=", "image/png").json, invalid("App-Datenverzeichnis unbekannt: no home"));
  EXPECT_THROW(zv::media::media_dir(b.app), AppError);
  b.app.dir = root;
  EXPECT_EQ(zv::media::media_dir(b.app), root / "media");
}

TEST_F(MediaCommands, ReportsAFolderThatCannotBeMade) {
  // write_file does not create parent directories, so data has to exist before a plain file can
  // take the place of the media folder.
  fs::create_directories(root / "data");
  write_file("data/media", "a file where the folder belongs");
  auto a = store("aGk=", "image/png");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value()["message"].get<std::string>().starts_with("Bild konnte nicht gespeichert werden: ")) << a.json;
}

}  // namespace
}  // namespace zv::commands
