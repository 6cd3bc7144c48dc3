// The exchange-file writer: archive layout as unzip's zipinfo sees it, bare JSON, missing media,
// repeatable bytes and a write that never leaves half a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "zvx_fixture.hpp"

namespace zv::transfer::testing {
namespace {

// Runs a shell command and returns what it printed. The pclose deleter closes the pipe on each way
// out, the exit status is dropped, and a popen that fails yields an empty string because the loop
// tests the pipe first.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  // A line longer than 4095 characters arrives in several pieces, and appending them restores it
  // whole.
  char buf[4096];
  while (pipe && std::fgets(buf, sizeof buf, pipe.get())) out += buf;
  return out;
}

// zipinfo -v split into one text per entry (the part after "Central directory entry #N:").
std::vector<std::string> zipinfo_entries(const fs::path& archive) {
  // The error output joins the text, so when zipinfo fails its message lands here, no mark is
  // found and the caller gets an empty list.
  const std::string text = run("zipinfo -v '" + archive.string() + "' 2>&1");
  std::vector<std::string> out;
  const std::string mark = "Central directory entry #";
  // Each piece runs from its own mark up to the next, so the archive header before the first mark
  // is dropped. Searching from pos + 1 keeps find from returning the same mark again.
  for (auto pos = text.find(mark); pos != std::string::npos;) {
    const auto next = text.find(mark, pos + 1);
    out.push_back(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos));
    pos = next;
  }
  return out;
}

// Gives each test its own folder with a media folder inside. The locale is German at the start
// because some tests compare the wording of messages.
class ZvxWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    fs::create_directories(media_dir);
  }
  // Stores the image under its own name, which is also the name the bundles use to refer to it.
  Image put(int seed, std::size_t size = 2000) {
    Image img = image(seed, size);
    spit(media_dir / img.name, img.content);
    return img;
  }
  // Must stay declared before media_dir, whose initialiser reads tmp.path.
  TempDir tmp;
  fs::path media_dir = tmp.path / "media";
};

