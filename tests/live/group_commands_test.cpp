/*
 * Drives the group commands through the bridge, with devices joined and a database behind the
 * session, after checking the two plan functions alone. A plan is a list of rounds, each a list of
 * groups of id and label pairs; it comes from the fixture's install or from a stored set of the
 * course. Starting a round turns its groups into slots such as group-r1-g2 and tells the devices.
 * Moving a member changes the engine, the plan and the database rows together, so the tests
 * compare them after a move. FromSet adds a course to the fixture for plans built from sets.
 */
#include "live/group_commands.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fmt/format.h>
#include <future>
#include <nlohmann/json.hpp>

#include "live_groups_fixture.hpp"
#include "courses/courses.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using server::testing::Device;
using testing::LiveGroups;
using testing::Locale;

TEST(RoundPhase, ChoosesTheRoundNamesGroupsAndMapsTasks) {
  StoredGroupPlan plan;
  plan.rounds = {{{{"a", "Ada"}, {"b", "Ben"}}, {{"c", "Cem"}}, {}},
                 {{{"a", "Ada"}, {"c", "Cem"}}, {{"b", "Ben"}}},
                 {{{"c", "Cem"}}, {{"b", "Ben"}, {"a", "Ada"}}}};
  // Rounds count from 1, and 0 is taken as the first. Group indexes in the pairs count from 0
  // while slots count from 1, so {12, 1} ends as group-r1-g2 and {14, 2} as group-r1-g3.
  const auto first = round_phase(plan, 0, {{12, 0}, {12, 1}, {13, 5}, {14, 2}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->round, 1u);
  EXPECT_EQ(first->rounds_total, 3u);
  ASSERT_EQ(first->groups.size(), 3u);
  EXPECT_EQ(first->groups[0].slot, "group-r1-g1");
  EXPECT_EQ(first->groups[2].slot, "group-r1-g3");
  EXPECT_EQ(first->groups[0].name, "Gruppe 1");
  EXPECT_EQ(first->groups[0].member_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first->groups[0].member_labels, (std::vector<std::string>{"Ada", "Ben"}));
  EXPECT_FALSE(first->groups[0].letter);
  // A later pair replaces an earlier one; an index beyond the groups is ignored.
  EXPECT_EQ(first->task_of,
            (std::map<std::int64_t, std::vector<std::string>>{{12, {"group-r1-g2"}}, {14, {"group-r1-g3"}}}));

  Locale en("en");
  // Round 7 of 3 is drawn back to the last round. Its second group is called Group 2 because names
  // follow the locale in force at the call.
  const auto last = round_phase(plan, 7, {});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->round, 3u);
  EXPECT_EQ(last->groups[1].slot, "group-r3-g2");
  EXPECT_EQ(last->groups[1].name, "Group 2");
  EXPECT_TRUE(last->task_of.empty());
  EXPECT_FALSE(round_phase(StoredGroupPlan{}, 1, {}));
}

TEST(MoveInPlan, LeavesEveryGroupOfTheRoundAndJoinsTheTarget) {
  StoredGroupPlan plan;
  plan.rounds = {{{{"a", "Ada"}, {"b", "Ben"}}, {{"c", "Cem"}}}, {{{"a", "Ada"}}, {{"b", "Ben"}}}};
  // The round counts from 1, the target group from 0. Ada leaves group 1 and is appended to the
  // second group; round 2 is not touched.
  move_in_plan(plan, 1, "a", "Ada", 1);
  EXPECT_EQ(plan.rounds[0], (std::vector<std::vector<PlanMember>>{{{"b", "Ben"}}, {{"c", "Cem"}, {"a", "Ada"}}}));
  // The id x is in no group, so Ben is found by his label. Without a target he is only taken out,
  // and the emptied group stays so that the later groups keep their number.
  move_in_plan(plan, 0, "x", "Ben", std::nullopt);  // by label; round 0 counts as the first
  EXPECT_EQ(plan.rounds[0], (std::vector<std::vector<PlanMember>>{{}, {{"c", "Cem"}, {"a", "Ada"}}}));
  const auto before = plan.rounds;
  move_in_plan(plan, 5, "a", "Ada", 0);  // no such round
  move_in_plan(plan, 2, "b", "Ben", 9);  // no such group: out only
  EXPECT_EQ(plan.rounds[0], before[0]);
  EXPECT_EQ(plan.rounds[1], (std::vector<std::vector<PlanMember>>{{{"a", "Ada"}}, {}}));
}

