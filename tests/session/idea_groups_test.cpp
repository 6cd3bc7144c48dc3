/*
 * Checks how ideas on a wall question are sorted into named groups: one at a time, several by key,
 * by declaring a name in advance and by renaming. Tests put answers straight into a session, call
 * one of its methods and then compare the stored group lists and the keys returned as changed. A
 * stored list is JSON text with one name per idea, in the order of the ideas. Refused calls are
 * checked for their error code and, in several places, for leaving the stored list alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "answers/ideas_chart.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;
using Code = SessionError::Code;

// The wall item and the stored answers must use the same number; kIdeasSq + 1 serves as a question
// the session does not have.
constexpr std::int64_t kIdeasSq = 4;

PlaylistItem wall() {
  PlaylistItem i;
  i.sq_id = kIdeasSq;
  i.qtype = "ideas";
  i.state = ItemState::Open;
  return i;
}

struct Wall {
  SessionState s{"K", {wall()}};

  // Writes the participant directly, without joining. The reference returned lets a test preset a
  // stored group list in the same statement.
  Participant& answer(const std::string& key, std::vector<std::string> ideas) {
    auto& r = s.participants[key];
    r.client_id = key;
    r.answers[kIdeasSq] = {{"ideas", ideas}};
    return r;
  }
  // Gives null when no list is stored, which differs from a list of empty names. Broken JSON would
  // throw here, so the tests compare such text raw.
  json groups_of(const std::string& key) const {
    const auto& g = s.participants.at(key).idea_groups;
    const auto it = g.find(kIdeasSq);
    return it == g.end() ? json(nullptr) : json::parse(it->second);
  }
};

// A success fails the test through EXPECT_FALSE; the code returned after that only avoids reading
// error() from a result that has none.
Code error_of(const auto& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? Code::UnknownQuestion : result.error().code();
}

TEST(SetIdeaGroup, PlacesOneIdea) {
  Wall w;
  w.answer("c1", {"a", "b"});
  // Outer blanks are cut and inner runs of blanks and tabs become one space. The call returns the
  // key under which the answer was found.
  ASSERT_EQ(w.s.set_idea_group("c1", kIdeasSq, 1, "  Gute \t  Ideen "), std::string("c1"));
  EXPECT_EQ(w.groups_of("c1"), json({"", "Gute Ideen"}));
  EXPECT_EQ(error_of(w.s.set_idea_group("c1", kIdeasSq, 2, "G")), Code::InvalidAnswer) << "index = number of ideas";
  EXPECT_EQ(w.groups_of("c1"), json({"", "Gute Ideen"}));
  // A blank name takes the idea out of its group. As no other idea has one, the entry is removed
  // instead of staying as two empty names.
  ASSERT_TRUE(w.s.set_idea_group("c1", kIdeasSq, 1, "   "));
  EXPECT_TRUE(w.groups_of("c1").is_null()) << "last grouped idea taken out";

  w.answer("c2", {"x"});
  // Sixty letters are the longest name accepted; the refused call with 61 leaves the earlier list
  // in place.
  EXPECT_TRUE(w.s.set_idea_group("c2", kIdeasSq, 0, std::string(60, 'n')));
  EXPECT_EQ(error_of(w.s.set_idea_group("c2", kIdeasSq, 0, std::string(61, 'n'))), Code::InvalidAnswer);
  EXPECT_EQ(w.groups_of("c2"), json({std::string(60, 'n')}));
  EXPECT_EQ(error_of(w.s.set_idea_group("c9", kIdeasSq, 0, "G")), Code::UnknownQuestion);
  EXPECT_EQ(error_of(w.s.set_idea_group("c2", kIdeasSq + 1, 0, "G")), Code::UnknownQuestion);
}

TEST(SetIdeaGroup, FindsTheAnswerAtTheGroupsPlace) {
  Wall w;
  w.s.participants["c1"].client_id = "c1";
  w.answer("group-r1-g1", {"a"});
  // c1 has no answer of its own, but its current group has one, so the name is stored under the
  // group's slot and that slot is returned.
  w.s.group_phase = GroupPhase{{Group{"group-r1-g1", "A", {"c1"}, {}, {}}}, {}, 1, 1};
  ASSERT_EQ(w.s.set_idea_group("c1", kIdeasSq, 0, "G"), std::string("group-r1-g1"));
  EXPECT_EQ(w.groups_of("group-r1-g1"), json({"G"}));
}

TEST(SetIdeaGroup, UnreadableStoredListIsReplaced) {
  Wall w;
  // Text that cannot be parsed counts as no grouping: a fresh list for both ideas is written, with
  // the second left empty.
  w.answer("c1", {"a", "b"}).idea_groups[kIdeasSq] = "{kaputt";
  ASSERT_TRUE(w.s.set_idea_group("c1", kIdeasSq, 0, "G"));
  EXPECT_EQ(w.groups_of("c1"), json({"G", ""}));
}

TEST(SetIdeaGroupByKeys, HitsEveryNamedIdeaButThePlenums) {
  Wall w;
  w.answer("c1", {"a", "b", "c"});
  w.answer("c2", {"d"});
  w.answer("plenum", {"e"});
  w.s.participants["c3"].client_id = "c3";
  // The plenum's idea and index 9, beyond c1's three ideas, match nothing. They are passed over
  // because other keys do match.
  const std::vector<std::string> keys = {
      answers::charts::idea_key("c1", kIdeasSq, 0), answers::charts::idea_key("c1", kIdeasSq, 2),
      answers::charts::idea_key("c2", kIdeasSq, 0), answers::charts::idea_key("plenum", kIdeasSq, 0),
      answers::charts::idea_key("c1", kIdeasSq, 9)};
  auto changed = w.s.set_idea_group_by_keys(kIdeasSq, keys, " Wand ");
  ASSERT_TRUE(changed);
  // c1 is named by two matching keys but returned once. Sorting keeps the test independent of the
  // order in which keys come back.
  std::ranges::sort(*changed);
  EXPECT_EQ(*changed, (std::vector<std::string>{"c1", "c2"}));
  EXPECT_EQ(w.groups_of("c1"), json({"Wand", "", "Wand"}));
  EXPECT_EQ(w.groups_of("c2"), json({"Wand"}));
  EXPECT_TRUE(w.groups_of("plenum").is_null());
  // The same ideas into the same group once more: a success that changes no stored list.
  const auto again = w.s.set_idea_group_by_keys(kIdeasSq, keys, "Wand");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // Now c1's first idea and c2's only one change groups, so both keys are reported again.
  auto moved = w.s.set_idea_group_by_keys(
      kIdeasSq, {answers::charts::idea_key("c1", kIdeasSq, 0), answers::charts::idea_key("c2", kIdeasSq, 0)}, "Tür");
  ASSERT_TRUE(moved);
  std::ranges::sort(*moved);
  EXPECT_EQ(*moved, (std::vector<std::string>{"c1", "c2"}));

  EXPECT_EQ(error_of(w.s.set_idea_group_by_keys(kIdeasSq, {answers::charts::idea_key("plenum", kIdeasSq, 0)}, "G")),
            Code::UnknownQuestion);
  EXPECT_EQ(error_of(w.s.set_idea_group_by_keys(kIdeasSq, keys, std::string(61, 'x'))), Code::InvalidAnswer);
  // Key and name are both wrong here, and the missing match is the one reported.
  EXPECT_EQ(error_of(w.s.set_idea_group_by_keys(kIdeasSq, {"nothing-0"}, std::string(61, 'x'))), Code::UnknownQuestion)
      << "no hit decides before the name";
  EXPECT_EQ(w.groups_of("c2"), json({"Tür"}));

  Wall empty;
  EXPECT_EQ(error_of(empty.s.set_idea_group_by_keys(kIdeasSq, keys, "G")), Code::UnknownQuestion);
}

TEST(AddIdeaGroup, DeclaresOnce) {
  Wall w;
  ASSERT_TRUE(w.s.add_idea_group(kIdeasSq, " Neu  Gruppe "));
  ASSERT_TRUE(w.s.add_idea_group(kIdeasSq, "Zweite"));
  // The name is normalised before it is compared, so this equals the first declaration and adds
  // nothing; the first stays at its place.
  ASSERT_TRUE(w.s.add_idea_group(kIdeasSq, "Neu Gruppe"));
  EXPECT_EQ(w.s.idea_group_names[kIdeasSq], (std::vector<std::string>{"Neu Gruppe", "Zweite"}));
  EXPECT_EQ(error_of(w.s.add_idea_group(kIdeasSq + 1, "G")), Code::UnknownQuestion);
  // A blank name is an error when declaring, whereas set_idea_group takes it as a request to
  // remove.
  EXPECT_EQ(error_of(w.s.add_idea_group(kIdeasSq, " \t ")), Code::InvalidAnswer);
  EXPECT_EQ(error_of(w.s.add_idea_group(kIdeasSq, std::string(61, 'x'))), Code::InvalidAnswer);
}

TEST(RenameIdeaGroup, StoredListsAndDeclaredNames) {
  Wall w;
  w.answer("c1", {"a", "b"}).idea_groups[kIdeasSq] = json::array({"Alt", "Alt"}).dump();
  w.answer("plenum", {"c"}).idea_groups[kIdeasSq] = json::array({"Alt"}).dump();
  // Renaming leaves an unreadable list untouched and does not report its key, unlike
  // set_idea_group, which replaces it.
  w.answer("c2", {"d"}).idea_groups[kIdeasSq] = "kaputt";
  w.answer("c3", {"e"}).idea_groups[kIdeasSq] = json::array({"Andere"}).dump();

  auto changed = w.s.rename_idea_group(kIdeasSq, "Alt", "  Neu ");
  ASSERT_TRUE(changed);
  std::ranges::sort(*changed);
  // The plenum's list is renamed too, although set_idea_group_by_keys passes the plenum over.
  EXPECT_EQ(*changed, (std::vector<std::string>{"c1", "plenum"}));
  EXPECT_EQ(w.groups_of("c1"), json({"Neu", "Neu"}));
  EXPECT_EQ(w.groups_of("plenum"), json({"Neu"}));
  EXPECT_EQ(w.s.participants["c2"].idea_groups[kIdeasSq], "kaputt");
  EXPECT_EQ(w.groups_of("c3"), json({"Andere"}));

  EXPECT_EQ(error_of(w.s.rename_idea_group(kIdeasSq, "Alt", "X")), Code::UnknownQuestion) << "name is nowhere";
  // Only the new name is normalised; the old one must match character for character, so a leading
  // space finds nothing.
  EXPECT_EQ(error_of(w.s.rename_idea_group(kIdeasSq, " Neu", "X")), Code::UnknownQuestion) << "old name taken exactly";
  EXPECT_EQ(error_of(w.s.rename_idea_group(kIdeasSq, "Neu", "  ")), Code::InvalidAnswer);
  EXPECT_EQ(w.groups_of("c1"), json({"Neu", "Neu"}));
}

TEST(RenameIdeaGroup, DeclaredNameMovesToTheEnd) {
  Wall w;
  w.s.idea_group_names[kIdeasSq] = {"Leer", "Mitte", "Ziel", "Ende"};
  auto changed = w.s.rename_idea_group(kIdeasSq, "Leer", "Neu");
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->empty()) << "a declared group without ideas";
  EXPECT_EQ(w.s.idea_group_names[kIdeasSq], (std::vector<std::string>{"Mitte", "Ziel", "Ende", "Neu"}));
  // Renaming to a name already declared merges the two: Mitte goes, and Ziel is kept once and
  // moves behind Ende and Neu.
  ASSERT_TRUE(w.s.rename_idea_group(kIdeasSq, "Mitte", "Ziel"));
  EXPECT_EQ(w.s.idea_group_names[kIdeasSq], (std::vector<std::string>{"Ende", "Neu", "Ziel"}));
}

}  // namespace
}  // namespace zv::session::state
