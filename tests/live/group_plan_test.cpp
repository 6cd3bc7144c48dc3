// Planning groups in a running session and the course's saved sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <set>

#include "live/group_commands.hpp"
#include "live_groups_fixture.hpp"
#include "archive/archive.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using testing::LiveGroups;
using testing::Locale;

// A nonzero group count wins over the size. Without one, the people are divided by the size and
// rounded up, so 10 people in groups of 4 make 3 groups. Zero counts as absent for both numbers,
// and with neither given the result is 2. There are no more groups than people: 12 groups asked
// for 5 people come out as 5.
TEST(GroupCount, CountSizeOrTwo) {
  struct Case {
    std::size_t people;
    std::optional<std::uint32_t> n_groups, group_size;
    std::size_t groups;
  };
  const std::vector<Case> cases{
      {10, std::nullopt, 4, 3},
      {10, 0, 4, 3},
      {5, 12, std::nullopt, 5},
      {5, std::nullopt, std::nullopt, 2},
      {10, 3, 2, 3},
      {3, 0, 5, 1},
      {2, std::nullopt, 0, 2},
      {7, 0, 0, 2},
      {8, std::nullopt, 4, 2},
      {9, std::nullopt, 4, 3},
  };
  // An absent number is printed as 99 in the failure message, a value none of the cases uses.
  for (const auto& c : cases)
    EXPECT_EQ(group_count(c.people, c.n_groups, c.group_size), c.groups)
        << c.people << " people, " << c.n_groups.value_or(99) << " groups, size " << c.group_size.value_or(99);
  // Absent and 0 both mean one round, and the upper limit is 20. The last input is the largest
  // 32-bit number and must end at the limit too.
  for (const auto& [rounds, total] : std::vector<std::pair<std::optional<std::uint32_t>, std::size_t>>{
           {std::nullopt, 1}, {0, 1}, {1, 1}, {7, 7}, {20, 20}, {50, 20}, {4294967295u, 20}})
    EXPECT_EQ(round_count(rounds), total) << rounds.value_or(99);
}

// A course of ten members named P00 to P09, none of whom has joined.
struct GroupPlan : LiveGroups {
  // Members are created in label order, so members[i] is the row id of the person labelled P0i.
  GroupPlan() {
    course = db.course();
    for (int i = 0; i < 10; ++i) members.push_back(db.person(course, fmt::format("P{:02}", i), std::nullopt));
  }
  // Only the first n members stay active.
  void active(std::size_t n) {
    // Both states are written, so a later call with a larger n brings members back, as the preview
    // cases need when they go from 5 to 10.
    for (std::size_t i = 0; i < members.size(); ++i)
      db.exec("UPDATE participants SET active = ?2 WHERE id = ?1", members[i], i < n ? 1 : 0);
  }
  // A refused plan fails the test here and returns a null value. Callers that read several fields
  // check for an object first, because at() throws on null.
  json plan(const json& args) {
    const auto a = call("session_groups_plan", args);
    EXPECT_TRUE(a.ok) << args.dump() << ": " << a.json;
    return a.ok ? a.value() : json();
  }
  // Counts the sets of the whole database, so a set stored under a wrong course would show up as
  // well.
  std::int64_t sets() { return db.one<std::int64_t>("SELECT count(*) FROM course_group_sets"); }
  // Ascending ids put the newest set last, the reverse of the order in which session_group_sets
  // lists them.
  std::vector<std::int64_t> set_ids() {
    std::vector<std::int64_t> ids;
    db.store->with([&](SQLite::Database& c) {
      store::sql::for_each_row(c, "SELECT id FROM course_group_sets ORDER BY id",
                               [&](const SQLite::Statement& r) { ids.push_back(r.getColumn(0).getInt64()); });
    });
    return ids;
  }
  // The kept plan's round r (from 0) as the members' client ids per group.
  std::vector<std::set<std::string>> kept_round(std::size_t r) {
    // Without a kept plan, or with r past its last round, the result is empty, so the caller's
    // comparison fails instead of the test crashing. Members are sets because their order within a
    // group is of no interest, while the order of the groups is kept.
    std::vector<std::set<std::string>> out;
    const auto kept = plan_kept();
    if (!kept || r >= kept->rounds.size()) return out;
    for (const auto& group : kept->rounds[r]) {
      auto& ids = out.emplace_back();
      for (const auto& m : group) ids.insert(m.first);
    }
    return out;
  }
  // Needs a running session, since the outer optional of with_active is dereferenced. The inner
  // one is empty as long as no plan was kept.
  std::optional<StoredGroupPlan> plan_kept() {
    return *db.mgr.with_active([](ActiveSession& s) { return s.groups_plan; });
  }
  // The client id that stands for a member who has not joined. The argument is an index into
  // members, while the id carries the row id found there.
  std::string placeholder(std::size_t member) const { return "course-p" + std::to_string(members.at(member)); }

