/*
 * Exercises the image store on real files in a temporary folder. Storing gives a file name made
 * from the SHA-256 of the content and an ending for its type; that name is then what the tests
 * look for in texts, turn into data URLs and request by path. The same hash later decides whether
 * a sample copy may replace a damaged file. The fixture's folder does not exist until a test or
 * the store creates it, and its texts are compared in English, with German set again afterwards.
 */
#include "media/media.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "support/temp_dir.hpp"

namespace zv {
namespace {
namespace fs = std::filesystem;

using testing::read_file;
using testing::TempDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can read it. Old content is replaced. The folder must exist already, since a failed
// open is not reported.
void write(const fs::path& p, std::string_view data) { std::ofstream(p, std::ios::binary) << data; }

// Sorted because a directory is listed in no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the message of the AppError that f throws and checks on the way that its code is
// "invalid". Other exceptions pass through and fail the test.
std::string message_of(auto&& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
  return "(no failure)";
}

class Media : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("en"); }
  // Runs after a failed test too, so neither English nor a locale the test chose itself leaks into
  // the next one.
  void TearDown() override { common::i18n::set_locale("de"); }
  TempDir tmp;
  // Two levels that are both missing at first, so storing has to create the parent as well.
  fs::path folder() const { return tmp.path / "a" / "media"; }
};

// Begins with the PNG signature but is no real image. The store does not compare bytes with the
// stated type: the same data is accepted as image/gif below.
const std::string kPng = "\x89PNG\r\n\x1a\n-image";

