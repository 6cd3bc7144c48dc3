/*
 * Checks the release switch that holds back certain question types, images as answer options and
 * questions from participants. The plain functions go by the shipped switch, which is on; the
 * variants ending in _bei take the switch as an argument, which is how the refusals can be tested
 * at all. Reading the switch from its JSON document is tested on its own.
 */
#include "shell/freigabe.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/i18n.hpp"

namespace zv::shell::freigabe {
namespace {

using nlohmann::json;

TEST(Freigabe, ShippedSwitchIsOnAndLetsEverythingPass) {
  EXPECT_TRUE(neue_funktionen());
  // With the switch off this input would break two rules at once, the question type and the image.
  EXPECT_TRUE(import_sperre("hotspot", json::parse(R"({"choices":[{"image":"a.png"}]})")).has_value());
  EXPECT_TRUE(rueckfragen_sperre().has_value());
}

// Only the JSON boolean true switches on. The string "true", the number 1, null, a missing key,
// broken JSON and a root that is not an object count as off, without an exception.
TEST(Freigabe, DocumentReading) {
  EXPECT_TRUE(schalter_aus_dokument(R"({"_hinweis":"x","neueFunktionen":true})"));
  EXPECT_FALSE(schalter_aus_dokument(R"({"neueFunktionen":"true"})"));
  EXPECT_FALSE(schalter_aus_dokument(R"({"neueFunktionen":1})"));
  EXPECT_FALSE(schalter_aus_dokument(R"({"neueFunktionen":null})"));
  EXPECT_FALSE(schalter_aus_dokument(R"({})"));
  EXPECT_FALSE(schalter_aus_dokument("{not json"));
  EXPECT_FALSE(schalter_aus_dokument("[true]"));
}

TEST(Freigabe, SwitchOffGuardsImports) {
  struct Case {
    const char* qtype;
    const char* options;
    const char* error;  // nullptr: passes
  };
  // Type names match exactly, so "Scale" passes. An image of blanks counts as none, and choices
  // that are not an array are not searched. In the ranking row 1, "x" and the image 5 are skipped,
  // and "b.png" is what triggers the refusal.
  const Case cases[] = {
      {"scale", "{}", "Dieser Fragetyp ist in dieser Version noch nicht freigegeben: „scale“"},
      {"wordcloud", "{}", "Dieser Fragetyp ist in dieser Version noch nicht freigegeben: „wordcloud“"},
      {"hotspot", "null", "Dieser Fragetyp ist in dieser Version noch nicht freigegeben: „hotspot“"},
      {"Scale", "{}", nullptr},
      {"mc_single", R"({"choices":[{"text":"a"},{"text":"b","image":"   "}]})", nullptr},
      {"mc_single", R"({"choices":[{"text":"a"},{"image":"abc.png"}]})",
       "Bilder als Antwortoptionen sind in dieser Version noch nicht freigegeben"},
      {"ranking", R"({"choices":[1,"x",{"image":5},{"image":"b.png"}]})",
       "Bilder als Antwortoptionen sind in dieser Version noch nicht freigegeben"},
      {"mc_single", R"({"choices":{"image":"a.png"}})", nullptr},
  };
  for (const auto& c : cases) {
    const auto result = import_sperre_bei(false, c.qtype, json::parse(c.options));
    if (c.error) {
      // Must be an ASSERT: calling error() on a result that holds a value is undefined.
      ASSERT_FALSE(result.has_value()) << c.qtype << " " << c.options;
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << c.qtype << " " << c.options;
    }
  }
}

// The text is looked up at the moment of the call, so changing the locale is enough. The quotation
// marks around the type stay the same in English.
TEST(Freigabe, SwitchOffTextsInEnglish) {
  common::i18n::set_locale("en");
  EXPECT_EQ(import_sperre_bei(false, "scale", json::object()).error(),
            "This question type is not yet available in this version: „scale“");
  EXPECT_EQ(rueckfragen_sperre_bei(false).error(), "Questions from participants are not yet available in this version");
  // Also puts the process-wide locale back for the tests that follow.
  common::i18n::set_locale("de");
  EXPECT_EQ(rueckfragen_sperre_bei(false).error(), "Rückfragen sind in dieser Version noch nicht freigegeben");
}

}  // namespace
}  // namespace zv::shell::freigabe