  std::int64_t course = 0;
  std::vector<std::int64_t> members;
};

TEST_F(GroupPlan, GroupsAndRoundsOfThePreview) {
  begin("named", course);
  struct Case {
    json args;  // besides scope "course"
    std::size_t active, groups, rounds;
  };
  // Nobody has joined, so the participants are the active members. Worked through: size 4 with 10
  // people gives 3 groups, 12 groups with 5 people shrink to 5, a null count is treated like a
  // missing one, and 50 rounds are cut to 20 even for 4 people.
  const std::vector<Case> cases{
      {{{"groupSize", 4}}, 10, 3, 1},
      {{{"nGroups", 0}, {"groupSize", 4}}, 10, 3, 1},
      {{{"nGroups", 12}}, 5, 5, 1},
      {json::object(), 10, 2, 1},
      {{{"rounds", 0}, {"nGroups", nullptr}}, 10, 2, 1},
      {{{"rounds", 3}, {"nGroups", 5}, {"groupSize", 2}}, 10, 5, 3},
      {{{"rounds", 50}}, 4, 2, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The session stays the same for all cases, so the plan has to read the active members afresh
    // on each call.
    active(c.active);
    json args = c.args;
    args["scope"] = "course";
    const auto preview = plan(args);
    ASSERT_TRUE(preview.is_object());
    EXPECT_EQ(preview.at("participants"), c.active);
    EXPECT_EQ(preview.at("rounds_total"), c.rounds);
    ASSERT_EQ(preview.at("rounds").size(), c.rounds);
    for (std::size_t r = 0; r < c.rounds; ++r) {
      const auto& round = preview.at("rounds").at(r);
      // Rounds are numbered from 1 in the preview but sit in the array from 0.
      EXPECT_EQ(round.at("round"), r + 1);
      ASSERT_EQ(round.at("groups").size(), c.groups);
      // A multiset keeps duplicates, so a person seated twice in a round raises the count instead
      // of vanishing.
      std::multiset<std::string> labels;
      for (std::size_t g = 0; g < c.groups; ++g) {
        EXPECT_EQ(round.at("groups").at(g).at("name"), "Gruppe " + std::to_string(g + 1));
        for (const auto& m : round.at("groups").at(g).at("members")) labels.insert(m.get<std::string>());
      }
      EXPECT_EQ(labels.size(), c.active);
      EXPECT_EQ(labels.count("P00"), 1u);
    }
    // Groups of one bring nobody together.
    if (c.groups == c.active)
      EXPECT_EQ(preview.at("coverage").get<double>(), 0.0);
    else
      EXPECT_GT(preview.at("coverage").get<double>(), 0.0);
  }
}

TEST_F(GroupPlan, TooFewPeople) {
  begin();
  // The message is worded in the locale in force during the call. The guard ends with the loop
  // body, and the German texts expected further down rely on that.
  for (const char* locale : {"de", "en"}) {
    Locale l(locale);
    EXPECT_EQ(failure("session_groups_plan"), std::string(locale) == "de"
                                                  ? "invalid: Zu wenige Teilnehmer für Gruppen"
                                                  : "invalid: Not enough participants for groups");
  }
  join("dev-1");
  // One requested group does not lower the minimum of two people.
  EXPECT_EQ(failure("session_groups_plan", {{"nGroups", 1}}), "invalid: Zu wenige Teilnehmer für Gruppen");
  EXPECT_FALSE(plan_kept());
  // The course scope of a session without a course.
  EXPECT_EQ(failure("session_groups_plan", {{"scope", "course"}}), "invalid: Der Session ist kein Kurs zugeordnet");
  join("dev-2");
  // Without a scope the plan covers the joined devices, here exactly the two.
  EXPECT_EQ(plan(json::object()).at("participants"), 2);
  EXPECT_EQ(sets(), 0);  // no course, no set
}

// Anonymous devices cannot be matched to members: the missing places become numbered seats.
TEST_F(GroupPlan, AnonymousCourseScopeFillsSeats) {
  // Five active members against three devices leave two places, which become seats 4 and 5.
  active(5);
  begin("anonymous", course);
  join("dev-1");
  join("dev-2");
  join("dev-3");
  const auto preview = plan({{"scope", "course"}, {"nGroups", 1}});
  EXPECT_EQ(preview.at("participants"), 5);
  EXPECT_EQ(preview.at("rounds").at(0).at("groups").at(0).at("members"),
            json::parse(R"(["Teilnehmer 1","Teilnehmer 2","Teilnehmer 3","Teilnehmer 4","Teilnehmer 5"])"));
  // With a single group the expected set does not depend on how people are shuffled.
  EXPECT_EQ(kept_round(0),
            (std::vector<std::set<std::string>>{{"dev-1", "dev-2", "dev-3", "course-seat-4", "course-seat-5"}}));
  ASSERT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
  EXPECT_EQ(sets(), 0);  // anonymous: no set, also once a round runs
  // Seats have no rows to be members with.
  EXPECT_EQ(member_rows(1),
            (std::map<std::string, std::vector<std::string>>{{"group-r1-g1", {"dev-1", "dev-2", "dev-3"}}}));
}

TEST_F(GroupPlan, AMemberWhoJoinedIsPlannedUnderTheDevice) {
  active(3);
  begin("named", course);
  // The third argument links the device to P01, who must then appear once, under the device's id,
  // and not a second time as a placeholder.
  join("dev-p01", "P01", members[1]);
  plan({{"scope", "course"}, {"nGroups", 1}});
  EXPECT_EQ(kept_round(0), (std::vector<std::set<std::string>>{{placeholder(0), "dev-p01", placeholder(2)}}));
  EXPECT_EQ(sets(), 0);  // tried out, not yet used
  ASSERT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
  // The set lists the course ids of all three.
  const auto stored = json::parse(db.one<std::string>("SELECT rounds_json FROM course_group_sets"));
  // Round 0, group 0 of the stored set. The order within a group is not fixed, so the ids are
  // sorted before comparing.
  auto ids = stored.at(0).at(0).get<std::vector<std::int64_t>>();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{members[0], members[1], members[2]}));
  EXPECT_EQ(db.one<std::int64_t>("SELECT session_id FROM course_group_sets"), session_id);
}

