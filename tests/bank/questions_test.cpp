// Question records: creation, change and reading through the commands, with their validation.
#include <vector>

#include "fixture.hpp"

namespace zv::bank::testing {
namespace {

// Creates, changes and reads questions through the commands, first with a valid input for each
// type in a table, then with inputs that break the rules. A test takes a valid input record,
// alters some fields, sends it and reads the result back through question_get or by SQL. Refused
// calls are checked twice, by their error and by the number of rows or the old values in the
// database. Later tests cover the places within a topic, the exact record that is returned and
// unknown ids.
const std::string kImage = "media/" + std::string(64, 'a') + ".png";
// A bare key and value without the outer braces, so that each type can add its own keys before the
// object is closed. The same holds for the items below.
const std::string kChoices = R"("choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";
const std::string kItems = R"("items":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";

// The body matters for cloze, where the gaps are written in the question text and not in the
// options. The other types use the default.
struct TypeCase {
  std::string qtype;
  std::string options;
  std::string body = "Text";
};

// One valid option text per question type.
const std::vector<TypeCase>& all_types() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the loops that use it.
  static const std::vector<TypeCase> cases{
      {"open", R"({"max_len":100,"sketch":true})"},
      {"mc_single", "{" + kChoices + R"(,"correct":["a"]})"},
      {"mc_multi", "{" + kChoices + R"(,"correct":["a","b"],"all_or_nothing":true})"},
      {"numeric", R"({"answer":3,"tolerance":0.5,"unit":"V"})"},
      {"estimate", R"({"unit":"m","reference":12.5})"},
      {"order", "{" + kItems + R"(,"correct_order":["b","a"]})"},
      {"matching",
       R"({"categories":[{"id":"k1","text_md":"K1"},{"id":"k2","text_md":"K2"}],)"
       R"("items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i2","text_md":"I2","category":"k2"}]})"},
      {"poll", "{" + kChoices + R"(,"segment":true})"},
      {"poll_multi", "{" + kChoices + R"(,"live_result":true})"},
      {"info", R"({"url":"https://example.org","url_label":"Mehr","ack":"yesno","ack_yes":"Ja","ack_no":"Nein"})"},
      {"cloze", R"({"confidence":true})", "Die Hauptstadt ist {{Paris}}."},
      {"hotspot", R"({"image":")" + kImage + R"(","regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.2}]})"},
      {"scale", R"({"min":-3,"max":3,"label_min":"nie","label_max":"immer"})"},
      {"wordcloud", R"({"max_words":2,"max_terms":20})"},
      {"ranking", "{" + kItems + "}"},
      {"budget", "{" + kItems + R"(,"total":50})"},
      {"ideas", R"({"max_ideas":2,"max_len":100})"},
      {"grid", "{" + kItems + R"(,"x_min":"low","quadrants":["a","b","c","d"]})"},
      {"formula", R"({"answers":["2x+1"],"variables":["x"]})"},
  };
  return cases;
}

class Questions : public BankTest {
 protected:
  json get(std::int64_t id) { return ok("question_get", {{"id", id}}); }
  std::int64_t count() { return one<std::int64_t>("SELECT count(*) FROM questions"); }
  std::int64_t place(std::int64_t id) {
    return one<std::int64_t>("SELECT sort_order FROM questions WHERE id = ?1", id);
  }
};

