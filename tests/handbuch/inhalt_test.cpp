// The shipped documents against the program: the manual's numbering, the columns it must name, the
// format guide's examples and the sample result as the program reads them, and the printed PDFs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/kennzahlen.hpp"
#include "commands/transfer.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "transfer/preview.hpp"
#include "transfer/raw_data.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The Markdown sources and the sample result are read from the source tree, the PDFs from the
// build tree. The Drucke tests therefore need the documents to be printed before they run.
const fs::path kQuelle = fs::path(ZV_SOURCE_DIR) / "resources/handbuch-quelle";
const fs::path kDrucke = fs::path(ZV_BINARY_DIR) / "resources/handbuch";

// A file that can't be opened is reported without ending the test, and the caller goes on with an
// empty string. Binary mode leaves line ends as they are, so zeilen has to deal with "\r\n".
std::string lesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Lines come back without their ends: "a\r\n\r\nb" gives "a", "" and "b". A final line break adds
// no empty line.
std::vector<std::string> zeilen(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string z; std::getline(in, z);) {
    if (!z.empty() && z.back() == '\r') z.pop_back();
    out.push_back(z);
  }
  return out;
}

struct Abschnitt {
  std::string nummer;  // "8" for a chapter, "8.12" for a section
  std::string titel;
  std::string text;  // from the heading to the next chapter or section heading
};

// The chapters and sections of a manual, outside code blocks; heading faults are reported as failures.
std::vector<Abschnitt> gliederung(const std::string& markdown, const std::string& datei) {
  // The patterns accept one exact form: "## 8. Titel" gives "8" and "Titel", "### 8.12 Titel"
  // gives "8", "12" and "Titel". A chapter without the dot, or a section with one after its
  // number, is a fault.
  static const std::regex kapitel(R"(^## (\d+)\. (\S.*)$)");
  static const std::regex abschnitt(R"(^### (\d+)\.(\d+) (\S.*)$)");
  std::vector<Abschnitt> out;
  std::string aktuelles_kapitel;
  bool im_code = false;
  for (const auto& z : zeilen(markdown)) {
    // The fence is looked at before the headings, so a "## " line inside a code block counts as
    // plain text of its section.
    if (z.starts_with("```")) im_code = !im_code;
    std::smatch m;
    if (!im_code && z.starts_with("## ")) {
      EXPECT_TRUE(std::regex_match(z, m, kapitel)) << datei << ": " << z;
      // A malformed heading leaves m empty. It then falls through to the bottom of the loop and
      // joins the text of the section before it, so the rest of the manual is still examined.
      if (!m.empty()) {
        aktuelles_kapitel = m[1];
        out.push_back({m[1], m[2], z + "\n"});
        continue;
      }
    } else if (!im_code && z.starts_with("### ")) {
      EXPECT_TRUE(std::regex_match(z, m, abschnitt)) << datei << ": " << z;
      if (!m.empty()) {
        // The chapter part is compared with the last well-formed chapter: "### 9.1 x" below "## 8.
        // y" is reported, yet kept as "9.1". A section ahead of the first chapter is reported too,
        // since aktuelles_kapitel is still empty.
        EXPECT_EQ(m[1].str(), aktuelles_kapitel) << datei << ": section outside its chapter: " << z;
        out.push_back({m[1].str() + "." + m[2].str(), m[3], z + "\n"});
        continue;
      }
    } else if (!im_code && z.starts_with("#### ")) {
      ADD_FAILURE() << datei << ": heading below the section level: " << z;
    }
    // Lines before the first numbered heading, such as the document's title, belong to no entry
    // and are dropped.
    if (!out.empty()) out.back().text += z + "\n";
  }
  // After an unclosed fence the remaining headings would be taken for code and go unchecked, so
  // this state at the end is a failure of its own.
  EXPECT_FALSE(im_code) << datei << ": unclosed code block";
  return out;
}

const std::array<std::string, 2> kSprachen{"de", "en"};