TEST_F(LiveGroups, WithoutSessionEveryCommandButThePlanIsRefused) {
  const std::vector<std::pair<std::string, json>> calls = {
      {"session_groups_from_set", {{"setId", 1}}},
      {"session_groups_round", {{"round", 1}}},
      {"session_groups_end", json::object()},
      {"session_free_grouping", {{"on", true}}},
      {"session_move_to_group", {{"clientId", "a"}, {"letter", "A"}}},
      {"session_move_member", {{"clientId", "a"}, {"label", "A"}, {"slot", "group-r1-g1"}}},
      {"session_remove_participant", {{"clientId", "a"}}},
  };
  for (const char* locale : {"de", "en"}) {
    Locale l(locale);
    for (const auto& [name, args] : calls) {
      SCOPED_TRACE(name + " " + locale);
      EXPECT_EQ(failure(name, args),
                std::string(locale) == "de" ? "invalid: Keine laufende Session" : "invalid: No running session");
    }
  }
  const auto current = call("session_groups_plan_current");
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(current.json, "null");
}

TEST_F(LiveGroups, TheBridgeRefusesMalformedTaskAssignments) {
  begin();
  // The second argument lists rounds, then groups, then indexes into the people: one round with
  // one group holding X.
  install({{"x", "X"}}, {{{0}}});
  // Each entry must be a pair of a task id and a non-negative whole group index. The cases are
  // text, one number, three numbers, a fraction, a negative index and a bare number instead of a
  // pair.
  for (const json& tasks : {json::parse(R"([[12,"a"]])"), json::parse("[[12]]"), json::parse("[[12,1,2]]"),
                            json::parse("[[12,1.5]]"), json::parse("[[12,-1]]"), json::parse("[12]")}) {
    SCOPED_TRACE(tasks.dump());
    const auto a = call("session_groups_round", {{"round", 1}, {"taskAssignments", tasks}});
    EXPECT_FALSE(a.ok);
    const auto v = a.value();
    ASSERT_TRUE(v.is_string()) << a.json;
    EXPECT_NE(v.get<std::string>().find("taskAssignments"), std::string::npos);
  }
  EXPECT_TRUE(call("session_groups_round", {{"round", 1}, {"taskAssignments", json::parse("[[12,0]]")}}).ok);
  EXPECT_TRUE(call("session_groups_round", {{"round", 1}, {"taskAssignments", nullptr}}).ok);
}

TEST_F(LiveGroups, RoundsReachTheDevicesAndEndKeepsThePlan) {
  begin();
  auto& d1 = join("dev-1");
  auto& d2 = join("dev-2");
  auto& d3 = join("dev-3");
  EXPECT_EQ(failure("session_groups_round", {{"round", 1}}), "invalid: Zuerst Gruppen planen");
  EXPECT_TRUE(call("session_groups_plan_current").json == "null");

  const People people = {{"dev-1", "Teilnehmer 1"}, {"dev-2", "Teilnehmer 2"}, {"dev-3", "Teilnehmer 3"}};
  install(people, {{{0, 1}, {2}}, {{0, 2}, {1}}, {{1, 2}, {0}}});
  EXPECT_TRUE(call("session_groups_round", {{"round", 0}}).ok);
  auto hint = d3.read_until("group_info");
  ASSERT_TRUE(hint);
  EXPECT_EQ(
      hint->at("d"),
      json::parse(
          R"({"round":1,"rounds_total":3,"group_name":"Gruppe 2","members":["Teilnehmer 3"],"slot":"group-r1-g2"})"));
  {
    // The locale holds only for this block, so round 7, drawn back to 3, is named in English and
    // the later round 2 in German again.
    Locale en("en");
    EXPECT_TRUE(call("session_groups_round", {{"round", 7}}).ok);
  }
  // dev-1 has read no group_info so far, so round 1's message comes first and must be taken off
  // before round 3's.
  hint = d1.read_until("group_info");
  ASSERT_TRUE(hint);
  EXPECT_EQ(
      hint->at("d"),
      json::parse(
          R"({"round":1,"rounds_total":3,"group_name":"Gruppe 1","members":["Teilnehmer 1","Teilnehmer 2"],"slot":"group-r1-g1"})"));
  hint = d1.read_until("group_info");
  ASSERT_TRUE(hint);
  EXPECT_EQ(
      hint->at("d"),
      json::parse(
          R"({"round":3,"rounds_total":3,"group_name":"Group 2","members":["Teilnehmer 1"],"slot":"group-r3-g2"})"));

  // Ending the phase twice is fine; the plan stays for the next round.
  EXPECT_TRUE(call("session_groups_end").ok);
  EXPECT_TRUE(call("session_groups_end").ok);
  const auto current = call("session_groups_plan_current").value();
  EXPECT_EQ(current.at("rounds_total"), 3);
  EXPECT_EQ(current.at("participants"), 3);
  EXPECT_TRUE(call("session_groups_round", {{"round", 2}}).ok);
  // Round 2 puts dev-2 alone into group 2 (earlier hints may still be unread).
  const json alone = json::parse(
      R"({"round":2,"rounds_total":3,"group_name":"Gruppe 2","members":["Teilnehmer 2"],"slot":"group-r2-g2"})");
  // Each try takes one message off: round 1's, then round 3's, then the one looked for. The short
  // wait of 500 ms leaves time for further tries.
  EXPECT_TRUE(testing::eventually([&] {
    const auto next = d2.read_until("group_info", std::chrono::milliseconds(500));
    return next && next->at("d") == alone;
  }));
}

