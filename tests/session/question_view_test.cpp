/*
 * Both functions under test build the teacher's view of one question as JSON, one from a running
 * session and the other from stored parts and answers. The tests check that gap texts are masked
 * while solutions stay, that the set of keys is fixed, and that the archived chart equals the one
 * a live session draws from the same answers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "question/cloze.hpp"
#include "session/question_view.hpp"
#include "session/state.hpp"

namespace zv::session::question_view {
namespace {

using nlohmann::json;
using state::ItemState;
using state::PlaylistItem;
using state::SessionState;

// All items share one question_id, so only sq_id tells them apart. Translations are left unset,
// which the view reports as null.
PlaylistItem item(std::int64_t sq_id, const char* qtype, const char* options) {
  PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = 40;
  i.qtype = qtype;
  i.title = "Frage";
  i.body_md = "Wie viel?";
  i.solution_md = "So viel.";
  i.options = json::parse(options);
  return i;
}

// For a cloze the answer stands inside the body itself, as {{Bern}}, so the body is masked in the
// original and in each translation. The separate solution fields are kept.
TEST(PlayedView, ClozeIsMaskedAndSolutionsStay) {
  auto cloze = item(5, "cloze", R"({"gaps": [{"answers": ["Bern"]}]})");
  cloze.body_md = "Die Hauptstadt ist {{Bern}}.";
  cloze.round = 2;
  cloze.i18n = json{{"en", {{"title", "Question"}, {"body_md", "The capital is {{Bern}}."}, {"solution_md", "Bern"}}}};
  SessionState s("K",
                 {cloze, item(6, "mc_single", R"({"choices": [{"id": "a", "explain": "weil"}], "correct": ["a"]})")});
  s.question_lang = "en";
  // Solutions are marked as sent per sq_id: only the second item is listed, so the first must
  // report false.
  s.solution_sent.insert(6);

  const auto view = played_question_json(s, s.items[0]);
  EXPECT_EQ(view.at("sq_id"), 5);
  EXPECT_EQ(view.at("round"), 2);
  EXPECT_EQ(view.at("lang"), "en");
  EXPECT_EQ(view.at("body_md"), question::cloze::mask_body(cloze.body_md));
  EXPECT_EQ(view.at("body_md").get<std::string>().find("Bern"), std::string::npos);
  EXPECT_EQ(view.at("i18n").at("en").at("body_md").get<std::string>().find("Bern"), std::string::npos);
  EXPECT_EQ(view.at("i18n").at("en").at("solution_md"), "Bern") << "the teacher's view keeps translated solutions";
  EXPECT_EQ(view.at("solution_md"), "So viel.");
  EXPECT_EQ(view.at("solution_sent"), false);
  EXPECT_EQ(view.at("chart"), s.chart_for(5));
  EXPECT_FALSE(view.contains("preview"));

  const auto choice = played_question_json(s, s.items[1]);
  EXPECT_EQ(choice.at("options"), s.items[1].options) << "options with their solutions";
  EXPECT_EQ(choice.at("solution_sent"), true);
  EXPECT_EQ(choice.at("i18n"), nullptr);
  EXPECT_EQ(choice.at("body_md"), "Wie viel?");
  // The full list of keys, so that a new or lost one fails the test. It is in alphabetical order
  // because nlohmann's json iterates objects that way.
  const std::vector<std::string> keys{"body_md", "chart",       "i18n",          "lang",  "options", "qtype",
                                      "round",   "solution_md", "solution_sent", "sq_id", "title"};
  std::vector<std::string> seen;
  for (const auto& [k, v] : choice.items()) seen.push_back(k);
  EXPECT_EQ(seen, keys);
}

// The archived view replays stored answers through the live chart: same answers, same chart.
TEST(ArchivedView, ChartEqualsTheLiveChartOfTheSameAnswers) {
  // Each answer is JSON text as a device would have it stored; the last case has none, to compare
  // the charts of a question nobody answered.
  struct Case {
    const char* qtype;
    const char* options;
    std::vector<const char*> answers;
  };
  const std::vector<Case> cases{
      {"mc_single",
       R"({"choices": [{"id": "a", "text": "A"}, {"id": "b", "text": "B"}], "correct": ["a"]})",
       {R"({"choice": "a"})", R"({"choice": "b"})", R"({"choice": "a"})"}},
      {"scale", R"({"min": 1, "max": 5})", {R"({"value": 2})", R"({"value": 5})"}},
      {"numeric", R"({"answer": 3, "tolerance": 0})", {R"({"value": 3})", R"({"value": 4.5})"}},
      {"mc_single", R"({"choices": [{"id": "a", "text": "A"}]})", {}},
  };
  for (const auto& c : cases) {
    std::vector<json> answers;
    for (const auto* a : c.answers) answers.push_back(json::parse(a));
    const auto view = archived_question_json(c.qtype, "T", "B", json::parse(c.options), "L", answers);

    // The item gets sq_id 1 because the archived view reports that id, and charts are looked up by
    // it.
    SessionState live("LIVE", {item(1, c.qtype, c.options)});
    for (std::size_t n = 0; n < answers.size(); ++n) {
      const auto id = "device-" + std::to_string(n);
      live.join_as(id, std::nullopt, std::nullopt);
      // Written straight into the participant under sq_id 1, past the normal submission, so both
      // sides start from identical answers.
      live.participants.at(id).answers[1] = answers[n];
    }
    live.items[0].state = ItemState::Closed;
    EXPECT_EQ(view.at("chart"), live.chart_for(1)) << c.qtype << " with " << answers.size() << " answers";
    EXPECT_EQ(view.at("sq_id"), 1);
    EXPECT_EQ(view.at("round"), 1);
    EXPECT_EQ(view.at("lang"), "de");
    EXPECT_EQ(view.at("solution_sent"), false);
    EXPECT_EQ(view.at("i18n"), nullptr);
    EXPECT_EQ(view.at("options"), json::parse(c.options));
    EXPECT_EQ(view.at("solution_md"), "L");
    EXPECT_EQ(view.at("qtype"), c.qtype);
  }
}

// The masking needs only the body: the options are empty here and there are no answers.
TEST(ArchivedView, ClozeBodyIsMasked) {
  const auto view = archived_question_json("cloze", "T", "A {{x}} B", json::object(), "x", {});
  EXPECT_EQ(view.at("body_md"), question::cloze::mask_body("A {{x}} B"));
  EXPECT_EQ(view.at("solution_md"), "x");
}

}  // namespace
}  // namespace zv::session::question_view
