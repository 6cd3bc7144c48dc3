/*
 * Checks the group and station rules directly on SessionState, with no engine or device in
 * between. The first half covers who sits in which group: free groups with letters, planned
 * groups, moves by the teacher and the binding of placeholder ids to joined devices. The second
 * half covers blocks of questions opened for everybody or shared out to groups as stations, then
 * closed and shown as standing results. Both halves share the group phase: stations refer to
 * groups by index and store their slots per question. Refusals when opening are compared through a
 * fingerprint of the state taken before and after.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

// planned(2, 1, ...) has slot "group-r2-g1" and name "Gruppe 1". It carries no letter, which sets
// it apart from a free group.
Group planned(int round, int k, Ids ids, Ids labels) {
  return Group{"group-r" + std::to_string(round) + "-g" + std::to_string(k), "Gruppe " + std::to_string(k),
               std::move(ids), std::move(labels), std::nullopt};
}

// The label list stays empty although there are members, so code under test cannot count on both
// lists having the same length.
Group lettered(const std::string& letter, Ids ids) {
  return Group{"group-free-" + letter, letter, std::move(ids), {}, letter};
}

// Without a block the item is a single question; items with the same block id are opened and
// closed together.
PlaylistItem item(std::int64_t sq_id, std::optional<std::int64_t> block = {}, ItemState st = ItemState::Pending) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.title = "Q" + std::to_string(sq_id);
  i.complex_id = block;
  i.state = st;
  return i;
}

// What a refused operation must leave as it was.
json fingerprint(const SessionState& s) {
  // Absent optionals become null, so a missing deadline differs from a deadline of 0. Participants
  // and their answers are not part of the comparison.
  json items = json::array();
  for (const auto& i : s.items)
    items.push_back({static_cast<int>(i.state), i.deadline_ms ? json(*i.deadline_ms) : json(), i.deadline_lock});
  // JSON object keys must be strings, hence the conversion of the question id. A phase without
  // tasks looks like no phase here, which is why has_phase is recorded separately.
  json tasks = json::object();
  if (s.group_phase)
    for (const auto& [sq, slots] : s.group_phase->task_of) tasks[std::to_string(sq)] = slots;
  return {{"items", items},
          {"phase", static_cast<int>(s.phase)},
          {"stations", s.station_ids},
          {"standing_stations", s.standing_station_ids},
          {"tasks", tasks},
          {"has_phase", s.group_phase.has_value()},
          {"free", s.free_grouping},
          {"dismissed", s.dismissed},
          {"shown", s.qa.shown ? json(*s.qa.shown) : json()},
          {"standing", s.standing ? json(*s.standing) : json()}};
}

class Groups : public ::testing::Test {
 protected:
  // Error texts and labels are compared literally in German, so the locale must be fixed before
  // each test.
  void SetUp() override { common::i18n::set_locale("de"); }
  Ids members(std::size_t k) const { return s.group_phase->groups.at(k).member_ids; }
  Ids labels(std::size_t k) const { return s.group_phase->groups.at(k).member_labels; }
  // Planned groups appear as "-", which keeps the positions equal to those in the groups list.
  Ids letters() const {
    Ids out;
    for (const auto& g : s.group_phase->groups) out.push_back(g.letter.value_or("-"));
    return out;
  }

  // Starts without questions, participants or a phase; gtest builds a new fixture for each test,
  // so nothing carries over.
  SessionState s{"J", {}};
};

TEST_F(Groups, FreeGroupLettersTakeTheFirstGap) {
  Ids singles;
  for (char c = 'A'; c <= 'Z'; ++c) singles.push_back(std::string(1, c));
  auto with = [&](std::initializer_list<Ids> parts) {
    Ids all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  Ids a_doubles;  // AA .. AZ
  for (char c = 'A'; c <= 'Z'; ++c) a_doubles.push_back(std::string("A") + c);
  // AA to AY, leaving out AZ, to hit the last double letter before the first one changes.
  const Ids to_y(a_doubles.begin(), a_doubles.end() - 1);

  // The sequence runs like spreadsheet columns: Z is followed by AA and AZ by BA. A gap wins over
  // the next new letter, so A and C in use give B.
  const std::vector<std::pair<Ids, std::string>> cases = {
      {{}, "A"},
      {{"A", "C"}, "B"},
      {{"B"}, "A"},
      {with({singles}), "AA"},
      {with({singles, {"AA"}}), "AB"},
      {with({singles, to_y}), "AZ"},
      {with({singles, a_doubles}), "BA"},
  };
  for (const auto& [used, next] : cases) {
    // A new state per case; letters taken in an earlier case would otherwise shift the expected
    // one.
    SessionState t("J", {});
    t.set_free_grouping(true);
    // The groups are put in directly, each with one member of its own, so the letters in use do
    // not depend on the creation code being tested.
    for (const auto& l : used) t.group_phase->groups.push_back(lettered(l, {"m" + l}));
    t.join_as("me", std::string("Me"), std::nullopt);
    EXPECT_EQ(t.free_group_create("me"), next) << used.size();
    const auto& made = t.group_phase->groups.back();
    EXPECT_EQ(made.slot, "group-free-" + next);
    EXPECT_EQ(made.name, next);
    EXPECT_EQ(made.member_ids, Ids{"me"});
    EXPECT_EQ(made.member_labels, Ids{"Me"});
    // Creating a group also makes a participant record under its slot, where the group's answers
    // can be kept; it must not count as a person.
    EXPECT_EQ(t.participants.at("group-free-" + next).label, next);
    EXPECT_FALSE(t.is_person("group-free-" + next));
  }
}

TEST_F(Groups, TheOnlyMemberOfACreatingAgainGetsAAgain) {
  s.set_free_grouping(true);
  s.join_as("p", std::string("Pia"), std::nullopt);
  ASSERT_EQ(s.free_group_create("p"), "A");
  // Creating first takes Pia out of A, which dissolves as it is empty, and that frees the letter
  // before the next one is chosen. If the letter were chosen first, she would get B.
  EXPECT_EQ(s.free_group_create("p"), "A");
  EXPECT_EQ(letters(), Ids{"A"});
}

TEST_F(Groups, CreatingNeedsFreeGrouping) {
  // With free grouping off the refusal comes before anything is recorded, so not even a
  // participant entry is left.
  EXPECT_FALSE(s.free_group_create("p"));
  EXPECT_TRUE(s.participants.empty());
  // Free grouping on while the teacher ended the phase: the slot's record is made, no group.
  s.set_free_grouping(true);
  // Ending the phase does not switch free grouping off, so the two can disagree. Creation has to
  // cope with the flag on and no phase to add the group to.
  s.set_group_phase(std::nullopt);
  EXPECT_FALSE(s.free_group_create("p"));
  EXPECT_TRUE(s.participants.contains("group-free-A"));
  EXPECT_FALSE(s.group_phase);
}

TEST_F(Groups, JoiningByLetter) {
  s.set_free_grouping(true);
  s.join_as("a", std::string("Anna"), std::nullopt);
  s.join_as("b", std::string("Bert"), std::nullopt);
  s.free_group_create("a");  // A
  s.free_group_create("b");  // B
  // Case and surrounding blanks are ignored: "b " finds group B.
  EXPECT_TRUE(s.free_group_join("a", "b ", false));
  // Anna's old group was dissolved, so B moved to the front.
  EXPECT_EQ(letters(), Ids{"B"});
  EXPECT_EQ(members(0), (Ids{"b", "a"}));
  EXPECT_EQ(labels(0), (Ids{"Bert", "Anna"}));
  // An unknown letter is refused before Anna leaves her current group, so a typing mistake does
  // not cost her the place in B.
  EXPECT_FALSE(s.free_group_join("a", "Q", false));
  EXPECT_EQ(members(0), (Ids{"b", "a"}));
}

TEST_F(Groups, JoiningWhileFreeGroupingIsOffNeedsTheTeacher) {
  // The phase is assigned directly, so free_grouping stays off while a lettered group exists. The
  // fields are groups, tasks, current round and number of rounds.
  s.group_phase = GroupPhase{{lettered("A", {"x"})}, {}, 1, 1};
  EXPECT_FALSE(s.free_group_join("p", "A", false));
  // The last argument lets the teacher's request pass although free grouping is off.
  EXPECT_TRUE(s.free_group_join("p", "a", true));
  EXPECT_EQ(members(0), (Ids{"x", "p"}));
  EXPECT_EQ(labels(0), (Ids{"p"}));  // unknown devices are labelled by their id
}

TEST_F(Groups, JoiningTheOwnDissolvingGroupFails) {
  s.set_free_grouping(true);
  s.free_group_create("p");
  // Group A exists when the letter is checked, but p's leaving dissolves it before p can be added.
  // The call fails and p ends up in no group, so a false result does not always mean unchanged
  // membership.
  EXPECT_FALSE(s.free_group_join("p", "A", false));
  EXPECT_TRUE(s.group_phase->groups.empty());
}

TEST_F(Groups, Leaving) {
  // Device a sits in both groups and b has no label. Leaving must clear a from each group and take
  // the label at a's position along, without assuming one label per member.
  s.group_phase = GroupPhase{{planned(1, 1, {"a", "b"}, {"A"}), planned(1, 2, {"a"}, {"A"})}, {}, 1, 1};
  EXPECT_FALSE(s.free_group_leave("nobody"));
  EXPECT_EQ(members(0), (Ids{"a", "b"}));
  EXPECT_TRUE(s.free_group_leave("a"));
  EXPECT_EQ(members(0), Ids{"b"});
  EXPECT_TRUE(labels(0).empty());
  // Planned groups stay when they empty.
  ASSERT_EQ(s.group_phase->groups.size(), 2u);
  EXPECT_TRUE(members(1).empty());
  // With no phase at all, leaving is refused rather than failing on the missing optional.
  EXPECT_FALSE(SessionState("J", {}).free_group_leave("a"));
}

TEST_F(Groups, TeacherMoves) {
  s.group_phase = GroupPhase{{planned(2, 1, {"a", "b"}, {"Anna", "Bert"}), planned(2, 2, {"c"}, {"Cem"})}, {}, 2, 3};
  // The result names what to record: the phase's round, the id that was moved and the index of the
  // target group, here 1 for the second group. Id and label are appended at the end of the target.
  const auto moved = s.move_member_to_slot(std::string("a"), "Anna", std::string("group-r2-g2"));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->round, 2u);
  EXPECT_EQ(moved->member_id, "a");
  EXPECT_EQ(moved->target, 1u);
  EXPECT_EQ(members(0), Ids{"b"});
  EXPECT_EQ(members(1), (Ids{"c", "a"}));
  EXPECT_EQ(labels(1), (Ids{"Cem", "Anna"}));

  // By label alone; the placeholder keeps the id that was removed.
  const auto by_label = s.move_member_to_slot(std::nullopt, "Bert", std::nullopt);
  ASSERT_TRUE(by_label);
  EXPECT_EQ(by_label->member_id, "b");
  EXPECT_FALSE(by_label->target);
  EXPECT_TRUE(members(0).empty());

  // Lena is in no group and no id is given, so a placeholder id is formed from the label:
  // "course-name:Lena". She can be placed before any device of hers joins.
  const auto absent = s.move_member_to_slot(std::nullopt, "Lena", std::string("group-r2-g1"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->member_id, "course-name:Lena");
  EXPECT_EQ(members(0), Ids{"course-name:Lena"});

  const auto before = s.group_phase->groups[1].member_ids;
  // The target is looked up before the member is removed; otherwise a wrong slot would drop c from
  // the old group.
  EXPECT_FALSE(s.move_member_to_slot(std::string("c"), "Cem", std::string("group-r9-g9")));
  EXPECT_EQ(members(1), before);
  EXPECT_FALSE(SessionState("J", {}).move_member_to_slot(std::string("c"), "Cem", std::nullopt));
}

TEST_F(Groups, NewPhaseBindsMembersToPresentParticipants) {
  s.join_as("dev4", std::nullopt, std::nullopt);  // Teilnehmer 1
  // The device now carries the English automatic label, while the plan below uses the German one
  // for the same number.
  s.participants.at("dev4").label = "Participant 4";
  s.join_as("devk", std::string("Kim"), std::nullopt);
  // This record bears the label Lea but belongs to a group slot, so it must not be taken for the
  // planned member Lea.
  s.participants["group-r1-g9"] = Participant{"group-r1-g9", "Lea", {}, "", false, {}, false, 0, {}, {}, {}, {}};
  // Five ids against four labels, one case each: p4 matches by number across languages, p7 matches
  // Kim, p8 finds only a group's record, devk is already a present device, and p9 has no label to
  // search by.
  s.set_group_phase(GroupPhase{
      {planned(1, 1, {"course-p4", "course-p7", "course-p8", "devk", "course-p9"}, {"Teilnehmer 4", "Kim", "Lea", "X"}),
       planned(1, 2, {}, {})},
      {},
      1,
      2});
  // Labels bind across languages; groups' own records are not people; present ids stay.
  EXPECT_EQ(members(0), (Ids{"dev4", "devk", "course-p8", "devk", "course-p9"}));
  // A bound member takes over the participant's label, so "Teilnehmer 4" becomes "Participant 4";
  // labels that bound to nobody new stay as planned.
  EXPECT_EQ(labels(0), (Ids{"Participant 4", "Kim", "Lea", "X"}));
  // Setting a phase creates a participant record for each slot, even for an empty group, and
  // leaves it disconnected and without a short code.
  EXPECT_EQ(s.participants.at("group-r1-g1").label, "Gruppe 1");
  EXPECT_EQ(s.participants.at("group-r1-g2").label, "Gruppe 2");
  EXPECT_FALSE(s.participants.at("group-r1-g1").connected);
  EXPECT_TRUE(s.participants.at("group-r1-g1").short_code.empty());
  // An existing group record keeps its first label.
  s.set_group_phase(GroupPhase{{Group{"group-r1-g1", "Team", {}, {}, std::nullopt}}, {}, 1, 1});
  EXPECT_EQ(s.participants.at("group-r1-g1").label, "Gruppe 1");
}

TEST_F(Groups, FormerGroupsCollectEveryMember) {
  s.set_group_phase(GroupPhase{{planned(1, 1, {"a", "b"}, {})}, {}, 1, 1});
  // The same slot is used again with other members. The former members are gathered per slot
  // across both phases: a, b and then c, with b listed once.
  s.set_group_phase(GroupPhase{{planned(1, 1, {"b", "c"}, {})}, {}, 1, 1});
  s.set_group_phase(std::nullopt);
  EXPECT_EQ(s.former_groups.at("group-r1-g1"), (Ids{"a", "b", "c"}));
  EXPECT_FALSE(s.group_phase);
}

TEST_F(Groups, PlaceholdersAreReboundOnJoin) {
  // The first Kim is already bound to devx, so label matching must pass over that seat and find
  // the placeholder behind it.
  s.group_phase = GroupPhase{
      {planned(2, 1, {"devx", "course-p7"}, {"Kim", "Kim"}), planned(2, 2, {"course-seat-1"}, {"Teilnehmer 3"})},
      {},
      2,
      4};
  const auto hint = s.rebind_group_member("dev", "Kim");
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->group_name, "Gruppe 1");
  // The hint lists labels, not ids, and includes the newcomer's own.
  EXPECT_EQ(hint->members, (Ids{"Kim", "Kim"}));
  EXPECT_EQ(hint->round, 2);
  EXPECT_EQ(hint->rounds_total, 4);
  EXPECT_EQ(members(0), (Ids{"devx", "dev"}));
  EXPECT_FALSE(s.rebind_group_member("dev2", "Kim"));  // no placeholder left for Kim

  // "Participant 3" matches the seat planned as "Teilnehmer 3", and the seat then takes the label
  // the device joined with.
  const auto anon = s.rebind_group_member("dev3", "Participant 3");
  ASSERT_TRUE(anon);
  EXPECT_EQ(members(1), Ids{"dev3"});
  EXPECT_EQ(labels(1), Ids{"Participant 3"});
  EXPECT_FALSE(SessionState("J", {}).rebind_group_member("d", "Kim"));
}

TEST_F(Groups, FreeGroupingOnAndOff) {
  // Switching on without a phase creates an empty one, round 1 of 1, so that free groups have
  // somewhere to go.
  s.set_free_grouping(true);
  ASSERT_TRUE(s.group_phase);
  EXPECT_TRUE(s.group_phase->groups.empty());
  EXPECT_EQ(s.group_phase->round, 1u);
  EXPECT_EQ(s.group_phase->rounds_total, 1u);
  // Switching off removes the phase only if it has no groups; below, the group with p survives the
  // same call.
  s.set_free_grouping(false);
  EXPECT_FALSE(s.group_phase);

  s.set_free_grouping(true);
  s.free_group_create("p");
  s.set_free_grouping(false);
  ASSERT_TRUE(s.group_phase);
  EXPECT_EQ(members(0), Ids{"p"});
  // Switching on keeps a planned phase and adds free groups to it.
  SessionState t("J", {});
  t.group_phase = GroupPhase{{planned(1, 1, {"a"}, {"A"})}, {}, 1, 2};
  t.set_free_grouping(true);
  // Planned groups have no letter and therefore use none up: the first free group beside one is
  // still A.
  EXPECT_EQ(t.free_group_create("b"), "A");
  EXPECT_EQ(t.group_phase->groups.size(), 2u);
}

class Blocks : public Groups {
 protected:
  void SetUp() override {
    // The override replaces the base set-up, so it must be called explicitly or the German locale
    // would not be set.
    Groups::SetUp();
    // Question 1 stands alone, 2 and 3 form block 7, 4 is block 8 and 5 is block 9. An item's
    // index is its question id minus one, which the tests rely on.
    s.items = {item(1), item(2, 7), item(3, 7), item(4, 8), item(5, 9)};
    // Only block 7 gets a title and translations; block 8 serves to show what a view holds without
    // them.
    s.complexes[7] = ComplexInfo{"Station Sieben", "", json{{"en", {{"title", "Station seven"}}}}};
    // Opening copies this session-wide flag to the questions it opens, which the tests below
    // check.
    s.deadline_lock = true;
  }
  // Assigning group_phase directly skips the participant records that set_group_phase would
  // create, so the two slots are added by hand for the station tests that read names and answers
  // from them.
  void with_groups() {
    s.group_phase = GroupPhase{{planned(1, 1, {"a"}, {"A"}), planned(1, 2, {"b"}, {"B"})}, {}, 1, 1};
    s.participants["group-r1-g1"] = Participant{"group-r1-g1", "Gruppe 1", {}, "", false, {}, false, 0, {}, {}, {}, {}};
    s.participants["group-r1-g2"] = Participant{"group-r1-g2", "Gruppe 2", {}, "", false, {}, false, 0, {}, {}, {}, {}};
  }
};

TEST_F(Blocks, OpenUnitRefusals) {
  const std::string ended = "Die Session ist beendet";
  const std::string unknown = "Unbekannte Frage";
  const std::string other = "Es ist bereits eine andere Frage geöffnet";
  struct Case {
    std::string name;
    std::function<void(SessionState&)> setup;
    std::int64_t block;
    std::string error;
  };
  // Some cases break two rules at once, so the expected text also fixes which check comes first:
  // an ended session wins over an empty plan.
  const std::vector<Case> cases = {
      {"ended beats empty plan",
       [](SessionState& t) {
         t.items.clear();
         t.phase = Phase::Ended;
       },
       7, ended},
      {"ended beats everything", [](SessionState& t) { t.phase = Phase::Ended; }, 7, ended},
      {"empty plan", [](SessionState& t) { t.items.clear(); }, 7, unknown},
      {"single open", [](SessionState& t) { t.items[0].state = ItemState::Open; }, 7, other},
      {"other block open", [](SessionState& t) { t.items[3].state = ItemState::Open; }, 7, other},
      {"no such block", [](SessionState&) {}, 42, unknown},
  };
  for (const auto& c : cases) {
    SessionState t("J", {item(1), item(2, 7), item(3, 7), item(4, 8)});
    c.setup(t);
    // Taken after the case's own changes, so only what open_unit does can make a difference.
    const auto before = fingerprint(t);
    const auto r = t.open_unit(c.block, 5000);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(std::string(r.error().what()), c.error) << c.name;
    EXPECT_EQ(fingerprint(t), before) << c.name;
  }
}

TEST_F(Blocks, OpenUnitOpensTheWholeBlockAgain) {
  // One question is already revealed and the other already open; both must end up open, as
  // reopening a block is allowed.
  s.items[1].state = ItemState::Revealed;
  s.items[2].state = ItemState::Open;  // same block: no obstacle
  s.dismissed = true;
  s.qa.shown = 3;
  s.standing_station_ids = {8};
  ASSERT_TRUE(s.open_unit(7, 9000));
  for (const int i : {1, 2}) {
    EXPECT_EQ(s.items[i].state, ItemState::Open);
    EXPECT_EQ(s.items[i].deadline_ms, 9000);
    EXPECT_TRUE(s.items[i].deadline_lock);
  }
  EXPECT_EQ(s.items[0].state, ItemState::Pending);
  EXPECT_EQ(s.phase, Phase::Active);
  EXPECT_FALSE(s.dismissed);
  EXPECT_FALSE(s.qa.shown);
  EXPECT_TRUE(s.standing_station_ids.empty());
  // Opening again without a time limit must erase the old 9000, otherwise the earlier deadline
  // would still apply.
  ASSERT_TRUE(s.open_unit(7, std::nullopt));
  EXPECT_FALSE(s.items[1].deadline_ms);
}

TEST_F(Blocks, OpenUnitEndsAnEmptyFreePhase) {
  // No group was made, so opening a block ends both free grouping and the phase that existed just
  // for it. In the second half p has a group, so only the joining ends and the phase stays.
  s.set_free_grouping(true);
  ASSERT_TRUE(s.open_unit(7, std::nullopt));
  EXPECT_FALSE(s.free_grouping);
  EXPECT_FALSE(s.group_phase);

  SessionState t("J", {item(2, 7)});
  t.set_free_grouping(true);
  t.free_group_create("p");
  ASSERT_TRUE(t.open_unit(7, std::nullopt));
  EXPECT_FALSE(t.free_grouping);
  ASSERT_TRUE(t.group_phase);
  EXPECT_EQ(t.group_phase->groups.size(), 1u);
}

TEST_F(Blocks, OpenStationsRefusalsInCheckOrder) {
  const std::string ended = "Die Session ist beendet";
  const std::string unknown = "Unbekannte Frage";
  const std::string other = "Es ist bereits eine andere Frage geöffnet";
  const std::string needs = "Stationen brauchen eine aktive Gruppenphase";
  struct Case {
    std::string name;
    bool groups;
    std::function<void(SessionState&)> setup;
    std::vector<StationAssignment> assignments;
    std::string error;
  };
  // Checks run in this order: ended, empty list, open single question, no phase. Then the
  // assignments are examined one by one, group index and block together, so the first bad entry
  // decides the message. With two groups, index 2 is the first one out of range.
  const std::vector<Case> cases = {
      {"ended first",
       false,
       [](SessionState& t) {
         t.phase = Phase::Ended;
         t.items[0].state = ItemState::Open;
       },
       {},
       ended},
      {"empty list before open single", true, [](SessionState& t) { t.items[0].state = ItemState::Open; }, {}, unknown},
      {"open single before no phase",
       false,
       [](SessionState& t) { t.items[0].state = ItemState::Open; },
       {{7, 0}},
       other},
      {"no phase", false, [](SessionState&) {}, {{7, 0}}, needs},
      {"group index too high", true, [](SessionState&) {}, {{7, 0}, {8, 2}}, needs},
      {"block without questions", true, [](SessionState&) {}, {{7, 0}, {42, 1}}, unknown},
      {"first bad assignment decides", true, [](SessionState&) {}, {{42, 0}, {7, 5}}, unknown},
      {"first bad assignment decides too", true, [](SessionState&) {}, {{7, 5}, {42, 0}}, needs},
  };
  for (const auto& c : cases) {
    SessionState t("J", s.items);
    if (c.groups) {
      t.group_phase = GroupPhase{{planned(1, 1, {"a"}, {"A"}), planned(1, 2, {"b"}, {"B"})}, {}, 1, 1};
      // Together with the standing block and the dismissed flag below, this gives the state
      // something to lose: a refusal that had already cleared or replaced part of it would change
      // the fingerprint.
      t.group_phase->task_of[2] = {"group-r1-g2"};
    }
    t.standing_station_ids = {9};
    t.dismissed = true;
    c.setup(t);
    const auto before = fingerprint(t);
    const auto r = t.open_stations(c.assignments, 100);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(std::string(r.error().what()), c.error) << c.name;
    EXPECT_EQ(fingerprint(t), before) << c.name;
  }
}

TEST_F(Blocks, OpenStationsSharesAndRotatesBlocks) {
  with_groups();
  // An old task of a block about to be opened; it must be replaced, while the task of question 5
  // belongs to block 9 and must stay.
  s.group_phase->task_of[2] = {"group-r1-g2"};
  s.group_phase->task_of[5] = {"group-r1-g1"};
  s.items[4].state = ItemState::Open;  // an open block question is no obstacle
  s.set_free_grouping(true);
  s.standing_station_ids = {9};
  s.qa.shown = 1;
  // Block 7 goes to both groups and group index 1 has two blocks. The repeated pair {7, 0} must
  // not list the slot twice.
  ASSERT_TRUE(s.open_stations({{7, 0}, {7, 1}, {8, 1}, {7, 0}}, 4000));
  const auto& tasks = s.group_phase->task_of;
  EXPECT_EQ(tasks.at(2), (Ids{"group-r1-g1", "group-r1-g2"}));
  EXPECT_EQ(tasks.at(3), (Ids{"group-r1-g1", "group-r1-g2"}));
  EXPECT_EQ(tasks.at(4), Ids{"group-r1-g2"});
  EXPECT_EQ(tasks.at(5), Ids{"group-r1-g1"});  // other blocks keep their tasks
  // Each block appears once, in the order of its first assignment.
  EXPECT_EQ(s.station_ids, (std::vector<std::int64_t>{7, 8}));
  for (const int i : {1, 2, 3}) {
    EXPECT_EQ(s.items[i].state, ItemState::Open);
    EXPECT_EQ(s.items[i].deadline_ms, 4000);
    EXPECT_TRUE(s.items[i].deadline_lock);
  }
  EXPECT_EQ(s.items[0].state, ItemState::Pending);
  EXPECT_EQ(s.phase, Phase::Active);
  EXPECT_TRUE(s.standing_station_ids.empty());
  EXPECT_FALSE(s.qa.shown);
  EXPECT_FALSE(s.free_grouping);
  EXPECT_TRUE(s.group_phase);  // its groups have members
}

TEST_F(Blocks, CloseStations) {
  with_groups();
  ASSERT_TRUE(s.open_stations({{7, 0}, {8, 1}}, 4000));
  // Block 7 is still open, so closing succeeds, but block 8 has nothing left to close and is
  // missing from the result and from the standing list.
  s.items[3].state = ItemState::Closed;  // block 8 closed by hand
  s.last_closed = 1;
  s.dismissed = true;
  s.qa.shown = 2;
  const auto closed = s.close_stations();
  ASSERT_TRUE(closed);
  ASSERT_EQ(closed->size(), 1u);
  EXPECT_EQ((*closed)[0].complex_id, 7);
  EXPECT_EQ((*closed)[0].sq_ids, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(s.items[1].state, ItemState::Closed);
  EXPECT_FALSE(s.items[1].deadline_ms);
  EXPECT_TRUE(s.station_ids.empty());
  EXPECT_EQ(s.standing_station_ids, (std::vector<std::int64_t>{7}));
  // The standing question is the last one closed, 3, and last_closed is emptied so that only one
  // of them points to a result.
  EXPECT_EQ(s.standing, 3);
  EXPECT_FALSE(s.last_closed);
  EXPECT_FALSE(s.dismissed);
  EXPECT_FALSE(s.qa.shown);
}

TEST_F(Blocks, CloseStationsWithNothingOpenStillForgetsThem) {
  with_groups();
  ASSERT_TRUE(s.open_stations({{7, 0}}, std::nullopt));
  // Both questions were closed by hand, while the station list still names block 7.
  s.items[1].state = s.items[2].state = ItemState::Closed;
  s.standing_station_ids = {9};
  // Unlike a refused opening, this failure does change the state: the station list is emptied, so
  // stale stations do not linger. The older standing list stays because no new results replace it.
  const auto r = s.close_stations();
  ASSERT_FALSE(r);
  EXPECT_EQ(std::string(r.error().what()), "Übergang im aktuellen Status nicht erlaubt");
  EXPECT_TRUE(s.station_ids.empty());
  EXPECT_EQ(s.standing_station_ids, (std::vector<std::int64_t>{9}));
}

TEST_F(Blocks, StationViews) {
  with_groups();
  EXPECT_FALSE(s.station_view(7));  // no tasks yet
  // Slots keep the order of the assignments, not of the groups: the second group comes first in
  // the view and also fills the single "slot" field.
  ASSERT_TRUE(s.open_stations({{7, 1}, {7, 0}, {8, 0}}, 4000));
  s.participants.at("group-r1-g1").answers[2] = 1;
  s.participants.at("group-r1-g2").answers[2] = 2;
  // Both groups have answered question 2, but only one has answered question 3, so "answered"
  // lists just 2.
  s.participants.at("group-r1-g2").answers[3] = 3;
  s.items[1].state = ItemState::Closed;
  // Question 2 is closed with its deadline of 4000; the view shows the 4500 of question 3, which
  // is still open.
  s.items[2].deadline_ms = 4500;

  const auto view = s.station_view(7);
  ASSERT_TRUE(view);
  EXPECT_EQ(to_json(*view), json::parse(R"({
    "complex_id": 7, "title": "Station Sieben", "i18n": {"en": {"title": "Station seven"}},
    "slot": "group-r1-g2", "slots": ["group-r1-g2", "group-r1-g1"],
    "group_name": "Gruppe 2, Gruppe 1", "group_names": ["Gruppe 2", "Gruppe 1"],
    "questions": [{"sq_id": 2, "title": "Q2"}, {"sq_id": 3, "title": "Q3"}],
    "answered": [2], "deadline_ms": 4500})"));
  const auto other = s.station_view(8);
  ASSERT_TRUE(other);
  // A block without stored information still gets a view, with an empty title and null
  // translations.
  EXPECT_EQ(to_json(*other)["title"], "");
  EXPECT_TRUE(to_json(*other)["i18n"].is_null());
  EXPECT_FALSE(s.station_view(42));
  // Standing views are withheld while stations run, so old and live results are not shown side by
  // side.
  EXPECT_TRUE(s.standing_station_views().empty());  // stations are open

  ASSERT_TRUE(s.close_stations());
  const auto standing = s.standing_station_views();
  // Block 7 counts although question 2 was closed earlier, because question 3 was still open when
  // the stations closed.
  ASSERT_EQ(standing.size(), 2u);
  EXPECT_TRUE(to_json(standing[0])["deadline_ms"].is_null());
  EXPECT_EQ(standing[1].complex_id, 8);
  // Any open question hides the standing stations, even a single one outside their blocks; closing
  // it alone would bring them back, so the phase is removed next to test that condition by itself.
  s.items[0].state = ItemState::Open;
  EXPECT_TRUE(s.standing_station_views().empty());
  s.items[0].state = ItemState::Closed;
  s.group_phase.reset();
  EXPECT_TRUE(s.standing_station_views().empty());
  EXPECT_FALSE(s.station_view(7));
}

}  // namespace
}  // namespace zv::session::state
