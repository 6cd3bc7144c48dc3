/*
 * Runs the document commands against a resource folder made for each test and checks which PDF is
 * opened, what a saved copy holds and which text each failure gives. The base fixture puts small
 * marked files there and a script named `xdg-open` first on PATH; the script records the path it
 * is handed, and the tests wait for that record. A fixture derived from it covers the sample
 * result, answered as stored or reformatted without its playlists. PATH and the message language
 * belong to the whole process, so both are set before each test and reset after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/handbuch.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "handbuch/handbuch.hpp"
#include "support/command_bench.hpp"
#include "support/temp_dir.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using ::zv::testing::read_file;
void schreiben(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
std::string fehler(std::string_view message) { return json{{"code", "invalid"}, {"message", message}}.dump(); }

// A resource directory of its own and a stand-in viewer first on PATH that notes each file it gets.
class Dokumente : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    // `mkdtemp` writes the final name over the X's, so it needs an array it may change.
    char pattern[] = "/tmp/zv-handbuch-XXXXXX";
    root_ = ::mkdtemp(pattern);
    res_ = root_ / "res";
    bin_ = root_ / "bin";
    calls_ = root_ / "calls";
    fs::create_directories(bin_);
    fs::create_directories(calls_);
    // Each file's text names the file, so a copy read back tells which source it came from.
    for (const char* name :
         {"ZentaVio-Handbuch.pdf", "ZentaVio-Manual-en.pdf", "ZentaVio-Austauschformat.pdf",
          "ZentaVio-Exchange-Format-en.pdf", "ZentaVio-Beispielskript.pdf", "ZentaVio-Sample-Lecture-en.pdf"})
      schreiben(res_ / "handbuch" / name, std::string("%PDF ") + name);
    const auto viewer = bin_ / "xdg-open";
    // Each call runs as a process of its own, so `$$` gives it a separate file name. Writing to
    // `.tmp` and then renaming means that a record without that ending is complete.
    std::ofstream(viewer) << "#!/bin/sh\nf='" << (calls_ / "call").string() << "'.$$\n"
                          << "printf '%s' \"$1\" > \"$f.tmp\"\nmv \"$f.tmp\" \"$f\"\n";
    fs::permissions(viewer, fs::perms::owner_all);
    old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
    bench_.app.resources = res_;
    commands::handbuch::bind(bench_.registry);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    common::i18n::set_locale("de");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  testing::Answer call(const std::string& name, const json& args) {
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a.has_value()) << name;
    return a.value_or(testing::Answer{});
  }
  // The file the viewer was handed (waits up to 5 s), then forgets it; empty when none came.
  std::string geoeffnet() {
    // The viewer may still be running when the command has answered, so the folder is polled every
    // 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(calls_)) {
        if (e.path().extension() == ".tmp") continue;
        auto file = read_file(e.path());
        fs::remove(e.path());
        return file;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  bool nichts_geoeffnet() { return fs::is_empty(calls_); }

  testing::Bench bench_;
  fs::path root_, res_, bin_, calls_;
  std::string old_path_;
};

// The part before the first hyphen decides, and case matters: "de-CH" is German, "DE" is not.
// Another language gets its own file if there is one, as "fr-CA" does here, and English otherwise.
TEST_F(Dokumente, ChoosesTheFileForTheLanguage) {
  schreiben(res_ / "handbuch/ZentaVio-Manual-fr.pdf", "%PDF fr");
  // A candidate outside "handbuch/" for a language that is a path: the check must never reach it.
  fs::create_directories(res_ / "handbuch/ZentaVio-Manual-..");
  // Joined without a check, "../../../x" would give `handbuch/ZentaVio-Manual-../../../x.pdf`,
  // which leads to this file. The folder made above has to exist for the system to follow that
  // path.
  schreiben(res_ / "x.pdf", "%PDF outside");
  struct Fall {
    std::string lang;
    std::string datei;
  };
  // The length 4 keeps the zero byte in the text; a bare literal would end at "fr" and match the
  // French file.
  const std::vector<Fall> faelle{
      {"de", "ZentaVio-Handbuch.pdf"},        {"de-CH", "ZentaVio-Handbuch.pdf"},
      {"de-AT-x", "ZentaVio-Handbuch.pdf"},   {"DE", "ZentaVio-Manual-en.pdf"},
      {"en", "ZentaVio-Manual-en.pdf"},       {"en-GB", "ZentaVio-Manual-en.pdf"},
      {"fr", "ZentaVio-Manual-fr.pdf"},       {"fr-CA", "ZentaVio-Manual-fr.pdf"},
      {"it", "ZentaVio-Manual-en.pdf"},       {"", "ZentaVio-Manual-en.pdf"},
      {"f", "ZentaVio-Manual-en.pdf"},        {"abcdefghi", "ZentaVio-Manual-en.pdf"},
      {"../../x", "ZentaVio-Manual-en.pdf"},  {"../../../x", "ZentaVio-Manual-en.pdf"},
      {"fr/../fr", "ZentaVio-Manual-en.pdf"}, {std::string("fr\0x", 4), "ZentaVio-Manual-en.pdf"},
      {"dé", "ZentaVio-Manual-en.pdf"}};
  for (const auto& f : faelle) {
    EXPECT_EQ(handbuch::pdf_in_sprache(bench_.app, f.lang, handbuch::HANDBUCH), "handbuch/" + f.datei) << f.lang;
    const auto a = call("manual_open_pdf", {{"lang", f.lang}});
    EXPECT_TRUE(a.ok) << f.lang << " " << a.json;
    EXPECT_EQ(a.json, "null");
    EXPECT_EQ(geoeffnet(), (res_ / "handbuch" / f.datei).string()) << f.lang;
  }
  // The choice looks at the files on each call, so French falls back to English once its file is
  // gone.
  fs::remove(res_ / "handbuch/ZentaVio-Manual-fr.pdf");
  EXPECT_EQ(handbuch::pdf_in_sprache(bench_.app, "fr", handbuch::HANDBUCH), "handbuch/ZentaVio-Manual-en.pdf");
}

TEST_F(Dokumente, EachCommandOpensItsDocument) {
  struct Fall {
    const char* befehl;
    const char* lang;
    const char* datei;
  };
  for (const auto& f : {Fall{"format_guide_open_pdf", "de", "ZentaVio-Austauschformat.pdf"},
                        Fall{"format_guide_open_pdf", "en", "ZentaVio-Exchange-Format-en.pdf"},
                        Fall{"ki_example_open_pdf", "de-DE", "ZentaVio-Beispielskript.pdf"},
                        Fall{"ki_example_open_pdf", "nl", "ZentaVio-Sample-Lecture-en.pdf"}}) {
    EXPECT_TRUE(call(f.befehl, {{"lang", f.lang}}).ok) << f.befehl;
    EXPECT_EQ(geoeffnet(), (res_ / "handbuch" / f.datei).string()) << f.befehl << " " << f.lang;
  }
}

// The file is checked before a viewer is started, and a folder under the PDF's name is refused
// too. The system's reason after the colon stays English while the part before it is translated.
TEST_F(Dokumente, OpeningAMissingFileStartsNoViewer) {
  fs::remove(res_ / "handbuch/ZentaVio-Handbuch.pdf");
  EXPECT_EQ(call("manual_open_pdf", {{"lang", "de"}}).json,
            fehler("PDF lässt sich nicht öffnen: No such file or directory"));
  fs::create_directories(res_ / "handbuch/ZentaVio-Handbuch.pdf");
  common::i18n::set_locale("en");
  EXPECT_EQ(call("manual_open_pdf", {{"lang", "de"}}).json, fehler("Cannot open PDF: Is a directory"));
  EXPECT_TRUE(nichts_geoeffnet());
}

TEST_F(Dokumente, AViewerThatCannotStartIsReported) {
  ::setenv("PATH", (root_ / "leer").string().c_str(), 1);
  // The PDF is there, so this time the reason comes from starting the viewer: PATH now names a
  // folder that does not exist.
  EXPECT_EQ(call("ki_example_open_pdf", {{"lang", "en"}}).json,
            fehler("PDF lässt sich nicht öffnen: No such file or directory"));
}

TEST_F(Dokumente, WithoutResourceDirectoryEveryCommandFails) {
  bench_.app.resources.reset();
  struct Fall {
    const char* befehl;
    json args;
  };
  const std::vector<Fall> faelle{{"manual_open_pdf", {{"lang", "de"}}},
                                 {"format_guide_open_pdf", {{"lang", "en"}}},
                                 {"ki_example_open_pdf", {{"lang", "fr"}}},
                                 {"format_guide_save_pdf", {{"lang", "de"}, {"path", (root_ / "a.pdf").string()}}},
                                 {"ki_example_save_pdf", {{"lang", "en"}, {"path", (root_ / "b.pdf").string()}}},
                                 {"ki_example_result_text", json::object()},
                                 {"ki_example_result_text", {{"ohnePlaylist", true}}}};
  // All five commands report the absent resource folder with the same message, whatever their
  // other arguments; the detail after the colon is not translated.
  for (const auto& [locale, text] : {std::pair{"de", "Mitgeliefertes PDF nicht gefunden: no resources"},
                                     std::pair{"en", "Bundled PDF not found: no resources"}}) {
    common::i18n::set_locale(locale);
    for (const auto& f : faelle) EXPECT_EQ(call(f.befehl, f.args).json, fehler(text)) << f.befehl << " " << locale;
  }
  EXPECT_TRUE(nichts_geoeffnet());
  EXPECT_FALSE(fs::exists(root_ / "a.pdf"));
}

TEST_F(Dokumente, SavingReplacesTheTarget) {
  const auto ziel = root_ / "ausgabe" / "Leitfaden.pdf";
  // These 45 bytes are longer than the 33 that replace them, so a copy that overwrote without
  // shortening the file would leave a tail of the old text.
  schreiben(ziel, "die alte, viel längere Fassung des Dokuments");
  EXPECT_EQ(call("format_guide_save_pdf", {{"lang", "de"}, {"path", ziel.string()}}).json, "null");
  EXPECT_EQ(read_file(ziel), "%PDF ZentaVio-Austauschformat.pdf");
  EXPECT_TRUE(call("ki_example_save_pdf", {{"lang", "en-US"}, {"path", ziel.string()}}).ok);
  EXPECT_EQ(read_file(ziel), "%PDF ZentaVio-Sample-Lecture-en.pdf");
  EXPECT_FALSE(fs::exists(root_ / "ausgabe" / "Leitfaden.pdf.neu"));
}

TEST_F(Dokumente, AFailedSaveKeepsTheTeachersFile) {
  const auto ziel = root_ / "Meins.pdf";
  schreiben(ziel, "meine Notizen");
  // Takes away the source, so the save fails while the target exists and must keep its text.
  fs::remove(res_ / "handbuch/ZentaVio-Beispielskript.pdf");
  EXPECT_EQ(call("ki_example_save_pdf", {{"lang", "de"}, {"path", ziel.string()}}).json,
            fehler("PDF lässt sich nicht speichern: No such file or directory"));
  EXPECT_EQ(read_file(ziel), "meine Notizen");

  // The copy lands, but the target is a folder that cannot be replaced: nothing stays behind.
  const auto ordner = root_ / "Ordner.pdf";
  // The file inside shows afterwards that the failed save left the folder's content alone.
  schreiben(ordner / "drin.txt", "x");
  common::i18n::set_locale("en");
  EXPECT_EQ(call("format_guide_save_pdf", {{"lang", "de"}, {"path", ordner.string()}}).json,
            fehler("Cannot save PDF: Is a directory"));
  EXPECT_EQ(read_file(ordner / "drin.txt"), "x");
  EXPECT_FALSE(fs::exists(root_ / "Ordner.pdf.neu"));

  EXPECT_EQ(call("format_guide_save_pdf", {{"lang", "de"}, {"path", (root_ / "fehlt/x.pdf").string()}}).json,
            fehler("Cannot save PDF: No such file or directory"));
}

class Beispielergebnis : public Dokumente {
 protected:
  void ablegen(std::string_view text) { schreiben(res_ / handbuch::BEISPIELERGEBNIS, text); }
  // Without a value the key is left out, so the default can be told from an explicit false. A
  // refusal comes back as text with `rejected ` in front, which lets both outcomes be compared as
  // strings.
  std::string text(std::optional<bool> ohne) {
    json args = json::object();
    if (ohne) args["ohnePlaylist"] = *ohne;
    const auto a = call("ki_example_result_text", args);
    if (!a.ok) return "rejected " + a.json;
    return json::parse(a.json).get<std::string>();
  }
};

TEST_F(Beispielergebnis, AnswersTheFileOrItReformatted) {
  const std::string datei =
      "{\"zz\":1, \"playlists\":[{\"name\":\"P\"}],\r\n  \"format\":\"zentavio-export\",\n"
      "\"topics\":[{\"name\":\"Thema ä\\u00fc\",\"b\":[],\"a\":{},\"playlists\":[1]}], \"x\": 0.5}  \n";
  ablegen(datei);
  // Unless told to leave out the playlists, the command answers the text unchanged, with its mixed
  // line ends, key order and trailing spaces.
  EXPECT_EQ(text(std::nullopt), datei);
  EXPECT_EQ(text(false), datei);
  EXPECT_EQ(text(true),
            "{\n"
            "  \"format\": \"zentavio-export\",\n"
            "  \"topics\": [\n"
            "    {\n"
            "      \"a\": {},\n"
            "      \"b\": [],\n"
            "      \"name\": \"Thema äü\",\n"
            "      \"playlists\": [\n"
            "        1\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"x\": 0.5,\n"
            "  \"zz\": 1\n"
            "}");
  ablegen("{\"b\":\"\\\"\\n\",\"a\":null}");
  EXPECT_EQ(text(true), "{\n  \"a\": null,\n  \"b\": \"\\\"\\n\"\n}");
  // With an array at the top there is no outermost object, so the `playlists` in its element
  // stays.
  ablegen("[{\"playlists\":2,\"a\":1},3]");
  EXPECT_EQ(text(true), "[\n  {\n    \"a\": 1,\n    \"playlists\": 2\n  },\n  3\n]");
}

TEST_F(Beispielergebnis, FaultsOfTheFile) {
  const std::string kaputt = "{\"a\": 1,, }";
  ablegen(kaputt);
  // Without reformatting the text is not refused for its JSON faults, so even this one is answered
  // as it stands.
  EXPECT_EQ(text(std::nullopt), kaputt);
  EXPECT_EQ(text(true), "rejected " + fehler(common::json::parse(kaputt).error().description));
  // A repeated key is refused rather than settled by the last value.
  ablegen("{\"a\":1,\"a\":2}");
  EXPECT_EQ(text(true), "rejected " + fehler(common::json::parse("{\"a\":1,\"a\":2}").error().description));

  for (const auto& [locale, meldung] :
       {std::pair{"de", "Beispiel-Ergebnis nicht gefunden"}, std::pair{"en", "Sample result not found"}}) {
    common::i18n::set_locale(locale);
    // The bytes FF and FE never occur in UTF-8; such a file gives the same message as a missing
    // one, even when no reformatting is asked for.
    ablegen("{\"a\":\"\xff\xfe\"}");
    EXPECT_EQ(text(std::nullopt), "rejected " + fehler(meldung));
    fs::remove(res_ / handbuch::BEISPIELERGEBNIS);
    EXPECT_EQ(text(true), "rejected " + fehler(meldung));
    fs::create_directories(res_ / handbuch::BEISPIELERGEBNIS);
    EXPECT_EQ(text(false), "rejected " + fehler(meldung));
    // The folder has to go again, or the next round could not write the file under this name.
    fs::remove(res_ / handbuch::BEISPIELERGEBNIS);
  }
}

}  // namespace
}  // namespace zv
