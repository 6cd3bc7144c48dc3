// One readable line per answer payload and the display text of an option, in both interface
// languages and under a German number locale; the median of answer times.
#include <gtest/gtest.h>

#include <clocale>
#include <nlohmann/json.hpp>

#include "common/i18n.hpp"
#include "answers/analysis.hpp"

namespace zv::answers::analysis {
namespace {

using nlohmann::json;

// One payload with its expected line. Options and payload are JSON texts, parsed in the test body,
// so even a payload that is no object has to be valid JSON.
struct TextCase {
  const char* name;
  const char* qtype;
  const char* options;
  const char* payload;
  const char* de;
  const char* en;  // nullptr: the same as German
};

class AnswerText : public ::testing::TestWithParam<TextCase> {
 protected:
  // setlocale returns null for a locale that is not installed, so the loop stops at the first one
  // that works. With none installed the cases still run, but then they do not test the decimal
  // comma.
  void SetUp() override {
    // Numbers must not follow the process locale (decimal comma) wherever one is installed.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_AT.UTF-8"})
      if (std::setlocale(LC_ALL, name)) break;
  }
  // Both the C locale and the interface language outlive a single test, so they are put back for
  // whatever runs next in the process.
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    common::i18n::set_locale("de");
  }
};

TEST_P(AnswerText, ReadsThePayload) {
  const auto& c = GetParam();
  const json options = json::parse(c.options), payload = json::parse(c.payload);
  common::i18n::set_locale("de");
  EXPECT_EQ(answer_text(c.qtype, options, payload), c.de);
  common::i18n::set_locale("en");
  // A case without an English text also proves something: its line must not change with the
  // language.
  EXPECT_EQ(answer_text(c.qtype, options, payload), c.en ? c.en : c.de);
}

// Shared by the choice and numeric cases: b has a blank label and falls back to its id, o is the
// one choice that takes other_text, and the unit matters to numeric alone.
constexpr const char* choices = R"({"choices":[{"id":"a","text_md":"Alpha"},{"id":"b","text_md":"  "},
  {"id":"o","text_md":"Sonstiges","free_text":true}],"unit":"m"})";
// Item b stands before a on purpose, so a result that starts with B follows the item list and not
// the sorted keys of the payload. Statement s2 has no label and shows its id.
constexpr const char* items = R"({"items":[{"id":"b","text_md":"B"},{"id":"a","text_md":"A"}],
  "categories":[{"id":"k","text_md":"Kat"}],"statements":[{"id":"s1","text_md":"Tempo"},{"id":"s2"}]})";