std::map<std::string, Abschnitt> handbuch(const std::string& sprache) {
  const auto datei = "handbuch-" + sprache + ".md";
  std::map<std::string, Abschnitt> out;
  for (auto& a : gliederung(lesen(kQuelle / datei), datei)) {
    // The number is copied first because the failure message still needs it after a has been moved
    // from. With a duplicate number the first section stays in the map.
    const auto nummer = a.nummer;
    EXPECT_TRUE(out.emplace(nummer, std::move(a)).second) << datei << ": number twice: " << nummer;
  }
  return out;
}

TEST(Handbuch, NumbersAreUniqueAndTheSameInBothLanguages) {
  const auto de = handbuch("de");
  const auto en = handbuch("en");
  std::set<std::string> nummern_de, nummern_en;
  for (const auto& [n, _] : de) nummern_de.insert(n);
  for (const auto& [n, _] : en) nummern_en.insert(n);
  // The sets hold only numbers, as the titles differ between the languages.
  EXPECT_EQ(nummern_de, nummern_en);
  // Equal sets would also result if both manuals lacked a section, so the two numbers the other
  // tests look up are checked by themselves.
  for (const char* zitiert : {"8.12", "10.9"}) {
    EXPECT_TRUE(de.contains(zitiert)) << zitiert;
    EXPECT_TRUE(en.contains(zitiert)) << zitiert;
  }
}

// Every column a table of the program writes, as `name`, in the section's text.
void nennt_spalten(const std::map<std::string, Abschnitt>& buch, const std::string& nummer,
                   const transfer::raw_data::Table& tabelle, const std::string& sprache) {
  // An empty header would let the loop below pass without comparing anything. A failed ASSERT
  // leaves only this helper; the caller goes on with its next table.
  ASSERT_FALSE(tabelle.header.empty()) << tabelle.name;
  const auto it = buch.find(nummer);
  ASSERT_NE(it, buch.end()) << nummer;
  // The backticks are part of the search, so a column `name` is not taken as named because a
  // longer `name_kurz` appears in the text.
  for (const auto& spalte : tabelle.header)
    EXPECT_NE(it->second.text.find("`" + spalte + "`"), std::string::npos)
        << sprache << " " << nummer << " lacks column " << spalte << " of " << tabelle.name;
}

TEST(Handbuch, NamesTheColumnsOfTheRawDataAndTheFigureTables) {
  // The test adds no data of its own, since only the headers of the tables are compared.
  auto store = store::Store::open_in_memory();
  store.with([&](SQLite::Database& db) {
    const auto roh = transfer::raw_data::build(db, {transfer::raw_data::Scope::Filter{}}, false, {});
    const auto fragen = api::kennzahlen::fragen_kennzahlen(db, {});
    const auto themen = api::kennzahlen::themen(db, {});
    const auto bilanz = api::kennzahlen::bilanz(db, {transfer::raw_data::Scope::Filter{}}, false, {});
    // The tables are built once and held against both manuals, so the German and the English text
    // must name the same column identifiers.
    for (const auto& sprache : kSprachen) {
      const auto buch = handbuch(sprache);
      for (const auto* t : {&roh.antworten, &roh.fragen, &roh.sessions}) nennt_spalten(buch, "8.12", *t, sprache);
      for (const auto* t : {&fragen, &themen, &bilanz}) nennt_spalten(buch, "10.9", *t, sprache);
    }
  });
}

// The examples of a Markdown text that start with a fence "```json".
std::vector<std::string> json_beispiele(const std::string& markdown) {
  std::vector<std::string> out;
  // Points at the example being filled, inside out. It stays valid because out grows only while
  // offen is null; growing it with a block open could move the strings away.
  std::string* offen = nullptr;
  for (const auto& z : zeilen(markdown)) {
    if (offen) {
      if (z.starts_with("```"))
        offen = nullptr;
      else
        *offen += z + "\n";
    } else if (z == "```json") {
      // Only a line that is exactly "```json" opens an example. Blocks with another fence are
      // passed over.
      offen = &out.emplace_back();
    }
  }
  return out;
}

// A text passes when the check reports no error for the whole, yields a preview and has no error
// on a question. These are EXPECTs, so one run shows all the faults of an example together.
void ohne_befund(const std::string& text, const std::string& wo) {
  const auto check = nlohmann::ordered_json(transfer::check_json(text));
  EXPECT_TRUE(check["error"].is_null()) << wo << ": " << check["error"] << "\n" << text;
  EXPECT_FALSE(check["preview"].is_null()) << wo;
  for (const auto& q : check["questions"]) EXPECT_TRUE(q["error"].is_null()) << wo << ": " << q;
}

