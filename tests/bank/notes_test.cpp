// Notes, planned time, acknowledged hint kinds, the note view and the print data.
#include "usage_fixture.hpp"
#include "bank/question_notes.hpp"

namespace zv::bank::usage_testing {
namespace {

// Checks the fields kept beside the content of a question, namely its note, planned time and
// acknowledged hint kinds, and two ways of reading them together with topics, playlists and
// scenarios. Writes go through commands and are mostly read back by SQL, so storage is tested
// apart from the answers. An old updated_at set by SQL tells whether a write counts as a change of
// the question. The print data is fetched by a direct call on the test database.
class Notes : public BankUsageTest {};

TEST_F(Notes, NoteIsStoredTrimmedWithoutTouchingUpdatedAt) {
  const auto q = question(std::nullopt, "Frage");
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00'");
  // Whitespace is cut at both ends, while the line break between the two lines stays.
  ok("question_note_set", {{"id", q}, {"note", " \n Zeile 1\nZeile 2 \t"}});
  EXPECT_EQ(one<std::string>("SELECT note FROM questions WHERE id = ?1", q), "Zeile 1\nZeile 2");
  // U+3000 is the ideographic space. Trimming ASCII blanks alone would leave it behind and store a
  // note that looks empty but is not.
  ok("question_note_set", {{"id", q}, {"note", " \n\u3000 "}});
  EXPECT_EQ(one<std::string>("SELECT note FROM questions WHERE id = ?1", q), "");
  EXPECT_EQ(one<std::string>("SELECT updated_at FROM questions WHERE id = ?1", q), "2000-01-01 00:00:00");
  EXPECT_EQ(code_of("question_note_set", {{"id", 999}, {"note", "x"}}), "not_found");
}

TEST_F(Notes, PlannedTimeLiesBetweenOneSecondAndOneDay) {
  const auto q = question(std::nullopt, "Frage");
  ok("question_time_budget_set", {{"id", q}, {"seconds", 86400}});
  EXPECT_EQ(one<std::int64_t>("SELECT time_budget_s FROM questions WHERE id = ?1", q), 86400);
  ok("question_time_budget_set", {{"id", q}, {"seconds", 1}});
  // Both ends of the range are accepted, 1 and 86400 = 24 * 60 * 60. These values lie just outside
  // it or below zero.
  for (const std::int64_t bad : {0LL, 86401LL, -5LL}) {
    const json e = fails("question_time_budget_set", {{"id", q}, {"seconds", bad}});
    EXPECT_EQ(e["message"], "The planned time must be between 1 second and 24 hours") << bad;
  }
  // The last accepted value was 1, so none of the refused calls wrote anything.
  EXPECT_EQ(one<std::int64_t>("SELECT time_budget_s FROM questions WHERE id = ?1", q), 1);
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00'");
  // Leaving out seconds clears the planned time to NULL. Unlike a note, this moves updated_at.
  ok("question_time_budget_set", {{"id", q}});
  EXPECT_EQ(one<std::int64_t>("SELECT time_budget_s IS NULL FROM questions WHERE id = ?1", q), 1);
  EXPECT_NE(one<std::string>("SELECT updated_at FROM questions WHERE id = ?1", q), "2000-01-01 00:00:00");
  EXPECT_EQ(code_of("question_time_budget_set", {{"id", 999}, {"seconds", 60}}), "not_found");
}

TEST_F(Notes, HintKindsAreSortedWithoutRepeatsOrRefusedWhole) {
  const auto q = question(std::nullopt, "Frage");
  const auto stored = [&] { return one<std::string>("SELECT hinweise_ok FROM questions WHERE id = ?1", q); };
  ok("question_hinweise_ok_set", {{"id", q}, {"arten", {"b", "a", "b"}}});
  EXPECT_EQ(stored(), R"(["a","b"])");
  ok("question_hinweise_ok_set", {{"id", q}, {"arten", {"bc", "b_c"}}});
  // The order is by character code: the underscore (0x5F) sorts before c (0x63), so b_c comes
  // before bc.
  EXPECT_EQ(stored(), R"(["b_c","bc"])");
  EXPECT_EQ(ok("question_get", {{"id", q}})["hinweise_ok"], R"(["b_c","bc"])");

  json too_many = json::array();
  // Builds 51 different valid kinds: i = 0 gives ax, i = 25 gives zx and i = 26 gives axx. Since
  // none repeats, removing duplicates cannot shorten the list, and its length alone causes the
  // refusal.
  for (int i = 0; i < 51; ++i)
    too_many.push_back(std::string(1, static_cast<char>('a' + i % 26)) + std::string(i / 26 + 1, 'x'));
  // Besides the long list, these break the rules for a single kind: an upper-case letter, a
  // hyphen, 41 characters and an empty string.
  const std::vector<json> bad{too_many, {"Gross"}, {"mit-strich"}, {std::string(41, 'a')}, {""}};
  for (const auto& arten : bad) {
    const json e = fails("question_hinweise_ok_set", {{"id", q}, {"arten", arten}});
    EXPECT_EQ(e["code"], "invalid");
    EXPECT_EQ(e["message"], "hinweise_ok");
  }
  EXPECT_EQ(stored(), R"(["b_c","bc"])");
  // Forty characters are still accepted, which puts the limit between this and the 41 refused
  // above.
  ok("question_hinweise_ok_set", {{"id", q}, {"arten", {std::string(40, 'z')}}});
  ok("question_hinweise_ok_set", {{"id", q}, {"arten", json::array()}});
  EXPECT_EQ(stored(), "[]");
  EXPECT_EQ(code_of("question_hinweise_ok_set", {{"id", 999}, {"arten", json::array()}}), "not_found");
}

TEST_F(Notes, NoteViewListsPlaylistChainThenTopicChain) {
  const auto parent = topic("Physik");
  const auto t = topic("Mechanik", parent);
  ok("topic_note_set", {{"id", t}, {"note", "Thema-Notiz"}});
  const auto q = question(t, "Kraft");
  ok("question_note_set", {{"id", q}, {"note", "Frage-Notiz"}});
  ok("question_time_budget_set", {{"id", q}, {"seconds", 90}});
  const auto root = playlist("Montag");
  const auto section = playlist("Teil 1", root, "section");
  const auto it = item(section, q);
  // Sits in the same section but belongs to another question, so its id must not bring the
  // playlist chain into the view.
  const auto foreign = item(section, question(t, "Andere"));

  const json m = ok("question_merk", {{"id", q}, {"playlistItemId", it}});
  EXPECT_EQ(m["time_budget_s"], 90);
  EXPECT_EQ(m["note"], "Frage-Notiz");
  EXPECT_EQ(m["topic_id"], t);
  EXPECT_EQ(m["topic_name"], "Mechanik");
  EXPECT_EQ(m["topic_note"], "Thema-Notiz");
  // The path runs from the outermost topic down to the topic of the question, the reverse of the
  // topic entries in targets.
  EXPECT_EQ(m["topic_path"], json::parse(R"([["Physik","{}"],["Mechanik","{}"]])"));
  std::vector<std::pair<std::string, std::string>> targets;
  for (const auto& z : m["targets"]) {
    targets.emplace_back(z["art"].get<std::string>() + ":" + z["kind"].get<std::string>(), z["name"]);
    EXPECT_EQ(z["tiefe"], 0);
  }
  // Each chain runs from the nearest level outwards: section before root playlist, Mechanik before
  // its parent Physik.
  EXPECT_EQ(targets, (std::vector<std::pair<std::string, std::string>>{{"node:section", "Teil 1"},
                                                                       {"node:root", "Montag"},
                                                                       {"topic:topic", "Mechanik"},
                                                                       {"topic:topic", "Physik"}}));

  // An item of another question: only the topic chain.
  EXPECT_EQ(ok("question_merk", {{"id", q}, {"playlistItemId", foreign}})["targets"].size(), 2u);

  const auto loose = question(std::nullopt, "Lose");
  const std::string view = raw("question_merk", {{"id", loose}});
  // Comparing the raw text fixes the key order and shows that missing values are written as null
  // or as empty lists instead of being left out.
  EXPECT_EQ(view, R"({"time_budget_s":null,"note":"","topic_id":null,"topic_name":null,"topic_i18n_json":null,)"
                  R"("topic_note":null,"topic_path":[],"targets":[]})");
  EXPECT_EQ(code_of("question_merk", {{"id", 999}}), "not_found");
}

TEST_F(Notes, NoteViewStopsOnALoopingTopicTree) {
  const auto a = topic("A");
  const auto b = topic("B", a);
  const auto q = question(b, "Frage");
  // A gets its own child B as parent, so walking up from the question would go B, A, B and so on.
  // The view must answer with an error instead.
  exec("UPDATE topics SET parent_id = " + std::to_string(b) + " WHERE id = " + std::to_string(a));
  EXPECT_EQ(code_of("question_merk", {{"id", q}}), "invalid");
}

TEST_F(Notes, PrintDataInOneLanguageSkipsMissingIds) {
  const auto t = topic("T");
  const auto sc = scenario(t, "Fall");
  // The English title holds nothing but blanks while the body has text, so the fallback to the
  // base language must be decided for each field on its own.
  exec(R"(UPDATE scenarios SET i18n_json = '{"en":{"title":"  ","body_md":"Case text"}}')");
  // The blank before "correct" would be lost if the options were parsed and written again.
  const std::string options = R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}], "correct":["a"]})";
  const std::string i18n =
      R"({"en":{"title":"Question","options_json":{"choices":[{"id":"a","text_md":"Yes"},{"id":"b","text_md":"No"}]}}})";
  const auto q = question(t, "Frage", "mc_single", options, i18n);
  ok("questions_set_scenario", {{"ids", {q}}, {"scenarioId", sc}});
  const auto plain = question(t, "Ohne");

  const auto print = [&](std::optional<std::string> lang) {
    return db([&](SQLite::Database& d) {
      // Four ids give three records: 999 is skipped without an error, and the repeated q is
      // returned twice in its places.
      return bank::question_notes::questions_print_data(d, {q, 999, q, plain}, lang);
    });
  };
  const auto en = print("en");
  ASSERT_EQ(en.size(), 3u);
  EXPECT_EQ(en[0].title, "Question");
  EXPECT_EQ(json::parse(en[0].options_json)["choices"][0]["text_md"], "Yes");
  EXPECT_EQ(en[0].scenario_title, "Fall");  // blank variant: the base title
  EXPECT_EQ(en[0].scenario_body_md, "Case text");
  EXPECT_EQ(en[1].id, q);
  EXPECT_EQ(en[2].scenario_title, std::nullopt);

  const auto base = print(std::nullopt);
  EXPECT_EQ(base[0].title, "Frage");
  EXPECT_EQ(base[0].options_json, options);  // byte for byte
  EXPECT_EQ(base[0].scenario_body_md, "Text");
  // An empty language behaves like none at all, so the base options come back unchanged.
  EXPECT_EQ(print(std::string())[0].options_json, options);
}

}  // namespace
}  // namespace zv::bank::usage_testing