// Entries of the wrong kind or range are left out one by one: the order b, 7, a gives "1. B  2.
// A", numbered without a gap, and a budget of 30 and -1 keeps only the 30. Cloze differs, since a
// gap holding the number 3 becomes a dash and the later gaps keep their places. Shares are shown
// as whole percent, so 0.354 reads 35 %.
INSTANTIATE_TEST_SUITE_P(
    Types, AnswerText,
    ::testing::Values(
        TextCase{"ChoiceLabel", "mc_single", choices, R"({"choice":"a"})", "Alpha", nullptr},
        TextCase{"BlankLabelShowsId", "mc_single", choices, R"({"choice":"b"})", "b", nullptr},
        TextCase{"UnknownIdShowsId", "mc_single", choices, R"({"choice":"zz"})", "zz", nullptr},
        TextCase{"FreeChoiceWithText", "poll", choices, R"({"choice":"o","other_text":"  Bus  "})", "Sonstiges: Bus",
                 nullptr},
        TextCase{"FreeChoiceBlankText", "poll", choices, R"({"choice":"o","other_text":"   "})", "Sonstiges", nullptr},
        TextCase{"OtherTextOnlyAfterFreeChoice", "poll", choices, R"({"choice":"a","other_text":"Bus"})", "Alpha",
                 nullptr},
        TextCase{"MultiJoined", "mc_multi", choices, R"({"choices":["a",4,"o"],"other_text":"Rad"})",
                 "Alpha, Sonstiges: Rad", nullptr},
        TextCase{"NumericWithUnit", "numeric", choices, R"({"value":2.5})", "2,5 m", "2.5 m"},
        TextCase{"IntegralWithoutFraction", "estimate", "{}", R"({"value":3})", "3", nullptr},
        TextCase{"IntegralFloat", "numeric", "{}", R"({"value":3.0})", "3", nullptr},
        TextCase{"LargeWithoutExponent", "numeric", "{}", R"({"value":1e21})", "1000000000000000000000", nullptr},
        TextCase{"SmallWithoutExponent", "numeric", "{}", R"({"value":-0.00012})", "-0,00012", "-0.00012"},
        TextCase{"NumericNotANumber", "numeric", "{}", R"({"value":"3"})", "", nullptr},
        TextCase{"ScaleSkipsMissingStatement", "scale", items, R"({"values":{"s2":4,"s1":2}})", "Tempo: 2  s2: 4",
                 nullptr},
        TextCase{"ScaleLacksOne", "scale", items, R"({"values":{"s2":4,"s1":2.5}})", "s2: 4", nullptr},
        TextCase{"ScaleSingleValue", "scale", items, R"({"value":3})", "3", nullptr},
        TextCase{"Budget", "budget", items, R"({"points":{"a":30,"b":-1}})", "A: 30", nullptr},
        TextCase{"GridWithoutItems", "grid", "{}", R"({"points":{"p":[0.5,0.25]}})", "50 % / 25 %", nullptr},
        TextCase{"GridItems", "grid", items, R"({"points":{"b":[0.1,0.9],"a":[0.5]}})", "B: 10 % / 90 %", nullptr},
        TextCase{"Hotspot", "hotspot", "{}", R"({"x":0.354,"y":0.6})", "35 % / 60 %", nullptr},
        TextCase{"HotspotOutside", "hotspot", "{}", R"({"x":1.2,"y":0.6})", "", nullptr},
        TextCase{"OrderSkipsOtherKinds", "order", items, R"({"order":["b",7,"a"]})", "1. B  2. A", nullptr},
        TextCase{"Matching", "matching", items, R"({"assign":{"a":"k","b":"x"}})", "B → x  A → Kat", nullptr},
        TextCase{"Cloze", "cloze", "{}", R"({"gaps":["  Paris ","",3]})", "Paris  ·  —  ·  —", nullptr},
        TextCase{"Ideas", "ideas", "{}", R"({"ideas":["Mehr Pausen",1,"Beispiele"]})", "Mehr Pausen | Beispiele",
                 nullptr},
        TextCase{"InfoLabel", "info", "{}", R"({"label":"  Gelesen ","yes":true})", "Gelesen", nullptr},
        TextCase{"InfoYes", "info", "{}", R"({"yes":true})", "Ja", "Yes"},
        TextCase{"InfoNoOwnText", "info", R"({"ack_no":" Später "})", R"({"yes":false})", "Später", nullptr},
        TextCase{"InfoAck", "info", "{}", R"({"ack":true})", "bestätigt", "confirmed"},
        TextCase{"InfoNothing", "info", "{}", R"({})", "", nullptr},
        TextCase{"OpenText", "open", "{}", R"({"text":" so "})", " so ", nullptr},
        TextCase{"OpenFile", "open", "{}", R"({"text":"  ","file":{"name":"a.pdf"}})", "(Datei)", "(file)"},
        TextCase{"NotAnObject", "mc_single", choices, R"([1,2])", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A blank or absent alt text falls back to the word Bild. A given one is trimmed, its inner runs
// of spaces shrink to one, and brackets and backslashes are escaped, so that they cannot end the
// Markdown label early. Without a picture the text stays as it is, trailing spaces included.
TEST(OptionTextMd, PictureFirstWithEscapedLabel) {
  const struct {
    const char* option;
    const char* expected;
  } cases[] = {
      {R"({"text_md":"Nur Text  "})", "Nur Text  "},
      {R"({"text_md":7})", ""},
      {R"({"text_md":"Karte","image":"media/k.png"})", R"(![Bild](media/k.png "zv-option") Karte)"},
      {R"({"image":"media/k.png","alt":"   "})", R"(![Bild](media/k.png "zv-option"))"},
      {R"({"text_md":"x","image":"k.png","alt":" Karte  [alt] \\ "})", R"(![Karte \[alt\] \\](k.png "zv-option") x)"},
      {R"({"text_md":"x","image":""})", "x"},
  };
  // The expected strings are the same for both languages, so the fallback word Bild must not be
  // translated.
  for (const char* lang : {"de", "en"}) {
    common::i18n::set_locale(lang);
    for (const auto& c : cases) EXPECT_EQ(option_text_md(json::parse(c.option)), c.expected) << c.option << " " << lang;
  }
  // This test has no fixture to restore the language, so it does so itself.
  common::i18n::set_locale("de");
}

// The inputs are partly unsorted: 40, 10, 20 has the middle value 20, and 50, 10, 40, 20 gives the
// mean of 20 and 40, which is 30. No values give no median, not zero.
TEST(Median, MiddleValueOrMeanOfTheTwoMiddle) {
  const struct {
    std::vector<double> values;
    std::optional<double> expected;
  } cases[] = {{{}, std::nullopt}, {{7}, 7}, {{40, 10, 20}, 20}, {{50, 10, 40, 20}, 30}, {{1, 1, 2, 9}, 1.5}};
  // Exact comparison of the doubles works here because 7, 20, 30 and 1.5 have exact binary forms.
  for (const auto& c : cases) EXPECT_EQ(median(c.values), c.expected);
}

}  // namespace
}  // namespace zv::answers::analysis