TEST_F(Questions, EveryTypeIsCreatedChangedAndRead) {
  // Guards the size of the table. A type added there also needs this number and the final row
  // count changed.
  ASSERT_EQ(all_types().size(), 19u);
  const auto t = topic("Alle Typen");
  for (const auto& c : all_types()) {
    SCOPED_TRACE(c.qtype);
    // The title is padded with blanks on both sides. The record read back must carry it trimmed.
    json in = input(t, "  " + c.qtype + "  ", c.qtype, c.options);
    in["body_md"] = c.body;
    in["solution_md"] = "Lösung";
    in["difficulty"] = 3;
    in["tags"] = "tag1, Tag2";
    in["source"] = "Buch";
    in["time_budget_s"] = 45;
    // The pieces join to {"en":{"title":"English open"}} for the type open. This title is what
    // makes has_en true below.
    in["i18n_json"] = R"({"en":{"title":"English )" + c.qtype + R"("}})";
    const auto id = ok("question_create", {{"input", in}}).get<std::int64_t>();
    json q = get(id);
    EXPECT_EQ(q["qtype"], c.qtype);
    EXPECT_EQ(q["title"], c.qtype);
    EXPECT_EQ(q["body_md"], c.body);
    // The options are compared as text, so they must be stored as sent and not written anew from
    // parsed JSON.
    EXPECT_EQ(q["options_json"], c.options);
    EXPECT_EQ(q["solution_md"], "Lösung");
    EXPECT_EQ(q["difficulty"], 3);
    EXPECT_EQ(q["tags"], "tag1, Tag2");
    EXPECT_EQ(q["source"], "Buch");
    EXPECT_EQ(q["time_budget_s"], 45);
    EXPECT_EQ(q["has_en"], true);
    EXPECT_EQ(q["archived"], false);
    EXPECT_EQ(q["hinweise_ok"], "[]");
    // Creation has to give both columns the same time. Two separate clock readings could differ.
    EXPECT_EQ(q["created_at"], q["updated_at"]);

    in["title"] = "geändert";
    // An explicit null clears these fields. The check after the update shows that the old 3 and 45
    // do not survive.
    in["difficulty"] = nullptr;
    in["time_budget_s"] = nullptr;
    // A successful update answers null, so the new state has to be read separately.
    EXPECT_TRUE(ok("question_update", {{"id", id}, {"input", in}}).is_null());
    q = get(id);
    EXPECT_EQ(q["title"], "geändert");
    EXPECT_EQ(q["difficulty"], nullptr);
    EXPECT_EQ(q["time_budget_s"], nullptr);
    EXPECT_EQ(q["options_json"], c.options);
  }
  EXPECT_EQ(count(), 19);
}

