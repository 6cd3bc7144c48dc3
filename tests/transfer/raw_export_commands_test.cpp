// The raw-data export command over a generated archive: scope forms, protection, formats and
// failures, and that no call changes the database.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/export.hpp"
#include "common/csv.hpp"
#include "common/i18n.hpp"
#include "sheet_fixture.hpp"
#include "stats/archive.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::transfer::testing {
namespace {

using json = nlohmann::json;
namespace raw = raw_data;

// Returns every row of the file including the header, so callers compare size() with the answer
// count plus one. The byte order mark is checked without aborting and then stripped; left in place
// it would become part of the first column name.
Grid read_csv(const fs::path& path) {
  const std::string bytes = file_bytes(path);
  EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBF")) << path;
  return common::csv::read_all(common::csv::strip_bom(bytes), {.delimiter = ';'});
}

// Finds a column by its header text. A missing name marks the test as failed but does not stop it:
// the caller goes on with index 0, so further mismatches after a "no column" message are only
// consequences.
std::size_t column(const Grid& grid, std::string_view name) {
  for (std::size_t c = 0; c < grid.at(0).size(); ++c)
    if (grid[0][c] == name) return c;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// GoogleTest builds a new fixture object for each test, so scratch folder, database and bench are
// not shared between tests. Locale and environment variable belong to the whole process and
// therefore need SetUp and TearDown.
class RawExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    ::setenv("USERNAME", "Frau Lehrerin", 1);
    // Has to run before add_small_group, which takes the course and the question from ids_.
    ids_ = stats_testing::build_archive(*store_, 5);
    add_small_group();
    // The bench gets the same store the fixture holds, so rows counted directly by expected_rows
    // and rows exported by the command come from the same data.
    bench_.state.store = store_;
    bench_.app.dir = dir_.path / "daten";
    commands::exports::bind(bench_.registry);
  }
  void TearDown() override {
    ::unsetenv("USERNAME");
    // Needed because one test switches to "en" and would otherwise leave that language to the
    // tests after it.
    common::i18n::set_locale("de");
  }

  zv::testing::Answer call(json args) {
    // Both flags are filled in only when absent, so a test that passes its own value keeps it.
    if (!args.contains("anonymize")) args["anonymize"] = false;
    if (!args.contains("anonymizeUser")) args["anonymizeUser"] = false;
    return *bench_.call("export_raw", args.dump());
  }
  // The answer rows the same scope and protection give when built directly.
  std::size_t expected_rows(const raw::Scope& scope, raw_schutz::Schutz schutz = {}) {
    // Builds the table without going through the command, which gives an independent count to
    // compare with the answer. The exporter values are dummies, since only the number of rows is
    // returned.
    return store_->with([&](SQLite::Database& db) {
      auto d = raw::build(db, scope, false, raw::Exporter{"x", "y"});
      // Works on the table in place, so the rows must be counted after this step.
      raw_schutz::schuetzen(d, schutz);
      return d.antworten.rows.size();
    });
  }
  std::int64_t a_session(bool ended) {
    return store_->with([&](SQLite::Database& db) {
      // Gives "ended_at IS NOT NULL" for an ended session and "ended_at IS NULL" for a running
      // one. Ordering by id makes the choice repeatable.
      return store::sql::one<std::int64_t>(db, std::string("SELECT id FROM sessions WHERE probe = 0 AND ended_at IS ") +
                                                   (ended ? "NOT " : "") + "NULL ORDER BY id LIMIT 1");
    });
  }
  // Only joins the path and creates nothing, which is why a name such as "fehlt/raw.csv" points
  // into a folder that does not exist.
  fs::path out(const std::string& name) const { return dir_.path / name; }

  // An ended lesson whose one question only two people answered.
  void add_small_group() {
    store_->with([&](SQLite::Database& db) {
      // Two participants stay below the minimum of 3 used later, so that protection has something
      // to remove. The time 10:15:42 is off the full hour, so the check for ":00:00" cannot pass
      // on unrounded stamps.
      stats_testing::small_lesson(db, ids_.course_a, ids_.questions[0], "2024-06-03 10:15:42", "2024-06-03 11:00:00",
                                  {"k1", "k2"});
    });
  }