TEST_F(ZvxWrite, ArchiveLayoutAsZipinfoSeesIt) {
  const Image a = put(1), b = put(2), c = put(3, 300'000);
  std::vector<std::string> names{a.name, b.name, c.name};
  // The bundle names the images as c, a, b, so the sorted order expected below cannot come from
  // the order of reference.
  const auto out = zvx::write(tmp.path / "paket.zvx", bundle_with({c.name, a.name, b.name}), media_dir);
  EXPECT_EQ(out.media, 3u);
  EXPECT_TRUE(out.missing_media.empty());
  std::sort(names.begin(), names.end());

  const auto entries = zipinfo_entries(tmp.path / "paket.zvx");
  ASSERT_EQ(entries.size(), 4u) << run("zipinfo -v " + (tmp.path / "paket.zvx").string());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    // Entry 0 is the JSON and entry i is the media name i - 1 in sorted order, so entry 1 is
    // media/ followed by names[0].
    const std::string name = i == 0 ? "export.json" : "media/" + names[i - 1];
    EXPECT_NE(e.find("  " + name + "\n"), std::string::npos) << e;
    if (i == 0) {
      // The runs of spaces belong to zipinfo's column layout and have to match exactly.
      EXPECT_NE(e.find("compression method:                             deflated"), std::string::npos) << e;
      EXPECT_NE(e.find("compression sub-type (deflation):               normal"), std::string::npos) << e;
    } else {
      EXPECT_NE(e.find("compression method:                             none (stored)"), std::string::npos) << e;
    }
    // 1 January 1980 is the earliest date a DOS timestamp can hold. A fixed date keeps the time of
    // writing out of the bytes.
    EXPECT_NE(e.find("file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), std::string::npos) << e;
    EXPECT_NE(e.find("Unix file attributes (100644 octal):            -rw-r--r--"), std::string::npos) << e;
    EXPECT_NE(e.find("length of extra field:                          0 bytes"), std::string::npos) << e;
  }
  // Each media entry equals its file byte for byte.
  const auto read = zvx::read(tmp.path / "paket.zvx");
  ASSERT_EQ(read.media.size(), 3u);
  // Goes the whole way back: the archive is read, its media are written to a new folder, and files
  // and bundle are compared with the originals.
  EXPECT_EQ(zvx::store_media(tmp.path / "wieder", read), 3u);
  for (const auto& m : read.media) EXPECT_EQ(slurp(tmp.path / "wieder" / m), slurp(media_dir / m)) << m;
  EXPECT_EQ(bundle_to_json(read.bundle), bundle_to_json(bundle_with({c.name, a.name, b.name})));
}

TEST_F(ZvxWrite, TwoWritesAreByteIdentical) {
  const Image a = put(1), b = put(2);
  const auto bundle = bundle_with({a.name, b.name});
  zvx::write(tmp.path / "eins.zvx", bundle, media_dir);
  zvx::write(tmp.path / "zwei.zvx", bundle, media_dir);
  // Compares whole files, so a differing timestamp, entry order or attribute would show up here.
  EXPECT_EQ(slurp(tmp.path / "eins.zvx"), slurp(tmp.path / "zwei.zvx"));
}

TEST_F(ZvxWrite, TargetNameChoosesTheForm) {
  const Image a = put(1);
  struct Case {
    std::string name;
    bool json;
  };
  // The last suffix decides, in upper or lower case: Paket.json.zvx becomes an archive. So does
  // .json, since std::filesystem counts a name with just a leading dot as having no extension.
  for (const Case& c :
       {Case{"Paket.JSON", true}, Case{"Paket.Json", true}, Case{"paket.json", true}, Case{"Paket.json.zvx", false},
        Case{"Paket.zip", false}, Case{"Paket", false}, Case{".json", false}}) {
    const auto out = zvx::write(tmp.path / c.name, bundle_with({a.name}), media_dir);
    const std::string bytes = slurp(tmp.path / c.name);
    if (c.json) {
      EXPECT_EQ(bytes, bundle_to_json(bundle_with({a.name}))) << c.name;
      // Bare JSON reports neither packed nor missing media, although the bundle refers to an
      // image.
      EXPECT_EQ(out.media, 0u) << c.name;
      EXPECT_TRUE(out.missing_media.empty()) << c.name;
    } else {
      // PK are the first two bytes of a zip file's local header.
      EXPECT_TRUE(bytes.starts_with("PK")) << c.name;
      EXPECT_EQ(out.media, 1u) << c.name;
    }
  }
}

TEST_F(ZvxWrite, MissingMediaAreListedAndLeftOut) {
  const Image a = put(1);
  const Image gone = image(9);
  const Image link = image(8);
  spit(tmp.path / "outside.png", link.content);
  // The link leads to the right content under the right name, so what makes it count as missing is
  // that it is a link.
  fs::create_symlink(tmp.path / "outside.png", media_dir / link.name);
  std::vector<std::string> missing{gone.name, link.name};
  // The result is compared element by element, so the expected names need the same sorted order.
  std::sort(missing.begin(), missing.end());

  const auto out = zvx::write(tmp.path / "p.zvx", bundle_with({a.name, gone.name, link.name}), media_dir);
  EXPECT_EQ(out.media, 1u);
  EXPECT_EQ(out.missing_media, missing);
  EXPECT_EQ(zvx::read(tmp.path / "p.zvx").media.size(), 1u);

  // Without a media folder every referenced file is missing; the archive still holds export.json.
  const auto none = zvx::write(tmp.path / "q.zvx", bundle_with({a.name}), tmp.path / "nirgends");
  EXPECT_EQ(none.media, 0u);
  EXPECT_EQ(none.missing_media, std::vector<std::string>{a.name});
  EXPECT_EQ(zipinfo_entries(tmp.path / "q.zvx").size(), 1u);
}

TEST_F(ZvxWrite, ReplacesAWholeFileAndKeepsTheOldOneOnFailure) {
  const Image a = put(1);
  const fs::path target = tmp.path / "p.zvx";
  spit(target, std::string(100'000, 'x'));
  zvx::write(target, bundle_with({a.name}), media_dir);
  const std::string written = slurp(target);
  EXPECT_TRUE(written.starts_with("PK"));

  // A target in a folder that does not exist.
  const auto e = failure_of([&] { zvx::write(tmp.path / "nirgends" / "p.zvx", bundle_with({}), media_dir); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), "invalid");
  EXPECT_TRUE(e->message().starts_with("Exportdatei-Fehler: ")) << e->message();
  // The prefix follows the locale at the time of the failure. The target is a .json name this
  // time, so the bare form is covered by the same rule.
  common::i18n::set_locale("en");
  const auto en = failure_of([&] { zvx::write(tmp.path / "nirgends" / "p.json", bundle_with({}), media_dir); });
  ASSERT_TRUE(en);
  EXPECT_TRUE(en->message().starts_with("Export file error: ")) << en->message();
  common::i18n::set_locale("de");

  // A rename that fails at the end (a folder in the target's place) leaves no temporary file.
  fs::create_directories(tmp.path / "ordner.zvx" / "drin");
  EXPECT_TRUE(failure_of([&] { zvx::write(tmp.path / "ordner.zvx", bundle_with({a.name}), media_dir); }));
  EXPECT_TRUE(fs::is_directory(tmp.path / "ordner.zvx" / "drin"));
  // The failed writes left the earlier archive as it was.
  EXPECT_EQ(slurp(target), written);
  for (const auto& f : fs::directory_iterator(tmp.path)) EXPECT_FALSE(f.path().string().ends_with(".neu")) << f.path();
}

TEST_F(ZvxWrite, NewFilesGetTheUsualModeUnderTheUmask) {
  const Image a = put(1);
  // The umask belongs to the whole process, so it is put back before the assertions, which may
  // leave the test early.
  const mode_t old = ::umask(027);
  zvx::write(tmp.path / "p.zvx", bundle_with({a.name}), media_dir);
  zvx::write(tmp.path / "p.json", bundle_with({a.name}), media_dir);
  ::umask(old);
  for (const char* name : {"p.zvx", "p.json"}) {
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path / name).c_str(), &st), 0);
    // 0666 without the bits of 027 is 0640. The mask 0777 strips the file type from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
}

}  // namespace
}  // namespace zv::transfer::testing