TEST_F(LiveGroups, APlanWithoutRoundsAsksForPlanningFirst) {
  begin();
  install({{"x", "X"}}, {});
  EXPECT_EQ(failure("session_groups_round", {{"round", 1}}), "invalid: Zuerst Gruppen planen");
  Locale en("en");
  EXPECT_EQ(failure("session_groups_round", {{"round", 0}}), "invalid: Plan groups first");
  const auto current = call("session_groups_plan_current").value();
  EXPECT_EQ(current.at("rounds_total"), 0);
  EXPECT_EQ(current.at("participants"), 0);
}

// A course with people whose names sort differently by bytes than by the alphabet, two of the
// same name, and a device that joined under a course member's name.
struct FromSet : LiveGroups {
  // Lower-case anna sorts after Zoe by bytes but first by the alphabet. The last person is entered
  // with false and must not turn up in a plan: the course scope counts five.
  FromSet() {
    course = db.course();
    other = db.course();
    anna = db.person(course, "anna", std::nullopt);
    bert = db.person(course, "Bert", std::nullopt);
    zoe = db.person(course, "Zoe", std::nullopt);
    bo1 = db.person(course, "Bo", std::nullopt);
    bo2 = db.person(course, "Bo", std::nullopt);
    db.person(course, "Gone", std::nullopt, false);
  }
  // Stores the rounds as raw text, so a test can also store a shape no plan has. The numbers in it
  // are ids of course people; the highest set id is the one just inserted.
  std::int64_t set(std::int64_t of_course, const std::string& rounds_json) {
    db.exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, ?2)", of_course, rounds_json);
    return db.one<std::int64_t>("SELECT max(id) FROM course_group_sets");
  }
  std::int64_t course = 0, other = 0, anna = 0, bert = 0, zoe = 0, bo1 = 0, bo2 = 0;
};

TEST_F(FromSet, AnonymousSessionsAreRefusedBeforeTheSetIsRead) {
  begin("anonymous", course);
  // No set has this id. In a named session that is a db error, so the invalid answer here shows
  // that the session kind is checked before the set is looked up.
  EXPECT_EQ(failure("session_groups_from_set", {{"setId", 987654}}),
            "invalid: Zusammenstellungen gelten nur beim Beitritt über die Kursliste");
}

TEST_F(FromSet, SetsThatDoNotFitAreRefused) {
  begin("named", course);
  const auto foreign = set(other, "[[[1]]]");
  const auto broken = set(course, R"({"a":1})");
  EXPECT_EQ(failure("session_groups_from_set", {{"setId", foreign}}),
            "invalid: Die Zusammenstellung gehört zu einem anderen Kurs");
  EXPECT_TRUE(failure("session_groups_from_set", {{"setId", 987654}}).starts_with("db: "));
  EXPECT_TRUE(
      failure("session_groups_from_set", {{"setId", broken}}).starts_with("invalid: Gruppen-Zusammenstellung: "));
  EXPECT_FALSE(plan());
}

