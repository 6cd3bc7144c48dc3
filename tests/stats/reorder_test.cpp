// Reordering choices behind a safety copy, and the questions of a selection, over the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/stats.hpp"
#include "datenordner/datenordner.hpp"
#include "lessons.hpp"
#include "stats/muster.hpp"
#include "support/command_bench.hpp"

namespace zv::store {
namespace {

namespace fs = std::filesystem;
using stats_testing::Lessons;

// The stored order is a, b, c, so a changed order shows in the first choice's id.
constexpr const char* kThreeChoices = R"({"choices":[{"id":"a"},{"id":"b"},{"id":"c"}],"correct":["a"]})";

// The database lives in memory while the safety copies go to a real directory. The tests can
// therefore judge the copies by listing the files there, with no file of the live database among
// them.
class Reorder : public ::testing::Test {
 protected:
  // Process id and test name together keep tests apart that run at the same time in separate
  // processes; a shared directory would upset the exact file lists below.
  fs::path dir = fs::temp_directory_path() / ("zv-umreihen-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  zv::testing::Bench b;
  std::unique_ptr<Lessons> l;

  void SetUp() override {
    // A run that was broken off never reached TearDown, and its files could turn up under a reused
    // process id, so the directory is emptied before use.
    fs::remove_all(dir);
    fs::create_directories(dir);
    b.state.store = std::make_shared<Store>(Store::open_in_memory());
    b.state.datenordner = std::make_shared<datenordner::Datenordner>(dir, "rechner", "nutzer", std::nullopt);
    commands::stats::bind(b.registry);
    // Created here and not as a plain member, because it needs the store that was set a few lines
    // above.
    l = std::make_unique<Lessons>(*b.state.store);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to be comparable with
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The content is no database; the tests that use this depend on the name alone.
  void touch(const std::string& name) const { std::ofstream(dir / name) << "x"; }
  std::string options(std::int64_t q) {
    return b.state.store->with([&](SQLite::Database& db) {
      return sql::one<std::string>(db, "SELECT options_json FROM questions WHERE id = ?1", q);
    });
  }
  std::string stamp() {
    return b.state.store->with([](SQLite::Database& db) { return stats::muster::zeitstempel(db); });
  }
  // The order goes in as raw JSON and must be a complete array: question 7 with ["c"] gives
  // {"id":7,"reihenfolge":["c"]}.
  static std::string change(std::int64_t q, const char* order) {
    return R"({"id":)" + std::to_string(q) + R"(,"reihenfolge":)" + order + "}";
  }
};

// With nothing to change no copy is made either: the path in the answer is empty and the directory
// stays so.
TEST_F(Reorder, AnEmptyListWritesNothing) {
  const auto answer = *b.call("questions_reorder_choices", R"({"aenderungen":[]})");
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json, R"({"geaendert":0,"sicherung":""})");
  EXPECT_TRUE(files().empty());
}

// Five old copies and the new one make six. The three newest are 000004, 000005 and the new one,
// so 000001 to 000003 must go. The -wal file has an even older stamp but does not end in .db, and
// zentavio.db lacks the prefix, so both must stay.
TEST_F(Reorder, KeepsTheThreeNewestCopiesAndLeavesOtherFiles) {
  const auto q = l->question("Q", "mc_single", kThreeChoices);
  for (const char* old :
       {"20200101-000001", "20200101-000002", "20200101-000003", "20200101-000004", "20200101-000005"})
    touch(std::string("zentavio.vor-umreihen-") + old + ".db");
  touch("zentavio.vor-umreihen-20200101-000000.db-wal");
  touch("zentavio.db");
  const auto answer = *b.call("questions_reorder_choices", "{\"aenderungen\":[" + change(q, R"(["c","a","b"])") + "]}");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto result = answer.value();
  EXPECT_EQ(result["geaendert"], 1);
  const auto copy = fs::path(result["sicherung"].get<std::string>());
  EXPECT_EQ(copy.parent_path(), dir);
  EXPECT_TRUE(copy.filename().string().starts_with("zentavio.vor-umreihen-"));
  // The expected names are in sorted order, as files() returns them; the new copy comes last
  // because its stamp is later than 2020.
  EXPECT_EQ(files(), (std::vector<std::string>{"zentavio.db", "zentavio.vor-umreihen-20200101-000000.db-wal",
                                               "zentavio.vor-umreihen-20200101-000004.db",
                                               "zentavio.vor-umreihen-20200101-000005.db", copy.filename().string()}));
  // The request was c, a, b, so c now leads in the live database.
  EXPECT_EQ(nlohmann::json::parse(options(q))["choices"][0]["id"], "c");
  // The copy is the database before the change.
  SQLite::Database saved(copy.string());
  EXPECT_EQ(nlohmann::json::parse(sql::one<std::string>(saved, "SELECT options_json FROM questions WHERE id = ?1",
                                                        q))["choices"][0]["id"],
            "a");
}

// The first change is valid by itself and the second names an open question, which has no choices.
// That the first question keeps its old text shows that the changes are applied together or not at
// all.
TEST_F(Reorder, OneBadQuestionUndoesAllAndKeepsTheCopy) {
  const auto q = l->question("Q", "mc_single", kThreeChoices), open = l->question("O", "open", "{}");
  const auto before = options(q);
  const auto answer = *b.call("questions_reorder_choices",
                              "{\"aenderungen\":[" + change(q, R"(["b","a","c"])") + "," + change(open, "[]") + "]}");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value()["message"], "Frage " + std::to_string(open) + ": keine Auswahlfrage");
  EXPECT_EQ(options(q), before);
  // The one file is the copy made before the failure; undoing the changes does not remove it.
  EXPECT_EQ(files().size(), 1u);
}

// A copy's name has a resolution of one second, so a file already bearing the current stamp stands
// in the way of the next copy. The reorder must then fail before it touches the question, since it
// would have no copy to go back to.
TEST_F(Reorder, ASecondCopyInTheSameSecondFailsAndChangesNothing) {
  const auto q = l->question("Q", "mc_single", kThreeChoices);
  const auto before = options(q);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const auto now = stamp();
    touch("zentavio.vor-umreihen-" + now + ".db");  // as a first reorder of this second left it
    const auto answer =
        *b.call("questions_reorder_choices", "{\"aenderungen\":[" + change(q, R"(["b","a","c"])") + "]}");
    // The attempt says something only if the same second was read before and after the call.
    // Otherwise the copy may have had a different name and met no obstacle.
    if (stamp() != now) continue;  // the clock moved on meanwhile: try again
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value()["code"], "invalid");
    EXPECT_EQ(options(q), before);
    return;
  }
  // Reached only if the second changed during each of the five attempts.
  ADD_FAILURE() << "the second never stood still";
}

// Without a topic or playlist the whole bank is searched, and an explicit null must mean the same
// as a missing argument.
TEST_F(Reorder, PatternQuestionsOfTheWholeBank) {
  const auto q = l->question("Q", "mc_single", kThreeChoices);
  const auto list = b.call("stats_pattern_questions", "{}")->value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], q);
  EXPECT_EQ(b.call("stats_pattern_questions", R"({"topicId":null,"playlistId":null})")->value(), list);
}

}  // namespace
}  // namespace zv::store
