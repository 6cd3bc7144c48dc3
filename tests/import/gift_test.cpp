// The GIFT reader: an export-style file and the reader's rules case by case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "helpers.hpp"
#include "transfer/gift.hpp"

namespace {

using namespace zv::transfer::gift;
using Gift = zv::testing::ImportTest;

TEST_F(Gift, ExportFileGivesTheHandWrittenCandidates) {
  const auto got = parse_gift(zv::testing::read_fixture("export.gift"));
  const auto expected = nlohmann::json::parse(zv::testing::read_fixture("export.gift.expected.json"));
  zv::testing::expect_candidates(got, expected);
  // The two numeric questions without a single readable answer carry the options check's message.
  for (const auto& q : got)
    if (!q.valid) {
      EXPECT_TRUE(q.error->starts_with("Invalid options")) << *q.error;
    }
}

TEST_F(Gift, CategoryLinesAreDroppedLikeComments) {
  const auto got = parse_gift("$CATEGORY: $course$/top\n::T::Frage{=a ~b}\n\n$CATEGORY: other\n\n// only comments\n// here");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].title, "T");
  EXPECT_EQ(got[0].qtype, "mc_single");
}

struct EntryCase {
  std::string block;
  std::string qtype, title, body, options, solution;
  bool valid = true;
};

TEST_F(Gift, EntriesFollowTheReaderRules) {
  const std::string tf_a = R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["a"]})";
  const std::string tf_b = R"({"choices":[{"id":"a","text_md":"Wahr"},{"id":"b","text_md":"Falsch"}],"correct":["b"]})";
  const std::string open = R"({"max_len":500})";
  const EntryCase cases[] = {
      {"::Stadt::Hauptstadt?{=Paris ~Lyon ~Nice}", "mc_single", "Stadt", "Hauptstadt?",
       R"({"choices":[{"id":"a","text_md":"Paris"},{"id":"b","text_md":"Lyon"},{"id":"c","text_md":"Nice"}],"correct":["a"]})", ""},
      {"Q{=a =b ~%50%c}", "mc_multi", "Q", "Q",
       R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"},{"id":"c","text_md":"c"}],"correct":["a","b"]})", ""},
      {"Q{T}", "mc_single", "Q", "Q", tf_a, ""},
      {"Q{true}", "mc_single", "Q", "Q", tf_a, ""},
      {"Q{FALSE#no}", "mc_single", "Q", "Q", tf_b, ""},
      {"Q{f}", "mc_single", "Q", "Q", tf_b, ""},
      {"Q{#3.14:0.01}", "numeric", "Q", "Q", R"({"answer":3.14,"tolerance":0.01,"unit":""})", ""},
      {"Q{#2}", "numeric", "Q", "Q", R"({"answer":2.0,"tolerance":0.0,"unit":""})", ""},
      {"Q{#=2:1}", "numeric", "Q", "Q", R"({"answer":null,"tolerance":0.0,"unit":""})", "", false},
      {"Q{#3,14}", "numeric", "Q", "Q", R"({"answer":null,"tolerance":0.0,"unit":""})", "", false},
      {"Q{=cat -> animal =rose -> plant}", "matching", "Q", "Q",
       R"({"categories":[{"id":"k1","text_md":"animal"},{"id":"k2","text_md":"plant"}],)"
       R"("items":[{"category":"k1","id":"a","text_md":"cat"},{"category":"k2","id":"b","text_md":"rose"}]})", ""},
      {"Q{=cat -> animal =dog -> animal}", "open", "Q", "Q", open, "cat -> animal / dog -> animal"},
      {"Q{=eins =zwei}", "open", "Q", "Q", open, "eins / zwei"},
      {"Q{}", "open", "Q", "Q", open, ""},
      {"Nur Text", "open", "Nur Text", "Nur Text", open, ""},
      {"Vorher {=x ~y} nachher", "mc_single", "Vorher", "Vorher",
       R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}],"correct":["a"]})", ""},
      {"Q{=a\\~b ~c}", "mc_single", "Q", "Q",
       R"({"choices":[{"id":"a","text_md":"a~b"},{"id":"b","text_md":"c"}],"correct":["a"]})", ""},
      {"Q \\{x{=a ~b}", "mc_single", "Q \\", "Q \\",
       R"({"choices":[{"id":"a","text_md":"x{a"},{"id":"b","text_md":"b"}],"correct":["a"]})", ""},
      {"Q{=a#gut ~b#schlecht####allgemein}", "mc_single", "Q", "Q",
       R"({"choices":[{"explain":"gut","id":"a","text_md":"a"},{"explain":"schlecht","id":"b","text_md":"b"}],"correct":["a"]})", ""},
      {"{=a ~b}", "mc_single", "", "", R"({"choices":[{"id":"a","text_md":"a"},{"id":"b","text_md":"b"}],"correct":["a"]})", "", false},
      {"::Nur Titel::", "open", "Nur Titel", "", open, ""},
      {"::::Leerer Titel{}", "open", "", "Leerer Titel", open, "", false},
      {"::Ohne Ende Text", "open", "::Ohne Ende Text", "::Ohne Ende Text", open, ""},
      {"Zeile \\n bleibt", "open", "Zeile \\n bleibt", "Zeile \\n bleibt", open, ""},
      {"// Kommentar\nQ\n  // eingerückt\nweiter{}", "open", "Q", "Q\nweiter", open, ""},
  };
  for (const auto& c : cases) {
    const auto q = parse_gift_entry(c.block);
    ASSERT_TRUE(q) << c.block;
    EXPECT_EQ(q->qtype, c.qtype) << c.block;
    EXPECT_EQ(q->title, c.title) << c.block;
    EXPECT_EQ(q->body_md, c.body) << c.block;
    EXPECT_EQ(q->options_json, c.options) << c.block;
    EXPECT_EQ(q->solution_md, c.solution) << c.block;
    EXPECT_EQ(q->valid, c.valid) << c.block << ": " << q->error.value_or("-");
  }
  EXPECT_EQ(parse_gift_entry("{=a ~b}")->error, std::optional<std::string>("Title missing"));
  EXPECT_FALSE(parse_gift_entry("// nur\n   // Kommentare"));
}

