/*
 * Checks the JSON that a session writes for the parts of its state held only in memory, and the
 * reading back of the group phase from it. The tests fill a SessionState, call suspend_hints() and
 * compare single keys, once for a fresh session and once with nearly everything set.
 * group_phase_from is then fed its own output as well as damaged input. merge_extras is tested
 * last, as the step that lays a command's additional keys over the finished object.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "session/suspend_hints.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

// The complete set of top-level keys. The tests compare for equality, so both a missing and an
// additional key fail, and a new key has to be entered here.
const std::set<std::string> kTwentyKeys{"group_round",
                                        "rounds_total",
                                        "beamer_only",
                                        "review",
                                        "followup_days",
                                        "join_closed",
                                        "handouts",
                                        "group_phase",
                                        "free_grouping",
                                        "station_ids",
                                        "standing_station_ids",
                                        "repeat_blocks",
                                        "blocks",
                                        "solution_sent",
                                        "hidden_terms",
                                        "picked",
                                        "qa",
                                        "podium",
                                        "group_answer_by",
                                        "former_groups"};

// Collected into a sorted set so that key order plays no part in a comparison.
std::set<std::string> keys_of(const json& object) {
  std::set<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.insert(k);
  return keys;
}

// The question id equals the item id here, since these tests only look at items and their blocks.
PlaylistItem block_item(std::int64_t sq_id, std::optional<std::int64_t> block = std::nullopt) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = sq_id;
  i.qtype = "mc_single";
  i.complex_id = block;
  return i;
}

// Lets the sample phase leave out the letter, which only the free group has.
Group group(std::string slot, std::string name, std::vector<std::string> ids, std::vector<std::string> labels,
            std::optional<std::string> letter = std::nullopt) {
  return Group{std::move(slot), std::move(name), std::move(ids), std::move(labels), std::move(letter)};
}

// A phase whose second group lists fewer labels than members, with tasks of negative and positive ids.
GroupPhase sample_phase() {
  GroupPhase phase;
  phase.groups = {group("group-r2-g1", "Gruppe 1", {"a", "b"}, {"Anna", "Ben"}),
                  group("group-r2-g2", "Gruppe 2", {"c", "course-p9", "d"}, {"Cleo"}),
                  group("group-free-B", "B", {}, {}, "B")};
  // The tasks map an id to the slots of the groups that work on it. The second group appears under
  // both ids, so a slot may have several tasks.
  phase.task_of = {{4, {"group-r2-g1", "group-r2-g2"}}, {-7, {"group-r2-g2"}}};
  phase.round = 2;
  phase.rounds_total = 3;
  return phase;
}

// Compares field by field, which names the differing field when a test fails. The size check is an
// ASSERT because the loop indexes both lists; it leaves this helper only, not the calling test.
void expect_same(const GroupPhase& a, const GroupPhase& b) {
  EXPECT_EQ(a.round, b.round);
  EXPECT_EQ(a.rounds_total, b.rounds_total);
  EXPECT_EQ(a.task_of, b.task_of);
  ASSERT_EQ(a.groups.size(), b.groups.size());
  for (std::size_t i = 0; i < a.groups.size(); ++i) {
    EXPECT_EQ(a.groups[i].slot, b.groups[i].slot);
    EXPECT_EQ(a.groups[i].name, b.groups[i].name);
    EXPECT_EQ(a.groups[i].member_ids, b.groups[i].member_ids);
    EXPECT_EQ(a.groups[i].member_labels, b.groups[i].member_labels);
    EXPECT_EQ(a.groups[i].letter, b.groups[i].letter);
  }
}

// Keys are always written, and the empty value tells the reader the type: null for a missing phase
// or podium, false for switches, and an empty array or object for collections.
TEST(SuspendHints, AFreshRunWritesTheTwentyKeysWithTheirEmptyValues) {
  const SessionState s("J", {block_item(1)});
  const json h = s.suspend_hints();
  EXPECT_EQ(keys_of(h), kTwentyKeys);
  for (const char* key : {"group_round", "rounds_total", "group_phase", "podium"}) EXPECT_TRUE(h[key].is_null()) << key;
  for (const char* key : {"beamer_only", "review", "join_closed", "free_grouping"}) EXPECT_EQ(h[key], false) << key;
  EXPECT_EQ(h["followup_days"], 0);
  for (const char* key : {"handouts", "station_ids", "standing_station_ids", "repeat_blocks", "blocks", "solution_sent",
                          "group_answer_by"})
    EXPECT_EQ(h[key], json::array()) << key;
  for (const char* key : {"hidden_terms", "picked", "former_groups"}) EXPECT_EQ(h[key], json::object()) << key;
  // ASSERT, since the next line walks the members of this object.
  ASSERT_TRUE(h["qa"].is_object());
  EXPECT_EQ(keys_of(h["qa"]), (std::set<std::string>{"enabled", "moderated", "all_allowed", "attach_allowed",
                                                     "hide_below", "items", "next_id", "shown", "shown_file"}));
  // The removed devices travel with the command's extras, not with the state's keys.
  EXPECT_FALSE(h.contains("removed_clients"));
}

TEST(SuspendHints, EveryKeyCarriesWhatOnlyMemoryHolds) {
  // Blocks 12 and -3 have items, block 40 has none, and item 1 and item 5 belong to no block. This
  // covers each way a block can appear in the output.
  SessionState s("J", {block_item(1), block_item(2, 12), block_item(3, 12), block_item(4, -3), block_item(5)});
  s.complexes = {{12, ComplexInfo{"Station", "Lies erst", json{{"en", {{"title", "Station"}}}}}},
                 {-3, ComplexInfo{"Wiederholung", "", nullptr}},
                 {40, ComplexInfo{"Leer", "", nullptr}},
                 {0, ComplexInfo{"Null", "", nullptr}}};
  s.beamer_only = true;
  s.review = true;
  s.join_closed = true;
  s.followup_days = 7;
  s.group_phase = sample_phase();
  s.station_ids = {12, -3};
  s.standing_station_ids = {40};
  s.solution_sent = {5, 1, 3};
  // The names are given out of order on purpose, as the set itself has no order. The output must
  // be sorted to be the same on each run.
  s.hidden_terms = {{1, {"zeta", "alpha", "mu"}}, {2, {}}};
  // Three participants cover a person with picks, one with zero, who is left out, and a group,
  // which is kept like a person.
  s.participants["a"].picked_count = 2;
  s.participants["b"].picked_count = 0;
  s.participants["group-r2-g1"].picked_count = 1;
  s.podium = Podium{json{{"places", json::array()}}, false};
  // Entered out of order too. The output is sorted by slot and then by the number, so -2 comes
  // before 9.
  s.group_answer_by = {{{"group-r2-g2", 4}, "Cleo"}, {{"group-r2-g1", 9}, "Ben"}, {{"group-r2-g1", -2}, "Anna"}};
  s.former_groups = {{"group-r1-g1", {"b", "a"}}};
  s.add_handout("Blatt", {protocol::FileItem{"datei/x.pdf", "x.pdf", "application/pdf", 12}},
                handout_an::Gruppen{{"group-r2-g1"}}, 1'700'000'000'000);
  s.qa.enabled = true;
  s.qa.next_id = 4;

  const json h = s.suspend_hints();
  EXPECT_EQ(keys_of(h), kTwentyKeys);
  // The two round values are written twice, at the top level and inside group_phase, and must
  // agree.
  EXPECT_EQ(h["group_round"], 2);
  EXPECT_EQ(h["rounds_total"], 3);
  EXPECT_EQ(h["group_phase"]["round"], 2);
  EXPECT_EQ(h["group_phase"]["rounds_total"], 3);
  EXPECT_EQ(h["beamer_only"], true);
  EXPECT_EQ(h["review"], true);
  EXPECT_EQ(h["join_closed"], true);
  EXPECT_EQ(h["followup_days"], 7);
  EXPECT_EQ(h["solution_sent"], json({1, 3, 5}));
  EXPECT_EQ(h["hidden_terms"], json({{"1", {"alpha", "mu", "zeta"}}}));  // an emptied set is left out
  EXPECT_EQ(h["picked"], json({{"a", 2}, {"group-r2-g1", 1}}));
  // Only the flag for names is written; the podium's places are not.
  EXPECT_EQ(h["podium"], json({{"names", false}}));
  EXPECT_EQ(h["group_answer_by"],
            json::parse(R"([["group-r2-g1",-2,"Anna"],["group-r2-g1",9,"Ben"],["group-r2-g2",4,"Cleo"]])"));
  // Members keep their given order here, b before a, in contrast to the sorted hidden terms.
  EXPECT_EQ(h["former_groups"], json({{"group-r1-g1", {"b", "a"}}}));
  EXPECT_EQ(h["qa"]["enabled"], true);
  EXPECT_EQ(h["qa"]["next_id"], 4);
  ASSERT_EQ(h["handouts"].size(), 1u);
  EXPECT_EQ(h["handouts"][0]["an"], json({{"Gruppen", {"group-r2-g1"}}}));
  EXPECT_EQ(h["handouts"][0]["msg"]["text"], "Blatt");
  // Reads the handout back and compares the recipients with the original, which proves the written
  // form is one the reader accepts.
  EXPECT_EQ(handouts_from_json(h["handouts"])->front().empfaenger, s.handouts.front().empfaenger);

  // Block ids: positive ones in "blocks", negative ones in "repeat_blocks", 0 in neither.
  EXPECT_EQ(h["blocks"], json::parse(R"([
      {"complex_id":12,"title":"Station","preamble_md":"Lies erst","i18n":{"en":{"title":"Station"}},"sq_ids":[2,3]},
      {"complex_id":40,"title":"Leer","preamble_md":"","i18n":null,"sq_ids":[]}])"));
  // A block without items is still written with an empty sq_ids, as 40 shows above, while -3
  // carries its item 4.
  EXPECT_EQ(h["repeat_blocks"],
            json::parse(R"([{"complex_id":-3,"title":"Wiederholung","preamble_md":"","i18n":null,"sq_ids":[4]}])"));
  // Plain integers, so that an installer can add its id offset to the positive ones.
  EXPECT_EQ(h["station_ids"], json({12, -3}));
  EXPECT_EQ(h["standing_station_ids"], json({40}));
  for (const auto& id : h["station_ids"]) EXPECT_TRUE(id.is_number_integer());
  // Goes through text once more to make sure the ids come out as bare numbers, not as strings or
  // with a decimal point.
  EXPECT_EQ(json::parse(h.dump())["station_ids"].dump(), "[12,-3]");
}

// Labels are not padded to the number of members. A reader must therefore not use a member's index
// on the labels without checking the length.
TEST(SuspendHints, AGroupShorterInLabelsIsWrittenAsItIs) {
  SessionState s("J", {});
  s.group_phase = sample_phase();
  const json phase = s.suspend_hints()["group_phase"];
  EXPECT_EQ(phase["groups"][1]["member_ids"], json({"c", "course-p9", "d"}));
  EXPECT_EQ(phase["groups"][1]["member_labels"], json({"Cleo"}));
  EXPECT_TRUE(phase["groups"][0]["letter"].is_null());
  EXPECT_EQ(phase["groups"][2]["letter"], "B");
  // JSON object keys are strings, so the task ids become "4" and "-7" and have to be parsed when
  // read.
  EXPECT_EQ(phase["task_of"], json({{"4", {"group-r2-g1", "group-r2-g2"}}, {"-7", {"group-r2-g2"}}}));
}

// The detour through dump() and parse() matters: it tests the stored text and not just the JSON
// value in memory.
TEST(SuspendHints, AGroupPhaseWrittenAndReadBackIsTheSamePhase) {
  SessionState s("J", {});
  s.group_phase = sample_phase();
  s.free_grouping = true;
  const json stored = json::parse(s.suspend_hints().dump());
  EXPECT_EQ(stored["free_grouping"], true);
  const auto back = suspend_hints::group_phase_from(stored["group_phase"]);
  ASSERT_TRUE(back);
  expect_same(*back, *s.group_phase);
}

// A phase exists only if at least one group has both a text slot and a text name; other elements
// are skipped. A round that is missing, negative or fractional becomes 1. A missing rounds_total
// takes the value of round, so round 4 alone gives 4 of 4, while a given total of 5 stays even if
// the round was replaced.
TEST(SuspendHints, TheGroupPhaseReaderTakesWhatItCanAndDefaultsTheRest) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::size_t> groups;  // none: no phase
    std::uint64_t round = 1;
    std::uint64_t rounds_total = 1;
  };
  const std::vector<Case> cases{
      {"null", "null", std::nullopt},
      {"array", "[]", std::nullopt},
      {"no groups", R"({"round":2})", std::nullopt},
      {"groups without slot", R"({"groups":[{"name":"A"},{"slot":7,"name":"B"}]})", std::nullopt},
      {"round absent", R"({"groups":[{"slot":"s","name":"A"}]})", 1, 1, 1},
      {"total follows round", R"({"groups":[{"slot":"s","name":"A"}],"round":4})", 1, 4, 4},
      {"negative round", R"({"groups":[{"slot":"s","name":"A"}],"round":-2,"rounds_total":5})", 1, 1, 5},
      {"fractional round", R"({"groups":[{"slot":"s","name":"A"}],"round":2.5})", 1, 1, 1},
      {"bad elements skipped", R"({"groups":[5,{"slot":"s","name":"A"},{"slot":"t"}]})", 1, 1, 1},
  };
  for (const auto& c : cases) {
    const auto phase = suspend_hints::group_phase_from(json::parse(c.text));
    ASSERT_EQ(phase.has_value(), c.groups.has_value()) << c.name;
    // Rows that expect no phase end here, as there is nothing to read and c.groups is empty.
    if (!phase) continue;
    EXPECT_EQ(phase->groups.size(), *c.groups) << c.name;
    EXPECT_EQ(phase->round, c.round) << c.name;
    EXPECT_EQ(phase->rounds_total, c.rounds_total) << c.name;
  }

  // Damage inside a usable group costs only the damaged part. The number among the member ids is
  // dropped, labels that are no array become empty, and a numeric letter becomes none.
  const auto mixed = suspend_hints::group_phase_from(json::parse(R"({
      "groups":[{"slot":"s","name":"A","letter":3,"member_ids":["a",1,"b"],"member_labels":"x"}],
      "task_of":{"12":["s",2,"t"],"x":["s"],"+5":["s"]," 6":["s"],"7":"s","-8":[]}})"));
  ASSERT_TRUE(mixed);
  const auto& g = mixed->groups.front();
  EXPECT_EQ(g.member_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(g.member_labels.empty());
  EXPECT_FALSE(g.letter);
  // Task keys must be plain integers: "x", "+5" and " 6" are refused because of the letter, the
  // plus sign and the space. "7" is dropped because its value is no array, but "-8" stays with an
  // empty list.
  EXPECT_EQ(mixed->task_of, (std::map<std::int64_t, std::vector<std::string>>{{12, {"s", "t"}}, {-8, {}}}));
}

// On a name clash the extras win, so a command can override a value from the state. Nothing else
// in the hints changes.
TEST(SuspendHints, TheExtrasReplaceEqualKeysOnlyBetweenTwoObjects) {
  const json hints = SessionState("J", {}).suspend_hints();
  auto merged = hints;
  suspend_hints::merge_extras(
      merged, json{{"beamer_only", "from the command"}, {"relay_key", "k"}, {"removed_clients", {"x"}}});
  EXPECT_EQ(merged["beamer_only"], "from the command");
  EXPECT_EQ(merged["relay_key"], "k");
  EXPECT_EQ(merged["removed_clients"], json({"x"}));
  // Three extras add only two keys, since beamer_only was there already.
  EXPECT_EQ(merged.size(), kTwentyKeys.size() + 2);

  // Extras of any other JSON kind leave the hints as they were and do not throw.
  for (const json& extras : {json(nullptr), json::array({1}), json("text"), json(3)}) {
    auto kept = hints;
    suspend_hints::merge_extras(kept, extras);
    EXPECT_EQ(kept, hints) << extras.dump();
  }
  // The target needs the same check, because adding a named key to a JSON array throws.
  json not_an_object = json::array();
  suspend_hints::merge_extras(not_an_object, json{{"a", 1}});
  EXPECT_EQ(not_an_object, json::array());
}

}  // namespace
}  // namespace zv::session::state
