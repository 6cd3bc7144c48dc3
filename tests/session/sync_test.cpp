/*
 * Checks the snapshot that state_sync_for builds for one client id at a given time. The tests fill
 * a SessionState by hand: items made by q are assigned, participants join through people, groups
 * come in through set_group_phase, and some flags are set directly on the state. They then read
 * the returned snapshot, in which a field stays unset, empty or null where it does not apply to
 * that client. After a change of state a test asks for a new snapshot.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

constexpr std::uint64_t kNow = 1'700'000'000'000;
const json kChoices = json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}],"correct":["a"]})");

// Question id and sq id are equal here, so two items count as the same question only where a test
// overwrites question_id, as the one on the peer question does.
PlaylistItem q(std::int64_t sq, ItemState st = ItemState::Pending, std::optional<std::int64_t> block = std::nullopt) {
  PlaylistItem i;
  i.sq_id = sq;
  i.question_id = sq;
  i.qtype = "mc_single";
  i.title = "Q" + std::to_string(sq);
  i.options = kChoices;
  i.solution_md = "A";
  i.state = st;
  i.complex_id = block;
  return i;
}

// The member ids match those that people() joins: a and b share the first group, c is alone in the
// second.
GroupPhase two_groups() {
  GroupPhase phase;
  phase.groups.push_back({"group-r1-g1", "Gruppe 1", {"a", "b"}, {"Anna", "Ben"}, std::nullopt});
  phase.groups.push_back({"group-r1-g2", "Gruppe 2", {"c"}, {"Cleo"}, std::nullopt});
  return phase;
}

struct Sync : ::testing::Test {
  SessionState s{"J", {}};
  void people() {
    // The first element names std::pair and so fixes the list's element type; the bare braces
    // after it could not deduce one.
    for (const auto& [id, name] : {std::pair{"a", "Anna"}, {"b", "Ben"}, {"c", "Cleo"}})
      s.join_as(id, std::string(name), {});
  }
};

TEST_F(Sync, AGroupMemberSeesItsGroupsAnswersWithWhoGaveThem) {
  s.items = {q(1, ItemState::Open), q(2, ItemState::Open)};
  people();
  s.set_group_phase(two_groups());
  // Question 2 is answered before question 1, yet the list is expected with 1 first, so its order
  // does not follow the recording.
  ASSERT_TRUE(s.record_answer("group-r1-g1", 2, {{"choice", "b"}}));
  ASSERT_TRUE(s.record_answer("group-r1-g1", 1, {{"choice", "a"}}));
  ASSERT_TRUE(s.record_answer("a", 1, {{"choice", "b"}}));  // own answer from before the groups
  // Set for question 1 only; question 2 must then report an empty name.
  s.group_answer_by[{"group-r1-g1", 1}] = "Ben";
  const auto sync = s.state_sync_for("a", kNow);
  auto answered = sync.answered;
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<std::int64_t>{1, 2}));
  ASSERT_EQ(sync.group_answers.size(), 2u);
  EXPECT_EQ(sync.group_answers[0].sq_id, 1);
  EXPECT_EQ(sync.group_answers[0].by, "Ben");
  EXPECT_EQ(sync.group_answers[1].by, "");
  ASSERT_TRUE(sync.group);
  EXPECT_EQ(sync.group->members, (std::vector<std::string>{"Anna", "Ben"}));
  EXPECT_TRUE(s.state_sync_for("c", kNow).group_answers.empty());
  // Nothing known about a stranger, the rest as for anyone.
  const auto stranger = s.state_sync_for("x", kNow);
  EXPECT_EQ(stranger.label, "");
  EXPECT_EQ(stranger.my_code, "");
  EXPECT_TRUE(stranger.answered.empty());
  EXPECT_FALSE(stranger.group);
  EXPECT_EQ(stranger.server_now_ms, kNow);
}

TEST_F(Sync, FreeGroupsOnlyWhileFreeGroupingIsOpen) {
  people();
  s.free_grouping = true;
  auto sync = s.state_sync_for("a", kNow);
  ASSERT_TRUE(sync.free_groups);
  EXPECT_TRUE(sync.free_groups->open);
  EXPECT_TRUE(sync.free_groups->groups.empty());
  EXPECT_FALSE(sync.free_groups->mine);
  s.free_grouping = false;
  s.set_group_phase(two_groups());
  EXPECT_FALSE(s.state_sync_for("a", kNow).free_groups);
}

TEST_F(Sync, AStandingClosedQuestionUntilDismissed) {
  s.items = {q(1, ItemState::Closed), q(2, ItemState::Revealed)};
  s.standing = 1;
  auto sync = s.state_sync_for("a", kNow);
  ASSERT_TRUE(sync.active);
  EXPECT_EQ(sync.active->sq_id, 1);
  EXPECT_TRUE(sync.active->closed);
  ASSERT_TRUE(sync.reveal);
  EXPECT_EQ(sync.reveal->sq_id, 2);
  EXPECT_EQ(sync.reveal->solution_md, "");  // not sent yet
  EXPECT_TRUE(sync.reveal->i18n.is_null());
  EXPECT_TRUE(sync.reveal->explain.is_null());
  // The reveal itself was already there; this entry for item 2 is what lets its solution text
  // through.
  s.solution_sent.insert(2);
  EXPECT_EQ(s.state_sync_for("a", kNow).reveal->solution_md, "A");
  s.dismissed = true;
  sync = s.state_sync_for("a", kNow);
  EXPECT_FALSE(sync.active);
  EXPECT_FALSE(sync.reveal);
}

TEST_F(Sync, AClosedBlockShowsOnlyWhatTheDeviceMaySee) {
  s.items = {q(1, ItemState::Closed, 5), q(2, ItemState::Revealed, 5), q(3, ItemState::Pending, 5)};
  s.complexes[5] = ComplexInfo{"Block", "Vorwort", nullptr};
  s.standing = 1;
  people();
  auto phase = two_groups();
  // Items 1 and 2 belong to group 2 alone. For c that makes two questions, one of them revealed,
  // while pending item 3 stays out. For a, in group 1, nothing remains and the unit is unset.
  phase.task_of[1] = {"group-r1-g2"};
  phase.task_of[2] = {"group-r1-g2"};
  s.set_group_phase(phase);
  const auto sync = s.state_sync_for("c", kNow);
  ASSERT_TRUE(sync.active_unit);
  EXPECT_FALSE(sync.active);
  EXPECT_TRUE(sync.active_unit->closed);
  EXPECT_FALSE(sync.active_unit->deadline_ms);
  EXPECT_EQ(sync.active_unit->title, "Block");
  ASSERT_EQ(sync.active_unit->questions.size(), 2u);
  EXPECT_TRUE(sync.active_unit->questions[0].closed);
  ASSERT_EQ(sync.reveals.size(), 1u);
  EXPECT_EQ(sync.reveals[0].sq_id, 2);
  // Group 1 has none of the block's closed questions.
  const auto other = s.state_sync_for("a", kNow);
  EXPECT_FALSE(other.active_unit);
  EXPECT_TRUE(other.reveals.empty());
}

TEST_F(Sync, DiscussionBetweenTheTwoRoundsOfAPeerQuestion) {
  s.items = {q(1, ItemState::Closed), q(2)};
  // Both items now share question 1, and the second is its round 2, still pending. That gap
  // between the rounds is the discussion, which ends once round 2 opens.
  s.items[1].question_id = 1;
  s.items[1].round = 2;
  s.last_closed = s.standing = 1;
  EXPECT_TRUE(s.state_sync_for("a", kNow).discussion);
  s.items[1].state = ItemState::Open;
  EXPECT_FALSE(s.state_sync_for("a", kNow).discussion);
}

TEST_F(Sync, OfTwoOpenQuestionsTheFirstInPlanOrder) {
  s.items = {q(1), q(2, ItemState::Open), q(3, ItemState::Open)};
  const auto sync = s.state_sync_for("a", kNow);
  ASSERT_TRUE(sync.active);
  EXPECT_EQ(sync.active->sq_id, 2);
  EXPECT_FALSE(sync.active->closed);
}

TEST_F(Sync, ScoreCountsRevealedGradableItemsAnsweredOrNot) {
  s.items = {q(1, ItemState::Open), q(2, ItemState::Open)};
  people();
  EXPECT_TRUE(s.state_sync_for("a", kNow).score.is_null());
  ASSERT_TRUE(s.record_answer("a", 1, {{"choice", "a"}}));
  s.items[0].state = s.items[1].state = ItemState::Revealed;
  const auto score = s.state_sync_for("a", kNow).score;
  // Item 2 is revealed but unanswered: it raises graded to 2 and gets no verdict. Item 1 was
  // answered with a, the correct choice, so right is 1.
  EXPECT_EQ(score, json::parse(R"({"graded":2,"right":1,"verdicts":{"1":true}})"));
}

TEST_F(Sync, TheWallIsNullWhileOffAndEmptyElseCarriesOwnAndVoted) {
  people();
  EXPECT_TRUE(s.state_sync_for("a", kNow).qa.is_null());
  qa::QaItem item;
  item.id = 1;
  item.client_id = "a";
  item.label = "Anna";
  item.text = "Wie?";
  s.qa.items.push_back(item);
  s.qa.next_id = 1;
  const auto wall = s.state_sync_for("a", kNow).qa;
  ASSERT_TRUE(wall.is_object());
  EXPECT_EQ(wall["own"].size(), 1u);
  EXPECT_TRUE(wall.contains("voted"));
}

}  // namespace
}  // namespace zv::session::state