TEST_F(Questions, ValidationRunsInItsOrderAndWritesNothing) {
  const auto t = topic("T");
  const auto s = scenario(t, "Fall");
  const std::string bad_options = R"({"max_len":0})";
  struct Case {
    const char* what;
    json change;
    std::string code;
    std::string message;  // empty: not compared
  };
  // Several cases carry a second fault that a later check would report, which fixes the order of
  // the checks. A blank title wins over difficulty 9 and topic 999, difficulty 0 over time budget
  // 0, a time budget over a missing topic, a missing scenario over bad options, and bad options
  // over broken languages. Moving a check changes which message the user sees.
  const std::vector<Case> cases{
      {"blank title beats everything",
       {{"title", " \u3000 "}, {"difficulty", 9}, {"topic_id", 999}},
       "invalid",
       "The title must not be empty"},
      {"difficulty 0", {{"difficulty", 0}, {"time_budget_s", 0}}, "invalid", "Difficulty must be 1–5"},
      {"difficulty 6", {{"difficulty", 6}}, "invalid", "Difficulty must be 1–5"},
      {"time budget 0",
       {{"time_budget_s", 0}, {"topic_id", 999}},
       "invalid",
       "The time budget must be greater than 0 seconds"},
      {"time budget negative", {{"time_budget_s", -5}}, "invalid", "The time budget must be greater than 0 seconds"},
      {"time budget over a day",
       {{"time_budget_s", 86401}, {"topic_id", 999}},
       "invalid",
       "The planned time must be between 1 second and 24 hours"},
      {"time budget huge",
       {{"time_budget_s", 9223372036854775807LL}},
       "invalid",
       "The planned time must be between 1 second and 24 hours"},
      {"missing topic", {{"topic_id", 999}, {"scenario_id", 999}}, "not_found", "Entry not found"},
      {"missing scenario", {{"scenario_id", 999}, {"options_json", bad_options}}, "not_found", "Entry not found"},
      {"options",
       {{"options_json", bad_options}, {"i18n_json", "["}},
       "invalid",
       "Maximum length must be between 1 and 10000"},
      {"unknown type", {{"qtype", "essay"}}, "invalid", "Unknown question type"},
      {"cloze without gap",
       {{"qtype", "cloze"}, {"body_md", "keine Lücke"}, {"i18n_json", "["}},
       "invalid",
       "Write at least one gap {{…}} into the question text"},
      {"languages", {{"i18n_json", R"({"en":{"name":"x"}})"}}, "invalid", ""},
      {"question text over 1 MiB",
       {{"body_md", std::string((1u << 20) + 1, 'x')}},
       "invalid",
       "Question text: text longer than 1 MiB"},
      {"solution over 1 MiB",
       {{"solution_md", std::string((1u << 20) + 1, 'x')}},
       "invalid",
       "Solution: text longer than 1 MiB"},
      {"languages not json", {{"i18n_json", "{"}}, "invalid", ""},
  };
  const std::int64_t before = count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json in = input(t, "Titel");
    // Lays the changed fields over an otherwise valid record, so a refusal can come from nothing
    // but the fields named in the case.
    in.update(c.change);
    const json e = fails("question_create", {{"input", in}});
    EXPECT_EQ(e["code"], c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(e["message"], c.message);
    }
  }
  // Compared once after the loop: a single refused create that left a row behind would raise the
  // count.
  EXPECT_EQ(count(), before);

  // Accepted edges: difficulty 1 and 5, a time budget of 1 second and of one day, a scenario of another topic, a
  // non-cloze body full of braces.
  const auto other = topic("Anderes");
  for (const json& change :
       {json{{"difficulty", 1}, {"time_budget_s", 1}}, json{{"difficulty", 5}, {"time_budget_s", 86400}},
        json{{"scenario_id", s}, {"topic_id", other}}, json{{"body_md", "{{ kaputt"}}})
    question(t, "ok", change);
  EXPECT_EQ(count(), before + 4);

  // The same checks guard an update, which then changes nothing.
  const auto id = question(t, "Bleibt");
  json in = input(t, "Neu");
  // The input also carries a new title. It must not be stored, although the title by itself is
  // valid.
  in["difficulty"] = 7;
  EXPECT_EQ(code_of("question_update", {{"id", id}, {"input", in}}), "invalid");
  EXPECT_EQ(get(id)["title"], "Bleibt");
}