TEST(Austauschformat, EveryJsonExamplePassesTheCheck) {
  for (const auto& sprache : kSprachen) {
    const auto datei = "austauschformat-" + sprache + ".md";
    const auto beispiele = json_beispiele(lesen(kQuelle / datei));
    // Without this, a document whose examples use another fence would pass with nothing checked.
    EXPECT_FALSE(beispiele.empty()) << datei;
    for (std::size_t i = 0; i < beispiele.size(); ++i)
      ohne_befund(beispiele[i], datei + " example " + std::to_string(i + 1));
  }
}

TEST(MitgeliefertesErgebnis, PassesTheCheckAndImportsAsSample) {
  const auto text = lesen(kQuelle / "ZentaVio-Beispielergebnis.json");
  ohne_befund(text, "sample result");
  // The text is parsed a second time on its own, so the number of questions expected below comes
  // from the file and not from the importer.
  const auto bundle = json::parse(text);
  EXPECT_TRUE(bundle["playlists"].is_array());

  common::i18n::set_locale("de");
  zv::testing::Bench bench;
  commands::transfer::bind(bench.registry);
  bench.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  // The import goes through the registry with JSON text as its arguments, so argument names and
  // the answer are tested along with the import itself.
  const auto a = bench.call("transfer_import_json", json{{"text", text}, {"alsBeispiel", true}}.dump());
  ASSERT_TRUE(a && a->ok) << (a ? a->json : "");
  bench.state.store->with([&](SQLite::Database& db) {
    using store::sql::one;
    // All questions in the store are counted against those of the first topic alone. A sample with
    // questions in a second topic would need another sum here.
    EXPECT_EQ(one<std::int64_t>(db, "SELECT count(*) FROM questions"),
              static_cast<std::int64_t>(bundle["topics"][0]["questions"].size()));
    // The inner query sorts the rows before they are joined, so "playlist" comes ahead of "topic".
    // The exact string also rules out further sample sets.
    EXPECT_EQ(one<std::string>(db,
                               "SELECT group_concat(entity || ':' || set_name) FROM "
                               "(SELECT entity, set_name FROM sample_sets ORDER BY entity)"),
              "playlist:fragetypen,topic:fragetypen");
    EXPECT_EQ(one<std::int64_t>(db, "SELECT count(*) FROM topics WHERE is_sample = 1"), 1);
    // Its questions are the samples' and stay out of figures without samples, as the shipped ones.
    EXPECT_EQ(one<std::int64_t>(db, "SELECT count(*) FROM questions WHERE source IS NOT 'beispiel'"), 0);
    // The English variant travels with every question.
    EXPECT_EQ(one<std::int64_t>(db,
                                "SELECT count(*) FROM questions WHERE json_extract(i18n_json, '$.en.title') "
                                "IS NULL"),
              0);
  });
}

// Standard output of a helper program run on one file.
std::string ausgabe(const std::string& befehl, const fs::path& datei, const std::string& danach = "") {
  // The quotes keep a path with spaces in one piece. danach follows the file name: " -" makes
  // pdftotext write to standard output, which is where the text is read from.
  const std::string zeile = befehl + " '" + datei.string() + "'" + danach + " 2>/dev/null";
  std::string out;
  if (FILE* p = ::popen(zeile.c_str(), "r")) {
    std::array<char, 4096> puffer{};
    // fread may deliver less than a full buffer, so just the n bytes received are appended; 0 ends
    // the loop.
    for (std::size_t n; (n = std::fread(puffer.data(), 1, puffer.size(), p)) > 0;) out.append(puffer.data(), n);
    // The exit status has to be 0, so a helper program that isn't installed shows up here and not
    // only as missing text.
    EXPECT_EQ(::pclose(p), 0) << zeile;
  }
  return out;
}

