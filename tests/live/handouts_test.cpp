// Handout files through their commands and the phone remote control's code.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "commands/handouts.hpp"
#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/handouts.hpp"
#include "live/session_manager.hpp"
#include "live_fixture.hpp"
#include "media/upload.hpp"
#include "server/fernbedienung.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

namespace zv::live {
namespace {

using nlohmann::json;

// This text is 48 bytes long, a multiple of three, so its base64 form carries no padding. Tests
// that need padding have to add a byte first.
const std::string kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// A test builds its own instance and so gets a fresh folder, database and command registry. The
// commands run against a real store file, which lets a test check the folder and the table behind
// an answer.
struct Handouts {
  Handouts() : dir(testing::fresh_dir("handouts")) {
    bench.app.dir = dir;
    bench.state.store = std::make_shared<store::Store>(store::Store::open(dir / "zentavio.db"));
    zv::commands::handouts::bind(bench.registry);
  }
  // The fixture lets go of the store before it deletes the folder that holds the database file.
  // The error code overload keeps a failed removal from throwing out of the destructor.
  ~Handouts() {
    bench.state.store.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // The arguments go through the registry as JSON text, so name lookup and argument parsing are
  // part of what is tested. A refused command also yields an answer, with ok false; the
  // expectation here concerns getting an answer at all.
  zv::testing::Answer call(const std::string& name, const json& args) {
    auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a);
    return *a;
  }
  // The failure's message, or "" when the call succeeded.
  std::string failure(const std::string& name, const json& args) {
    const auto a = call(name, args);
    return a.ok ? "" : a.value().at("message").get<std::string>();
  }
  std::size_t media_files() {
    const auto media = dir / "media";
    // The directory iterator throws on a folder that does not exist, so a missing media folder has
    // to be counted as zero beforehand.
    if (!std::filesystem::exists(media)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(media), {}));
  }
  // Counts upload rows in the database. Together with media_files it shows whether a repeated
  // upload left a second file or a second record.
  std::int64_t registered() {
    return bench.state.store->with(
        [](SQLite::Database& db) { return db.execAndGet("SELECT count(*) FROM uploads").getInt64(); });
  }
  // The relative path may contain subfolders, which are created first. Sources lie under "files",
  // apart from "media", so they do not disturb the media count; binary mode keeps the size equal
  // to the content's.
  std::filesystem::path file(const std::string& relative, const std::string& content) {
    const auto p = dir / "files" / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  // Declared before bench, so the path exists before the bench is built and outlives it.
  std::filesystem::path dir;
  zv::testing::Bench bench;
};

TEST(Handouts, BytesAreStoredOnce) {
  Handouts h;
  const auto first = h.call("handout_add_bytes", {{"name", "blatt.pdf"}, {"dataBase64", common::base64::encode(kPdf)}});
  ASSERT_TRUE(first.ok) << first.json;
  const auto entry = first.value();
  EXPECT_TRUE(std::regex_match(entry.at("ref").get<std::string>(), std::regex("[0-9a-f]{64}\\.pdf")));
  EXPECT_EQ(entry.at("name"), "blatt.pdf");
  EXPECT_EQ(entry.at("size"), kPdf.size());
  EXPECT_EQ(entry.at("mime"), "application/pdf");
  // The same bytes under another name must give the same ref. The name is therefore no part of the
  // stored identity, and neither a second file nor a second row may appear.
  const auto again = h.call("handout_add_bytes", {{"name", "kopie.pdf"}, {"dataBase64", common::base64::encode(kPdf)}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(again.value().at("ref"), entry.at("ref"));
  EXPECT_EQ(h.media_files(), 1u);
  EXPECT_EQ(h.registered(), 1);
}

TEST(Handouts, Base64FaultsNameTheFile) {
  Handouts h;
  // 48 + 1 = 49 bytes leave one byte over after 16 groups of three, so the encoding has 68
  // characters and ends in "==". Cutting off the last one, as the padding case does, leaves 67
  // characters, which is not a multiple of four.
  const auto good = common::base64::encode(kPdf + "x");  // padded
  ASSERT_TRUE(good.ends_with("="));
  const std::pair<const char*, std::string> cases[] = {
      {"data URL prefix", "data:application/pdf;base64," + good},
      {"missing padding", good.substr(0, good.size() - 1)},
      {"line break", good.substr(0, 8) + "\n" + good.substr(8)},
  };
  for (const auto& [name, text] : cases) {
    const auto message = h.failure("handout_add_bytes", {{"name", "blatt.pdf"}, {"dataBase64", text}});
    // The prefix "blatt.pdf: " has 11 characters, so a longer message must give some reason after
    // the file name. The wording itself is left open.
    EXPECT_TRUE(message.starts_with("blatt.pdf: ") && message.size() > 11) << name << ": " << message;
  }
  EXPECT_EQ(h.media_files(), 0u);
}

TEST(Handouts, SizeLimit) {
  Handouts h;
  // Exactly the limit is still accepted, one byte more is not. The two calls together pin the
  // comparison as inclusive.
  const std::string at_limit(kHandoutHoechstgroesse, 'a');
  const auto ok = h.call("handout_add_bytes", {{"name", "text.txt"}, {"dataBase64", common::base64::encode(at_limit)}});
  EXPECT_TRUE(ok.ok) << ok.json.substr(0, 200);
  const auto over = common::base64::encode(at_limit + "a");
  EXPECT_EQ(h.failure("handout_add_bytes", {{"name", "text.txt"}, {"dataBase64", over}}), "Datei größer als 20 MB");
  // Text longer than any allowed handout's encoding is refused without decoding (it is not even base64).
  EXPECT_EQ(h.failure("handout_add_bytes",
                      {{"name", "text.txt"}, {"dataBase64", std::string(kHandoutBase64Hoechstlaenge + 1, '!')}}),
            "Datei größer als 20 MB");
  // A file above the limit is refused by its size, before it is read.
  const auto big = h.dir / "files" / "gross.txt";
  std::filesystem::create_directories(big.parent_path());
  std::ofstream(big).close();
  // Sets the length without writing the content, which is enough because the refusal depends on
  // the size alone.
  std::filesystem::resize_file(big, kHandoutHoechstgroesse + 1);
  EXPECT_EQ(h.failure("handout_add_path", {{"path", big.string()}}), "Datei größer als 20 MB");
  // The one file is the upload of exactly the limit; the three refused ones must leave nothing
  // behind.
  EXPECT_EQ(h.media_files(), 1u);
}

TEST(Handouts, Paths) {
  Handouts h;
  const auto pdf = h.file("Unterlagen/blatt.pdf", kPdf);
  const auto stored = h.call("handout_add_path", {{"path", pdf.string()}});
  ASSERT_TRUE(stored.ok) << stored.json;
  EXPECT_EQ(stored.value().at("name"), "blatt.pdf");
  EXPECT_EQ(stored.value().at("size"), kPdf.size());

  // The expected texts below are English, while other tests here expect German ones. The locale
  // outlives the test body's local objects, so it is set back to "de" after the loop.
  common::i18n::set_locale("en");
  const auto missing = (h.dir / "nirgends.pdf").string();
  // This folder exists already, because h.file created it as a parent of the PDF above.
  const auto folder = (h.dir / "files").string();
  const std::pair<std::string, std::string> cases[] = {
      {missing, missing + ": No such file or directory"},
      {folder, folder + ": Is a directory"},
      {"/dev/zero", "/dev/zero: not a regular file"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(h.failure("handout_add_path", {{"path", path}}), expected);
  common::i18n::set_locale("de");
  EXPECT_EQ(h.media_files(), 1u);
}

// Builds just enough of a session for the remote control's code. The relay case differs by a task
// handle whose first function does nothing and whose second returns true, so no relay connection
// is needed.
ActiveSession session_with(std::string join_url, bool relay) {
  ActiveSession s;
  s.join_url = std::move(join_url);
  s.server.port = 8714;
  if (relay) s.relay_task = TaskHandle{[] {}, [] { return true; }};
  return s;
}

TEST(RemoteControl, Addresses) {
  struct Case {
    const char* name;
    std::string join_url;
    bool relay;
    std::string url;  // a pattern
    std::string weg;
  };
  // The relay link keeps its fragment: "#k=abc" becomes "#k=abc&fb=1", and a link without one gets
  // "#fb=1". The local link is built anew with the port and its own path; its pattern accepts any
  // numeric address, since that depends on the machine.
  const Case cases[] = {
      {"relay with key", "https://r.example/j/123456#k=abc", true, "https://r\\.example/j/123456#k=abc&fb=1", "relay"},
      {"relay without fragment", "https://r.example/j/123456", true, "https://r\\.example/j/123456#fb=1", "relay"},
      {"local", "http://10.0.0.1:8714/j/123456", false, "http://[0-9.]+:8714/fernbedienung", "lokal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionManager mgr;
    mgr.install(session_with(c.join_url, c.relay));
    const auto offer = fern_code_neu(mgr);
    EXPECT_TRUE(std::regex_match(offer.at("url").get<std::string>(), std::regex(c.url))) << offer.at("url");
    EXPECT_EQ(offer.at("weg"), c.weg);
    EXPECT_EQ(offer.at("verfuegbar"), true);
    EXPECT_EQ(offer.at("gueltig_ms"), 600000);
    EXPECT_TRUE(std::regex_match(offer.at("code").get<std::string>(), std::regex("[0-9]{6}")));
    EXPECT_NE(offer.at("qr_svg").get<std::string>().find("<svg "), std::string::npos);
    EXPECT_TRUE(offer.dump().starts_with(R"({"code":)"));  // keys in alphabetical order
    (void)mgr.take();
  }
}

TEST(RemoteControl, ASecondCodeVoidsTheFirst) {
  SessionManager mgr;
  mgr.install(session_with("https://r.example/j/1#k=a", true));
  const auto first = fern_code_neu(mgr).at("code").get<std::string>();
  const auto second = fern_code_neu(mgr).at("code").get<std::string>();
  // Two six-digit codes can turn out equal by chance. The first would then be valid as the second,
  // so the refusal is checked just when they differ.
  if (first != second) {
    EXPECT_TRUE(std::holds_alternative<server::fernbedienung::Abgelehnt>(server::fernbedienung::anmelden(first)));
  }
  EXPECT_TRUE(std::holds_alternative<server::fernbedienung::Token>(server::fernbedienung::anmelden(second)));
  // The login takes a code and no manager, so its state is not held by mgr. Ending it here keeps
  // the token from reaching into a later test.
  server::fernbedienung::beenden();
  (void)mgr.take();
}

TEST(RemoteControl, NeedsASession) {
  SessionManager mgr;
  common::i18n::set_locale("en");
  try {
    fern_code_neu(mgr);
    // ADD_FAILURE records the failure and goes on, whereas FAIL would return from the test and
    // skip the reset of the locale below.
    ADD_FAILURE() << "no failure";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.code()), "invalid");
    EXPECT_EQ(e.message(), "No session running");
  }
  common::i18n::set_locale("de");
}

}  // namespace
}  // namespace zv::live
