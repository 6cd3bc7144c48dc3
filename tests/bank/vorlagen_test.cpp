// The exit-ticket template: found or created, idempotently, in German and English.
#include "usage_fixture.hpp"

namespace zv::bank::usage_testing {
namespace {

// Asks for the exit-ticket template in both languages and checks which questions are found again
// and which are created. The answer is a list of three ids in a fixed order: the scale, what was
// learned, what remained unclear. Tests then load these questions by id and look at texts,
// variants and topics. A comparison of change counts shows that a repeated request writes nothing.
class ExitTicket : public BankUsageTest {
 protected:
  json ticket(const std::string& lang) { return ok("vorlage_abschluss_ticket", {{"lang", lang}}); }
  std::int64_t changes() {
    // SQLite adds up every inserted, updated or deleted row since the connection was opened, so
    // even a write that leaves the values as they were is noticed.
    return db([](SQLite::Database& d) { return static_cast<std::int64_t>(d.getTotalChanges()); });
  }
};

TEST_F(ExitTicket, GermanCreatesTheTemplateTopicAndThreeQuestionsOnce) {
  const json ids = ticket("de");
  // Stops the test if the count is wrong, since the ids are read by index from here on.
  ASSERT_EQ(ids.size(), 3u);
  const auto root = one<std::int64_t>("SELECT id FROM topics WHERE name = 'Vorlagen' AND parent_id IS NULL");
  EXPECT_EQ(one<std::string>("SELECT i18n_json FROM topics WHERE id = ?1", root),
            R"({"de":{"name":"Vorlagen"},"en":{"name":"Templates"}})");
  const json scale = ok("question_get", {{"id", ids[0]}});
  EXPECT_EQ(scale["qtype"], "scale");
  EXPECT_EQ(scale["title"], "Rückmeldung zur Einheit");
  EXPECT_EQ(scale["topic_id"], root);
  // The options arrive as a string and need a second parse.
  const json options = json::parse(scale["options_json"].get<std::string>());
  EXPECT_EQ(options["label_min"], "trifft nicht zu");
  EXPECT_EQ(options["statements"][1], json({{"id", "klar"}, {"text_md", "Die Erklärungen waren verständlich."}}));
  const json variants = json::parse(scale["i18n_json"].get<std::string>());
  // Inside the variants the options are a nested object, not a string, so no further parse is
  // needed here.
  EXPECT_EQ(variants["en"]["options_json"]["label_max"], "fully applies");
  EXPECT_EQ(variants["en"]["title"], "Feedback on this lesson");
  EXPECT_EQ(ok("question_get", {{"id", ids[1]}})["title"], "Was nehmen Sie aus dieser Einheit mit?");
  EXPECT_EQ(ok("question_get", {{"id", ids[2]}})["options_json"], R"({"max_len":500})");

  const auto before = changes();
  // The English request finds the questions created in German, so switching the language does not
  // produce a second set.
  EXPECT_EQ(ticket("en"), ids);
  EXPECT_EQ(ticket("de"), ids);
  EXPECT_EQ(changes(), before);

  // An archived template is created anew in the same topic, in its place.
  ok("question_archive", {{"id", ids[1]}, {"archived", true}});
  // Archived questions are passed over, and only the missing one is created. The other two ids
  // stay, and no second template topic appears.
  const json again = ticket("de");
  EXPECT_EQ(again[0], ids[0]);
  EXPECT_NE(again[1], ids[1]);
  EXPECT_EQ(again[2], ids[2]);
  EXPECT_EQ(ok("question_get", {{"id", again[1]}})["topic_id"], root);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM topics"), 1);
}

TEST_F(ExitTicket, EnglishStoresEnglishBaseTextsAndGermanVariants) {
  const json ids = ticket("en");
  EXPECT_EQ(one<std::string>("SELECT name FROM topics"), "Templates");
  const json scale = ok("question_get", {{"id", ids[0]}});
  EXPECT_EQ(scale["title"], "Feedback on this lesson");
  const json options = json::parse(scale["options_json"].get<std::string>());
  EXPECT_EQ(options["label_min"], "does not apply");
  EXPECT_EQ(options["statements"][2]["text_md"], "I can apply what I learned.");
  EXPECT_EQ(options["max"], 5);
  // The roles are reversed here: English is the base text and German the variant.
  const json de = json::parse(scale["i18n_json"].get<std::string>())["de"];
  EXPECT_EQ(de["title"], "Rückmeldung zur Einheit");
  EXPECT_EQ(de["options_json"]["statements"][0]["text_md"], "Das Tempo war angemessen.");
  EXPECT_EQ(ok("question_get", {{"id", ids[2]}})["title"], "What remained unclear?");
  // Only exactly "en" means English.
  exec("DELETE FROM questions");
  ticket("EN");
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE title = 'Was blieb unklar?'"), 1);
}

TEST_F(ExitTicket, UsesTheTeachersOwnTopicsAndQuestionsWhereTheyFit) {
  // The topic is used although the request is German. The two named "Vorlagen" fit the language
  // but are passed over, one being archived and the other a sample.
  const auto own = topic("Templates");
  const auto archived_root = topic("Vorlagen");
  ok("topic_archive", {{"id", archived_root}, {"archived", true}});
  const auto sample = topic("Vorlagen");
  exec("UPDATE topics SET is_sample = 1 WHERE id = " + std::to_string(sample));
  const auto deep = topic("Unterricht", topic("Deutsch"));
  // The question lies two levels down, outside any template topic, and is still found by its
  // title.
  const auto mine = question(deep, "Was blieb unklar?");
  question(deep, "Was nehmen Sie aus dieser Einheit mit?", "poll",
           R"({"choices":[{"id":"a","text_md":"x"},{"id":"b","text_md":"y"}]})");  // another type: not taken

  const json ids = ticket("de");
  EXPECT_EQ(ids[2], mine);
  EXPECT_EQ(ok("question_get", {{"id", ids[0]}})["topic_id"], own);
  // The poll has the right title but the wrong type, so an open question is created in the
  // teacher's own topic.
  EXPECT_EQ(ok("question_get", {{"id", ids[1]}})["topic_id"], own);
  EXPECT_EQ(ok("question_get", {{"id", ids[1]}})["qtype"], "open");
}

TEST_F(ExitTicket, SampleTemplatesAreReusedWhenNothingElseFits) {
  const auto sample = topic("Beispiele");
  exec("UPDATE topics SET is_sample = 1 WHERE id = " + std::to_string(sample));
  // The only question with a matching title lies in a sample topic, and its title is English while
  // the request is German. It is taken all the same, although a sample topic is not chosen as the
  // place for new questions.
  const auto in_sample = question(sample, "What remained unclear?");
  const json ids = ticket("de");
  EXPECT_EQ(ids[2], in_sample);
}

}  // namespace
}  // namespace zv::bank::usage_testing
