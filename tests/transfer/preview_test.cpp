/*
 * Checks what a bundle file looks like before it is imported: the counts shown to the user, the
 * problem found in a single question, and the combined answer of check_json. The bundles are JSON
 * text put together by hand; read_ok from the fixture parses them and the result goes to preview
 * or check_questions, while check_json takes the raw text and so also covers input that cannot be
 * read. Expected messages are localized and the locale is shared state, so a test that switches it
 * has to set it back to de.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.hpp"
#include "transfer/preview.hpp"

namespace zv::transfer {
namespace {

// Builds one open question as JSON. The title is pasted in without escaping, so it must hold no
// quotes or backslashes. The extra text goes in before the closing brace and has to bring its own
// leading comma.
std::string q(std::string_view title, std::string_view extra = "") {
  return R"({"qtype":"open","title":")" + std::string(title) + R"(","options_json":{})" + std::string(extra) + "}";
}

TEST(BundlePreview, CountsNamesNotesAndMedia) {
  // The set given to preview below holds the file of a but not that of b, so one counts as media
  // and the other as media_missing. The unreferenced other.png in that set adds to neither.
  const std::string a = "media/" + testing::kHash + ".png";
  const std::string b = "media/" + std::string(64, 'b') + ".jpg";
  const Bundle bundle = testing::read_ok(
      R"({"format":"zentavio-export","version":2,"exported_at":"t","source_path":["Wurzel"],
      "topics":[{"name":"Oben","note":" \n ","scenarios":[{"key":"s1","title":"S","body_md":")" +
      a + R"("}],
        "children":[{"name":"Links","note":"x","questions":[)" +
      q("1", R"(,"note":"n")") + "," + q("2") + R"(]},
                    {"name":"Rechts","questions":[)" +
      q("3") + "," + q("4", R"(,"body_md":")" + b + R"(")") + R"(]}]}],
      "scenarios":[{"key":"s2","title":"L"}],
      "questions":[)" +
      q("lose", R"(,"note":"   ")") + R"(],
      "courses":[{"name":"K","participants":[{"display_name":"A","note":"zählt nicht"},{"display_name":"B"}]}],
      "playlists":[{"name":"P","note":"p","items":[{"question":"q1"}],"children":[{"name":"S","note":"s",
        "items":[{"question":"q1"},{"question":"q1"}],"children":[{"name":"B","items":[{"question":"q1"}]}]}]},{"name":"P2"}]})");
  const Preview p = preview(bundle, {testing::kHash + ".png", "other.png"});
  // Topics count at every depth: Oben, Links, Rechts. The five questions are two under Links, two
  // under Rechts and the loose one.
  EXPECT_EQ(p.topics, 3);
  EXPECT_EQ(p.questions, 5);
  EXPECT_EQ(p.scenarios, 2);
  EXPECT_EQ(p.media, 1);
  EXPECT_EQ(p.media_missing, 1);
  EXPECT_EQ(p.courses, 1);
  EXPECT_EQ(p.participants, 2);
  // Only the top-level playlists P and P2 count here, while items are summed down the tree: 1 in
  // P, 2 in S and 1 in B.
  EXPECT_EQ(p.playlists, 2);
  EXPECT_EQ(p.items, 4);
  // The participant's note is left out as well.
  EXPECT_EQ(p.notes, 4);  // Links, question 1, P, S; blanks and line breaks do not count
  EXPECT_EQ(p.topic_names, std::vector<std::string>{"Oben"});
  EXPECT_EQ(p.playlist_names, (std::vector<std::string>{"P", "P2"}));
  EXPECT_FALSE(p.app_version);
  // ordered_json keeps the keys in the order they were written, so the string comparison also
  // fixes the field order and that a missing app_version is written as null.
  const auto json = nlohmann::ordered_json(p);
  EXPECT_EQ(json.dump(),
            R"({"source_path":["Wurzel"],"exported_at":"t","app_version":null,"topics":3,"scenarios":2,"questions":5,)"
            R"("media":1,"media_missing":1,"courses":1,"participants":2,"playlists":2,"topic_names":["Oben"],)"
            R"("playlist_names":["P","P2"],"items":4,"notes":4})");

  // Loose questions come first with an empty topic, then those of the topics. The topic is the
  // name of the innermost one, not a path.
  const auto rows = check_questions(bundle);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].topic, "");
  EXPECT_EQ(rows[0].title, "lose");
  EXPECT_EQ(rows[1].topic, "Links");
  EXPECT_EQ(rows[3].topic, "Rechts");
}

TEST(QuestionCheck, FirstProblemInBothLanguages) {
  struct Case {
    std::string record;
    const char* de;
    const char* en;
  };
  // Two records break more than one rule, which fixes the order of the checks: the type is
  // reported before the empty title, and the title before the difficulty.
  const Case cases[] = {
      {R"({"qtype":"multi","title":"","options_json":{}})", "Unbekannter Fragetyp: „multi“",
       "Unknown question type: „multi“"},
      {R"({"qtype":"info","title":" ","difficulty":0,"options_json":{}})", "Der Titel darf nicht leer sein",
       "The title must not be empty"},
      {R"({"qtype":"open","title":"T","difficulty":6,"options_json":{}})", "Schwierigkeit muss 1–5 sein",
       "Difficulty must be 1–5"},
      {R"({"qtype":"open","title":"T","time_budget_s":0,"options_json":{}})",
       "Die Bearbeitungszeit muss größer als 0 Sekunden sein", "The time budget must be greater than 0 seconds"},
      {R"({"qtype":"open","title":"T","scenario":"S1","options_json":{}})",
       "Szenario-Schlüssel ist in der Datei nicht definiert: „S1“", "Scenario key is not defined in the file: „S1“"},
      {R"({"qtype":"open","title":"T","scenario":"s9","options_json":{}})", "", ""},
      {R"({"qtype":"open","title":"T","options_json":{}})", "", ""},
  };
  for (const auto& c : cases) {
    // The scenario s9 sits inside a topic while the question is loose, so a key counts for the
    // whole file. The comparison is case-sensitive only in effect of S1 not being defined.
    const Bundle b = testing::read_ok(R"({"format":"zentavio-export","version":2,"questions":[)" + c.record +
                                      R"(],"topics":[{"name":"X","scenarios":[{"key":"s9","title":"S"}]}]})");
    for (const char* lang : {"de", "en"}) {
      // The locale has to be set before the check, because the message is built in that call.
      common::i18n::set_locale(lang);
      const auto rows = check_questions(b);
      ASSERT_EQ(rows.size(), 1u);
      const std::string expected = std::string(lang) == "de" ? c.de : c.en;
      EXPECT_EQ(rows[0].error.value_or(""), expected) << c.record;
    }
  }
  common::i18n::set_locale("de");
}

TEST(QuestionCheck, EveryTypeWithValidAndInvalidOptions) {
  for (const auto& c : testing::every_type()) {
    // The body passes through dump so that its quotes and line breaks are escaped. The bad twin
    // has a number where the options object belongs.
    const std::string good = R"({"qtype":")" + c.qtype + R"(","title":"T","body_md":)" + nlohmann::json(c.body).dump() +
                             R"(,"options_json":)" + c.options + R"(,"time_budget_s":30})";
    const std::string bad = R"({"qtype":")" + c.qtype + R"(","title":"T","body_md":"x","options_json":5})";
    const Bundle b =
        testing::read_ok(R"({"format":"zentavio-export","version":2,"questions":[)" + good + "," + bad + "]}");
    const auto rows = check_questions(b);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0].error) << c.qtype << ": " << rows[0].error.value_or("");
    EXPECT_EQ(rows[0].time_budget_s, 30);
    EXPECT_TRUE(rows[1].error) << c.qtype;
  }
  // The options object is acceptable here; the error comes from a cloze body without a gap.
  const Bundle cloze = testing::read_ok(
      R"({"format":"zentavio-export","version":2,"questions":[{"qtype":"cloze","title":"T","body_md":"ohne Lücke","options_json":{}}]})");
  EXPECT_TRUE(check_questions(cloze)[0].error);
}

TEST(JsonCheckCommand, ReaderHeadAndTrialImport) {
  const auto unreadable = check_json("{nicht json");
  EXPECT_TRUE(unreadable.error);
  EXPECT_FALSE(unreadable.preview);
  EXPECT_TRUE(unreadable.questions.empty());
  const auto wrong_mark = check_json(R"({"format":"x","version":2,"courses":[{"name":"K"}]})");
  EXPECT_EQ(wrong_mark.error, "Das ist keine ZentaVio-Exportdatei");
  EXPECT_FALSE(wrong_mark.preview);

  const std::string media = "media/" + testing::kHash + ".png";
  const auto duplicate =
      check_json(R"({"format":"zentavio-export","version":2,"topics":[{"name":"T",)"
                 R"("scenarios":[{"key":"s1","title":"A","body_md":")" +
                 media + R"("},{"key":"s1","title":"B"}],"questions":[)" + q("Q", R"(,"scenario":"s1")") + "]}]}");
  // The preview survives this error. The question itself is fine, since its key s1 exists, so the
  // problem is reported for the file and not for the row.
  ASSERT_TRUE(duplicate.preview);
  EXPECT_EQ(duplicate.error, "Doppelter Szenario-Schlüssel in der Datei: „s1“");
  ASSERT_EQ(duplicate.questions.size(), 1u);
  EXPECT_FALSE(duplicate.questions[0].error);
  // check_json is given text only, so a referenced picture counts as missing.
  EXPECT_EQ(duplicate.preview->media_missing, 1);

  const auto fine = check_json(R"({"format":"zentavio-export","version":2,"questions":[)" + q("Q") + "]}");
  EXPECT_FALSE(fine.error);
  EXPECT_EQ(nlohmann::ordered_json(fine).dump().substr(0, 24), R"({"error":null,"preview":)");
}

}  // namespace
}  // namespace zv::transfer
