/*
 * Calls the transfer commands by name with JSON arguments, through the registry of a test bench,
 * and checks the answer as well as what the store holds afterwards. A fixture must bind the
 * commands and put a store into the bench's state before the first call. One fixture works on an
 * empty store in memory, the other on a database file in which a trigger makes the step after an
 * import fail. An answer is tested for being there first, then for its ok flag, and only then is
 * its value read.
 */
#include <gtest/gtest.h>

#include "commands/transfer.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "support/temp_dir.hpp"
#include "zvx_fixture.hpp"

namespace zv::transfer {
namespace {

class TransferCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    commands::transfer::bind(bench.registry);
    bench.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  }
  zv::testing::Bench bench;
};

TEST_F(TransferCommands, CheckJsonAnswersWithTheCheck) {
  // The text is a broken document, yet the command itself succeeds: the fault is part of its
  // answer, as error with a null preview.
  const auto bad = bench.call("transfer_check_json", R"({"text":"{"})");
  ASSERT_TRUE(bad);
  ASSERT_TRUE(bad->ok) << bad->json;
  EXPECT_TRUE(bad->value()["error"].is_string());
  EXPECT_TRUE(bad->value()["preview"].is_null());
  // The document travels as a string inside the JSON arguments, which is why its quotes are
  // escaped.
  const auto good = bench.call(
      "transfer_check_json",
      R"({"text":"{\"format\":\"zentavio-export\",\"version\":2,\"questions\":[{\"qtype\":\"open\",\"title\":\"Q\",\"options_json\":{}}]}"})");
  ASSERT_TRUE(good && good->ok) << (good ? good->json : "");
  EXPECT_TRUE(good->value()["error"].is_null()) << good->json;
  EXPECT_EQ(good->value()["preview"]["questions"], 1);
  EXPECT_EQ(good->value()["questions"][0]["title"], "Q");
  // The teacher's database stays untouched.
  EXPECT_EQ(bench.state.store->with([](SQLite::Database& db) {
    return store::sql::one<std::int64_t>(db, "SELECT count(*) FROM questions");
  }),
            0);
}

TEST_F(TransferCommands, NoteCount) {
  // The store is empty, so the ids 1 and 2 match nothing; that counts as 0 and is no error.
  const auto none = bench.call("transfer_export_note_count", R"({"what":"questions","questionIds":[1,2]})");
  ASSERT_TRUE(none && none->ok) << (none ? none->json : "");
  EXPECT_EQ(none->json, "0");
  const auto refused = bench.call("transfer_export_note_count", R"({"what":"topic"})");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value()["message"], "transfer_export_note_count: topic");
}

// Imports into a database file whose questions refuse every later change of their language
// versions: the import commits, the lift after it fails.
class ImportThenLift : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("en");
    commands::transfer::bind(bench.registry);
    bench.app.dir = tmp.path / "daten";
    std::filesystem::create_directories(*bench.app.dir);
    bench.state.store = std::make_shared<store::Store>(store::Store::open(*bench.app.dir / "zentavio.db"));
    bench.state.store->with([](SQLite::Database& db) {
      // Can only be created once the store is open, as it needs the questions table. It fires on
      // updates of i18n_json and not on inserts, so the import passes and the lift is stopped; its
      // text "no lift" is looked for in the command's error.
      db.exec(
          "CREATE TRIGGER no_lift BEFORE UPDATE OF i18n_json ON questions BEGIN SELECT RAISE(ABORT, 'no lift'); END");
    });
  }
  void TearDown() override { common::i18n::set_locale("de"); }
  std::int64_t count(const char* sql) {
    return bench.state.store->with([&](SQLite::Database& db) { return store::sql::one<std::int64_t>(db, sql); });
  }
  // Declared before the bench so that it is destroyed after it: the store in the bench goes before
  // the directory that holds its file.
  zv::testing::TempDir tmp;
  zv::testing::Bench bench;
};

TEST_F(ImportThenLift, AFailedLiftIsTheCommandsErrorAndTheImportStays) {
  const auto zvx = tmp.path / "physik.zvx";
  zvx::write(zvx, testing::bundle_with({}), tmp.path);
  const std::string text = bundle_to_json(testing::bundle_with({}));
  struct Call {
    const char* name;
    std::string args;
  };
  const Call calls[] = {
      {"transfer_import", nlohmann::json{{"path", zvx.string()}}.dump()},
      {"transfer_import_json", nlohmann::json{{"text", text}}.dump()},
      {"transfer_import_json", nlohmann::json{{"text", text}, {"alsBeispiel", true}}.dump()},
  };
  // Grows by one with every failed call, because the same document adds a new question each time:
  // 1, 2, 3.
  std::int64_t imported = 0;
  for (const auto& c : calls) {
    SCOPED_TRACE(c.args.substr(0, 60));
    const auto answer = bench.call(c.name, c.args);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok) << answer->json;
    EXPECT_EQ(answer->value().value("code", ""), "db") << answer->json;
    EXPECT_NE(answer->value().value("message", "").find("no lift"), std::string::npos) << answer->json;
    ++imported;
    EXPECT_EQ(count("SELECT count(*) FROM questions"), imported);
    // The lift is taken back whole: no question got its German version.
    EXPECT_EQ(count("SELECT count(*) FROM questions WHERE json_extract(i18n_json, '$.de') IS NOT NULL"), 0);
  }
  // Without the obstacle the same import succeeds and lifts.
  bench.state.store->with([](SQLite::Database& db) { db.exec("DROP TRIGGER no_lift"); });
  const auto answer = bench.call("transfer_import_json", nlohmann::json{{"text", text}}.dump());
  ASSERT_TRUE(answer && answer->ok) << (answer ? answer->json : "");
  // imported is 3 by now and the last call adds a fourth question. All four must have their German
  // version, so the lift also catches up on the questions left behind by the failed calls.
  EXPECT_EQ(count("SELECT count(*) FROM questions WHERE json_extract(i18n_json, '$.de') IS NOT NULL"), imported + 1);
}

}  // namespace
}  // namespace zv::transfer