TEST_F(Questions, InputRecordIsReadStrictly) {
  struct Case {
    std::string args;
    bool accepted;
  };
  // The three fields that a record needs, as raw text. The cases below drop one of them at a time
  // or add fields to the full set.
  const std::string base = R"("qtype":"open","title":"T","options_json":"{}")";
  // Null is accepted for source, topic_id and difficulty. The fields body_md and i18n_json may be
  // left out, as the accepted cases do, but an explicit null is refused. Values are not converted
  // either: "3" is no difficulty and 1.5 is no topic id. Unknown keys are ignored.
  const std::vector<Case> cases{
      {R"({"input":{)" + base + R"(,"unknown":[1,2]}})", true},
      {R"({"input":{)" + base + R"(,"source":null,"topic_id":null,"difficulty":null}})", true},
      {R"({"input":{"qtype":"open","options_json":"{}"}})", false},
      {R"({"input":{"title":"T","options_json":"{}"}})", false},
      {R"({"input":{"qtype":"open","title":"T"}})", false},
      {R"({"input":{)" + base + R"(,"body_md":null}})", false},
      {R"({"input":{)" + base + R"(,"i18n_json":null}})", false},
      {R"({"input":{)" + base + R"(,"difficulty":"3"}})", false},
      {R"({"input":{)" + base + R"(,"topic_id":1.5}})", false},
      {R"({"input":")" + base + R"("})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::int64_t before = count();
    auto a = bench_call("question_create", c.args);
    EXPECT_EQ(a.first, c.accepted) << a.second;
    // The count is taken anew for each case, so an accepted one adds exactly one row and a refused
    // one none.
    EXPECT_EQ(count(), before + (c.accepted ? 1 : 0));
    if (!c.accepted) {
      // A refusal of the arguments is a bare JSON string and starts with a quote, while an
      // AppError is an object with code and message.
      EXPECT_EQ(a.second.front(), '"') << "a refusal of the arguments, not an AppError";
    }
  }
}

TEST_F(Questions, SortOrderFollowsTheTopic) {
  const auto t = topic("T");
  const auto u = topic("U");
  const auto first = question(t, "erste");
  EXPECT_EQ(place(first), 0);
  const auto second = question(t, "zweite");
  // Leaves a gap after place 0. The next question gets 7 + 1 = 8, so a new place follows the
  // highest one in the topic and not the number of questions, which would give 2.
  exec("UPDATE questions SET sort_order = 7 WHERE id = " + std::to_string(second));
  EXPECT_EQ(place(question(t, "dritte")), 8);

  // Questions without topic form a group of their own.
  EXPECT_EQ(place(question(std::nullopt, "lose 1")), 0);
  const auto loose = question(std::nullopt, "lose 2");
  EXPECT_EQ(place(loose), 1);

  for (int i = 0; i < 3; ++i) question(u, "u");
  // Sets both times to an old value, so the checks below can tell that an update renews updated_at
  // and leaves created_at alone.
  exec("UPDATE questions SET updated_at = '2000-01-01 00:00:00', created_at = '2000-01-01 00:00:00'");

  // Within its topic an update keeps the place; into U (0, 1, 2) it goes last; out of every topic
  // it goes after the questions without topic.
  json in = input(t, "erste");
  // Sends a source with the update, although the column must stay NULL as the check further down
  // expects.
  in["source"] = "anders";
  ok("question_update", {{"id", first}, {"input", in}});
  EXPECT_EQ(place(first), 0);
  in["topic_id"] = u;
  ok("question_update", {{"id", first}, {"input", in}});
  EXPECT_EQ(place(first), 3);
  in["topic_id"] = nullptr;
  ok("question_update", {{"id", first}, {"input", in}});
  // The two loose questions hold the places 0 and 1, so the next free one is 2.
  EXPECT_EQ(place(first), 2);
  json q = get(first);
  EXPECT_EQ(q["topic_id"], nullptr);
  EXPECT_EQ(q["source"], nullptr);  // the update never writes the source
  EXPECT_EQ(q["created_at"], "2000-01-01 00:00:00");
  EXPECT_NE(q["updated_at"], "2000-01-01 00:00:00");
  // The places left behind keep their values.
  EXPECT_EQ(place(second), 7);
}

TEST_F(Questions, GetAnswersTheDeclaredRecord) {
  const auto t = topic("T");
  // The French variant has a body but no title. It must still appear among the scenario titles,
  // with null as its value.
  const auto s = ok("scenario_create", {{"topicId", t},
                                        {"title", "Fall"},
                                        {"bodyMd", ""},
                                        {"i18nJson", R"({"en":{"title":"Case"},"fr":{"body_md":"x"}})"}})
                     .get<std::int64_t>();
  // French is listed before English here, so a reader that sorts the languages would be noticed.
  // The note is an argument beside the input record, not a field in it.
  const auto id =
      ok("question_create", {{"input",
                              {{"topic_id", t},
                               {"qtype", "mc_single"},
                               {"title", "Frage"},
                               {"options_json", "{" + kChoices + R"(,"correct":["a"]})"},
                               {"scenario_id", s},
                               {"i18n_json", R"({"fr":{"title":"Question"},"en":{"body_md":"only body"}})"}}},
                             {"note", "  merken  "}})
          .get<std::int64_t>();
  // ordered_json keeps the keys as they stand in the answer. The plain json type sorts them, and
  // the comparison of the key order below would then say nothing.
  auto raw = nlohmann::ordered_json::parse(bench_answer("question_get", {{"id", id}}));
  std::vector<std::string> keys;
  for (auto it = raw.begin(); it != raw.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "topic_id",
                                            "qtype",
                                            "title",
                                            "difficulty",
                                            "tags",
                                            "created_at",
                                            "updated_at",
                                            "archived",
                                            "source",
                                            "time_budget_s",
                                            "scenario_id",
                                            "scenario_title",
                                            "has_en",
                                            "titles_json",
                                            "scenario_titles_json",
                                            "sort_order",
                                            "note",
                                            "body_md",
                                            "options_json",
                                            "solution_md",
                                            "i18n_json",
                                            "hinweise_ok"}));
  EXPECT_EQ(raw["scenario_title"], "Fall");
  EXPECT_EQ(raw["titles_json"], R"({"fr":"Question","en":null})");  // in the variants' own order
  EXPECT_EQ(raw["scenario_titles_json"], R"({"en":"Case","fr":null})");
  EXPECT_EQ(raw["has_en"], false);  // an English body without title
  EXPECT_EQ(raw["note"], "merken");
  // Columns that hold JSON are passed on as strings, so a client has to parse them itself.
  EXPECT_TRUE(raw["options_json"].is_string());
  EXPECT_TRUE(raw["i18n_json"].is_string());
  EXPECT_TRUE(raw["hinweise_ok"].is_string());

  struct Case {
    std::string i18n;
    bool has_en;
    std::string titles;
  };
  // A title of blanks is still listed in titles_json as it was stored, but it does not count as
  // English. A German title alone does not set has_en either.
  for (const auto& c : std::vector<Case>{{"{}", false, "{}"},
                                         {R"({"en":{"title":"x"}})", true, R"({"en":"x"})"},
                                         {R"({"en":{"title":" \t"}})", false, R"({"en":" \t"})"},
                                         {R"({"de":{"title":"Hallo"}})", false, R"({"de":"Hallo"})"}}) {
    const auto q = question(std::nullopt, "Q", {{"i18n_json", c.i18n}});
    const json g = get(q);
    EXPECT_EQ(g["has_en"], c.has_en) << c.i18n;
    EXPECT_EQ(g["titles_json"], c.titles) << c.i18n;
    // Without a scenario the title is null, while the map of titles is an empty object in text
    // form, so it can be parsed in either case.
    EXPECT_EQ(g["scenario_title"], nullptr);
    EXPECT_EQ(g["scenario_titles_json"], "{}");
    EXPECT_EQ(g["note"], "");
  }

  const auto blank_note = ok("question_create", {{"input", input(t, "B")}, {"note", "   "}}).get<std::int64_t>();
  // Blank and null notes both end as an empty string, so a reader of the record need not tell them
  // apart.
  EXPECT_EQ(get(blank_note)["note"], "");
  const auto null_note = ok("question_create", {{"input", input(t, "C")}, {"note", nullptr}}).get<std::int64_t>();
  EXPECT_EQ(get(null_note)["note"], "");
}

TEST_F(Questions, UnknownIdsAnswerNotFoundAndWriteNothing) {
  const auto t = topic("T");
  const auto id = question(t, "Q");
  // Only one question exists, so an id 100 higher belongs to none.
  EXPECT_EQ(code_of("question_get", {{"id", id + 100}}), "not_found");
  EXPECT_EQ(code_of("question_update", {{"id", id + 100}, {"input", input(t, "X")}}), "not_found");
  // Leaving the topic would also need a new place. An unknown id must give the same answer on this
  // path as on the one that names a topic.
  json moving = input(std::nullopt, "X");
  EXPECT_EQ(code_of("question_update", {{"id", id + 100}, {"input", moving}}), "not_found");
  // Neither update may have stored its title, be it in another row or in a new one.
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM questions WHERE title = 'X'"), 0);
  // A number sent as a string is refused while the arguments are read. It is not converted, and no
  // lookup decides the answer.
  EXPECT_EQ(code_of("question_get", {{"id", "1"}}), "refused");
}

}  // namespace
}  // namespace zv::bank::testing
