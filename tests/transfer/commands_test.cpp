#include <gtest/gtest.h>

#include "commands/transfer.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"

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
  const auto bad = bench.call("transfer_check_json", R"({"text":"{"})");
  ASSERT_TRUE(bad);
  ASSERT_TRUE(bad->ok) << bad->json;
  EXPECT_TRUE(bad->value()["error"].is_string());
  EXPECT_TRUE(bad->value()["preview"].is_null());
  const auto good = bench.call(
      "transfer_check_json",
      R"({"text":"{\"format\":\"zentavio-export\",\"version\":2,\"questions\":[{\"qtype\":\"open\",\"title\":\"Q\",\"options_json\":{}}]}"})");
  ASSERT_TRUE(good && good->ok) << (good ? good->json : "");
  EXPECT_TRUE(good->value()["error"].is_null()) << good->json;
  EXPECT_EQ(good->value()["preview"]["questions"], 1);
  EXPECT_EQ(good->value()["questions"][0]["title"], "Q");
  // The teacher's database stays untouched.
  EXPECT_EQ(bench.state.store->with(
                [](SQLite::Database& db) { return store::sql::one<std::int64_t>(db, "SELECT count(*) FROM questions"); }),
            0);
}

TEST_F(TransferCommands, NoteCount) {
  const auto none = bench.call("transfer_export_note_count", R"({"what":"questions","questionIds":[1,2]})");
  ASSERT_TRUE(none && none->ok) << (none ? none->json : "");
  EXPECT_EQ(none->json, "0");
  const auto refused = bench.call("transfer_export_note_count", R"({"what":"topic"})");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->value()["message"], "transfer_export_note_count: topic");
}

}  // namespace
}  // namespace zv::transfer