  ScratchDir dir_;
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>(store::Store::open_in_memory());
  stats_testing::ArchiveIds ids_;
  zv::testing::Bench bench_;
};

TEST_F(RawExportCommand, EveryScopeFormCountsItsAnswers) {
  const auto ended = a_session(true);
  const auto running = a_session(false);
  stats::StatsFilter course_a;
  course_a.course_id = ids_.course_a;
  // Pairs the JSON a caller sends with the typed scope it must be read as; both have to lead to
  // the same number of rows.
  struct Case {
    std::string label;
    json scope;
    raw::Scope expected;
  };
  // The array form is positional: the course id in third place must select the same rows as the
  // object with "course_id".
  const std::vector<Case> cases = {
      {"filter object", {{"filter", json::object()}}, {raw::Scope::Filter{{}}}},
      {"filter of a course", {{"filter", {{"course_id", ids_.course_a}}}}, {raw::Scope::Filter{course_a}}},
      {"filter array", {{"filter", {nullptr, nullptr, ids_.course_a, nullptr, false}}}, {raw::Scope::Filter{course_a}}},
      {"session ended", {{"session", ended}}, {raw::Scope::Session{ended}}},
      {"session running", {{"session", running}}, {raw::Scope::Session{running}}},
      {"filter and session", {{"filter_session", {json::object(), ended}}}, {raw::Scope::FilterSession{{}, ended}}},
      {"filter and running session",
       {{"filter_session", {json::object(), running}}},
       {raw::Scope::FilterSession{{}, running}}},
  };
  for (const auto& c : cases) {
    const auto a = call({{"scope", c.scope}, {"path", out("raw.csv").string()}});
    ASSERT_TRUE(a.ok) << c.label << ": " << a.json;
    const std::size_t rows = expected_rows(c.expected);
    EXPECT_EQ(a.value()["answers"], rows) << c.label;
    // All cases write to the same file, so this also shows that a new export replaces the earlier
    // content instead of adding to it.
    EXPECT_EQ(read_csv(out("raw.csv")).size(), rows + 1) << c.label;
  }
  // Shows that the running session does have answers, and that combining it with even an empty
  // filter removes them all. The last case above therefore expects a CSV with only its header: 0
  // answers, 1 row.
  EXPECT_GT(expected_rows({raw::Scope::Session{running}}), 0u);
  EXPECT_EQ(expected_rows({raw::Scope::FilterSession{{}, running}}), 0u);
}