// Planning, changing the numbers and planning again store nothing: opening the dialog leaves the
// course's list as it was. The set is stored when a round of the plan starts.
TEST_F(GroupPlan, APlanBecomesASetWhenItsFirstRoundStarts) {
  active(4);
  begin("named", course);
  plan({{"scope", "course"}, {"rounds", 2}});
  // Replaces the first plan, which was never started and must leave no set behind.
  plan({{"scope", "course"}, {"rounds", 2}, {"nGroups", 2}});
  EXPECT_EQ(sets(), 0);
  EXPECT_EQ(call("session_group_sets").json, "[]");
  ASSERT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
  const auto first = set_ids();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(db.mgr.with_active([](ActiveSession& s) { return s.group_set_id; }), first[0]);
  ASSERT_TRUE(call("session_groups_round", {{"round", 2}}).ok);  // the same plan: still one set
  EXPECT_EQ(set_ids(), first);
  // Planning again detaches the session from the stored set, so the next start of round 1 adds a
  // second set instead of marking the first one again.
  plan({{"scope", "course"}});
  EXPECT_EQ(set_ids(), first);  // the new plan is tried out only
  ASSERT_TRUE(call("session_groups_round", {{"round", 1}}).ok);
  const auto both = set_ids();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], first[0]);

  const auto listed = call("session_group_sets");
  ASSERT_TRUE(listed.ok) << listed.json;
  const auto list = listed.value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), both[1]);  // newest first
  EXPECT_EQ(list[1].at("id"), both[0]);
  // Both rounds of the older set were started, so both carry a time of use, as does the single
  // round of the newer one.
  EXPECT_FALSE(list[1].at("rounds").at(0).at("used_at").is_null());
  EXPECT_FALSE(list[1].at("rounds").at(1).at("used_at").is_null());
  EXPECT_FALSE(list[0].at("rounds").at(0).at("used_at").is_null());
}

