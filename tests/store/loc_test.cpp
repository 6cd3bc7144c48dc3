// Localised lookups of stored titles, texts, options and names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "store/loc.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

// Fills one in-memory store with rows that differ in how their translation is usable: complete,
// blank, not JSON, or JSON of the wrong kind.
class Localised : public ::testing::Test {
 protected:
  Store store = Store::open_in_memory();

  void SetUp() override {
    store.with([](SQLite::Database& db) {
      // A raw string keeps the quotes of the nested JSON readable. Topics come first because the
      // questions refer to them.
      db.exec(R"(
        INSERT INTO topics (id, name, i18n_json) VALUES
          (1, 'Physik', '{"en":{"name":"Physics"}}'), (2, 'Chemie', '{"en":{"name":"   "}}');
        INSERT INTO questions (id, topic_id, qtype, title, body_md, options_json, created_at, updated_at, i18n_json)
        VALUES
          (1, 1, 'mc_single', 'Frage', 'Text', '{"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}]}',
           'x', 'x', '{"en":{"title":" Question ","body_md":"Body","options_json":{"choices":[{"id":"a","text_md":"Yes"},{"id":"b","text_md":" "}],"items":[{"id":"b","text_md":"No"}]}}}'),
          (2, NULL, 'cloze', 'Lücke', 'Ein {{x}}', '{}', 'x', 'x', '{"en":{"title":"Gap","body_md":"A {{x}}"}}'),
          (3, 2, 'open', 'Leer', 'Text', '{}', 'x', 'x', '{"en":{"title":"   "}}'),
          (4, 1, 'open', 'Kaputt', 'Text', '{}', 'x', 'x', 'nicht json'),
          (5, 1, 'open', 'Liste', 'Text', '{}', 'x', 'x', '[]');
        INSERT INTO playlists (id, kind, name, i18n_json) VALUES (1, 'root', 'Vorlesung', '{"en":{"name":"Lecture"}}');
      )");
    });
  }
};

// Each lookup receives the base text by reference and overwrites it when a usable translation
// exists; otherwise the caller's text stays as it was.
TEST_F(Localised, TextsFollowTheDisplayLanguageWithTheBaseTextAsFallback) {
  store.with([](SQLite::Database& db) {
    // The code is trimmed and lower-cased on the way in: "EN " becomes "en".
    loc::Loc en(db, "EN ");
    EXPECT_EQ(en.sprache(), "en");
    struct Case {
      std::int64_t id;
      std::string qtype, title, body;
    };
    const Case cases[] = {
        {1, "mc_single", " Question ", "Body"},  // blanks around a word are kept
        {2, "cloze", "Gap", "Ein {{x}}"},        // a cloze body stays in its base text
        {3, "open", "Leer", "Text"},             // a blank translation does not count
        {4, "open", "Kaputt", "Text"},           // not JSON
        {5, "open", "Liste", "Text"},            // no object
        {99, "open", "Fehlt", "Text"},           // no row
    };
    for (const auto& c : cases) {
      // Question 99 has no row, so its base title is given here; the others read theirs from the
      // table. The body is "Text" for all but the cloze question 2.
      std::string title = c.id == 99 ? "Fehlt" : "base", body = "Text";
      if (c.id != 99) title = sql::one<std::string>(db, "SELECT title FROM questions WHERE id = ?1", c.id);
      if (c.id == 2) body = "Ein {{x}}";
      en.titel(c.id, title);
      en.fragetext(c.id, c.qtype, body);
      EXPECT_EQ(title, c.title) << c.id;
      EXPECT_EQ(body, c.body) << c.id;
    }
    std::string a = "Ja", b = "Nein", z = "Z";
    en.option(1, "a", a);
    // The blank entry in "choices" does not end the search: the text "No" from "items" is used.
    en.option(1, "b", b);  // blank in "choices", text in "items"
    // No list holds an option "z", so the text passed in survives.
    en.option(1, "z", z);
    EXPECT_EQ(a, "Yes");
    EXPECT_EQ(b, "No");
    EXPECT_EQ(z, "Z");

    const auto options =
        nlohmann::json::parse(R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}]})");
    // Translates the whole object list by list. The blank "b" in "choices" therefore falls back to
    // "Nein", although option() above found "No" for the same id in "items".
    const auto shown = en.optionen(1, options);
    EXPECT_EQ(shown["choices"][0]["text_md"], "Yes");
    EXPECT_EQ(shown["choices"][1]["text_md"], "Nein");
    // The translations of question 4 are not JSON, so the options come back equal to the input.
    EXPECT_EQ(en.optionen(4, options), options);

    std::string physik = "Physik", chemie = "Chemie", node = "Vorlesung";
    en.thema(1, physik);
    // The English name of topic 2 consists of blanks and counts as missing.
    en.thema(2, chemie);
    en.knoten(1, node);
    EXPECT_EQ(physik, "Physics");
    EXPECT_EQ(chemie, "Chemie");
    EXPECT_EQ(node, "Lecture");

    std::optional<std::string> of_question = "Physik", of_topicless = "x", none;
    // Goes from the question to its topic: question 1 belongs to topic 1 and gets "Physics".
    // Question 2 has no topic and keeps the text passed in.
    en.thema_der_frage(1, of_question);
    en.thema_der_frage(2, of_topicless);
    // An empty optional stays empty even though the topic has a translation; the lookup replaces a
    // name but does not supply one.
    en.thema_der_frage(1, none);
    EXPECT_EQ(of_question, "Physics");
    EXPECT_EQ(of_topicless, "x");
    EXPECT_EQ(none, std::nullopt);
  });
}

TEST_F(Localised, NoLanguageOrNoLanguageCodeMeansGerman) {
  store.with([](SQLite::Database& db) {
    // The "de" title differs from the base title "Frage", so the result shows that German too is
    // looked up among the variants.
    db.exec(R"(UPDATE questions SET i18n_json = '{"de":{"title":"Deutsch"},"en":{"title":"English"}}' WHERE id = 1)");
    for (const std::optional<std::string_view> lang :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"??"}}) {
      loc::Loc l(db, lang);
      EXPECT_EQ(l.sprache(), "de");
      std::string title = "Frage";
      l.titel(1, title);
      EXPECT_EQ(title, "Deutsch");
    }
  });
}

TEST_F(Localised, EachQuestionIsReadOnce) {
  store.with([](SQLite::Database& db) {
    loc::Loc en(db, "en");
    std::string first = "Frage";
    en.titel(1, first);
    // Changes the row behind the object's back and drops its body_md, so a second read would be
    // visible in the title and in the body.
    db.exec(R"(UPDATE questions SET i18n_json = '{"en":{"title":"Changed"}}' WHERE id = 1)");
    std::string second = "Frage", body = "Text";
    en.titel(1, second);
    // The first access to this body, yet it is served from what titel() read: one read keeps all
    // translated texts of the question.
    en.fragetext(1, "mc_single", body);
    EXPECT_EQ(first, " Question ");
    EXPECT_EQ(second, " Question ");  // from the cache, not read again
    EXPECT_EQ(body, "Body");
    // The cache belongs to the Loc object, so a new one sees the changed row.
    loc::Loc fresh(db, "en");
    std::string third = "Frage";
    fresh.titel(1, third);
    EXPECT_EQ(third, "Changed");
  });
}

}  // namespace
}  // namespace zv::store::testing
