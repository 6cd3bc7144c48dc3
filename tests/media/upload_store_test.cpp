/*
 * Checks how an upload is typed, validated, stored and announced. The extension comes from the
 * name or else the declared MIME type, the content must fit it, and the file is then written under
 * the SHA-256 of its content. Only after that does the callback receive the ref, and the caller
 * gets a JSON entry with mime, name, ref and size. Smaller tests cover the question options and
 * the reading of entries from a payload.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "media/upload.hpp"
#include "store/store.hpp"
#include "support/temp_dir.hpp"

namespace zv {
namespace {
namespace fs = std::filesystem;
namespace upload = media::upload;
using nlohmann::json;

using testing::read_file;
using testing::TempDir;

// Turns a refusal into its message, so one comparison covers both outcomes. "(stored)" shows in
// the test output when nothing was thrown; exceptions of other types pass through to the test
// framework.
std::string failure(auto&& f) {
  try {
    f();
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    return e.message();
  }
  return "(stored)";
}

const std::string kTypeText = "This file type is not possible, or the content does not match the extension";

// Locale and callback outlive a single test. The callbacks set here refer to local variables of
// the test body, so TearDown must clear them before another test stores something.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("en"); }
  void TearDown() override {
    common::i18n::set_locale("de");
    upload::merker_setzen(nullptr);
  }
  TempDir tmp;
  fs::path folder() const { return tmp.path / "media"; }
};

TEST(UploadTypes, ExtensionFromNameThenMime) {
  struct Case {
    const char* mime;
    const char* name;
    std::optional<std::string_view> ext;
  };
  // An accepted extension in the name wins: "bild.png" stays png despite image/jpeg. Otherwise the
  // MIME type decides, so "brief.doc" with application/pdf becomes pdf. Extensions ignore case,
  // MIME types do not, and parameters and blanks around the type are dropped. A dot in a folder
  // name is no extension.
  const Case cases[] = {
      {"application/octet-stream", "Foto.JPEG", "jpg"},
      {"application/pdf; charset=binary", "bericht", "pdf"},
      {"  application/pdf  ", "", "pdf"},
      {"", "scan.heif", "heic"},
      {"image/heif", "scan", "heic"},
      {"image/heic", "scan", "heic"},
      {"application/msword", "brief.doc", std::nullopt},
      {"application/pdf", "brief.doc", "pdf"},
      {"image/jpeg", "bild.png", "png"},
      {"IMAGE/JPEG", "bild", std::nullopt},
      {"text/html", "seite.html", std::nullopt},
      {"", "Tabelle.XLSX", "xlsx"},
      {"", "a.b.md", "md"},
      {"", "ordner.pdf/datei", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upload::ext_for(c.mime, c.name), c.ext) << c.mime << " | " << c.name;
}

TEST(UploadTypes, ShownName) {
  // Keeps what follows the last slash or backslash, drops control characters and falls back to
  // "datei" when nothing is left. Invalid UTF-8 becomes U+FFFD. Some literals are split because a
  // hex escape would otherwise swallow the following "b" as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Users\\anna\\Bericht.pdf", "Bericht.pdf"},
      {"/home/ben/x.txt", "x.txt"},
      {"   ", "datei"},
      {"", "datei"},
      {"a\x01"
       "b\x7f"
       "c\n.txt",
       "abc.txt"},
      {"a\xc2\x85"
       "b.txt",
       "ab.txt"},  // U+0085 is a control character too
      {std::string(130, 'x'), std::string(120, 'x')},
      {"  Foto (2).jpg  ", "Foto (2).jpg"},
      {"dir/", "datei"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(upload::name_sauber(in), out) << in;
  std::string umlauts;
  // Each "ä" takes two bytes in UTF-8, so the input has 250 bytes. The limit counts code points:
  // 120 remain, where a cut at 120 bytes would leave 60.
  for (int i = 0; i < 125; ++i) umlauts += "ä";
  EXPECT_EQ(common::text::code_points(upload::name_sauber(umlauts)), 120u);
}

TEST(UploadTypes, QuestionOptions) {
  using V = std::vector<std::string>;
  const V standard{"jpg", "png", "webp", "gif", "heic", "pdf"};
  // A missing, empty or non-array setting gives the standard list. A non-empty array is filtered
  // to its strings, even if none remain, so {1, 2} allows nothing. The spelling is kept: "PDF"
  // stays upper-case.
  const std::pair<json, V> allowed[] = {
      {json::object(), standard},
      {{{"upload_types", json::array()}}, standard},
      {{{"upload_types", "pdf"}}, standard},
      {{{"upload_types", {"PDF"}}}, V{"PDF"}},
      {{{"upload_types", {1, 2}}}, V{}},
      {{{"upload_types", {"docx", 3, "md"}}}, V{"docx", "md"}},
      {json::array(), standard},
  };
  for (const auto& [options, list] : allowed) EXPECT_EQ(upload::erlaubte(options), list) << options.dump();
  // Values outside the range are not clamped: 6 gives 1, not 5. The number must also be an integer
  // in the JSON text, so 3.0 falls back to 1 as well.
  const std::pair<const char*, int> most[] = {
      {R"({"upload_max_files":3})", 3},
      {R"({"upload_max_files":5})", 5},
      {R"({"upload_max_files":0})", 1},
      {R"({"upload_max_files":6})", 1},
      {R"({"upload_max_files":2.5})", 1},
      {R"({"upload_max_files":3.0})", 1},
      {R"({"upload_max_files":"3"})", 1},
      {R"({"upload_max_files":-2})", 1},
      {R"({})", 1},
      {R"([3])", 1},
  };
  for (const auto& [text, n] : most) EXPECT_EQ(upload::max_dateien(json::parse(text)), n) << text;
}

TEST(UploadTypes, EntriesOfAPayload) {
  const json payload = json::parse(R"({"file":{"ref":"a"},"more_files":[{"ref":"b"},7,{"ref":"c"},"x"]})");
  // Collects file first and then the objects of more_files, passing over 7 and "x". The result
  // points into payload and is valid only while that lives, which is why the calls on temporaries
  // below ask just for size or emptiness.
  const auto all = upload::alle(payload);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ((*all[0])["ref"], "a");
  EXPECT_EQ((*all[2])["ref"], "c");
  EXPECT_EQ(all[1], &payload["more_files"][0]);  // a view, not a copy
  EXPECT_EQ(upload::alle(json::parse(R"({"more_files":[{"ref":"b"}]})")).size(), 1u);
  EXPECT_TRUE(upload::alle(json::parse(R"({"file":"x","more_files":{"ref":"b"}})")).empty());
  EXPECT_TRUE(upload::alle(json::parse(R"([{"ref":"b"}])")).empty());
}

TEST_F(Upload, EveryAcceptedTypeFromRealFiles) {
  const fs::path fixtures = fs::path(ZV_TEST_FIXTURES) / "media";
  const std::pair<const char*, const char*> cases[] = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"pdf", "application/pdf"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"odp", "application/vnd.oasis.opendocument.presentation"},
      {"zip", "application/zip"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"md", "text/markdown"},
  };
  for (const auto& [ext, mime] : cases) {
    const std::string content = read_file(fixtures / (std::string("sample.") + ext));
    ASSERT_FALSE(content.empty()) << ext;
    // With an empty MIME type, the name alone has to determine the type.
    const json entry = upload::store(folder(), content, "", std::string("Abgabe.") + ext);
    const std::string ref = media::sha256_hex(content) + "." + ext;
    EXPECT_EQ(entry,
              (json{{"mime", mime}, {"name", std::string("Abgabe.") + ext}, {"ref", ref}, {"size", content.size()}}));
    // nlohmann::json sorts object keys by default, so the text form of an entry starts with mime.
    EXPECT_EQ(entry.dump().substr(0, 7), R"({"mime")");
    EXPECT_TRUE(upload::gueltig(entry)) << ext;
    EXPECT_TRUE(upload::bekannt(entry)) << ext;
    EXPECT_EQ(read_file(folder() / ref), content) << ext;
    // Reads the stored file back through the media route: the MIME type served must be the one
    // recorded in the entry.
    const auto served = media::scheme_answer(folder(), "/" + ref);
    EXPECT_EQ(served.status, 200) << ext;
    EXPECT_EQ(served.headers.at(0), (std::pair<std::string, std::string>{"Content-Type", mime})) << ext;
    EXPECT_EQ(served.body, content) << ext;
    // The declared MIME type alone types a file without extension.
    EXPECT_EQ(upload::store(folder(), content, mime, "ohne")["ref"], ref) << ext;
  }
  // media::store is the other way in. It takes a MIME type without a name and returns just the
  // ref, named by the same scheme.
  for (const char* ext : {"png", "jpg", "gif", "webp"}) {
    const std::string content = read_file(fixtures / (std::string("sample.") + ext));
    EXPECT_EQ(media::store(folder(), content, media::mime_for_ext(ext)), media::sha256_hex(content) + "." + ext);
  }
  const std::string svg = read_file(fixtures / "sample.svg");
  EXPECT_EQ(media::store(folder(), svg, "image/svg+xml"), media::sha256_hex(svg) + ".svg");
}

TEST_F(Upload, RefusalsRegisterNothing) {
  std::vector<std::string> registered;
  upload::merker_setzen([&](const std::string& ref) { registered.push_back(ref); });
  // The bare eight-byte signature is enough to pass as PNG content. The refusals below that use it
  // therefore come from the name or MIME type, and the content is not used to guess a type.
  const std::string png = "\x89PNG\r\n\x1a\n";
  const std::string riff12 = std::string("RIFF") + "\x04\0\0\0" + "WEBP";
  struct Case {
    std::string content, mime, name, message;
  };
  const Case cases[] = {
      {"", "text/plain", "a.txt", "The file is empty"},
      {std::string(upload::kMaxUploadBytes + 1, 'x'), "text/plain", "a.txt", "File larger than 50 MB"},
      {riff12, "image/webp", "a.webp", kTypeText},
      {std::string("\0\0\0\0ftypheic", 12), "", "a.heic", kTypeText},
      {png, "image/png", "a.jpg", kTypeText},
      {png, "image/x-odd", "bild", kTypeText},
      {"hello", "application/msword", "brief.doc", kTypeText},
      {std::string("a\0b", 3), "", "a.txt", kTypeText},
      {"PK\x03", "", "a.docx", kTypeText},
      {"%PDF", "", "a.pdf", kTypeText},
      {"GIF", "", "a.gif", kTypeText},
      {"\xFF\xD8", "", "a.jpg", kTypeText},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { upload::store(folder(), c.content, c.mime, c.name); }), c.message) << c.name;
  // Refused content must be turned away before the folder is created and before the callback runs.
  EXPECT_FALSE(fs::exists(folder()));
  EXPECT_TRUE(registered.empty());

  // A regular file in place of a parent directory makes the write fail, whatever rights the test
  // runs with. Content and name are valid here, so this shows that the callback waits for a
  // successful write.
  std::ofstream(tmp.path / "file") << "x";
  EXPECT_EQ(failure([&] { upload::store(tmp.path / "file" / "media", png, "", "a.png"); }),
            "File not saved: Not a directory");
  EXPECT_TRUE(registered.empty());
  // The message follows the locale in force when the upload is refused.
  common::i18n::set_locale("de");
  EXPECT_EQ(failure([&] { upload::store(folder(), "", "", "a.txt"); }), "Die Datei ist leer");
}

TEST_F(Upload, LimitsAndRepeatedStores) {
  std::vector<std::string> registered;
  upload::merker_setzen([&](const std::string& ref) { registered.push_back(ref); });
  // The explicit length keeps the NUL bytes, giving 4 + 4 + 5 = 13 bytes.
  const std::string webp13 = std::string("RIFF") + std::string("\x04\0\0\0", 4) + "WEBPx";
  const json a = upload::store(folder(), webp13, "", "a.webp");
  const json b = upload::store(folder(), webp13, "", "b.WEBP");
  EXPECT_EQ(a["ref"], b["ref"]);
  EXPECT_EQ(b["name"], "b.WEBP");
  // Storing the same content again yields the same ref but still calls the callback, while each
  // entry keeps the name it was given.
  EXPECT_EQ(registered, (std::vector<std::string>{a["ref"], a["ref"]}));
  // Exactly the maximum is accepted; one byte more is refused in the test above.
  const std::string large(upload::kMaxUploadBytes, 'x');
  EXPECT_EQ(upload::store(folder(), large, "text/plain", "")["size"], upload::kMaxUploadBytes);
  EXPECT_EQ(upload::store(folder(), "text with ä", "", "notiz.txt")["name"], "notiz.txt");
}

TEST_F(Upload, StoreInsideAStoreAccessIsRefused) {
  auto store = store::Store::open_in_memory();
  bool reached_callback = false;
  upload::merker_setzen([&](const std::string&) { reached_callback = true; });
  // A callback that used the store itself would nest inside the running access, so the call is
  // refused before the callback is reached. The exception leaves through with, which must still
  // reset the marker that im_zugriff reads; otherwise the later store call would be refused too.
  EXPECT_THROW(store.with([&](SQLite::Database&) { upload::store(folder(), "text", "", "a.txt"); }), std::logic_error);
  EXPECT_FALSE(reached_callback);
  EXPECT_FALSE(store::im_zugriff());
  upload::store(folder(), "text", "", "a.txt");
  EXPECT_TRUE(reached_callback);
}

}  // namespace
}  // namespace zv