TEST_F(GroupPlan, SetsNeedASessionWithACourse) {
  EXPECT_EQ(call("session_group_sets").json, "[]");
  begin();
  EXPECT_EQ(call("session_group_sets").json, "[]");
  // The session without a course has to end before one with a course can begin.
  end_session_on_exit(db.mgr, *db.store);
  // Stored sets nest rounds, groups and course member ids. This one is a single round with two
  // groups of one, and the listing turns the ids back into names.
  db.exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, ?2)", course,
          fmt::format("[[[{}],[{}]]]", members[0], members[1]));
  begin("named", course);
  const auto list = call("session_group_sets").value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("rounds").at(0).at("groups"), json::parse(R"([["P00"],["P01"]])"));
}

// Four members of whom P00 and P01 worked together in an earlier session of the course.
TEST_F(GroupPlan, AbsentMembersWhoMetBeforeAreKeptApart) {
  active(4);
  db.store->with([&](SQLite::Database& c) {
    // The earlier session is built from rows alone: a participant standing for the group, the
    // group itself, and two members linked to their course rows. That link is what lets the
    // planner recognise them under other client ids.
    const auto earlier = archive::create_session(c, course, "named", "000001");
    const auto group_sp = archive::upsert_participant(c, earlier, "group-r1-g1", "Gruppe 1", std::nullopt);
    store::sql::execute(c, "INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 1, 'G', ?2)",
                        earlier, group_sp);
    // Read before the loop, whose own inserts change the last row id.
    const auto group = c.getLastInsertRowid();
    for (std::size_t m : {0u, 1u}) {
      const auto sp = archive::upsert_participant(c, earlier, "old-" + std::to_string(m), "x", members[m]);
      store::sql::execute(c, "INSERT INTO session_group_members (group_id, session_participant_id) VALUES (?1, ?2)",
                          group, sp);
    }
  });
  begin("named", course);
  plan({{"scope", "course"}, {"nGroups", 2}});
  // Four people split into two pairs in three ways, and one of these puts P00 and P01 together.
  for (const auto& group : kept_round(0))
    EXPECT_FALSE(group.contains(placeholder(0)) && group.contains(placeholder(1))) << json(group).dump();
}

TEST_F(GroupPlan, MalformedArgumentsAreRefusedByTheBridge) {
  begin();
  // Two devices are enough for a plan, so a refusal below comes from the arguments and not from
  // too few people.
  join("dev-1");
  join("dev-2");
  // A negative number, a fraction, one more than 32 bits can hold, and two wrong types.
  for (const json& args : {json{{"nGroups", -1}}, json{{"groupSize", 2.5}}, json{{"rounds", 4294967296}},
                           json{{"scope", 1}}, json{{"nGroups", "2"}}}) {
    const auto a = call("session_groups_plan", args);
    EXPECT_FALSE(a.ok) << args.dump();
    EXPECT_TRUE(a.value().is_string()) << a.json;
  }
  EXPECT_FALSE(plan_kept());
}

}  // namespace
}  // namespace zv::live
