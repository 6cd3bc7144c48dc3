/*
 * Checks what a playlist item shows to a device and to the teacher: options without answers,
 * masked texts, open questions, units and reveals. Items come from make(); a test either calls
 * them directly or puts them into a SessionState, sets fields such as standing, group_phase or
 * solution_sent, and then asks one of its views. Table tests loop over rows and print the row's
 * label when an expectation fails. Shuffled orders are checked in two ways: device orders by
 * drawing many times, teacher orders by repeating the shuffle with the same seed. The tests share
 * no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "question/cloze.hpp"
#include "session/device_items.hpp"
#include "session/seeded.hpp"
#include "session/state.hpp"
#include "playlists/playlists.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

// The title is derived from the id, so item 12 is called "Frage 12", which ToOpenFillsEveryField
// relies on. Leaving options out gives an empty object, but passing {} for them builds a null JSON
// value; the many rows written as make(2, "open", {}, Closed) therefore also run the views on null
// options. A block id makes the item part of a block, and without one it is a single question.
PlaylistItem make(std::int64_t sq_id, std::string qtype, json options = json::object(),
                  ItemState st = ItemState::Pending, std::optional<std::int64_t> block = std::nullopt) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.qtype = std::move(qtype);
  i.title = "Frage " + std::to_string(sq_id);
  i.options = std::move(options);
  i.state = st;
  i.complex_id = block;
  return i;
}

// Reduces a list of items to its ids, in order, so that two orders can be compared without the
// other fields. at() throws when an entry has no id, which fails the test instead of quietly
// comparing a shorter list.
json ids_of(const json& items) {
  json ids = json::array();
  for (const auto& e : items) ids.push_back(e.at("id"));
  return ids;
}

// The id "a" becomes {"id": "a", "text": "Ta"}. The text moves with its id, so comparing whole
// items also shows that a shuffle has not mixed up fields.
json items_json(std::initializer_list<const char*> ids) {
  json items = json::array();
  for (const char* id : ids) items.push_back({{"id", id}, {"text", std::string("T") + id}});
  return items;
}

// --- device options ------------------------------------------------------------------------------

TEST(DeviceOptions, StripsWhatGivesTheAnswerAway) {
  struct Case {
    const char* what;
    std::string qtype;
    json options;
    json expected;
  };
  // Covers three shapes of a choice: one with an explanation, one whose explanation is empty, and
  // a plain string. The key must go even when its text is empty, and the string must come through
  // unchanged.
  const json choices_in = json::array({{{"id", "a"}, {"text", "A"}, {"explain", "weil"}},
                                       {{"id", "b"}, {"free_text", true}, {"explain", ""}},
                                       "loose"});
  const json choices_out = json::array({{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"free_text", true}}, "loose"});
  const std::vector<Case> cases = {
      {"null", "mc_single", nullptr, nullptr},
      {"string", "mc_single", "text", "text"},
      {"array", "order", json::array({1, 2}), json::array({1, 2})},
      {"nothing to remove",
       "open",
       {{"max_chars", 500}, {"placeholder", "x"}},
       {{"max_chars", 500}, {"placeholder", "x"}}},
      {"mc_single keeps its switches",
       "mc_single",
       {{"choices", choices_in}, {"correct", json::array({"a"})}, {"shuffle", true}, {"confidence", true}},
       {{"choices", choices_out}, {"shuffle", true}, {"confidence", true}}},
      {"every answer key, any type",
       "info",
       {{"correct", 1},
        {"answer", 2},
        {"tolerance", 3},
        {"correct_order", 4},
        {"reference", 5},
        {"accept", 6},
        {"k", 7}},
       {{"k", 7}}},
      {"hotspot regions", "hotspot", {{"image", "i.png"}, {"regions", json::array()}}, {{"image", "i.png"}}},
      {"formula answers", "formula", {{"answers", json::array()}, {"unit", "m"}}, {{"unit", "m"}}},
      {"regions stay outside hotspot", "mc_single", {{"regions", 1}}, {{"regions", 1}}},
  };
  // Both forms must give the same result here. That holds because no row carries an items list,
  // the part on which the two forms differ; a row with items to shuffle belongs in one of the
  // tests below.
  for (const auto& c : cases) {
    for (Form form : {Form::Device, Form::Teacher})
      EXPECT_EQ(make(1, c.qtype, c.options).public_options(form), c.expected) << c.what;
  }
}

// The category inside an item is the answer to a matching question and has to go, while the
// top-level categories list stays, since it names the possible targets. The teacher form must not
// shuffle, so the ids are compared in their authored order.
TEST(DeviceOptions, MatchingTeacherKeepsAuthoredOrderWithoutCategory) {
  json items = json::array();
  for (const char* id : {"a", "b", "c", "d", "e", "f"}) items.push_back({{"id", id}, {"category", "k"}});
  const auto it = make(3, "matching", {{"items", items}, {"categories", json::array({"k"})}});
  const json teacher = it.public_options(Form::Teacher);
  EXPECT_EQ(ids_of(teacher["items"]), ids_of(items));
  for (const auto& e : teacher["items"]) EXPECT_FALSE(e.contains("category"));
  EXPECT_EQ(teacher["categories"], json::array({"k"}));
}

// The device order is random and cannot be predicted, so the test checks two properties instead:
// no item is lost or changed, and repeated calls do not keep giving one order.
TEST(DeviceOptions, DeviceFormShufflesAnewForOrderRankingMatching) {
  const json items = items_json({"a", "b", "c", "d", "e", "f"});
  for (const char* qtype : {"order", "ranking", "matching"}) {
    const auto it = make(4, qtype, {{"items", items}, {"correct_order", ids_of(items)}});
    std::set<json> orders;
    for (int call = 0; call < 40; ++call) {
      const json out = it.public_options(Form::Device)["items"];
      // The authored items are already in sorted order, because JSON objects compare by "id" first
      // and the ids run from a to f. Sorting the output must therefore give back exactly the
      // input. New test items need ascending ids for this to keep working.
      auto sorted = out;
      std::sort(sorted.begin(), sorted.end());
      ASSERT_EQ(sorted, items) << qtype;  // the same items, only moved
      orders.insert(ids_of(out));
    }
    // Six items have 720 orders, so with a fair shuffle 40 equal draws are practically impossible.
    // With two or three items the same check would be much weaker.
    EXPECT_GT(orders.size(), 1u) << qtype;
  }
  // Other types keep their items as authored on devices too.
  EXPECT_EQ(make(4, "mc_multi", {{"items", items}}).public_options(Form::Device)["items"], items);
}

// The teacher form of an order question is seeded by the question id, so a second call must give
// the same list. It must also differ from correct_order, which a single shuffle cannot guarantee.
TEST(DeviceOptions, TeacherOrderIsReproducibleAndNeverTheCorrectOne) {
  const json two = items_json({"a", "b"});
  const json five = items_json({"a", "b", "c", "d", "e"});
  // Two items are the hardest case: only b, a is allowed, and a shuffle lands on a, b about half
  // the time. Running through sixty ids makes it practically certain that the reshuffling is
  // needed for some of them.
  for (std::int64_t sq = 1; sq <= 60; ++sq) {
    for (const json& items : {two, five}) {
      const auto it = make(sq, "order", {{"items", items}, {"correct_order", ids_of(items)}});
      const json first = it.public_options(Form::Teacher)["items"];
      EXPECT_NE(ids_of(first), ids_of(items)) << sq;
      EXPECT_EQ(it.public_options(Form::Teacher)["items"], first) << sq;
    }
  }
  // Ranking in the teacher form keeps the authored order.
  EXPECT_EQ(
      make(9, "ranking", {{"items", five}, {"correct_order", ids_of(five)}}).public_options(Form::Teacher)["items"],
      five);
}

// Without a correct order that covers the items there is nothing to avoid, so exactly one shuffle
// is expected, whichever order it yields.
TEST(DeviceOptions, TeacherOrderShufflesOnceWithoutAFullCorrectOrder) {
  const json items = items_json({"a", "b", "c", "d"});
  // The shuffle works in place on a span, so the array is first copied into a vector. The seed 77
  // is the id of the question built below; the two must stay equal.
  auto once = items.get<std::vector<json>>();
  seeded::Generator(77).shuffle(std::span<json>(once));
  // Covers a missing correct_order, an empty one, one that names two of the four ids, and one that
  // is a string instead of an array. Null stands for leaving the key out of the options.
  for (const json& correct : {json(nullptr), json::array(), json::array({"a", "b"}), json("abcd")}) {
    json options = {{"items", items}};
    if (!correct.is_null()) options["correct_order"] = correct;
    EXPECT_EQ(make(77, "order", options).public_options(Form::Teacher)["items"], json(once)) << correct.dump();
  }
  // A single item has just one order, which is also the correct one. The list must come back
  // unchanged, and the call must return.
  const json single = items_json({"a"});
  EXPECT_EQ(make(77, "order", {{"items", single}, {"correct_order", json::array({"a"})}})
                .public_options(Form::Teacher)["items"],
            single);
}

TEST(DeviceOptions, TeacherOrderEndsWhenEveryOrderIsTheCorrectOne) {
  // Repeated ids: every shuffle reads as the correct order, so only the bound ends it.
  const json items = json::array({{{"id", "a"}, {"text", "1"}}, {{"id", "a"}, {"text", "2"}}});
  // Calls the function directly with seed 5, so that the result can be compared both with the
  // shuffles repeated by hand and with an item whose id is 5.
  auto direct = items;
  device_items::teacher_order(direct, json::array({"a", "a"}), 5);
  std::vector<json> expected = items.get<std::vector<json>>();
  // The loop includes max_reshuffles itself: one first shuffle plus that many further ones. The
  // seeds count up as 5, 6, 7 and so on, and each shuffle starts from the result of the one
  // before, not from the authored list. Starting again from items would give a different expected
  // order.
  for (int n = 0; n <= device_items::max_reshuffles; ++n)
    seeded::Generator(5 + static_cast<std::uint64_t>(n)).shuffle(std::span<json>(expected));
  EXPECT_EQ(direct, json(expected));
  const auto it = make(5, "order", {{"items", items}, {"correct_order", json::array({"a", "a"})}});
  EXPECT_EQ(it.public_options(Form::Teacher)["items"], direct);
}

// Options and translations are free-form JSON, so a wrong type in them must not throw while a
// question is being sent out. Only the absence of exceptions is checked, not the result.
TEST(DeviceOptions, OddShapesPassThrough) {
  const std::vector<json> options = {
      {{"items", 5}, {"choices", "x"}, {"correct_order", "ab"}},
      {{"items", json::array({1, nullptr, {{"id", json::array()}}, {{"text", "no id"}}})},
       {"correct_order", json::array({1})}},
      {{"choices", json::array({1, {{"id", "a"}, {"explain", json::object()}}})}},
  };
  // Each question type is combined with each odd shape, because the types read different keys:
  // items, choices or the body text.
  for (const char* qtype : {"order", "ranking", "matching", "mc_single", "hotspot", "formula", "cloze"})
    for (const auto& o : options) {
      auto it = make(1, qtype, o, ItemState::Open);
      // Puts wrong types into the translations as well: a number as body, a number as choices, and
      // a language whose value is null.
      it.i18n = {{"en", {{"body_md", 1}, {"options_json", {{"choices", 3}}}}}, {"fr", nullptr}};
      for (Form form : {Form::Device, Form::Teacher}) EXPECT_NO_THROW((void)it.to_open(1, form, "de")) << qtype;
      EXPECT_NO_THROW((void)it.has_solution()) << qtype;
      EXPECT_NO_THROW((void)it.i18n_masked(true)) << qtype;
    }
}

// --- overlay and solutions -----------------------------------------------------------------------

TEST(DeviceOverlay, MasksClozeBodiesAndDropsSolutionsOnlyWhenAsked) {
  // The flag of i18n_masked decides about solutions and explanations only. The gaps of a cloze
  // body are masked either way, since the text in the braces is the answer. A language whose value
  // is not an object passes through unchanged.
  const std::string body = "Die Hauptstadt ist {{Berlin}}.";
  auto it = make(1, "cloze");
  it.i18n = {{"en",
              {{"body_md", "The capital is {{Berlin}}."},
               {"solution_md", "Berlin"},
               {"options_json", {{"choices", json::array({{{"id", "a"}, {"explain", "x"}, {"text", "A"}}})}}}}},
             {"fr", "kaputt"}};
  it.body_md = body;
  const json with = it.i18n_masked(true);
  EXPECT_EQ(with["en"]["body_md"], question::cloze::mask_body("The capital is {{Berlin}}."));
  // Guards against a mask that does nothing: the comparison above would also hold if mask_body
  // returned its input.
  EXPECT_NE(with["en"]["body_md"], it.i18n["en"]["body_md"]);
  EXPECT_EQ(with["en"]["solution_md"], "Berlin");
  EXPECT_EQ(with["en"]["options_json"]["choices"][0]["explain"], "x");
  const json without = it.i18n_masked(false);
  EXPECT_EQ(without["en"]["body_md"], with["en"]["body_md"]);
  EXPECT_FALSE(without["en"].contains("solution_md"));
  EXPECT_EQ(without["en"]["options_json"]["choices"][0], json({{"id", "a"}, {"text", "A"}}));
  EXPECT_EQ(without["fr"], "kaputt");

  // Null, an empty object and an array all count as having no translations and give null, not an
  // empty object.
  for (const json& none : {json(nullptr), json::object(), json::array({1})}) {
    it.i18n = none;
    EXPECT_TRUE(it.i18n_masked(true).is_null()) << none.dump();
  }
}

// The solution text and the explanations follow different rules. Three blanks in solution_md count
// as a solution, but an explanation of blanks does not, and an explanation needs a choice with a
// string id. In translations an explanation counts, while solution_md alone does not.
TEST(DeviceOverlay, HasSolution) {
  struct Case {
    const char* what;
    std::string solution_md;
    json options;
    json i18n;
    bool expected;
  };
  const json explained = {{"choices", json::array({{{"id", "a"}, {"explain", "weil"}}})}};
  const std::vector<Case> cases = {
      {"nothing", "", json::object(), nullptr, false},
      {"three blanks count", "   ", json::object(), nullptr, true},
      {"explanation", "", explained, nullptr, true},
      {"blank explanation", "", {{"choices", json::array({{{"id", "a"}, {"explain", "  "}}})}}, nullptr, false},
      {"explanation without string id",
       "",
       {{"choices", json::array({{{"id", 1}, {"explain", "x"}}, {{"explain", "x"}}})}},
       nullptr,
       false},
      {"translated explanation", "", json::object(), {{"en", {{"options_json", explained}}}}, true},
      {"translated solution alone", "", json::object(), {{"en", {{"solution_md", "Berlin"}}}}, false},
  };
  for (const auto& c : cases) {
    auto it = make(1, "mc_single", c.options);
    it.solution_md = c.solution_md;
    it.i18n = c.i18n;
    EXPECT_EQ(it.has_solution(), c.expected) << c.what;
  }
}

// The map goes from choice id to explanation. The id "a" occurs twice, so "dann" replaces "erst";
// " b " keeps its blanks; the number under "c" is skipped. Options that are not an object give an
// empty map, not null.
TEST(DeviceOverlay, ExplanationMapLaterChoiceWins) {
  const json options = {{"choices", json::array({{{"id", "a"}, {"explain", "erst"}},
                                                 {{"id", "b"}, {"explain", " b "}},
                                                 {{"id", "a"}, {"explain", "dann"}},
                                                 {{"id", "c"}, {"explain", 3}}})}};
  EXPECT_EQ(device_items::explanation_map(options), json({{"a", "dann"}, {"b", " b "}}));
  EXPECT_EQ(device_items::explanation_map(json::array()), json::object());
}

// The first argument of to_open is the server time that is passed on, and the last is the
// language. The device form removes solution_md from the translations and leaves the title.
TEST(DeviceOpen, ToOpenFillsEveryField) {
  auto it = make(12, "cloze", json::object(), ItemState::Open);
  it.body_md = "A {{b}} c";
  it.round = 2;
  it.deadline_ms = 5000;
  it.deadline_lock = true;
  it.i18n = {{"en", {{"solution_md", "s"}, {"title", "T"}}}};
  const auto q = it.to_open(99, Form::Device, "en");
  EXPECT_EQ(q.sq_id, 12);
  EXPECT_EQ(q.qtype, "cloze");
  EXPECT_EQ(q.title, "Frage 12");
  EXPECT_EQ(q.body_md, question::cloze::mask_body("A {{b}} c"));
  EXPECT_EQ(q.round, 2);
  EXPECT_EQ(q.deadline_ms, std::optional<std::uint64_t>(5000));
  EXPECT_TRUE(q.deadline_lock);
  EXPECT_EQ(q.server_now_ms, 99u);
  EXPECT_FALSE(q.closed);
  EXPECT_EQ(q.lang, "en");
  EXPECT_EQ(q.i18n, json({{"en", {{"title", "T"}}}}));

  // Changes the same item to show three dependencies: a revealed item is reported as closed, a
  // missing deadline stays missing rather than becoming 0, and the body is masked for cloze only,
  // so the braces remain for the type "open".
  it.state = ItemState::Revealed;
  it.deadline_ms.reset();
  it.qtype = "open";
  const auto t = it.to_open(1, Form::Teacher, "de");
  EXPECT_TRUE(t.closed);
  EXPECT_FALSE(t.deadline_ms);
  EXPECT_EQ(t.body_md, "A {{b}} c");
}

// preamble_md of the block becomes preamble here. Translations are taken over as they are, and
// null stays null.
TEST(DeviceOpen, ComplexInfoFromThePlaylistBlock) {
  playlists::ItemComplex block;
  block.title = "Block";
  block.preamble_md = "Vorwort";
  block.i18n = {{"en", {{"title", "Unit"}}}};
  const auto info = device_items::complex_info(block);
  EXPECT_EQ(info.title, "Block");
  EXPECT_EQ(info.preamble, "Vorwort");
  EXPECT_EQ(info.i18n, block.i18n);
  block.i18n = nullptr;
  EXPECT_TRUE(device_items::complex_info(block).i18n.is_null());
}

// --- the session's views -------------------------------------------------------------------------

GroupPhase phase_with_tasks(std::map<std::int64_t, std::vector<std::string>> tasks) {
  GroupPhase gp;
  // The device c1 is listed in both groups on purpose, to show which group decides for it. The
  // tasks map a question id to the ids of the groups that have to work on it.
  gp.groups = {Group{"group-r1-g1", "Gruppe 1", {"c1", "c2"}, {}, std::nullopt},
               Group{"group-r1-g2", "Gruppe 2", {"c3", "c1"}, {}, std::nullopt}};
  gp.task_of = std::move(tasks);
  return gp;
}

// A question is hidden only if a group that still exists has it as a task and the device's own
// group does not. Without a group phase, without tasks, or with tasks of vanished groups only, it
// stays visible even to c9, which is in no group. For c1 the first group listing it counts, so a
// task of the second group is hidden from it.
TEST(DeviceVisibility, GroupTasks) {
  struct Case {
    const char* what;
    std::optional<GroupPhase> phase;
    std::string client;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"no group phase", std::nullopt, "c9", true},
      {"no tasks at all", phase_with_tasks({}), "c9", true},
      {"question no group has", phase_with_tasks({{2, {"group-r1-g1"}}}), "c9", true},
      {"task of a slot that is gone", phase_with_tasks({{1, {"group-old"}}}), "c9", true},
      {"own group's task", phase_with_tasks({{1, {"group-r1-g1"}}}), "c2", true},
      {"other group's task", phase_with_tasks({{1, {"group-r1-g2"}}}), "c2", false},
      {"first group listing the device decides", phase_with_tasks({{1, {"group-r1-g2"}}}), "c1", false},
      {"device in no group", phase_with_tasks({{1, {"group-r1-g1"}}}), "c9", false},
  };
  for (const auto& c : cases) {
    SessionState s("K", {make(1, "open", json::object(), ItemState::Pending)});
    s.group_phase = c.phase;
    EXPECT_EQ(s.question_visible_for(c.client, 1), c.expected) << c.what;
  }
}

// At most one of the two views answers. active_open_with needs exactly one open item, and that one
// outside a block; active_unit_open_with needs all open items to be in the same block. Two
// singles, two blocks or a mix of both give nothing in either view.
TEST(DeviceOpenViews, SingleQuestionsAndBlocks) {
  struct Case {
    const char* what;
    std::vector<PlaylistItem> items;
    std::optional<std::int64_t> single;
    std::optional<std::vector<std::int64_t>> unit;
  };
  using enum ItemState;
  const std::vector<Case> cases = {
      {"nothing open", {make(1, "open"), make(2, "open", {}, Closed)}, std::nullopt, std::nullopt},
      {"one single", {make(1, "open"), make(2, "open", {}, Open)}, 2, std::nullopt},
      {"two singles", {make(1, "open", {}, Open), make(2, "open", {}, Open)}, std::nullopt, std::nullopt},
      {"one block item", {make(1, "open", {}, Open, 7)}, std::nullopt, std::vector<std::int64_t>{1}},
      {"two of one block",
       {make(1, "open", {}, Open, 7), make(2, "open", {}, Pending, 7), make(3, "open", {}, Open, 7)},
       std::nullopt,
       std::vector<std::int64_t>{1, 3}},
      {"two blocks", {make(1, "open", {}, Open, 7), make(2, "open", {}, Open, 8)}, std::nullopt, std::nullopt},
      {"single first, then block",
       {make(1, "open", {}, Open), make(2, "open", {}, Open, 7)},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SessionState s("K", c.items);
    s.question_lang = "en";
    const auto single = s.active_open_with(10, Form::Device);
    // The optional is reduced to its id, so that a missing question and a wrong one are both
    // reported by a single comparison.
    EXPECT_EQ(single ? std::optional(single->sq_id) : std::nullopt, c.single) << c.what;
    if (single) {
      EXPECT_EQ(single->lang, "en");
    }
    const auto unit = s.active_unit_open_with(10, Form::Teacher);
    // Has to be an ASSERT, because the lines below dereference c.unit once a unit exists.
    ASSERT_EQ(unit.has_value(), c.unit.has_value()) << c.what;
    if (!unit) continue;
    std::vector<std::int64_t> ids;
    for (const auto& q : unit->questions) ids.push_back(q.sq_id);
    EXPECT_EQ(ids, *c.unit) << c.what;
  }
}

// The deadline and its lock come from the first question, 9000 and locked. The second question's
// deadline of 1 is earlier and must not win, so the view takes no minimum.
TEST(DeviceOpenViews, UnitCarriesBlockTextsAndFirstDeadline) {
  auto a = make(1, "open", {}, ItemState::Open, 7);
  a.deadline_ms = 9000;
  a.deadline_lock = true;
  auto b = make(2, "open", {}, ItemState::Open, 7);
  b.deadline_ms = 1;
  SessionState s("K", {a, b});
  auto unit = s.active_unit_open_with(5, Form::Device);
  ASSERT_TRUE(unit);
  // A block without an entry in complexes still gives a unit, with empty texts and null
  // translations. The entry is added afterwards, and the next call picks it up.
  EXPECT_EQ(unit->title, "");
  EXPECT_EQ(unit->preamble_md, "");
  EXPECT_TRUE(unit->i18n.is_null());
  s.complexes[7] = ComplexInfo{"Block", "Text", {{"en", {{"title", "B"}}}}};
  unit = s.active_unit_open_with(5, Form::Device);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->complex_id, 7);
  EXPECT_EQ(unit->title, "Block");
  EXPECT_EQ(unit->preamble_md, "Text");
  EXPECT_EQ(unit->i18n, json({{"en", {{"title", "B"}}}}));
  EXPECT_EQ(unit->deadline_ms, std::optional<std::uint64_t>(9000));
  EXPECT_TRUE(unit->deadline_lock);
  EXPECT_EQ(unit->server_now_ms, 5u);
  EXPECT_FALSE(unit->closed);
  // As soon as the block is a station, the view without a device no longer returns it. Which
  // station a device gets depends on its group, so active_unit_open_for has to answer.
  s.station_ids = {7};
  EXPECT_FALSE(s.active_unit_open_with(5, Form::Device));
}

// Both questions are open in one block, but each group has only one of them as its task. The unit
// for a device must contain just the questions that are visible to it.
TEST(DeviceOpenViews, UnitForOneDeviceFiltersGroupTasks) {
  SessionState s("K", {make(1, "open", {}, ItemState::Open, 7), make(2, "open", {}, ItemState::Open, 7)});
  s.group_phase = phase_with_tasks({{1, {"group-r1-g1"}}, {2, {"group-r1-g2"}}});
  const auto ids = [&](std::string_view client) {
    std::vector<std::int64_t> out;
    // A missing unit and a unit without questions both end up as an empty list here, so the check
    // for c9 does not tell them apart.
    if (auto u = s.active_unit_open_for(client, 1))
      for (const auto& q : u->questions) out.push_back(q.sq_id);
    return out;
  };
  EXPECT_EQ(ids("c2"), std::vector<std::int64_t>{1});
  EXPECT_EQ(ids("c3"), std::vector<std::int64_t>{2});
  EXPECT_TRUE(ids("c9").empty());
}

TEST(DeviceOpenViews, StationsGoToTheGroupsWithATaskThere) {
  using enum ItemState;
  SessionState s("K", {make(1, "open", {}, Open, 7), make(2, "open", {}, Open, 7), make(3, "open", {}, Open, 8),
                       make(4, "open", {}, Pending, 9)});
  // The stations are listed as 8, 7, yet c2 must get block 7. The task of its group decides, not
  // the position in this list.
  s.station_ids = {8, 7};
  s.group_phase = phase_with_tasks({{1, {"group-r1-g1"}}, {2, {"group-r1-g1"}}, {3, {"group-r1-g2"}}});
  auto u = s.active_unit_open_for("c2", 1);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->complex_id, 7);
  ASSERT_EQ(u->questions.size(), 2u);
  u = s.active_unit_open_for("c3", 1);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->complex_id, 8);
  EXPECT_FALSE(s.active_unit_open_for("c9", 1)) << "device in no group";

  // Question 4 is pending and its block 9 is not a station, so a group with just this task gets no
  // unit, although stations are open. The checks that follow take away the tasks and then the
  // whole group phase, with the same result.
  s.group_phase->task_of = {{4, {"group-r1-g1"}}};
  EXPECT_FALSE(s.active_unit_open_for("c2", 1)) << "its group's task is not open at a station";
  s.group_phase->task_of.clear();
  EXPECT_FALSE(s.active_unit_open_for("c2", 1)) << "no tasks";
  s.group_phase.reset();
  EXPECT_FALSE(s.active_unit_open_for("c2", 1)) << "no group phase";
}

// The standing question is used if it is closed. If it is still pending, the last closed one in
// the plan takes its place, but a revealed standing question gives nothing, even with another
// closed one before it. Closed questions in a block, any open question and dismissed all lead to
// an empty result.
TEST(DeviceStanding, ClosedQuestionForTheTeacher) {
  using enum ItemState;
  struct Case {
    const char* what;
    std::vector<PlaylistItem> items;
    std::optional<std::int64_t> standing;
    bool dismissed;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"standing closed", {make(1, "open", {}, Closed), make(2, "open", {}, Closed)}, 1, false, 1},
      {"last closed without standing",
       {make(1, "open", {}, Closed), make(2, "open", {}, Closed)},
       std::nullopt,
       false,
       2},
      {"standing pending falls back", {make(1, "open", {}, Closed), make(2, "open")}, 2, false, 1},
      {"revealed standing", {make(1, "open", {}, Closed), make(2, "open", {}, Revealed)}, 2, false, std::nullopt},
      {"closed in a block", {make(1, "open", {}, Closed, 4)}, std::nullopt, false, std::nullopt},
      {"something open", {make(1, "open", {}, Closed), make(2, "open", {}, Open)}, 1, false, std::nullopt},
      {"dismissed", {make(1, "open", {}, Closed)}, 1, true, std::nullopt},
      {"nothing shown", {make(1, "open")}, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SessionState s("K", c.items);
    s.standing = c.standing;
    s.dismissed = c.dismissed;
    const auto q = s.closed_standing_teacher(3);
    EXPECT_EQ(q ? std::optional(q->sq_id) : std::nullopt, c.expected) << c.what;
    if (q) {
      EXPECT_TRUE(q->closed);
    }
  }
}

// The state Revealed alone does not release the solution. The text, its translations and the
// explanations stay empty until the id is in solution_sent, while the chart is filled in from the
// start. The French translation consists of blanks and is left out even then.
TEST(DeviceReveal, SolutionOnlyAfterItWasSent) {
  auto it = make(1, "mc_single", {{"choices", json::array({{{"id", "a"}, {"explain", "weil"}}})}}, ItemState::Revealed);
  it.solution_md = "Lösung";
  it.i18n = {{"en", {{"solution_md", "Solution"}}}, {"fr", {{"solution_md", "   "}}}};
  SessionState s("K", {it});
  // Reads the item from the session, which holds its own copy; later changes to the local item
  // would have no effect.
  auto r = s.reveal_sync(s.items[0]);
  EXPECT_EQ(r.sq_id, 1);
  EXPECT_EQ(r.solution_md, "");
  EXPECT_TRUE(r.i18n.is_null());
  EXPECT_TRUE(r.explain.is_null());
  EXPECT_EQ(r.chart, s.chart_public(1));
  s.solution_sent.insert(1);
  r = s.reveal_sync(s.items[0]);
  EXPECT_EQ(r.solution_md, "Lösung");
  EXPECT_EQ(r.i18n, json({{"en", {{"solution_md", "Solution"}}}}));
  EXPECT_EQ(r.explain, json({{"a", "weil"}}));
}

TEST(DeviceReveal, TranslatedSolutions) {
  const json explained = {{"choices", json::array({{{"id", "b"}, {"explain", "because"}}})}};
  auto it = make(1, "mc_single");
  // Covers text with an explanation, blank text, an explanation alone, and a value that is not an
  // object. Only "en" and "it" survive: " x " keeps its blanks, and "it" gets no solution_md key
  // at all.
  it.i18n = {{"en", {{"solution_md", " x "}, {"options_json", explained}}},
             {"fr", {{"solution_md", "   "}}},
             {"it", {{"options_json", explained}}},
             {"nl", 3}};
  SessionState s("K", {it});
  EXPECT_EQ(s.solution_i18n(1), json({{"en", {{"solution_md", " x "}, {"explain", {{"b", "because"}}}}},
                                      {"it", {{"explain", {{"b", "because"}}}}}}));
  EXPECT_TRUE(s.solution_i18n(2).is_null());
  // explain_of looks at the authored options only, so the translated explanations do not count.
  // Null is returned both for an item without explanations and for an unknown id.
  EXPECT_TRUE(s.explain_of(1).is_null());
  EXPECT_TRUE(s.explain_of(2).is_null());
  // When no language is left, the result is null, not an empty object.
  s.items[0].i18n = {{"fr", {{"solution_md", "  "}}}};
  EXPECT_TRUE(s.solution_i18n(1).is_null());
}

// A reveal stands on the devices if nothing is open, nothing is dismissed, no other closed
// question is standing, and the question asked for is the last one revealed. Within a block the
// other revealed questions stand too: with 2 revealed last, 1 also counts if both are in block 5.
// If last_revealed names a question that is not revealed, the last revealed one in the plan is
// used.
TEST(DeviceReveal, RevealStandsOnDevices) {
  using enum ItemState;
  struct Case {
    const char* what;
    std::vector<PlaylistItem> items;
    std::optional<std::int64_t> standing;
    std::optional<std::int64_t> last_revealed;
    bool dismissed;
    std::int64_t asked;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"last revealed", {make(1, "open", {}, Revealed), make(2, "open", {}, Revealed)}, 2, 2, false, 2, true},
      {"an earlier reveal", {make(1, "open", {}, Revealed), make(2, "open", {}, Revealed)}, 2, 2, false, 1, false},
      {"falls back to the last in plan", {make(1, "open", {}, Revealed), make(2, "open")}, 1, 2, false, 1, true},
      {"something open", {make(1, "open", {}, Revealed), make(2, "open", {}, Open)}, 1, 1, false, 1, false},
      {"another closed standing", {make(1, "open", {}, Revealed), make(2, "open", {}, Closed)}, 2, 1, false, 1, false},
      {"dismissed", {make(1, "open", {}, Revealed)}, 1, 1, true, 1, false},
      {"nothing revealed", {make(1, "open", {}, Closed)}, std::nullopt, std::nullopt, false, 1, false},
      {"same block revealed",
       {make(1, "open", {}, Revealed, 5), make(2, "open", {}, Revealed, 5)},
       2,
       2,
       false,
       1,
       true},
      {"same block not revealed",
       {make(1, "open", {}, Closed, 5), make(2, "open", {}, Revealed, 5)},
       2,
       2,
       false,
       1,
       false},
      {"other block", {make(1, "open", {}, Revealed, 6), make(2, "open", {}, Revealed, 5)}, 2, 2, false, 1, false},
  };
  for (const auto& c : cases) {
    SessionState s("K", c.items);
    s.standing = c.standing;
    s.last_revealed = c.last_revealed;
    s.dismissed = c.dismissed;
    EXPECT_EQ(s.reveal_on_devices(c.asked), c.expected) << c.what;
  }
}

// The list keeps the order of the plan and takes revealed questions only, without the type "info";
// of the four items, 1 and 4 remain. Unlike reveal_sync it does not wait for solution_sent, which
// is never filled here, so the solution and the explanations are present anyway.
TEST(DeviceReveal, FollowupListsRevealedQuestionsButInfo) {
  using enum ItemState;
  auto a = make(1, "mc_single", {{"choices", json::array({{{"id", "a"}, {"explain", "weil"}}})}}, Revealed);
  a.solution_md = "A";
  auto info = make(2, "info", {}, Revealed);
  auto closed = make(3, "open", {}, Closed);
  auto b = make(4, "open", {}, Revealed);
  SessionState s("K", {a, info, closed, b});
  const auto list = s.followup_items(42);
  // Must be an ASSERT, since the lines below index into the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].q.sq_id, 1);
  EXPECT_TRUE(list[0].q.closed);
  EXPECT_EQ(list[0].q.server_now_ms, 42u);
  EXPECT_EQ(list[0].r.solution_md, "A") << "sent or not";
  EXPECT_EQ(list[0].r.explain, json({{"a", "weil"}}));
  EXPECT_EQ(list[1].q.sq_id, 4);
  EXPECT_TRUE(list[1].r.explain.is_null());
}

}  // namespace
}  // namespace zv::session::state