// Text from a PDF breaks lines where the page does. Both sides of a comparison pass through here,
// so a title split as "A\n  B" still equals "A B".
std::string zusammengezogen(const std::string& text) { return std::regex_replace(text, std::regex(R"(\s+)"), " "); }

// The first "# " line without its mark, or an empty string if there is none.
std::string titel(const fs::path& quelle) {
  for (const auto& z : zeilen(lesen(quelle)))
    if (z.starts_with("# ")) return z.substr(2);
  return {};
}

TEST(Drucke, EveryPdfShowsItsTitleAndEmbedsItsFonts) {
  struct Druck {
    const char* pdf;
    const char* quelle;
  };
  for (const auto& d :
       {Druck{"ZentaVio-Handbuch.pdf", "handbuch-de.md"}, Druck{"ZentaVio-Manual-en.pdf", "handbuch-en.md"},
        Druck{"ZentaVio-Austauschformat.pdf", "austauschformat-de.md"},
        Druck{"ZentaVio-Exchange-Format-en.pdf", "austauschformat-en.md"},
        Druck{"ZentaVio-Beispielskript.pdf", "beispielskript-de.md"},
        Druck{"ZentaVio-Sample-Lecture-en.pdf", "beispielskript-en.md"}}) {
    const auto pdf = kDrucke / d.pdf;
    ASSERT_TRUE(fs::is_regular_file(pdf)) << pdf;
    const auto text = zusammengezogen(ausgabe("pdftotext -enc UTF-8", pdf, " -"));
    const auto t = titel(kQuelle / d.quelle);
    // An empty title would be found in any text, so it must be ruled out before the search.
    ASSERT_FALSE(t.empty()) << d.quelle;
    EXPECT_NE(text.find(zusammengezogen(t)), std::string::npos) << d.pdf << " lacks its title " << t;
    // The footer numbers the pages: the last one reads "N / N".
    std::smatch seiten;
    // seiten keeps positions inside info, so the output must stay in a named variable for as long
    // as the match is used.
    const auto info = ausgabe("pdfinfo", pdf);
    ASSERT_TRUE(std::regex_search(info, seiten, std::regex(R"(Pages:\s+([0-9]+))"))) << info;
    // With 5 pages the pattern finds "5 / 5" and "5/5". The word boundaries keep "15 / 5" and "5 /
    // 51" from matching.
    EXPECT_TRUE(std::regex_search(text, std::regex("\\b" + seiten[1].str() + " ?/ ?" + seiten[1].str() + "\\b")))
        << d.pdf << " lacks the page numbers";
    EXPECT_NE(info.find("A4"), std::string::npos) << d.pdf << ": " << info;

    const auto fonts = zeilen(ausgabe("pdffonts", pdf));
    ASSERT_GT(fonts.size(), 2u) << d.pdf << " names no fonts";
    // The "emb" column of every font line below the two header lines.
    const auto spalte = fonts[0].find("emb");
    ASSERT_NE(spalte, std::string::npos);
    for (std::size_t i = 2; i < fonts.size(); ++i)
      if (!fonts[i].empty()) {
        EXPECT_EQ(fonts[i].substr(spalte, 3), "yes") << d.pdf << ": " << fonts[i];
      }
  }
}

TEST(Drucke, TheManualsShowTheCitedSections) {
  for (const auto& [sprache, pdf] :
       {std::pair{"de", "ZentaVio-Handbuch.pdf"}, std::pair{"en", "ZentaVio-Manual-en.pdf"}}) {
    const auto text = zusammengezogen(ausgabe("pdftotext -enc UTF-8", kDrucke / pdf, " -"));
    // The release markers are consumed by the filter, never printed.
    EXPECT_EQ(text.find("<!--"), std::string::npos) << pdf;
    const auto buch = handbuch(sprache);
    for (const char* nummer : {"8.12", "10.9"}) {
      const auto it = buch.find(nummer);
      ASSERT_NE(it, buch.end());
      // Number and title are searched as one string, so the PDF must print the same number that
      // the Markdown source gives the section.
      const auto heading = zusammengezogen(std::string(nummer) + " " + it->second.titel);
      EXPECT_NE(text.find(heading), std::string::npos) << pdf << " lacks " << heading;
    }
  }
}

}  // namespace
}  // namespace zv
