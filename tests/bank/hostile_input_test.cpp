// What a careless or hostile user types into the bank: huge searches, huge planned times, trees
// deeper than the walks accept, scenarios that a trashed playlist still needs.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "bank/questions.hpp"

namespace zv::bank::testing {
namespace {

// These tests push the bank's commands to their bounds and check that input is either handled in
// full or refused with the code "invalid" and an exact message. Most go through the dispatcher
// with ok() and fails() from BankTest, whose locale is English, hence the English messages. Where
// a command would refuse or be slow to build a state, exec() writes it straight into the database.
// After refusals, several tests query again to show that nothing was left half done.
std::string repeated(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += word + " ";
  return out;
}

// Words are split at spaces and punctuation, lowercased and kept once in the order of first
// appearance; each is then quoted and given a star for a prefix match.
TEST(MatchText, RepeatedWordsGoOnceIntoTheMatch) {
  EXPECT_EQ(bank::questions::match_text("ab AB ab, Ab cd ab"), R"("ab"* "cd"*)");
  EXPECT_EQ(bank::questions::match_text(repeated("la", 300)), R"("la"*)");
}

using Hostile = BankTest;

// Two bounds apply, one on the length of the text and one on the number of different words, and
// each has its own message.
TEST_F(Hostile, SearchBoundsRefuseClearlyAndRepeatsStayCheap) {
  const auto t = topic("T");
  question(t, "la ola");
  std::string many_words;
  // Words w0 to w32 make 33 in about 120 characters, so the word bound is hit long before the
  // length bound.
  for (int i = 0; i < 33; ++i) many_words += "w" + std::to_string(i) + " ";
  struct Case {
    const char* what;
    std::string query;
    std::string message;  // empty: the search answers
  };
  // Cutting before "w32" leaves w0 to w31, exactly 32 words. The repeated "la" comes to 330 times
  // 3, or 990 characters, just within the length bound. Punctuation alone leaves no word to match
  // and still has to answer with an array.
  const std::vector<Case> cases{
      {"a word repeated hundreds of times", repeated("la", 330), ""},
      {"32 different words", many_words.substr(0, many_words.rfind("w32")), ""},
      {"33 different words", many_words, "The search may hold at most 32 different words"},
      {"longer than 1000 characters", std::string(1001, 'x'), "The search text may be at most 1000 characters long"},
      {"1000 characters of punctuation", std::string(1000, '!'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.message.empty()) {
      EXPECT_TRUE(ok("question_search", {{"filter", {{"query", c.query}}}}).is_array());
    } else {
      const json e = fails("question_search", {{"filter", {{"query", c.query}}}});
      EXPECT_EQ(e["code"], "invalid");
      EXPECT_EQ(e["message"], c.message);
    }
  }
  // The 980 characters shrink to the two words "ola" and "la", and both occur in the one
  // question's title.
  EXPECT_EQ(ok("question_search", {{"filter", {{"query", repeated("OLA la", 140)}}}}).size(), 1u);
  EXPECT_EQ(ok("topics_tree").size(), 1u);
}

// The sum over planned times has to stop at the ends of the 64-bit range instead of overflowing,
// and questions without any time give null, not 0. The topic tree and the playlist list add up the
// same two questions, so both must agree at every step.
TEST_F(Hostile, HugeStoredPlannedTimesNeverBreakTheSums) {
  const auto t = topic("T");
  const auto a = question(t, "a", {{"time_budget_s", 60}});
  const auto b = question(t, "b", {{"time_budget_s", 30}});
  const auto root = ok("playlist_create", {{"name", "P"}}).get<std::int64_t>();
  ok("playlist_add_questions", {{"playlistId", root}, {"questionIds", {a, b}}});
  // The values stay JSON so that null can be told from a number.
  const auto sums = [&] {
    const json tree = ok("topics_tree");
    const json roots = ok("playlist_roots");
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_EQ(roots.size(), 1u);
    return std::pair{tree.at(0)["time_sum_s"], roots.at(0)["plan_s"]};
  };
  EXPECT_EQ(sums(), (std::pair{json(90), json(90)}));
  // A file of an older version may hold values that no edit accepts any more.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  exec("UPDATE questions SET time_budget_s = 9223372036854775807");
  // Two times the maximum does not fit 64 bits, so the sum stays at the maximum.
  EXPECT_EQ(sums(), (std::pair{json(max), json(max)}));
  // The smallest 64-bit integer is written as a subtraction because its positive counterpart does
  // not fit the type.
  exec("UPDATE questions SET time_budget_s = -9223372036854775807 - 1");
  EXPECT_EQ(sums(), (std::pair{json(std::numeric_limits<std::int64_t>::min()),
                               json(std::numeric_limits<std::int64_t>::min())}));
  exec("UPDATE questions SET time_budget_s = NULL");
  EXPECT_EQ(sums(), (std::pair{json(nullptr), json(nullptr)}));
}

// Options with `n` choices, every one marked correct; `stray` adds a marker of no choice.
std::string many_choices(int n, bool stray = false) {
  // The markers run backwards: for n = 3 the choices are c0, c1, c2 and the markers c2, c1, c0. A
  // check that relied on equal positions would fail.
  json choices = json::array(), correct = json::array();
  for (int i = 0; i < n; ++i) {
    choices.push_back({{"id", "c" + std::to_string(i)}, {"text_md", "Antwort " + std::to_string(i)}});
    correct.push_back("c" + std::to_string(n - 1 - i));
  }
  // The ids end at n - 1, so this one names no choice. It comes last, and a check that stops early
  // would miss it.
  if (stray) correct.push_back("c" + std::to_string(n));
  return json{{"choices", choices}, {"correct", correct}}.dump();
}

// A matching question of `n` items over `n` categories; `stray` points the last item elsewhere.
std::string many_pairs(int n, bool stray = false) {
  json categories = json::array(), items = json::array();
  for (int i = 0; i < n; ++i) {
    categories.push_back({{"id", "k" + std::to_string(i)}, {"text_md", "Kategorie"}});
    // For n = 3 the items e0, e1, e2 point at k2, k1, k0; with stray set, e2 points at k3, which
    // does not exist.
    items.push_back({{"id", "e" + std::to_string(i)},
                     {"text_md", "Element"},
                     {"category", "k" + std::to_string(stray && i == n - 1 ? n : n - 1 - i)}});
  }
  return json{{"categories", categories}, {"items", items}}.dump();
}

// Each size is tried once intact and once with a single fault at the very end, so acceptance and
// refusal both depend on reading the whole list.
TEST_F(Hostile, QuestionsWithTensOfThousandsOfChoicesOrPairsAreCheckedInFull) {
  constexpr int n = 20'000;
  const auto t = topic("T");
  struct Case {
    const char* what;
    std::string qtype, options;
    std::string message;  // empty: created
  };
  const std::vector<Case> cases{
      {"choices, all correct", "mc_multi", many_choices(n), ""},
      {"choices, one marker of no choice", "mc_multi", many_choices(n, true),
       "Correct marker refers to an unknown choice"},
      {"pairs", "matching", many_pairs(n), ""},
      {"pairs, the last item of no category", "matching", many_pairs(n, true), "Each element needs a known category"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json args{{"input", input(t, c.what, c.qtype, c.options)}};
    if (c.message.empty()) {
      const auto id = ok("question_create", args).get<std::int64_t>();
      // The options must come back character for character, not shortened or rewritten.
      EXPECT_EQ(ok("question_get", {{"id", id}})["options_json"], c.options);
    } else {
      const json e = fails("question_create", args);
      EXPECT_EQ(e["code"], "invalid");
      EXPECT_EQ(e["message"], c.message);
    }
  }
  // Two of the four cases were created; the refused ones left no question behind.
  EXPECT_EQ(ok("topics_tree").at(0)["question_count"], 2);
}

class DeepTree : public BankTest {
 protected:
  // Topics 1001 … 2000 in one chain: topic 1000 + n lies n - 1 levels deep, so 2000 is the deepest
  // topic the walks accept.
  void SetUp() override {
    // The base set-up opens the store that exec() writes to, so it has to run first.
    BankTest::SetUp();
    // Step n = 1 makes topic 1001 without a parent, and n = 2 makes 1002 under 999 + 2 = 1001. One
    // statement replaces a thousand topic_create calls.
    exec(
        "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000) "
        "INSERT INTO topics (id, parent_id, name) SELECT 1000 + n, CASE WHEN n = 1 THEN NULL ELSE 999 + n END, "
        "'T' || n FROM c");
  }
  static constexpr const char* kTooDeep = "Topics can be nested at most 1000 levels deep";
};

TEST_F(DeepTree, CreatingAndMovingPastTheBoundAreRefusedWithTheirOwnMessage) {
  // Topic 2000 is on level 1000, so a child would be on level 1001.
  const json refused = fails("topic_create", {{"parentId", 2000}, {"name", "zu tief"}});
  EXPECT_EQ(refused["code"], "invalid");
  EXPECT_EQ(refused["message"], kTooDeep);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics"), 1000);
  // Topic 1999 is on level 999; its new child lands on level 1000, the last one allowed.
  const auto last_level = topic("unten", 1999);

  const auto top = topic("Oben");
  const auto below = topic("Unten", top);
  // The moved topic would fit on level 1000, but its child would end up on 1001, so the depth of
  // the whole moved branch counts.
  EXPECT_EQ(fails("topic_move", {{"id", top}, {"parentId", 1999}, {"position", 0}})["message"], kTooDeep);
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT parent_id FROM topics WHERE id = ?1", top).has_value());
  // One level higher the pair takes levels 999 and 1000 and just fits.
  ok("topic_move", {{"id", top}, {"parentId", 1998}, {"position", 0}});

  // The walks answer over the whole depth, and a real cycle keeps its own message.
  const auto q = question(last_level, "ganz unten");
  EXPECT_TRUE(ok("question_merk", {{"id", q}}).is_object());
  EXPECT_TRUE(ok("topic_usage", {{"id", 1001}}).is_object());
  // This move would also go past the depth bound, since the target is already on level 1000, yet
  // the cycle is what gets reported.
  EXPECT_EQ(fails("topic_move", {{"id", top}, {"parentId", below}, {"position", 0}})["message"],
            "A topic cannot be moved into its own subtopic");
}

// A deleted playlist can still be restored, so its scenario counts as needed while the playlist is
// in the trash. The usage names it there with no live playlist, and the refusal quotes the same
// name.
TEST_F(Hostile, ScenarioThatATrashedPlaylistNeedsStaysUntilTheRestore) {
  const auto t = topic("T");
  const auto fall = scenario(t, "Fall");
  const auto root = ok("playlist_create", {{"name", "Stunde"}}).get<std::int64_t>();
  ok("playlist_include_scenario", {{"target", root}, {"scenarioId", fall}});
  ok("playlist_delete", {{"id", root}});

  EXPECT_EQ(ok("scenario_usage", {{"id", fall}}), json::parse(R"({"questions":0,"playlists":0,"trash":["Stunde"]})"));
  const json refused = fails("scenario_delete", {{"id", fall}});
  EXPECT_EQ(refused["code"], "invalid");
  EXPECT_EQ(refused["message"],
            "The scenario is still needed by an entry in the trash and can only be archived: “Stunde”");
  // The restore takes the id of the trash entry, which is read from the list and not assumed to
  // equal the playlist's id.
  const auto entry = ok("papierkorb_list").at(0)["id"];
  ok("papierkorb_restore", {{"id", entry}});
  // The restored playlist must point at the same scenario again, which would be impossible had the
  // delete gone through.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM playlists WHERE scenario_id = ?1", fall), 1);
  // Without a trash entry the "trash" key is absent, not an empty array; the comparison of whole
  // objects checks that too.
  EXPECT_EQ(ok("scenario_usage", {{"id", fall}}), json::parse(R"({"questions":0,"playlists":1})"));
}

}  // namespace
}  // namespace zv::bank::testing
