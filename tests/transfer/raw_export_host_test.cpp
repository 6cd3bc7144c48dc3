// The raw-data export through the test host on a generated archive in a data folder.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "sheet_fixture.hpp"
#include "stats/archive.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "support/testhost_process.hpp"

namespace zv::transfer::testing {
namespace {
using nlohmann::json;

struct EnglishHost : zv::testing::TestHostProcess {
  explicit EnglishHost(const fs::path& data) : TestHostProcess(ZV_TESTHOST, data, {"--locale", "en"}) {}
};

// Commits of other connections since the last look, as SQLite counts them.
std::int64_t data_version(SQLite::Database& db) { return db.execAndGet("PRAGMA data_version").getInt64(); }

TEST(RawExportHost, ScopesFormatsProtectionAndFailures) {
  ScratchDir tmp;
  const fs::path data = tmp.path / "daten";
  fs::create_directories(data);
  std::int64_t session = 0;
  {
    auto store = store::Store::open(data / "zentavio.db");
    stats_testing::build_archive(store, 3, {.sessions = 30, .participants = 6, .questions_per_session = 5});
    session = store.with([](SQLite::Database& db) {
      stats::mindestgroesse_setzen(db, 3);
      return store::sql::one<std::int64_t>(db, "SELECT max(id) FROM sessions WHERE ended_at IS NOT NULL AND probe = 0");
    });
  }
  EnglishHost host(data);
  SQLite::Database watch((data / "zentavio.db").string(), SQLite::OPEN_READONLY);
  const auto version = data_version(watch);

  const auto out = [&](const std::string& name) { return (tmp.path / name).string(); };
  const json all = {{"filter", json::object()}};
  const auto base = [&](json scope, const std::string& path) {
    return json{{"scope", std::move(scope)}, {"anonymize", false}, {"anonymizeUser", false}, {"path", path}};
  };

  // The workbook and the CSV of the same scope hold the same answer rows.
  const json book = host.ok("export_raw", base(all, out("alle.xlsx")));
  EXPECT_EQ(book["path"], out("alle.xlsx"));
  const std::size_t answers = book["answers"].get<std::size_t>();
  ASSERT_GT(answers, 100u);
  EXPECT_EQ(read_sheet_names(out("alle.xlsx")), (std::vector<std::string>{"Antworten", "Fragen", "Sessions"}));
  EXPECT_EQ(read_grid(out("alle.xlsx"), 0).size(), answers + 1);
  const json csv = host.ok("export_raw", base(all, out("alle.csv")));
  EXPECT_EQ(csv["answers"], answers);
  const Grid rows = common::csv::read_all(common::csv::strip_bom(file_bytes(out("alle.csv"))), {.delimiter = ';'});
  EXPECT_EQ(rows.size(), answers + 1);

  // One session, and the same session inside the filter: a part of all.
  const json one = host.ok("export_raw", base({{"session", session}}, out("eine.csv")));
  const json both = host.ok("export_raw", base({{"filter_session", {json::object(), session}}}, out("beide.csv")));
  EXPECT_GT(one["answers"].get<std::size_t>(), 0u);
  EXPECT_LT(one["answers"].get<std::size_t>(), answers);
  EXPECT_EQ(both["answers"], one["answers"]);

  // Anonymised, with the minimum group size of the setting, rounded to the hour and to the day.
  json args = base(all, out("geschuetzt.xlsx"));
  args["anonymize"] = true;
  args["anonymizeUser"] = true;
  args["mindestgroesse"] = true;
  args["rundung"] = "stunde";
  const json guarded = host.ok("export_raw", args);
  EXPECT_LT(guarded["answers"].get<std::size_t>(), answers);
  const Grid sheet = read_grid(out("geschuetzt.xlsx"), 2);
  ASSERT_GT(sheet.size(), 1u);
  EXPECT_EQ(sheet[0][3], "start_utc");
  for (std::size_t r = 1; r < sheet.size(); ++r) {
    EXPECT_EQ(sheet[r][1], "");
    EXPECT_TRUE(sheet[r][3].ends_with(":00:00")) << sheet[r][3];
  }
  args["path"] = out("tag.csv");
  args["rundung"] = "tag";
  EXPECT_EQ(host.ok("export_raw", args)["answers"], guarded["answers"]);

  // A bad scope is an argument error; a missing folder fails for either format.
  const auto [bad_status, bad] = host.invoke("export_raw", base("session", out("x.csv")));
  EXPECT_EQ(bad_status, 400);
  EXPECT_TRUE(bad.is_string()) << bad.dump();
  EXPECT_FALSE(fs::exists(out("x.csv")));
  for (const auto& [name, text] :
       {std::pair{"fehlt/x.csv", "Cannot write CSV: "}, {"fehlt/x.xlsx", "Could not write XLSX: "}}) {
    const auto [status, failure] = host.invoke("export_raw", base(all, out(name)));
    EXPECT_EQ(status, 400);
    EXPECT_EQ(failure["code"], "invalid") << failure.dump();
    EXPECT_TRUE(failure["message"].get<std::string>().starts_with(text)) << failure.dump();
  }

  // No call committed anything.
  EXPECT_EQ(data_version(watch), version);
}

}  // namespace
}  // namespace zv::transfer::testing