TEST_F(RawExportCommand, ExporterAnonymisationAndProtection) {
  const json scope = {{"filter", json::object()}};
  const auto id_file = bench_.app.dir.value() / "installation-id";

  ASSERT_TRUE(call({{"scope", scope}, {"path", out("a.csv").string()}}).ok);
  // Read only after the first export has succeeded, because nothing in the fixture writes this
  // file.
  const std::string installation = file_bytes(id_file);
  ASSERT_EQ(installation.size(), 36u);
  Grid g = read_csv(out("a.csv"));
  // Without data rows the loops below would check nothing and still pass.
  ASSERT_GT(g.size(), 1u);
  for (std::size_t r = 1; r < g.size(); ++r) {
    EXPECT_EQ(g[r][0], installation);
    EXPECT_EQ(g[r][1], "Frau Lehrerin");
  }
  const auto label = column(g, "teilnehmer");
  std::set<std::string> labels;
  for (std::size_t r = 1; r < g.size(); ++r) labels.insert(g[r][label]);
  EXPECT_TRUE(labels.contains("Person 1"));

  // Anonymised participants and user; the installation id stays.
  ASSERT_TRUE(
      call({{"scope", scope}, {"anonymize", true}, {"anonymizeUser", true}, {"path", out("b.csv").string()}}).ok);
  g = read_csv(out("b.csv"));
  for (std::size_t r = 1; r < g.size(); ++r) {
    EXPECT_EQ(g[r][0], installation);
    // The user column stays in place and is merely emptied, so the column index found in the first
    // file still holds here.
    EXPECT_EQ(g[r][1], "");
    EXPECT_NE(g[r][label], "Person 1");
  }

  // Minimum group size from the setting, only when asked for.
  store_->with([](SQLite::Database& db) { stats::mindestgroesse_setzen(db, 3); });
  const std::size_t all = expected_rows({raw::Scope::Filter{{}}});
  // The direct build is handed the 3, while the command receives just a flag and has to take the
  // number from the stored setting.
  const std::size_t kept = expected_rows({raw::Scope::Filter{{}}}, {.mindestgroesse = 3});
  // If both counts were equal, the three cases below could not tell protection from no protection.
  ASSERT_LT(kept, all);
  // An explicit null must behave like false and keep all rows.
  for (const auto& [flag, rows] : {std::pair{json(true), kept}, {json(false), all}, {json(nullptr), all}}) {
    const auto a = call({{"scope", scope}, {"mindestgroesse", flag}, {"path", out("c.csv").string()}});
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.value()["answers"], rows) << flag;
    g = read_csv(out("c.csv"));
    EXPECT_EQ(g.size(), rows + 1) << flag;
  }
  // Every kept session question has at least three rows.
  ASSERT_TRUE(call({{"scope", scope}, {"mindestgroesse", true}, {"path", out("c.csv").string()}}).ok);
  g = read_csv(out("c.csv"));
  std::map<std::string, int> per_question;
  // Counts answers per question of a session. The small lesson's question would show up here with
  // 2 and fail the check.
  for (std::size_t r = 1; r < g.size(); ++r) ++per_question[g[r][column(g, "session_frage_id")]];
  for (const auto& [sq, n] : per_question) EXPECT_GE(n, 3) << sq;

  // Rounding of the time stamps.
  struct Rounding {
    // Held as JSON because the option is accepted both as a plain string and as an object such as
    // {"tag": null}.
    json rundung;
    std::size_t length;
    std::string tail;
  };
  // A date with time to the second has 19 characters, a date alone 10. With an empty tail
  // ends_with is always true, so those cases rest on the length alone.
  for (const auto& c : {Rounding{"stunde", 19, ":00:00"}, Rounding{"tag", 10, ""}, Rounding{{{"tag", nullptr}}, 10, ""},
                        Rounding{"keine", 19, ""}}) {
    ASSERT_TRUE(call({{"scope", scope}, {"rundung", c.rundung}, {"path", out("d.csv").string()}}).ok) << c.rundung;
    g = read_csv(out("d.csv"));
    for (const char* name : {"session_start_utc", "gesendet_am_utc"}) {
      const auto col = column(g, name);
      for (std::size_t r = 1; r < g.size(); ++r) {
        EXPECT_EQ(g[r][col].size(), c.length) << c.rundung << " " << g[r][col];
        EXPECT_TRUE(g[r][col].ends_with(c.tail)) << c.rundung << " " << g[r][col];
      }
    }
  }
}

