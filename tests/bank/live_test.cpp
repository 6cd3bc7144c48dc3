// The live question view, the grading fingerprint of an edit and the participant preview.
#include "commands/question_live.hpp"
#include "usage_fixture.hpp"
#include "question/mischen.hpp"
#include "bank/questions.hpp"
#include "question/wertung.hpp"

namespace zv::bank::usage_testing {
namespace {

// Compares the live view of a question with its stored form, checks which edits count as a change
// of grading, and looks at what the preview hands to a participant. The shuffled view is built by
// calling the C++ functions on the test database with the seed read for a session. The other paths
// go through named commands, whose answer or error code is compared.
class Live : public BankUsageTest {
 protected:
  // The blank after "shuffle": and the key order shuffle, choices, correct differ from what a JSON
  // dump writes, so a text comparison shows whether the options were passed through or rebuilt.
  static constexpr const char* kChoices =
      R"({"shuffle": true, "choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"},)"
      R"({"id":"d","text_md":"D"},{"id":"e","text_md":"E"}],"correct":["a"]})";
  bank::questions::QuestionFull shuffled(std::int64_t id, std::int64_t session_id) {
    return db([&](SQLite::Database& d) {
      return commands::question_live::geschuettelt(bank::questions::question_get(d, id),
                                                   question::mischen::saat_aus_db(d, session_id));
    });
  }
  static std::string order(const std::string& options) {
    std::string out;
    for (const auto& c : json::parse(options)["choices"]) out += c["id"].get<std::string>();
    return out;
  }
};

TEST_F(Live, WithoutSessionTheLiveViewIsTheStoredQuestion) {
  const auto q = question(std::nullopt, "Wahl", "mc_single", kChoices);
  EXPECT_EQ(raw("question_get_live", {{"id", q}}), raw("question_get", {{"id", q}}));
  EXPECT_EQ(ok("question_get_live", {{"id", q}})["options_json"], kChoices);
  EXPECT_EQ(code_of("question_get_live", {{"id", 999}}), "not_found");
}

TEST_F(Live, SessionOrderIsStablePerSessionAndSaltedByTheQuestion) {
  const auto q = question(std::nullopt, "Wahl", "mc_single", kChoices);
  const auto s = session("2025-06-01 10:00:00");
  const auto first = shuffled(q, s);
  EXPECT_EQ(first.options_json, shuffled(q, s).options_json);
  EXPECT_EQ(first.meta.title, "Wahl");
  // The same order every device computes.
  json expected = json::parse(kChoices);
  db([&](SQLite::Database& d) {
    // Shuffles the parsed options in place. The seed comes from the session and the question id
    // salts it, so both must match what shuffled uses or the orders drift apart.
    question::mischen::anwenden(expected, "mc_single", question::mischen::saat_aus_db(d, s), q);
  });
  EXPECT_EQ(first.options_json, expected.dump());

  // Options that need no shuffle still come back compact with sorted keys.
  const auto open = question(std::nullopt, "Offen", "open", R"({"upload": false, "max_len": 500})");
  EXPECT_EQ(shuffled(open, s).options_json, R"({"max_len":500,"upload":false})");
  exec("UPDATE questions SET options_json = 'kein json' WHERE id = " + std::to_string(open));
  EXPECT_EQ(shuffled(open, s).options_json, "kein json");
  // The question exists, so it is the unknown session that raises the database error.
  EXPECT_THROW(shuffled(q, 999), SQLite::Exception);
}

TEST_F(Live, FingerprintAndGradingCheckLookOnlyAtWhatGrades) {
  const auto q = question(std::nullopt, "Wahl", "mc_single", kChoices);
  EXPECT_EQ(ok("question_wertung_fingerabdruck",
               {{"qtype", "mc_single"}, {"optionsJson", kChoices}, {"bodyMd", ""}, {"i18nJson", "{}"}}),
            question::wertung::fingerabdruck("mc_single", kChoices, "", "{}"));
  // A new title, tags, difficulty and solution come with the same type and options, so the edit
  // must still count as grading alike.
  json edit{{"qtype", "mc_single"}, {"title", "Anderer Titel"}, {"options_json", kChoices},
            {"tags", "neu"},        {"difficulty", 3},          {"solution_md", "Lösung"}};
  EXPECT_EQ(ok("question_wertung_gleich", {{"id", q}, {"input", edit}}), true);
  json changed = json::parse(kChoices);
  // nlohmann reads the one-element brace list as the array ["b"], so the correct answer moves from
  // a to b while the shape of the options stays valid.
  changed["correct"] = {"b"};
  edit["options_json"] = changed.dump();
  EXPECT_EQ(ok("question_wertung_gleich", {{"id", q}, {"input", edit}}), false);
  EXPECT_EQ(code_of("question_wertung_gleich", {{"id", 999}, {"input", edit}}), "not_found");
  // Without qtype and options_json the input cannot be read as a record, so the call is refused
  // before the existing id matters.
  EXPECT_EQ(code_of("question_wertung_gleich", {{"id", q}, {"input", {{"title", "x"}}}}), "refused");
}

TEST_F(Live, PreviewShowsTheParticipantForm) {
  const auto q =
      question(std::nullopt, "Wahl", "mc_single",
               R"({"choices":[{"id":"a","text_md":"A","explain":"weil"},{"id":"b","text_md":"B"}],"correct":["a"]})");
  const json view = ok("question_preview_data", {{"questionId", q}});
  EXPECT_EQ(view["preview"], true);
  EXPECT_EQ(view["sq_id"], 0);
  EXPECT_EQ(view["chart"], json({{"kind", "none"}}));
  EXPECT_EQ(view["solution_sent"], false);
  EXPECT_EQ(view["i18n"], nullptr);
  // The stored options hold both the answer key and an explanation for choice a, so their absence
  // here shows that the preview filters them and keeps the choice text.
  EXPECT_FALSE(view["options"].contains("correct"));
  EXPECT_FALSE(view["options"]["choices"][0].contains("explain"));
  EXPECT_EQ(view["options"]["choices"][0]["text_md"], "A");
  EXPECT_FALSE(view.contains("round"));
  EXPECT_EQ(code_of("question_preview_data", {{"questionId", 999}}), "not_found");
}

}  // namespace
}  // namespace zv::bank::usage_testing
