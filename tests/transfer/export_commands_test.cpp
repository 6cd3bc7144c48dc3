/*
 * Calls the export commands through a test bench, with JSON arguments and JSON answers as text,
 * and checks print data, CSV writing, printing without a window, the installation id and the
 * privacy notice. The tests first put rows into the fixture's store; the first call then hands
 * that store to the bench. Files go to a temporary folder that is removed after each test.
 * Messages depend on the process-wide locale, so the tests set it right before the calls whose
 * wording they compare.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "commands/export.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "fixture.hpp"
#include "support/command_bench.hpp"

namespace zv::transfer::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class ExportCommands : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The commands must be in the registry before a test uses call(), which finds them by name.
    commands::exports::bind(bench_.registry);
    char pattern[] = "/tmp/zv-export-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    StoreFixture::TearDown();
  }
  // The fixture's store goes to the commands at the first call.
  zv::testing::Answer call(const std::string& name, const json& args = json::object()) {
    // Moves from store_, so a test has to seed its rows before its first call; later calls reuse
    // the shared store.
    if (!bench_.state.store) bench_.state.store = std::make_shared<store::Store>(std::move(store_));
    return *bench_.call(name, args.dump());
  }

  zv::testing::Bench bench_;
  fs::path dir_;
};

TEST_F(ExportCommands, PrintDataInTheGivenOrderFieldByField) {
  const auto t = topic(std::nullopt, "T");
  const auto fall = scenario(t, "Fall", "Falltext");
  exec(R"(UPDATE scenarios SET i18n_json = '{"en":{"title":"Case"}}')");
  // Only question 7 gets the scenario, so the answer below shows both a filled and a null
  // scenario.
  for (int i = 1; i <= 7; ++i) question(t, "Frage " + std::to_string(i), i == 7 ? std::optional(fall) : std::nullopt);
  // The ids 7 and 3 used below hold only if the rows were numbered from 1 in insertion order; this
  // stops the test early if not.
  ASSERT_EQ(one<std::int64_t>("SELECT id FROM questions WHERE title = 'Frage 7'"), 7);
  exec(R"(UPDATE questions SET solution_md = 'Lösung', options_json = '{"max_len":10}')");
  // The English solution is only spaces, which must count as missing: the answer takes the English
  // title but the base "Lösung".
  exec(R"(UPDATE questions SET i18n_json = '{"en":{"title":"Question 7","solution_md":"  "}}' WHERE id = 7)");

  // Asks for 7 before 3 to show that the request's order wins over the id order; 99 does not exist
  // and is left out without an error.
  const auto en = call("questions_print_data", {{"questionIds", {7, 99, 3}}, {"lang", "en"}});
  ASSERT_TRUE(en.ok) << en.json;
  // Compared as raw text, so the field order and the explicit nulls are fixed too. options_json is
  // a string inside the JSON, hence the escaped quotes. Texts without an English entry, such as
  // "Falltext", come from the base.
  EXPECT_EQ(en.json,
            R"([{"id":7,"qtype":"open","title":"Question 7","body_md":"Text","options_json":"{\"max_len\":10}",)"
            R"("solution_md":"Lösung","scenario_title":"Case","scenario_body_md":"Falltext"},)"
            R"({"id":3,"qtype":"open","title":"Frage 3","body_md":"Text","options_json":"{\"max_len\":10}",)"
            R"("solution_md":"Lösung","scenario_title":null,"scenario_body_md":null}])");

  // Without "lang" the base texts are used, although question 7 and its scenario have English
  // titles.
  const auto base = call("questions_print_data", {{"questionIds", {7}}});
  ASSERT_TRUE(base.ok) << base.json;
  EXPECT_EQ(base.value()[0]["title"], "Frage 7");
  EXPECT_EQ(base.value()[0]["scenario_title"], "Fall");
  EXPECT_EQ(call("questions_print_data", {{"questionIds", json::array()}}).json, "[]");
  EXPECT_FALSE(call("questions_print_data", {{"questionIds", "7"}}).ok);
}

TEST_F(ExportCommands, ListCsvIsWrittenAsSentAndAnswersThePath) {
  const fs::path target = dir_ / "teilnehmende.csv";
  // A byte-order mark, CRLF and a quoted field containing the separator: the command must pass all
  // of it through byte for byte.
  const std::string csv = "\xEF\xBB\xBFName;Punkte\r\n\"M\xC3\xBCller; Anna\";3\r\n";
  const auto a = call("export_list_csv", {{"path", target.string()}, {"csv", csv}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.value(), target.string());
  std::ifstream in(target, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), csv);

  struct Case {
    const char* lang;
    const char* message;
  };
  for (const Case c : {Case{"de", "CSV nicht schreibbar: No such file or directory"},
                       Case{"en", "Cannot write CSV: No such file or directory"}}) {
    common::i18n::set_locale(c.lang);
    const auto bad = call("export_list_csv", {{"path", (dir_ / "fehlt" / "x.csv").string()}, {"csv", "a"}});
    EXPECT_FALSE(bad.ok);
    // The object's keys are sorted when dumped, so "code" comes before "message" and the texts can
    // be compared directly.
    EXPECT_EQ(bad.json, json({{"code", "invalid"}, {"message", c.message}}).dump());
  }
}

TEST_F(ExportCommands, PrintingWithoutAWindowIsRefused) {
  struct Case {
    const char* lang;
    const char* name;
    json args;
    const char* message;
  };
  // In the last case both faults are present, the NUL and the absent window; the message shows
  // that the path is checked first. The length 5 covers the NUL and ".pdf".
  const Case cases[] = {
      {"de", "print_window", json::object(), "Drucken nicht möglich: no window cockpit"},
      {"en", "print_window", json::object(), "Cannot print: no window cockpit"},
      {"en", "print_window_pdf", {{"path", (dir_ / "a.pdf").string()}}, "Cannot print: no window cockpit"},
      {"en",
       "print_window_pdf",
       {{"path", (dir_ / "a").string() + std::string("\0.pdf", 5)}},
       "Cannot print: The path contains a NUL character"},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale(c.lang);
    const auto a = call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json({{"code", "invalid"}, {"message", c.message}}).dump()) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(ExportCommands, InstallationIdNeedsTheDataDirectory) {
  try {
    // No data directory has been set on the app yet, so there is no place to keep an id and the
    // call must throw.
    commands::exports::installation_id(bench_.app);
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "invalid");
    EXPECT_EQ(e.message(), "no home");
  }
  // This folder does not exist yet; the call has to create it before it can store the file.
  bench_.app.dir = dir_ / "app";
  const std::string id = commands::exports::installation_id(bench_.app);
  EXPECT_EQ(commands::exports::installation_id(bench_.app), id);
  EXPECT_TRUE(fs::exists(dir_ / "app" / "installation-id"));
}

// The template: its fixed lines, the wrapping, blank lines between blocks.
TEST_F(ExportCommands, PrivacyNoticeInBothLanguages) {
  struct Case {
    const char* lang;
    std::vector<std::string> headings;
    std::vector<std::string> labels;
    std::string closing;
  };
  const Case cases[] = {
      {"de",
       {"# Datenschutzhinweis zur Live-Abfrage (Muster)", "## Welche Daten verarbeitet werden",
        "## Zweck und Rechtsgrundlage", "## Speicherdauer und Löschung", "## Ihre Rechte"},
       {"Teilnahmemodus:", "Antworten:", "Technisch:", "Nur auf Ihrem Gerät:"},
       "**Verantwortlich:** _[Name, Einrichtung, Kontakt eintragen]_"},
      {"en",
       {"# Privacy notice for live polling (template)", "## What data is processed", "## Purpose and legal basis",
        "## Retention and deletion", "## Your rights"},
       {"Participation mode:", "Answers:", "Technical:", "Only on your device:"},
       "**Responsible:** _[enter name, institution, contact]_"},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale(c.lang);
    const auto a = call("dsgvo_info_text");
    ASSERT_TRUE(a.ok) << a.json;
    const std::string text = a.value().get<std::string>();
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line ends, so the final newline adds no empty last entry and back() is the
    // closing line.
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), c.headings.front());
    EXPECT_EQ(lines.back(), c.closing);
    std::vector<std::string> headings, bullets;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      // Counts characters and not bytes: an umlaut takes two bytes in UTF-8 and would make German
      // lines seem too long.
      EXPECT_LE(common::text::code_points(l), 95u) << l;
      if (l.starts_with("#")) {
        headings.push_back(l);
        // A heading stands alone between blank lines.
        if (i > 0) {
          EXPECT_EQ(lines[i - 1], "") << l;
        }
        // at() throws if a heading is the last line, so the test fails instead of reading past the
        // end.
        EXPECT_EQ(lines.at(i + 1), "") << l;
      }
      // The continuation lines of a wrapped bullet do not start with "- ", so each bullet counts
      // once.
      if (l.starts_with("- ")) bullets.push_back(l);
    }
    EXPECT_EQ(headings, c.headings);
    // Must stop the test on a mismatch, because the loop below uses the bullet index for the
    // labels too.
    ASSERT_EQ(bullets.size(), c.labels.size());
    for (std::size_t i = 0; i < bullets.size(); ++i)
      EXPECT_TRUE(bullets[i].starts_with("- **" + c.labels[i] + "** ")) << bullets[i];
    EXPECT_NE(text.find("**ZentaVio**"), std::string::npos);
    // Three newlines in a row would mean two blank lines between blocks.
    EXPECT_EQ(text.find("\n\n\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
  }
  // Another language falls back to the English version.
  common::i18n::set_locale("fr");
  EXPECT_TRUE(call("dsgvo_info_text").value().get<std::string>().starts_with("# Privacy notice"));
}

}  // namespace
}  // namespace zv::transfer::testing