TEST_F(RawExportCommand, FormatByExtensionAndThePathAsGiven) {
  const json scope = {{"filter", json::object()}};
  struct Case {
    std::string name;
    bool xlsx;
  };
  // Only the extension xlsx, in either case, selects a workbook; everything else becomes CSV. A
  // bare ".xlsx" counts as a file name without extension, as in std::filesystem, and so gives CSV
  // too.
  for (const auto& c : std::vector<Case>{{"x.XLSX", true},
                                         {"x.xlsx", true},
                                         {"x.csv", false},
                                         {"x.txt", false},
                                         {"x.xlsm", false},
                                         {"ohne", false},
                                         {".xlsx", false}}) {
    // The redundant "//./" would vanish if the path were normalised, so the answer has to repeat
    // it exactly.
    const std::string path = dir_.path.string() + "//./" + c.name;
    const auto a = call({{"scope", scope}, {"path", path}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.json;
    // Compares the raw text because parsing into nlohmann::json sorts the keys and would hide
    // their order.
    EXPECT_EQ(a.json, "{\"path\":" + json(path).dump() + ",\"answers\":" + a.value()["answers"].dump() + "}");
    const std::string bytes = file_bytes(path);
    if (c.xlsx) {
      EXPECT_EQ(read_sheet_names(path), (std::vector<std::string>{"Antworten", "Fragen", "Sessions"})) << c.name;
      const auto book = common::sheet_reader::Workbook::open(bytes);
      // Range 0 is the first sheet, "Antworten", whose header accounts for the extra row.
      EXPECT_EQ(book.range(0).rows(), a.value()["answers"].get<std::size_t>() + 1) << c.name;
    } else {
      EXPECT_TRUE(
          bytes.starts_with("\xEF\xBB\xBF"
                            "nutzer_id;nutzer;"))
          << c.name;
      EXPECT_EQ(read_csv(path).size(), a.value()["answers"].get<std::size_t>() + 1) << c.name;
    }
  }
}

TEST_F(RawExportCommand, RefusalsAndFailuresChangeNothing) {
  // Taken after SetUp has done its writing, so only changes made by the calls below would count.
  const auto before = store_->aenderungszaehler();
  // Bad arguments are refused by the command layer, before anything is built or written.
  for (const json& args : {json{{"scope", "filter"}}, json{{"scope", {{"session", 7.5}}}},
                           json{{"scope", {{"filter_session", {json::object()}}}}}, json{{"scope", {{"kurs", 1}}}},
                           json{{"scope", {{"filter", json::object()}}}, {"rundung", "Stunde"}},
                           json{{"scope", {{"filter", json::object()}}}, {"mindestgroesse", 3}}}) {
    json with_path = args;
    with_path["path"] = out("bad.csv").string();
    const auto a = call(with_path);
    EXPECT_FALSE(a.ok) << args;
    // Refused arguments answer with a plain string, whereas the failures further down answer with
    // an object holding "code" and "message".
    EXPECT_TRUE(a.value().is_string()) << a.json;
    EXPECT_FALSE(fs::exists(out("bad.csv"))) << args;
  }
  EXPECT_FALSE(call({{"path", out("bad.csv").string()}}).ok);

  // A session that does not exist.
  const auto missing = call({{"scope", {{"session", 999999}}}, {"path", out("bad.csv").string()}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value()["code"], "not_found");

  // A folder that does not exist, for either format.
  for (const auto& [lang, csv_text, xlsx_text] :
       {std::tuple{"de", "CSV nicht schreibbar: ", "XLSX konnte nicht geschrieben werden: "},
        {"en", "Cannot write CSV: ", "Could not write XLSX: "}}) {
    // The command was registered under "de", so the English texts show that the language is looked
    // up when the error arises.
    common::i18n::set_locale(lang);
    const auto csv = call({{"scope", {{"filter", json::object()}}}, {"path", out("fehlt/raw.csv").string()}});
    ASSERT_FALSE(csv.ok);
    EXPECT_EQ(csv.value()["code"], "invalid");
    EXPECT_TRUE(csv.value()["message"].get<std::string>().starts_with(csv_text)) << csv.json;
    const auto xlsx = call({{"scope", {{"filter", json::object()}}}, {"path", out("fehlt/raw.xlsx").string()}});
    ASSERT_FALSE(xlsx.ok);
    EXPECT_EQ(xlsx.value()["code"], "invalid");
    EXPECT_TRUE(xlsx.value()["message"].get<std::string>().starts_with(xlsx_text)) << xlsx.json;
  }

  // Successful exports of every kind read only.
  ASSERT_TRUE(call({{"scope", {{"filter", json::object()}}},
                    {"mindestgroesse", true},
                    {"rundung", "tag"},
                    {"anonymize", true},
                    {"path", out("ok.xlsx").string()}})
                  .ok);
  ASSERT_TRUE(call({{"scope", {{"filter", json::object()}}}, {"path", out("ok.csv").string()}}).ok);
  // One comparison at the end covers the refused, failed and successful calls alike.
  EXPECT_EQ(store_->aenderungszaehler(), before);
}

TEST_F(RawExportCommand, NoDataFolderNoExport) {
  // The installation id is kept in this folder. Without it the export is refused as a whole,
  // leaving no file behind.
  bench_.app.dir.reset();
  const auto a = call({{"scope", {{"filter", json::object()}}}, {"path", out("raw.csv").string()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.value()["code"], "invalid");
  EXPECT_FALSE(fs::exists(out("raw.csv")));
}

}  // namespace
}  // namespace zv::transfer::testing
