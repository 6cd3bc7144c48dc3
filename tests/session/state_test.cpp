/*
 * Checks the session state object without any network or storage around it: its starting values,
 * how ending a session settles the playlist, where inserted items land, the error texts, and which
 * keys count as persons. Each test builds a playlist with item(), changes fields directly to reach
 * the wanted situation, makes one call and then inspects the public fields. ids() reduces a
 * playlist to its order, which is all the insertion tests compare.
 */
#include <gtest/gtest.h>

#include "session/state.hpp"

namespace zv::session::state {
namespace {

// Items with the same complex_id form one block. Without one an item stands alone.
PlaylistItem item(std::int64_t sq_id, ItemState st = ItemState::Pending, std::optional<std::int64_t> block = {}) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.state = st;
  i.complex_id = block;
  return i;
}

// Reads the playlist in its current order, so a comparison fails on a misplaced, missing or
// doubled item.
std::vector<std::int64_t> ids(const SessionState& s) {
  std::vector<std::int64_t> out;
  for (const auto& i : s.items) out.push_back(i.sq_id);
  return out;
}

// Guards against a new or changed default slipping in. A few values are not zero or empty: the
// language is "de", participant numbers start at 1 and the device limit is 500.
TEST(SessionState, InitialValues) {
  const SessionState s("K7Q2", {item(1), item(2)});
  EXPECT_EQ(s.join_code, "K7Q2");
  EXPECT_EQ(ids(s), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(s.run_id);
  EXPECT_TRUE(s.complexes.empty());
  EXPECT_EQ(s.question_lang, "de");
  EXPECT_EQ(s.phase, Phase::Lobby);
  EXPECT_FALSE(s.standing || s.last_closed || s.last_revealed);
  EXPECT_FALSE(s.dismissed || s.deadline_lock || s.paused || s.review || s.beamer_only);
  EXPECT_TRUE(s.parked_deadlines.empty() && s.solution_sent.empty() && s.excluded_questions.empty());
  EXPECT_TRUE(s.hidden_terms.empty() && s.idea_group_names.empty());
  EXPECT_EQ(s.followup_days, 0u);
  EXPECT_FALSE(s.group_phase);
  EXPECT_FALSE(s.free_grouping);
  EXPECT_TRUE(s.former_groups.empty() && s.group_answer_by.empty() && s.station_ids.empty());
  EXPECT_TRUE(s.standing_station_ids.empty() && s.handouts.empty());
  EXPECT_TRUE(s.participants.empty() && s.removed_clients.empty() && s.course_codes.empty());
  EXPECT_TRUE(s.verified_roster.empty() && s.verify_failures.empty());
  EXPECT_EQ(s.next_participant_no, 1u);
  EXPECT_TRUE(s.source_failures.empty() && s.code_failures.empty() && s.code_source_failures.empty());
  EXPECT_TRUE(s.guesses_at_person.empty());
  EXPECT_FALSE(s.join_closed || s.allow_guests || s.name_required || s.anonymous || s.verified);
  EXPECT_EQ(s.max_devices, 500u);
  EXPECT_EQ(s.rejected_devices, 0u);
  EXPECT_FALSE(s.qa.enabled || s.qa.moderated || s.qa.all_allowed || s.qa.attach_allowed || s.qa.shown_file);
  EXPECT_TRUE(s.qa.items.empty());
  EXPECT_EQ(s.qa.next_id, 0u);
  EXPECT_EQ(s.qa.hide_below, 0u);
  EXPECT_FALSE(s.qa.shown);
  EXPECT_FALSE(s.tempo.enabled);
  EXPECT_TRUE(s.tempo.votes.empty());
  EXPECT_FALSE(s.podium);
}

// Ending closes open items only; pending and revealed ones keep their state. Deadlines of the
// closed items are removed with them.
TEST(SessionState, EndClosesEveryOpenItem) {
  SessionState s("C", {item(1, ItemState::Revealed), item(2, ItemState::Open, 5), item(3, ItemState::Open, 5),
                       item(4, ItemState::Pending)});
  s.items[1].deadline_ms = 10;
  s.items[2].deadline_ms = 20;
  s.station_ids = {5};
  s.last_closed = 1;
  s.qa.shown = 3;
  s.end();
  EXPECT_EQ(s.items[0].state, ItemState::Revealed);
  EXPECT_EQ(s.items[1].state, ItemState::Closed);
  EXPECT_EQ(s.items[2].state, ItemState::Closed);
  EXPECT_EQ(s.items[3].state, ItemState::Pending);
  EXPECT_FALSE(s.items[1].deadline_ms || s.items[2].deadline_ms);
  // Two items were open, and the later one in the playlist becomes the standing question.
  EXPECT_EQ(s.standing, 3);
  EXPECT_TRUE(s.station_ids.empty());
  EXPECT_FALSE(s.last_closed);
  EXPECT_FALSE(s.qa.shown);
  EXPECT_EQ(s.phase, Phase::Ended);

  // With nothing open there is no new standing question, so the old one has to survive. The
  // stations are cleared all the same.
  SessionState none("C", {item(1, ItemState::Closed)});
  none.standing = 1;
  none.station_ids = {2, 3};
  none.end();
  EXPECT_EQ(none.standing, 1);
  EXPECT_TRUE(none.station_ids.empty());
  EXPECT_EQ(none.phase, Phase::Ended);
}

// The position is found from the last item that is no longer pending. If that item belongs to a
// block, the position moves on to the block's end, so a started block is not split. With items 1
// to 3 in block 7 and item 2 open, the new ones go behind 3. Pending items before the last started
// one have no influence, and with nothing started the new items go to the front.
TEST(SessionState, InsertItemsNext) {
  const struct {
    const char* name;
    std::vector<PlaylistItem> plan;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"nothing opened yet: at the front", {item(1), item(2)}, {10, 11, 1, 2}},
      {"empty plan", {}, {10, 11}},
      {"last item closed: at the end", {item(1, ItemState::Revealed), item(2, ItemState::Closed)}, {1, 2, 10, 11}},
      {"after the current item", {item(1, ItemState::Closed), item(2, ItemState::Open), item(3)}, {1, 2, 10, 11, 3}},
      {"inside a started block: after its last item",
       {item(1, ItemState::Closed, 7), item(2, ItemState::Open, 7), item(3, ItemState::Pending, 7), item(4)},
       {1, 2, 3, 10, 11, 4}},
      {"the next block stays whole",
       {item(1, ItemState::Closed, 7), item(2, ItemState::Pending, 8), item(3, ItemState::Pending, 8)},
       {1, 10, 11, 2, 3}},
      {"a later pending item does not move the position",
       {item(1, ItemState::Revealed), item(2), item(3, ItemState::Closed), item(4)},
       {1, 2, 3, 10, 11, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionState s("C", c.plan);
    // Two items are inserted to show that they keep their own order.
    s.insert_items_next({item(10), item(11)});
    EXPECT_EQ(ids(s), c.expected);
  }
}

// The texts are shown to users, so they are compared character by character.
TEST(SessionState, ErrorTextsAreExact) {
  using Code = SessionError::Code;
  const std::pair<Code, std::string> texts[] = {
      {Code::UnknownQuestion, "Unbekannte Frage"},
      {Code::OtherQuestionOpen, "Es ist bereits eine andere Frage geöffnet"},
      {Code::TransitionNotAllowed, "Übergang im aktuellen Status nicht erlaubt"},
      {Code::QuestionNotOpen, "Die Frage ist nicht (mehr) geöffnet"},
      {Code::SessionEnded, "Die Session ist beendet"},
      {Code::StationsNeedGroupPhase, "Stationen brauchen eine aktive Gruppenphase"},
      {Code::InvalidAnswer, "Die Antwort ist ungültig oder zu lang"},
  };
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    // The table must list the codes in enum order starting at 0, because the index is compared
    // with the numeric value. Inserting a code in the middle would renumber the later ones.
    EXPECT_EQ(static_cast<std::size_t>(texts[i].first), i);  // the stored numbering
    EXPECT_EQ(SessionError(texts[i].first).what(), texts[i].second);
  }
}

// The test is for the exact key "plenum" or the prefix "group-", both in lower case. The bare
// prefix already counts as a group, while "groupie" lacks the hyphen and is a person.
TEST(SessionState, PersonsAndPseudoParticipants) {
  EXPECT_FALSE(is_person("plenum"));
  EXPECT_FALSE(is_person("group-"));
  EXPECT_FALSE(is_person("group-r1-g2"));
  EXPECT_TRUE(is_person("plenum2"));
  EXPECT_TRUE(is_person("groupie"));
  EXPECT_TRUE(is_person("Plenum"));
}

}  // namespace
}  // namespace zv::session::state