TEST_F(FromSet, PeopleSortedByBytesAndTheUnplacedJoinTheSmallestGroup) {
  begin("named", course);
  join("dev-bert", "Bert", bert);
  // Round 1 places anna and the second Bo in group 1 and Bert in group 2. Left over, in byte
  // order, are the other Bo and Zoe: Bo joins group 2, which has one member, then both have two
  // and the tie goes to group 1, so Zoe joins it.
  const auto id = set(course, fmt::format("[[[{},{}],[{}]],[[{}]]]", anna, bo2, bert, zoe));
  const auto a = call("session_groups_from_set", {{"setId", id}, {"scope", "course"}});
  ASSERT_TRUE(a.ok) << a.json;
  const json preview = a.value();
  EXPECT_EQ(preview.at("participants"), 5);
  EXPECT_EQ(preview.at("rounds_total"), 2);
  EXPECT_EQ(preview.at("rounds").at(0).at("groups"),
            json::parse(
                R"([{"members":["anna","Bo","Zoe"],"name":"Gruppe 1"},{"members":["Bert","Bo"],"name":"Gruppe 2"}])"));
  // Round 2 places only Zoe: everyone else joins the smallest group at that moment.
  EXPECT_EQ(preview.at("rounds").at(1).at("groups").at(0).at("members"),
            json::parse(R"(["Zoe","Bert","Bo","Bo","anna"])"));

  // Two people named Bo keep the course list's order.
  const auto listed = db.store->with([&](SQLite::Database& c) { return courses::participant_list(c, course); });
  // The expected order of the two is taken from the course list itself, so the test does not
  // depend on how that list orders equal names.
  std::vector<std::string> bos;
  for (const auto& p : listed)
    if (p.display_name == "Bo") bos.push_back("course-p" + std::to_string(p.id));
  const auto kept = plan();
  ASSERT_TRUE(kept);
  // People without a device stand in the plan under course-p and their id; Bert stands under his
  // device's id, because he joined as that course member.
  const std::vector<PlanMember> group_one = {{"course-p" + std::to_string(anna), "anna"},
                                             {"course-p" + std::to_string(bo2), "Bo"},
                                             {"course-p" + std::to_string(zoe), "Zoe"}};
  EXPECT_EQ(kept->rounds[0][0], group_one);
  EXPECT_EQ(kept->rounds[0][1],
            (std::vector<PlanMember>{{"dev-bert", "Bert"}, {bos[0] == group_one[1].first ? bos[1] : bos[0], "Bo"}}));
  EXPECT_EQ(kept->rounds[1][0][2].first, bos[0]);
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.group_set_id; }), id);
  // Only the device has a row to be a member with.
  EXPECT_EQ(member_rows(1), (std::map<std::string, std::vector<std::string>>{{"group-r1-g2", {"dev-bert"}}}));

  // Without the course scope only the connected participants count.
  const auto connected = call("session_groups_from_set", {{"setId", id}});
  ASSERT_TRUE(connected.ok) << connected.json;
  EXPECT_EQ(connected.value().at("participants"), 1);
}

TEST_F(FromSet, ARoundIsMarkedUsedOnceAndNeverInATestRunOrWithoutASet) {
  for (const bool probe : {false, true}) {
    SCOPED_TRACE(probe ? "test run" : "lesson");
    if (probe) end_session_on_exit(db.mgr, *db.store);
    begin("named", course, probe);
    const auto id = set(course, fmt::format("[[[{}]],[[{}]]]", anna, bert));
    db.exec("UPDATE course_group_sets SET used_json = '{\"1\":\"2020-01-01 00:00:00\"}' WHERE id = ?1", id);
    ASSERT_TRUE(call("session_groups_from_set", {{"setId", id}, {"scope", "course"}}).ok);
    EXPECT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
    // Round 9 is drawn back to 2, the last of this set, so round 2 is started twice and in a
    // lesson gets its mark the first time.
    EXPECT_TRUE(call("session_groups_round", {{"round", 9}}).ok);
    EXPECT_TRUE(call("session_groups_round", {{"round", 2}}).ok);
    const auto used = json::parse(db.one<std::string>("SELECT used_json FROM course_group_sets WHERE id = ?1", id));
    EXPECT_EQ(used.at("1"), "2020-01-01 00:00:00");
    EXPECT_EQ(used.contains("2"), !probe);
    if (!probe) {
      // A plan of no set marks nothing, also when a set was installed before.
      install({{"x", "X"}}, {{{0}}, {{0}}, {{0}}});
      // Rounds 1 and 2 are marked by now, so only a third round can show that this plan adds no
      // mark.
      EXPECT_TRUE(call("session_groups_round", {{"round", 3}}).ok);
      EXPECT_FALSE(
          json::parse(db.one<std::string>("SELECT used_json FROM course_group_sets WHERE id = ?1", id)).contains("3"));
    }
  }
}

