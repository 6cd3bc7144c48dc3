/*
 * Runs the trash commands against an in-memory store and checks their JSON answers. Topics reach
 * the trash through the store's own function rather than a command; the commands then list,
 * restore or remove the entries. Both tests are sequences on one store: a step builds on the state
 * left by the steps before it, so their order matters.
 */
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include "commands/papierkorb.hpp"
#include "support/command_bench.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"

namespace zv::commands {
namespace {

using nlohmann::json;

class TrashCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test opens a new database, so the trash starts empty and the retention period at its
    // default.
    b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
    papierkorb::bind(b.registry);
  }
  testing::Answer call(const std::string& name, std::string_view args = "{}") { return *b.call(name, args); }
  // Deletes a new topic through the trash and returns the topic's id.
  std::int64_t delete_topic(const std::string& name) {
    return b.state.store->with([&](SQLite::Database& db) {
      SQLite::Statement ins(db, "INSERT INTO topics (name) VALUES (?1)");
      ins.bind(1, name);
      ins.exec();
      // Read right after the insert, before another insert can change the last row id; the
      // callback below needs it for the actual delete.
      const std::int64_t id = db.getLastInsertRowid();
      store::papierkorb::mit_papierkorb(db, "topic", name, [&](SQLite::Database& d) {
        d.exec("DELETE FROM topics WHERE id = " + std::to_string(id));
      });
      return id;
    });
  }
  int topics_named(const std::string& name) {
    return b.state.store->with([&](SQLite::Database& db) {
      SQLite::Statement q(db, "SELECT count(*) FROM topics WHERE name = ?1");
      q.bind(1, name);
      // count(*) without grouping gives exactly one row, so the result of the step needs no check.
      q.executeStep();
      return q.getColumn(0).getInt();
    });
  }
  testing::Bench b;
};

TEST_F(TrashCommands, RetentionPeriod) {
  const std::string range =
      json{{"code", "invalid"}, {"message", "Die Löschfrist muss zwischen 1 und 3650 Tagen liegen"}}.dump();
  // Reading 30 again after 0 and 3651 shows that a refused value leaves the old one in place;
  // 3650, the upper limit, is kept. The text "7" already fails as an argument, so its answer is a
  // plain JSON string and not an object with a code.
  const std::tuple<const char*, const char*, bool, std::string> steps[] = {
      {"papierkorb_frist", "{}", true, "30"},
      {"papierkorb_frist_set", R"({"tage":0})", false, range},
      {"papierkorb_frist_set", R"({"tage":3651})", false, range},
      {"papierkorb_frist", "{}", true, "30"},
      {"papierkorb_frist_set", R"({"tage":3650})", true, "3650"},
      {"papierkorb_frist", "{}", true, "3650"},
      {"papierkorb_frist_set", R"({"tage":"7"})", false,
       json("invalid args `tage` for command `papierkorb_frist_set`: invalid type: string \"7\", expected a 64-bit "
            "integer")
           .dump()},
  };
  for (const auto& [name, args, ok, answer] : steps) {
    auto a = call(name, args);
    EXPECT_EQ(a.ok, ok) << name << args;
    EXPECT_EQ(a.json, answer) << name << args;
  }
}

TEST_F(TrashCommands, ListRestoreDeleteAndEmpty) {
  EXPECT_EQ(call("papierkorb_list").json, "[]");
  EXPECT_EQ(call("papierkorb_empty").json, "null");
  // Deleting an id that is not in the trash is no error.
  EXPECT_EQ(call("papierkorb_delete", R"({"id":99})").json, "null");

  delete_topic("Bruchrechnung");
  auto list = call("papierkorb_list");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value().size(), 1u);
  const auto entry = list.value()[0];
  EXPECT_EQ(entry["art"], "topic");
  EXPECT_EQ(entry["titel"], "Bruchrechnung");

  auto restored = call("papierkorb_restore", json{{"id", entry["id"]}}.dump());
  EXPECT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(topics_named("Bruchrechnung"), 1);
  // A restore uses up the entry, so the same id is invalid the second time.
  auto again = call("papierkorb_restore", json{{"id", entry["id"]}}.dump());
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value()["code"], "invalid");

  delete_topic("Prozente");
  delete_topic("Geometrie");
  const auto two = call("papierkorb_list").value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(call("papierkorb_delete", json{{"id", two[0]["id"]}}.dump()).json, "null");
  EXPECT_EQ(call("papierkorb_list").value().size(), 1u);
  EXPECT_EQ(call("papierkorb_empty").json, "null");
  EXPECT_EQ(call("papierkorb_list").json, "[]");
}

}  // namespace
}  // namespace zv::commands