TEST_F(Gift, BlocksSplitOnlyAtEmptyLines) {
  EXPECT_EQ(parse_gift("A{}\n  \nB{}").size(), 1u);
  EXPECT_EQ(parse_gift("A{}\n\nB{}").size(), 2u);
  EXPECT_EQ(parse_gift("A{}\r\n\r\nB{}\r\rC{}").size(), 3u);
}

TEST_F(Gift, HelperFunctions) {
  EXPECT_EQ(gift_unescape(R"(\: \= \~ \# \{ \} \\ \n x\)"), R"(: = ~ # { } \ \n x\)");
  EXPECT_EQ(gift_unescape(R"(\\:)"), R"(\:)");
  const auto answers = split_gift_answers(R"(vorab =eins ~zwei\=drei ~)");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].marker, '=');
  EXPECT_EQ(answers[0].text, "vorab eins");
  EXPECT_EQ(answers[1].text, R"(zwei\=drei)");
  EXPECT_EQ(answers[2].marker, '~');
  EXPECT_EQ(answers[2].text, "");
  EXPECT_TRUE(split_gift_answers("ohne Marker").empty());
  EXPECT_EQ(split_gift_feedback(R"( a\#b # fb )"), (std::pair<std::string, std::string>{R"(a\#b)", "fb"}));
  EXPECT_EQ(split_gift_feedback(" nur "), (std::pair<std::string, std::string>{"nur", ""}));
  EXPECT_EQ(strip_gift_weight(" %50% halb "), "halb");
  EXPECT_EQ(strip_gift_weight("%50 ohne Ende"), "%50 ohne Ende");
}

TEST_F(Gift, UnterminatedBraceAmongManyBlocksStaysLocal) {
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    if (i == 2500) text += "::Kaputt::Offen {=a ~b\n\n";
    text += "::Q" + std::to_string(i) + "::Frage " + std::to_string(i) + "{=a ~b}\n\n";
  }
  const auto got = parse_gift(text);
  ASSERT_EQ(got.size(), 5001u);
  EXPECT_EQ(got[2500].qtype, "open");
  EXPECT_EQ(got[2500].body_md, "Offen {=a ~b");
  EXPECT_EQ(got[2501].title, "Q2500");
  EXPECT_EQ(got[2501].qtype, "mc_single");
}

}  // namespace