// Reads the device's "free_groups" messages until one lists these groups.
bool sees_free_groups(Device& d, const json& groups) {
  // Messages read on the way are gone, so a later read starts after the one that matched.
  return testing::eventually([&] {
    const auto next = d.read_until("free_groups", std::chrono::milliseconds(500));
    return next && next->at("d").at("groups") == groups;
  });
}

TEST_F(LiveGroups, FreeGroupMovesByLetter) {
  begin();
  auto& d1 = join("dev-1");
  auto& d2 = join("dev-2");
  EXPECT_TRUE(call("session_free_grouping", {{"on", true}}).ok);
  // The letters follow the order of creation, so the test waits until dev-2 has seen group A
  // before dev-2 creates its own, which then is B.
  d1.send(R"({"v":2,"t":"group_create"})");
  ASSERT_TRUE(sees_free_groups(d2, json::parse(R"([{"letter":"A","members":["Teilnehmer 1"]}])")));
  d2.send(R"({"v":2,"t":"group_create"})");
  ASSERT_TRUE(sees_free_groups(
      d1, json::parse(R"([{"letter":"A","members":["Teilnehmer 1"]},{"letter":"B","members":["Teilnehmer 2"]}])")));
  // The letter is matched without regard to case or to spaces around it, so this means B. dev-1
  // goes to the end of B's members.
  ASSERT_TRUE(call("session_move_to_group", {{"clientId", "dev-1"}, {"letter", " b "}}).ok);
  // Group A lost its last member and is gone while free grouping is on.
  const json only_b = json::parse(R"([{"letter":"B","members":["Teilnehmer 2","Teilnehmer 1"]}])");
  EXPECT_TRUE(sees_free_groups(d1, only_b));
  const auto unknown = call("session_move_to_group", {{"clientId", "dev-1"}, {"letter", "Z"}});
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.json, "null");
  const auto after = d1.read_until("free_groups");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->at("d").at("groups"), only_b);
  // Switching off keeps groups that still have members.
  EXPECT_TRUE(call("session_free_grouping", {{"on", false}}).ok);
  const auto closed = d1.read_until("free_groups");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->at("d").at("open"), false);
  EXPECT_EQ(closed->at("d").at("groups"), only_b);
}

