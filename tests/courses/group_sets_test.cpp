/*
 * Checks stored group arrangements of a course: saving and reading rounds, marking rounds as used,
 * listing, renaming, removing and cleaning them, and fitting a round to the people present. A set
 * is one row whose rounds_json nests rounds, groups and participant ids, while used_json maps a
 * round number, counted from 1, to the time of its first use. Tests often go around the functions
 * and write these columns with SQL, to plant old times or damaged text. apply_round needs no
 * database and is tested on plain values.
 */
#include <fmt/format.h>
#include "courses/group_sets.hpp"

#include <nlohmann/json.hpp>

#include "helpers.hpp"

namespace zv::courses::group_sets {
namespace {

using testing::expect_app_error;

// The helpers wrap save and list in run(), so the tests can pass rounds as nested braces.
class GroupSets : public testing::CourseTest {
 protected:
  std::int64_t save_set(std::int64_t course_id, const Rounds& r, std::optional<std::int64_t> session = std::nullopt) {
    return run([&](SQLite::Database& db) { return save(db, course_id, session, r); });
  }
  std::vector<GroupSet> sets(std::int64_t course_id) {
    return run([&](SQLite::Database& db) { return list(db, course_id); });
  }
};

TEST_F(GroupSets, SavedRoundsReadBackAsSaved) {
  const auto c = course();
  // The last round has its ids out of order and an empty group, and both must survive storage.
  // Saving does not compare the ids with the participants: this course has none.
  const Rounds r{{{1, 2}, {3, 4}}, {{1, 3}, {2, 4}}, {{4, 1}, {}}};
  const auto s = session(c);
  const auto id = save_set(c, r, s);
  EXPECT_EQ(one<std::string>("SELECT rounds_json FROM course_group_sets WHERE id = ?1", id),
            "[[[1,2],[3,4]],[[1,3],[2,4]],[[4,1],[]]]");
  // A single "{}" from the joined columns proves two things: no round is marked as used, and the
  // name is empty.
  EXPECT_EQ(one<std::string>("SELECT used_json || name FROM course_group_sets WHERE id = ?1", id), "{}");
  const auto [course_id, stored] = run([&](SQLite::Database& db) { return rounds(db, id); });
  EXPECT_EQ(course_id, c);
  EXPECT_EQ(stored, r);
  expect_app_error(
      [&] {
        // An unknown set is reported differently here than by rename and remove: the exception is
        // converted to an AppError and yields "db", not "not_found".
        try {
          run([&](SQLite::Database& db) { rounds(db, id + 9); });
        } catch (...) {
          throw AppError::from_current_exception();
        }
      },
      "db");
  // This is valid JSON, but 1.5 is no id, so the shape is checked after parsing. The lone brace
  // below fails in the parsing itself.
  exec("UPDATE course_group_sets SET rounds_json = '[[[1.5]]]' WHERE id = ?1", id);
  expect_app_error([&] { run([&](SQLite::Database& db) { rounds(db, id); }); }, "invalid");
  exec("UPDATE course_group_sets SET rounds_json = '{' WHERE id = ?1", id);
  try {
    run([&](SQLite::Database& db) { rounds(db, id); });
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_TRUE(e.message().starts_with("Group arrangement: ")) << e.message();
  }
}

TEST_F(GroupSets, MarkingKeepsTheFirstUse) {
  const auto c = course();
  const auto id = save_set(c, {{{1}}, {{1}}});
  const auto used = [&] {
    return nlohmann::json::parse(one<std::string>("SELECT used_json FROM course_group_sets WHERE id = ?1", id));
  };
  run([&](SQLite::Database& db) { mark_used(db, id, 2); });
  EXPECT_EQ(used().size(), 1u);
  ASSERT_TRUE(used().contains("2"));
  // An old time is planted because a second mark within the same second would look unchanged even
  // if it had been overwritten.
  exec("UPDATE course_group_sets SET used_json = '{\"2\":\"2001-01-01 00:00:00\"}' WHERE id = ?1", id);
  run([&](SQLite::Database& db) { mark_used(db, id, 2); });
  EXPECT_EQ(used()["2"], "2001-01-01 00:00:00");
  run([&](SQLite::Database& db) { mark_used(db, id, 10); });
  const auto text = one<std::string>("SELECT used_json FROM course_group_sets WHERE id = ?1", id);
  // Keys are sorted as text, so "10" comes before "2".
  EXPECT_TRUE(text.starts_with("{\"10\":\"")) << text;
  EXPECT_NE(text.find(",\"2\":\"2001-01-01 00:00:00\"}"), std::string::npos) << text;
  // Unreadable marks are dropped and replaced by an object that holds just the new one.
  exec("UPDATE course_group_sets SET used_json = 'garbage' WHERE id = ?1", id);
  run([&](SQLite::Database& db) { mark_used(db, id, 1); });
  EXPECT_EQ(used().size(), 1u);
  EXPECT_THROW(run([&](SQLite::Database& db) { mark_used(db, id + 9, 1); }), SQLite::Exception);
}

TEST_F(GroupSets, ListShowsNamesNewestFirst) {
  const auto c = course();
  const auto anna = participant(c, "Anna");
  const auto ben = participant(c, "Ben");
  const auto gone = participant(c, "Weg");
  const auto older = save_set(c, {{{anna, ben}, {gone}}});
  const auto newer = save_set(c, {{{ben}}, {{anna}}});
  // All sets get the same time, which leaves the id to decide the order.
  exec("UPDATE course_group_sets SET created_at = '2024-01-01 10:00:00'");
  exec("DELETE FROM participants WHERE id = ?1", gone);
  run([&](SQLite::Database& db) { mark_used(db, older, 1); });
  exec("UPDATE course_group_sets SET name = 'Montag' WHERE id = ?1", older);
  const auto json = nlohmann::ordered_json(sets(c));
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["id"], newer);  // equal times: higher id first
  EXPECT_EQ(json[1]["name"], "Montag");
  // The deleted participant disappears from the names, but the group stays as an empty list, so
  // the groups keep their places.
  EXPECT_EQ(json[1]["rounds"][0]["groups"], nlohmann::ordered_json::parse(R"([["Anna","Ben"],[]])"));
  EXPECT_TRUE(json[1]["rounds"][0]["used_at"].is_string());
  EXPECT_EQ(json[0]["rounds"][1].dump(), R"({"round":2,"used_at":null,"groups":[["Anna"]]})");
  EXPECT_TRUE(sets(course("Leer")).empty());
}

TEST_F(GroupSets, RenameAndDelete) {
  const auto c = course();
  const auto id = save_set(c, {{{1}}});
  run([&](SQLite::Database& db) { rename(db, id, "  Gruppen A  "); });
  EXPECT_EQ(one<std::string>("SELECT name FROM course_group_sets WHERE id = ?1", id), "Gruppen A");
  // A blank name is allowed and clears the stored one, unlike the name of a course.
  run([&](SQLite::Database& db) { rename(db, id, "   "); });
  EXPECT_EQ(one<std::string>("SELECT name FROM course_group_sets WHERE id = ?1", id), "");
  expect_app_error([&] { run([&](SQLite::Database& db) { rename(db, id + 1, "x"); }); }, "not_found");
  run([&](SQLite::Database& db) { remove(db, id); });
  expect_app_error([&] { run([&](SQLite::Database& db) { remove(db, id); }); }, "not_found");
}

TEST(GroupSetsApply, MapsARoundOntoThePeoplePresent) {
  using Present = std::vector<std::optional<std::int64_t>>;
  using Out = std::vector<std::vector<std::size_t>>;
  struct Case {
    const char* name;
    Round round;
    Present present;
    Out expected;
  };
  // The result holds indexes into the list of people present, not ids. In the first case id 1 is
  // absent, 2 sits at index 2 and 3 at index 0, giving {2} and {0}. Index 1, without an id, and
  // index 3, id 4, are left over: the first goes to group one on a tie, the next to the now
  // smaller group two.
  const Case cases[] = {
      {"the worked example", {{1, 2}, {3}}, {3, std::nullopt, 2, 4}, {{2, 1}, {0, 3}}},
      {"no stored groups", {}, {1, 2}, {}},
      {"nobody present", {{1}, {2}, {}}, {}, {{}, {}, {}}},
      {"same id twice: later wins", {{7}, {}}, {7, 7}, {{1}, {0}}},
      {"member order kept", {{3, 1, 2}}, {1, 2, 3}, {{2, 0, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(apply_round(c.round, c.present), c.expected) << c.name;
}

TEST_F(GroupSets, CleaningFollowsTheParticipantList) {
  const auto c = course();
  const auto a = participant(c, "A");
  const auto b = participant(c, "B");
  const auto x = participant(c, "X");
  // Once x is gone, its emptied groups are dropped but the emptied second round stays as [].
  // Removing it would turn round 3 into round 2, while the marks of use refer to rounds by number.
  const auto kept = save_set(c, {{{a, x}, {x}}, {{x}}, {{b}}});
  const auto untouched = save_set(c, {{{a}, {b}}});
  save_set(c, {});
  save_set(c, {{{x}}});
  exec("DELETE FROM participants WHERE id = ?1", x);
  // The count is of sets removed: the one saved empty and the one that held just x. The shortened
  // set is not counted.
  EXPECT_EQ(run([&](SQLite::Database& db) { return bereinigen(db, c); }), 2u);
  EXPECT_EQ(one<std::string>("SELECT rounds_json FROM course_group_sets WHERE id = ?1", kept),
            fmt::format("[[[{}]],[],[[{}]]]", a, b));
  EXPECT_EQ(one<std::string>("SELECT rounds_json FROM course_group_sets WHERE id = ?1", untouched),
            fmt::format("[[[{}],[{}]]]", a, b));
  exec("DELETE FROM participants");
  EXPECT_EQ(run([&](SQLite::Database& db) { return bereinigen(db, c); }), 2u);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets"), 0);
}

TEST_F(GroupSets, UnusedSetsOfASessionCanBeReplacedUsedOnesStay) {
  const auto c = course();
  const auto s = session(c);
  const auto used = save_set(c, {{{1}}}, s);
  const auto unused = save_set(c, {{{2}}}, s);
  run([&](SQLite::Database& db) { mark_used(db, used, 1); });
  // The condition depends on save writing exactly "{}" for a set without marks, and on mark_used
  // changing that text.
  exec("DELETE FROM course_group_sets WHERE session_id = ?1 AND used_json = '{}'", s);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets WHERE id = ?1", used), 1);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets WHERE id = ?1", unused), 0);
}

}  // namespace
}  // namespace zv::courses::group_sets
