/*
 * Checks how a language tag is stored and which text and decimal separator follow from it.
 * set_locale normalises the tag and keeps it for the whole process, tr and decimal_separator read
 * it, and tr_in takes a tag directly instead. Registered catalogues add languages beyond the
 * built-in German and English, and tr_alle then lists their texts as well.
 */
#include "common/i18n.hpp"

#include <gtest/gtest.h>

namespace zv {
namespace {

// Every test leaves the language as it found it ("de" at process start).
class I18n : public ::testing::Test {
 protected:
  void TearDown() override { common::i18n::set_locale("de"); }
};

TEST_F(I18n, GermanBeforeAnyLocaleIsSet) {
  EXPECT_EQ(common::i18n::locale(), "de");
  EXPECT_EQ(tr("Kurs", "Course"), "Kurs");
  EXPECT_EQ(common::i18n::decimal_separator(), ",");
}

TEST_F(I18n, SetLocaleNormalises) {
  struct Case {
    const char* input;
    const char* stored;
    const char* text;
    const char* separator;
  };
  // Blanks are trimmed, letters lowered and the tag cut at the first hyphen, so "en-GB" is stored
  // as "en" and "-x" as nothing. Text and separator are decided apart: "it" shows English text but
  // keeps the decimal comma.
  const Case cases[] = {
      {" DE ", "de", "Kurs", ","}, {"en-GB", "en", "Course", "."}, {"EN", "en", "Course", "."},
      {"it", "it", "Course", ","}, {"", "", "Course", ","},        {"   ", "", "Course", ","},
      {"-x", "", "Course", ","},   {"de-AT", "de", "Kurs", ","},   {"fr-CA", "fr", "Course", ","},
  };
  for (const auto& c : cases) {
    common::i18n::set_locale(c.input);
    EXPECT_EQ(common::i18n::locale(), c.stored) << "input '" << c.input << "'";
    EXPECT_EQ(tr("Kurs", "Course"), c.text) << "input '" << c.input << "'";
    EXPECT_EQ(common::i18n::decimal_separator(), c.separator) << "input '" << c.input << "'";
  }
}

// Without the normalising of set_locale, German is recognised by "de" alone; "de-CH" and "DE" get
// the English text.
TEST_F(I18n, TrInComparesTheWholeTagExactly) {
  EXPECT_EQ(common::i18n::tr_in("de", "Kurs", "Course"), "Kurs");
  EXPECT_EQ(common::i18n::tr_in("en", "Kurs", "Course"), "Course");
  EXPECT_EQ(common::i18n::tr_in("de-CH", "Kurs", "Course"), "Course");
  EXPECT_EQ(common::i18n::tr_in("DE", "Kurs", "Course"), "Course");
  EXPECT_EQ(common::i18n::tr_in("", "Kurs", "Course"), "Course");
}

TEST_F(I18n, TrAlleSortsAndDropsRepeats) {
  EXPECT_EQ(common::i18n::tr_alle("Kurs", "Course"), (std::vector<std::string>{"Course", "Kurs"}));
  EXPECT_EQ(common::i18n::tr_alle("Name", "Name"), (std::vector<std::string>{"Name"}));
}

TEST_F(I18n, CataloguesTranslateAndFallBackToEnglish) {
  // Registered catalogues are process-wide and nothing here removes them. The test above expects
  // two texts from tr_alle, so within one process it has to run before this one.
  common::i18n::detail::register_catalogue_text("xx", R"({"Kurs":"Corso"})");
  // Valid JSON of the wrong shape is taken without an exception and acts as a catalogue without
  // entries.
  common::i18n::detail::register_catalogue_text("yy", R"(["not", "an object"])");
  EXPECT_EQ(common::i18n::tr_in("xx", "Kurs", "Course"), "Corso");
  EXPECT_EQ(common::i18n::tr_in("xx-YY", "Kurs", "Course"), "Corso");  // primary subtag
  EXPECT_EQ(common::i18n::tr_in("xx", "Raum", "Room"), "Room");
  EXPECT_EQ(common::i18n::tr_in("yy", "Kurs", "Course"), "Course");  // registered, but empty
  EXPECT_EQ(common::i18n::tr_alle("Kurs", "Course"), (std::vector<std::string>{"Corso", "Course", "Kurs"}));
  // Normally only the primary subtag is stored, as "en" for "en-GB". A catalogue registered for
  // the longer tag changes that.
  common::i18n::detail::register_catalogue_text("xx-zz", R"({"Kurs":"Z"})");
  common::i18n::set_locale("XX-ZZ");
  EXPECT_EQ(common::i18n::locale(), "xx-zz");  // a catalogue under the whole tag keeps it
}

TEST_F(I18n, ShippedBuildHasNoCatalogue) {
  // Only the README lives in the catalogue folder, so "it" gets English.
  EXPECT_EQ(common::i18n::tr_in("it", "Unbekannter Fragetyp", "Unknown question type"), "Unknown question type");
}

}  // namespace
}  // namespace zv