TEST_F(LiveGroups, MemberMovesFollowIntoThePlanAndTheRows) {
  begin();
  join("dev-1");
  join("dev-2");
  join("dev-3");
  install({{"dev-1", "Teilnehmer 1"}, {"dev-2", "Teilnehmer 2"}, {"dev-3", "Teilnehmer 3"}},
          {{{0, 1}, {2}}, {{0, 2}, {1}}});
  ASSERT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
  using Rows = std::map<std::string, std::vector<std::string>>;
  const Rows round_two = member_rows(2);

  ASSERT_TRUE(
      call("session_move_member", {{"clientId", "dev-1"}, {"label", "Teilnehmer 1"}, {"slot", "group-r1-g2"}}).ok);
  // dev-1 has left its old group's rows as well as joined the new one. The rows list dev-1 before
  // dev-3, whereas the plan puts the newcomer last.
  EXPECT_EQ(member_rows(1), (Rows{{"group-r1-g1", {"dev-2"}}, {"group-r1-g2", {"dev-1", "dev-3"}}}));
  EXPECT_EQ(plan()->rounds[0],
            (std::vector<std::vector<PlanMember>>{{{"dev-2", "Teilnehmer 2"}},
                                                  {{"dev-3", "Teilnehmer 3"}, {"dev-1", "Teilnehmer 1"}}}));

  // Out of every group: from the engine, the plan round and the round's rows.
  ASSERT_TRUE(call("session_move_member", {{"clientId", "dev-2"}, {"label", "Teilnehmer 2"}}).ok);
  // A group without members has no rows and drops out of this map, while the plan keeps it as an
  // empty group, so its number stays.
  EXPECT_EQ(member_rows(1), (Rows{{"group-r1-g2", {"dev-1", "dev-3"}}}));
  EXPECT_TRUE(plan()->rounds[0][0].empty());

  // A person by name alone joins the plan; the rows stay.
  ASSERT_TRUE(call("session_move_member", {{"label", "Zed"}, {"slot", "group-r1-g1"}}).ok);
  // Without a client id the plan entry gets an id made from the label, course-name:Zed. No device
  // means no participant row to point at, hence no member row.
  EXPECT_EQ(plan()->rounds[0][0], (std::vector<PlanMember>{{"course-name:Zed", "Zed"}}));
  EXPECT_EQ(member_rows(1), (Rows{{"group-r1-g2", {"dev-1", "dev-3"}}}));

  const auto before = plan()->rounds;
  for (const char* locale : {"de", "en"}) {
    Locale l(locale);
    EXPECT_EQ(
        failure("session_move_member", {{"clientId", "dev-3"}, {"label", "Teilnehmer 3"}, {"slot", "group-r1-g9"}}),
        std::string(locale) == "de" ? "invalid: Gruppe nicht gefunden" : "invalid: Group not found");
  }
  EXPECT_EQ(plan()->rounds, before);
  EXPECT_EQ(member_rows(2), round_two);

  // A failing insert takes the deletion back with it: the member stays in its group.
  db.exec(
      "CREATE TRIGGER no_members BEFORE INSERT ON session_group_members BEGIN SELECT RAISE(ABORT, 'no members'); END");
  // The trigger lets the delete through and aborts only the insert, so without a common
  // transaction dev-3 would have no row left.
  EXPECT_TRUE(
      failure("session_move_member", {{"clientId", "dev-3"}, {"label", "Teilnehmer 3"}, {"slot", "group-r1-g1"}})
          .starts_with("db: "));
  EXPECT_EQ(member_rows(1), (Rows{{"group-r1-g2", {"dev-1", "dev-3"}}}));
}

TEST_F(LiveGroups, MovesWithoutAGroupPhaseFindNoGroup) {
  begin();
  join("dev-1");
  install({{"dev-1", "Teilnehmer 1"}}, {{{0}, {}}});
  // Group 2 exists in the plan, but no round was started, so the engine has no such slot and
  // refuses.
  EXPECT_EQ(failure("session_move_member", {{"clientId", "dev-1"}, {"label", "Teilnehmer 1"}, {"slot", "group-r1-g2"}}),
            "invalid: Gruppe nicht gefunden");
  EXPECT_EQ(member_rows(1), (std::map<std::string, std::vector<std::string>>{{"group-r1-g1", {"dev-1"}}}));
}

TEST_F(LiveGroups, RemovedDevicesCannotComeBack) {
  begin();
  auto& d1 = join("dev-1");
  join("dev-2");
  install({{"dev-1", "Teilnehmer 1"}, {"dev-2", "Teilnehmer 2"}}, {{{0, 1}}});
  ASSERT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
  for (const char* locale : {"de", "en"}) {
    Locale l(locale);
    // A group slot is not a device and nobody never joined, so neither can be removed. The refusal
    // has the same German text in both locales.
    for (const char* pseudo : {"plenum", "group-r1-g1", "nobody"}) {
      SCOPED_TRACE(pseudo);
      EXPECT_EQ(failure("session_remove_participant", {{"clientId", pseudo}}),
                "invalid: Übergang im aktuellen Status nicht erlaubt");
    }
  }
  ASSERT_TRUE(call("session_remove_participant", {{"clientId", "dev-1"}}).ok);
  EXPECT_TRUE(d1.read_until("removed"));
  EXPECT_TRUE(testing::eventually([&] {
    // The events may be recorded on another thread, so the list is read under its mutex. Presence
    // takes its own way there and may come later than the device's removed message.
    std::lock_guard lock(db.app.mutex);
    for (const auto& [event, payload] : db.app.events)
      if (event == "session://presence" && payload == json{{"connected", false}, {"label", "Teilnehmer 1"}})
        return true;
    return false;
  }));
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.removed; }), (std::set<std::string>{"dev-1"}));

  // A fresh connection under the same id shows that the refusal hangs on the client id, not on the
  // old connection.
  Device again(info.port);
  again.join("dev-1", info.code);
  const auto refused = again.read_until("error");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("d").at("code"), "removed");
  EXPECT_EQ(refused->at("d").at("message"), "Dieses Gerät wurde aus der Session entfernt.");
}

}  // namespace
}  // namespace zv::live