TEST_F(Media, StoreNamesByContentCreatesTheFolderAndKeepsEqualContentOnce) {
  const std::string name = media::store(folder(), kPng, "image/png");
  EXPECT_EQ(name, media::sha256_hex(kPng) + ".png");
  // The well-known SHA-256 example for "abc" pins the hash itself; the line above would hold for
  // any function the store also uses.
  EXPECT_EQ(media::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(read_file(folder() / name), kPng);
  // The pause after this makes a rewrite show up as a later time. Equal times therefore mean that
  // the second store left the file alone.
  const auto written = fs::last_write_time(folder() / name);
  ::usleep(20'000);
  EXPECT_EQ(media::store(folder(), kPng, "image/png"), name);
  EXPECT_EQ(fs::last_write_time(folder() / name), written);
  const std::string gif = media::store(folder(), kPng, "image/gif");
  // 64 hex digits and the dot make 65 characters, so both names share the stem and differ in the
  // ending alone.
  EXPECT_EQ(gif.substr(0, 65), name.substr(0, 65));
  EXPECT_EQ(names_in(folder()), (std::vector<std::string>{std::min(name, gif), std::max(name, gif)}));
}

TEST_F(Media, StoreRefusals) {
  struct Case {
    std::string data, mime, message;
  };
  // Empty data is reported even though "text/plain" is no image type, so that check comes before
  // the one on the type. Types must match exactly: other case, a short form or an added parameter
  // is refused.
  const Case cases[] = {
      {"", "text/plain", "Empty image data"},
      {std::string(media::kMaxImageBytes + 1, 'x'), "image/png", "Image larger than 10 MB"},
      {"x", "image/svg", "Unsupported image type: image/svg"},
      {"x", "image/jpg", "Unsupported image type: image/jpg"},
      {"x", "IMAGE/PNG", "Unsupported image type: IMAGE/PNG"},
      {"x", "image/png; charset=x", "Unsupported image type: image/png; charset=x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { media::store(folder(), c.data, c.mime); }), c.message) << c.mime;
  // The refusals come before the folder is created, so a rejected image leaves nothing on disk.
  EXPECT_FALSE(fs::exists(folder()));
  // Exactly the maximum size is still accepted, one byte more was refused above. Cutting off 65
  // characters leaves the ending.
  EXPECT_EQ(media::store(folder(), std::string(media::kMaxImageBytes, 'x'), "image/svg+xml").substr(65), "svg");
  common::i18n::set_locale("de");
  EXPECT_EQ(message_of([&] { media::store(folder(), "", "image/png"); }), "Leere Bilddaten");
}

TEST_F(Media, StoreIntoAnUnmakeableFolderFailsWithTheSaveMessage) {
  // A plain file where a parent folder is needed makes creation fail for every user, root
  // included.
  write(tmp.path / "file", "x");
  EXPECT_EQ(message_of([&] { media::store(tmp.path / "file" / "media", kPng, "image/png"); }),
            "Could not save image: Not a directory");
  // Root may write despite the permission bits, so this part would not fail for root and is left
  // out.
  if (::geteuid() != 0) {
    fs::create_directory(tmp.path / "ro");
    fs::permissions(tmp.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_TRUE(
        message_of([&] { media::store(tmp.path / "ro", kPng, "image/png"); }).starts_with("Could not save image: "));
  }
}

TEST_F(Media, AnEntryThatIsNoWholeCopyIsReplaced) {
  fs::create_directories(folder());
  const std::string name = media::sha256_hex(kPng) + ".png";
  // The link case points here. If the store wrote through the link, this text would change, which
  // the last line of the test checks.
  write(tmp.path / "elsewhere", "secret");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  // Each entry has the right name but not the right content. The folder is not empty, so removing
  // it as if it were a single file would not work.
  const Case cases[] = {
      {"truncated", [&] { write(folder() / name, kPng.substr(0, 3)); }},
      {"empty", [&] { write(folder() / name, ""); }},
      {"folder", [&] { fs::create_directories(folder() / name / "inner"); }},
      {"link", [&] { fs::create_symlink(tmp.path / "elsewhere", folder() / name); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder() / name);
    c.plant();
    EXPECT_EQ(media::store(folder(), kPng, "image/png"), name) << c.what;
    // symlink_status looks at the entry itself. Plain status would follow a link that was left in
    // place and report a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder() / name))) << c.what;
    EXPECT_EQ(read_file(folder() / name), kPng) << c.what;
    EXPECT_EQ(names_in(folder()), std::vector<std::string>{name}) << c.what << ": no temporary file stays";
  }
  EXPECT_EQ(read_file(tmp.path / "elsewhere"), "secret");
}

TEST_F(Media, ImageTables) {
  EXPECT_EQ(media::ext_for_mime("image/svg+xml"), "svg");
  EXPECT_EQ(media::ext_for_mime("image/jpeg"), "jpg");
  // Endings are matched exactly, so "PNG" falls back to the general type, and so does "jpeg",
  // because stored JPEG files end in "jpg". The table also knows endings such as csv and pdf.
  const std::pair<const char*, const char*> mimes[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"jpeg", "application/octet-stream"},
      {"csv", "text/csv"},
      {"pdf", "application/pdf"},
      {"heic", "image/heic"},
      {"PNG", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [ext, mime] : mimes) EXPECT_EQ(media::mime_for_ext(ext), mime) << ext;
}

TEST(MediaRefs, ParseRefAndRefsIn) {
  // One stem in small and one in capital letters, as both count as hex digits in a reference.
  const std::string h(64, 'a'), H(64, 'B');
  struct Case {
    std::string text;
    std::vector<std::string> refs;
  };
  // Repeated names are listed once, in the order of the text: h comes before H in the fourth case,
  // although "B" sorts before "a". An ending counts only if no letter or digit follows, so ".png)"
  // is found and ".pngx" is not. The stem needs 64 hex digits, which rules out 63 digits or a "g".
  const Case cases[] = {
      {"![x](media/" + h + ".png)", {h + ".png"}},
      {"media/" + h + ".png media/" + h + ".png media/" + h + ".png", {h + ".png"}},
      {"media/" + H + ".svg\"", {H + ".svg"}},
      {"media/" + h + ".webp?x media/" + H + ".gif", {h + ".webp", H + ".gif"}},
      {"media/media/" + h + ".jpg", {h + ".jpg"}},
      {"media/" + h + ".jpeg", {}},
      {"media/" + h + ".PNG", {}},
      {"media/" + h + ".pngx", {}},
      {"media/" + h + ".webp2", {}},
      {"media/" + h + ".pdf", {}},
      {"media/" + h.substr(1) + ".png", {}},
      {"Media/" + h + ".png", {}},
      {"media/" + h + "png", {}},
      {"media/" + h + ".", {}},
      {"media/" + h.substr(0, 63) + "g.png", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(media::refs_in(c.text), c.refs) << c.text;
  // parse_ref starts behind "media/" and gives the name at the front of the text, whatever follows
  // it.
  EXPECT_EQ(media::parse_ref(h + ".png) rest"), h + ".png");
  EXPECT_FALSE(media::parse_ref(h + ".").has_value());
  EXPECT_FALSE(media::parse_ref("short.png").has_value());
}

TEST(MediaResolve, OnlyPlainNamesOfExistingFiles) {
  TempDir tmp;
  const fs::path dir = tmp.path;
  write(dir / "a.png", "x");
  fs::create_directory(dir / "sub");
  write(dir / "sub" / "b.png", "x");
  write(tmp.path / "outside", "x");
  // The target exists, so the name is refused for being a link and not for leading nowhere.
  fs::create_symlink(tmp.path / "outside", dir / "link.png");
  EXPECT_EQ(media::resolve(dir, "a.png"), dir / "a.png");
  // Several of these do exist, such as the folder "sub" and the file "sub/b.png". They fail
  // because only a plain name of a regular file directly in the folder is resolved.
  for (const char* name :
       {"", "sub", ".", "..", "sub/b.png", "../a.png", "a png", "a-b.png", "b.png", "ä.png", "link.png", "%2E", "a\\b"})
    EXPECT_FALSE(media::resolve(dir, name).has_value()) << name;
  fs::remove(dir / "a.png");
  EXPECT_FALSE(media::resolve(dir, "a.png").has_value());
}

TEST_F(Media, DataUrlsTablesAndInlineTextsShareTheCallersCache) {
  const std::string png = media::store(folder(), kPng, "image/png");
  // A well-formed name that was never stored, so it is recognised as a reference but has no file
  // behind it.
  const std::string missing = std::string(64, 'c') + ".png";
  const std::string url = "data:image/png;base64," + common::base64::encode(kPng);
  EXPECT_EQ(media::data_url(folder(), png), url);
  EXPECT_FALSE(media::data_url(folder(), missing).has_value());

  media::DataUrlCache cache;
  const std::string text = "a media/" + png + " b media/" + missing + " c media/" + png + ")";
  const auto table = media::media_table(text, folder(), cache);
  // The keys keep the "media/" prefix, as in the text. The image used twice appears once, and the
  // missing one is left out of both table and cache.
  EXPECT_EQ(table, (nlohmann::json{{"media/" + png, url}}));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(media::media_table("none here", folder(), cache), nlohmann::json::object());

  // The file is gone; the cache still answers for it.
  fs::remove(folder() / png);
  EXPECT_EQ(media::inline_refs(text, folder(), cache), "a " + url + " b media/" + missing + " c " + url + ")");
  EXPECT_EQ(media::media_table(text, folder(), cache), table);
  EXPECT_EQ(media::inline_refs("plain media/ text", folder(), cache), "plain media/ text");

  media::DataUrlCache fresh;
  // With an empty cache and no file, the references stay as they are, and the failed lookups are
  // not remembered.
  EXPECT_EQ(media::inline_refs(text, folder(), fresh), text);
  EXPECT_TRUE(fresh.empty());
}

TEST_F(Media, SchemeAnswers) {
  fs::create_directories(folder());
  const std::string png = media::store(folder(), kPng, "image/png");
  const std::string svg = media::store(folder(), "<svg/>", "image/svg+xml");
  // Written directly, since these names are no hashes. Any plain name of an existing file is
  // served, not just names the store gave out.
  write(folder() / "plain", "x");
  write(folder() / "doc.pdf", "%PDF-1");
  write(folder() / "pic.heic", "....ftypheic.");
  fs::create_directory(folder() / "sub");
  write(folder() / "sub" / "x.png", "x");

  const auto ok = media::scheme_answer(folder(), "/" + png);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, kPng);
  // Compared as a list, so the order of the headers counts too. 31536000 seconds are 365 days;
  // caching that long fits because changed content would get another name.
  const std::vector<std::pair<std::string, std::string>> png_headers{
      {"Content-Type", "image/png"},
      {"Cache-Control", "public, max-age=31536000, immutable"},
      {"X-Content-Type-Options", "nosniff"}};
  EXPECT_EQ(ok.headers, png_headers);
  // Extra slashes, no slash and a query all lead to the same file.
  for (const std::string& same : std::vector<std::string>{"//" + png, "/" + png + "?v=2", png}) {
    const auto a = media::scheme_answer(folder(), same);
    EXPECT_EQ(a.status, 200) << same;
    EXPECT_EQ(a.headers, png_headers) << same;
    EXPECT_EQ(a.body, kPng) << same;
  }
  const auto header = [](const media::Answer& a, std::string_view name) {
    for (const auto& [n, v] : a.headers)
      if (n == name) return v;
    return std::string("(none)");
  };
  const auto s = media::scheme_answer(folder(), "/" + svg);
  EXPECT_EQ(header(s, "Content-Type"), "image/svg+xml");
  // An SVG can contain scripts. The sandbox directive without further permissions keeps them from
  // running when the image is opened as a page, while inline styles still work.
  EXPECT_EQ(header(s, "Content-Security-Policy"), "sandbox; default-src 'none'; style-src 'unsafe-inline'");
  EXPECT_EQ(header(media::scheme_answer(folder(), "/doc.pdf"), "Content-Type"), "application/pdf");
  EXPECT_EQ(header(media::scheme_answer(folder(), "/plain"), "Content-Type"), "application/octet-stream");
  EXPECT_EQ(header(media::scheme_answer(folder(), "/pic.heic"), "Content-Disposition"), "attachment");

  // Percent escapes, folders, nested paths and empty names get the same bare 404 as a missing
  // file, with no headers or body.
  for (const std::string& bad :
       std::vector<std::string>{"", "/", "/missing.png", "/sub/x.png", "/sub", "/%2E%2E", "/%2E", "/..", "/.", "/a/b",
                                "/" + png.substr(0, 10) + "%2Epng"}) {
    const auto a = media::scheme_answer(folder(), bad);
    EXPECT_EQ(a.status, 404) << bad;
    EXPECT_TRUE(a.headers.empty()) << bad;
    EXPECT_TRUE(a.body.empty()) << bad;
  }
  EXPECT_EQ(media::scheme_answer(tmp.path / "nowhere", "/" + png).status, 404);
}

TEST_F(Media, SampleImagesRepairOnlyDamagedFilesFromIntactCopies) {
  const fs::path samples = tmp.path / "samples";
  fs::create_directories(samples);
  fs::create_directories(folder());
  auto name_of = [](std::string_view data) { return media::sha256_hex(data) + ".png"; };
  const std::string good = "good image", other = "other image", lone = "lone image";
  // damaged: sample intact, media file of another length -> replaced
  write(samples / name_of(good), good);
  // 6 bytes against the 10 of the sample: the difference in length is what marks the file as
  // damaged.
  write(folder() / name_of(good), "broken");
  // same length, different bytes -> not examined
  write(samples / name_of(other), other);
  // Both are 11 bytes long, so the changed letters go unnoticed and the file has to stay as it is.
  write(folder() / name_of(other), "OTHER IMAGE");
  // missing in the media folder -> not created
  write(samples / name_of(lone), lone);
  // sample not intact -> never used
  const std::string fake = std::string(64, 'd') + ".png";
  write(samples / fake, "not matching");
  write(folder() / fake, "x");
  // media file intact, sample differs -> stays
  const std::string fine = "fine";
  // The lengths differ, 4 bytes against 14, but this sample does not match the hash in its name
  // and so must not overwrite the good file.
  write(samples / name_of(fine), "changed sample");
  write(folder() / name_of(fine), fine);
  // upper-case stem never intact
  std::string upper = media::sha256_hex(good);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  write(samples / (upper + ".jpg"), good);
  write(folder() / (upper + ".jpg"), "b");
  // Folders with an image ending on both sides have to be passed over without an error.
  fs::create_directory(samples / "sub.png");
  fs::create_directory(folder() / "sub.png");

  EXPECT_TRUE(media::intakt(media::sha256_hex(good), good));
  EXPECT_FALSE(media::intakt(upper, good));
  // The result names the files that were replaced, here just one out of all the pairs above.
  EXPECT_EQ(media::beispielbilder_richten(samples, folder()), std::vector<std::string>{name_of(good)});
  EXPECT_EQ(read_file(folder() / name_of(good)), good);
  EXPECT_EQ(read_file(folder() / name_of(other)), "OTHER IMAGE");
  EXPECT_FALSE(fs::exists(folder() / name_of(lone)));
  EXPECT_EQ(read_file(folder() / fake), "x");
  EXPECT_EQ(read_file(folder() / name_of(fine)), fine);
  EXPECT_EQ(read_file(folder() / (upper + ".jpg")), "b");
  for (const auto& n : names_in(folder())) EXPECT_FALSE(n.ends_with(".neu")) << n;
  // The repaired file now has the sample's length, so a second run finds nothing to do. A missing
  // sample folder gives an empty list as well, not an exception.
  EXPECT_TRUE(media::beispielbilder_richten(samples, folder()).empty());
  EXPECT_TRUE(media::beispielbilder_richten(tmp.path / "none", folder()).empty());
}

}  // namespace
}  // namespace zv
