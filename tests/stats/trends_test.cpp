// Courses, exit tickets, the course trend and the question trend on small hand-made archives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/stats.hpp"
#include "lessons.hpp"
#include "stats/course_stats.hpp"
#include "stats/trends.hpp"
#include "support/command_bench.hpp"

namespace zv::store {
namespace {

using nlohmann::ordered_json;
using stats::StatsFilter;
using stats_testing::Lessons;

// The option a is the key here, so the two payloads below stand for one full point and none. Both
// are well-formed; answers meant to be ungradable are written out in the tests themselves.
constexpr const char* kTwoChoices = R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["a"]})";
constexpr const char* kRightAnswer = R"({"choice":"a"})";
constexpr const char* kWrongAnswer = R"({"choice":"b"})";

// Each test gets its own fixture object and with it an empty in-memory archive. The helpers write
// rows straight into the tables, and the views are then called through read() on that same store,
// so a test controls which sessions, members and answers exist.
class Trends : public ::testing::Test {
 protected:
  // Must stay above l: members are initialised in the order of their declaration, and l is built
  // from a reference to this store.
  Store store = Store::open_in_memory();
  Lessons l{store};

  std::int64_t course(const std::string& name) {
    return l.insert("INSERT INTO courses (name, semester, created_at) VALUES (?1, 'WS', '2024')", name);
  }
  // The session is created first and tied to its course by an UPDATE afterwards. The id handed
  // back is the one from l.session, not the result of the UPDATE.
  std::int64_t session_of(std::int64_t course, const std::string& start) {
    const auto s = l.session(start);
    l.insert("UPDATE sessions SET course_id = ?2 WHERE id = ?1", s, course);
    return s;
  }
  // An entry in the course's roster. It says nothing about attendance; that needs attend(), which
  // links the member to one session.
  std::int64_t member(std::int64_t course, const std::string& name, bool active = true) {
    return l.insert("INSERT INTO participants (course_id, display_name, active) VALUES (?1, ?2, ?3)", course, name,
                    active);
  }
  // The client string serves as display label and client id alike, since ?3 is bound twice.
  // Calling this twice for one member with different clients models someone who joined the same
  // session from two devices.
  std::int64_t attend(std::int64_t session, std::int64_t participant, const std::string& client) {
    return l.insert(
        "INSERT INTO session_participants (session_id, participant_id, display_label, client_id, joined_at)"
        " VALUES (?1, ?2, ?3, ?3, '2024')",
        session, participant, client);
  }
  // Sets opened_at and revealed_at, so that the question counts as graded in the course trend. The
  // position goes into sort_order and lets one question appear several times in a session.
  std::int64_t revealed(std::int64_t session, std::int64_t question, std::int64_t position) {
    return l.insert(
        "INSERT INTO session_questions (session_id, question_id, sort_order, opened_at, revealed_at)"
        " VALUES (?1, ?2, ?3, '2024', '2024')",
        session, question, position);
  }
  // Runs f with the database that store.with hands out and passes its result on, so the tests can
  // call a view in one expression.
  template <class F>
  auto read(F f) {
    return store.with([&](SQLite::Database& db) { return f(db); });
  }
};

// The session without a course is created second and has the later date, yet its group must come
// first. Its lone answer is empty: it counts in n and in the answer rate, but leaves the score
// null instead of 0.
TEST_F(Trends, CoursesSessionsWithoutCourseFirstAndPositionsStopAt25) {
  const auto zebra = course("Zebra");
  const auto s1 = session_of(zebra, "2024-03-01 09:00:00");
  const auto s2 = l.session("2024-03-02 09:00:00");
  const auto p1 = l.people(s1, 2);
  const auto p2 = l.people(s2, 1);
  const auto q = l.question("Q", "mc_single", kTwoChoices);
  // The first person answers all 30 questions correctly, the second only the 15 with an even
  // index, and wrongly. That gives 45 answers, a score of 30/45 = 66.7 and an answer rate of 45
  // out of 60 possible = 75.0. Thirty positions are needed to go past the limit of 25.
  for (int i = 0; i < 30; ++i) {
    const auto sq =
        l.insert("INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, ?3)", s1, q, i);
    l.answer(sq, p1[0], kRightAnswer);
    if (i % 2 == 0) l.answer(sq, p1[1], kWrongAnswer);
  }
  l.answer(l.played(s2, q), p2[0], "{}");
  const auto c = read([](SQLite::Database& db) { return stats::course_stats::courses(db, {}); });
  ASSERT_EQ(c["courses"].size(), 2u);
  EXPECT_EQ(
      c["courses"][0].dump(),
      R"({"course_id":null,"name":"","sessions":[{"session_id":)" + std::to_string(s2) +
          R"(,"started_at":"2024-03-02 09:00:00","n":1,"score_pct":null,"participants":1,"answer_rate_pct":100.0}],)"
          R"("engagement":[{"position":1,"rate_pct":100.0,"n_questions":1}]})");
  EXPECT_EQ(c["courses"][1]["name"], "Zebra");
  const auto& zs = c["courses"][1]["sessions"][0];
  EXPECT_EQ(zs["n"], 45);
  EXPECT_EQ(zs["score_pct"], 66.7);
  // The same question is asked 30 times, yet position 1 has one question in this course: what
  // counts is the place in the session, not the question id.
  EXPECT_EQ(zs["answer_rate_pct"], 75.0);
  // Each course's chart counts its own sessions only; the whole chart counts both.
  const auto& ze = c["courses"][1]["engagement"];
  ASSERT_EQ(ze.size(), 25u);
  EXPECT_EQ(ze[0].dump(), R"({"position":1,"rate_pct":100.0,"n_questions":1})");
  EXPECT_EQ(ze[1].dump(), R"({"position":2,"rate_pct":50.0,"n_questions":1})");
  ASSERT_EQ(c["engagement"].size(), 25u);
  // Position 1 takes in one question from each session, 2 of 2 and 1 of 1 people answering.
  // Position 2 exists only in the course's session, where one of two answered, so its figures
  // equal the course's own.
  EXPECT_EQ(c["engagement"][0].dump(), R"({"position":1,"rate_pct":100.0,"n_questions":2})");
  EXPECT_EQ(c["engagement"][1].dump(), R"({"position":2,"rate_pct":50.0,"n_questions":1})");
  EXPECT_EQ(c["engagement"][24]["position"], 25);
  // The question was created without a topic, so the course has nothing to list by topic although
  // it has answers.
  EXPECT_EQ(read([&](SQLite::Database& db) { return stats::course_stats::course_topics(db, zebra); }).size(), 0u);
}

// Checks which questions are taken for an exit ticket, which answers enter n, and which ratings
// enter a mean. These are three separate filters: an answer may count in n without adding to any
// mean.
TEST_F(Trends, ExitTicketMeansCountOnlyRatingsOnTheScale) {
  const auto ticket = l.question("Feedback on this lesson", "scale",
                                 R"({"min":1,"max":5,"statements":[{"id":"tempo"},{"id":"klar"},{"id":"nutzen"}]})");
  // The stored title is no ticket title and the options are empty; the German title set below is
  // what makes this question count.
  const auto overlay = l.question("Eigener Titel", "scale", "{}");
  l.insert("UPDATE questions SET i18n_json = ?2 WHERE id = ?1", overlay,
           std::string(R"({"de":{"title":"Rückmeldung zur Einheit"}})"));
  const auto other = l.question("Andere Skala", "scale", "{}");
  const auto broken = l.question("Kaputt", "scale", "{}");
  // The translation field is not JSON. The view must pass over this question and still return the
  // other rows.
  l.insert("UPDATE questions SET i18n_json = 'kein json' WHERE id = ?1", broken);
  const auto s = l.session("2024-03-01 09:00:00");
  const auto p = l.people(s, 6);
  const auto sq = l.played(s, ticket);
  // Of the first four answers, all count in n. The tempo mean is (4 + 5) / 2 = 4.5: the 4.0 is
  // left out because it is not an integer, or the mean would be 4.3. Both ratings for klar lie
  // outside 1 to 5, so its mean is null, as is that of nutzen, which nobody rated.
  l.answer(sq, p[0], R"({"values":{"tempo":4,"klar":7}})");
  l.answer(sq, p[1], R"({"values":{"tempo":5,"klar":-2}})");
  l.answer(sq, p[2], R"({"values":{"tempo":4.0}})");
  l.answer(sq, p[3], R"({"values":{}})");
  l.answer(sq, p[4], R"({"value":3})");  // no "values": no ticket
  // A group's answer stays out of both figures: with it n would be 5 and the tempo mean would fall
  // to 3.3.
  l.answer(sq, l.person(s, "group-r1-g1"), R"({"values":{"tempo":1}})");
  const auto later = l.session("2024-03-08 09:00:00");
  const auto q = l.person(later, "c0");
  l.answer(l.played(later, overlay), q, R"({"values":{"nutzen":2}})");
  // This rating of 5 and the next belong to questions that are no tickets. If either slipped in,
  // the mean of 2.0 and the n of 1 expected for this session would change.
  l.answer(l.played(later, other), l.person(later, "c1"), R"({"values":{"nutzen":5}})");
  l.answer(l.played(later, broken), l.person(later, "c2"), R"({"values":{"nutzen":5}})");
  const auto t = read([](SQLite::Database& db) { return stats::course_stats::ticket_verlauf(db, {}); });
  ASSERT_EQ(t.size(), 2u) << t.dump();
  EXPECT_EQ(
      t[0].dump(),
      R"({"session_id":)" + std::to_string(s) +
          R"(,"started_at":"2024-03-01 09:00:00","course_id":null,"course":null,"n":4,"tempo":4.5,"klar":null,"nutzen":null})");
  EXPECT_EQ(t[1]["nutzen"], 2.0);
  EXPECT_EQ(t[1]["n"], 1);
}

// Follows three members over three sessions with two revealed questions each. Members are created
// in an order that differs from the expected one, so the name check cannot pass by insertion
// order.
TEST_F(Trends, CourseTrendGapsBestOfTwoJoinsAndNameOrder) {
  const auto c = course("Kurs");
  const auto bert = member(c, "Bert"), anna = member(c, "anna"), aerzte = member(c, "Ärzte");
  // An inactive member who attended nothing; the list of persons below must not contain this name.
  member(c, "Nie da", false);
  const auto q = l.question("Q", "mc_single", kTwoChoices);
  std::vector<std::int64_t> sessions;
  for (const auto* start : {"2024-03-01 09:00:00", "2024-03-02 09:00:00", "2024-03-03 09:00:00"}) {
    const auto s = session_of(c, start);
    sessions.push_back(s);
    const auto a = revealed(s, q, 0), b = revealed(s, q, 1);
    const auto sp_bert = attend(s, bert, "bert");
    l.answer(a, sp_bert, kRightAnswer);
    l.answer(b, sp_bert, kRightAnswer);
    // The id was pushed just above, so a size of 2 means the second session. Anna's absence there
    // must show as null, not as 0 right answers.
    if (sessions.size() != 2) {  // anna misses the second
      const auto sp_anna = attend(s, anna, "anna");
      // Anna leaves the second question of each attended session open. It still counts as graded
      // for her: 2 right out of a graded_sum of 4 over two sessions.
      l.answer(a, sp_anna, kRightAnswer);
    }
    if (sessions.size() == 3) {
      // Ärzte joined twice: the better of the two counts once.
      const auto first = attend(s, aerzte, "x1"), second = attend(s, aerzte, "x2");
      l.answer(a, second, kRightAnswer);
      l.answer(b, second, kRightAnswer);
      l.answer(a, first, kWrongAnswer);
    }
  }
  // A session of this course where no roster member attended. It adds no column, which is why
  // three sessions are expected and not four.
  const auto guests = session_of(c, "2024-03-04 09:00:00");
  l.person(guests, "gast");
  const auto v = read([](SQLite::Database& db) { return stats::trends::kurs_verlauf(db, {}); });
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(v[0]["sessions"].size(), 3u) << v.dump();
  EXPECT_EQ(v[0]["sessions"][0]["graded"], 2);
  std::vector<std::string> names;
  for (const auto& p : v[0]["persons"]) names.push_back(p["name"]);
  // Case is ignored for plain letters, so anna precedes Bert, while the umlaut sorts after them
  // rather than as an A.
  EXPECT_EQ(names, (std::vector<std::string>{"anna", "Bert", "Ärzte"}));
  EXPECT_EQ(v[0]["persons"][0].dump(),
            R"({"participant_id":)" + std::to_string(anna) +
                R"(,"name":"anna","right":[1,null,1],"right_sum":2,"graded_sum":4,"attended":2})");
  EXPECT_EQ(v[0]["persons"][2]["right"].dump(), "[null,null,2]");
  EXPECT_EQ(v[0]["persons"][2]["graded_sum"], 2);
  // The topic is used by no question, so a filter that took effect would empty the trend. The
  // result must equal the unfiltered one: this view disregards the topic.
  StatsFilter by_topic;
  by_topic.topic_id = l.topic("Irgendwas");
  EXPECT_EQ(read([&](SQLite::Database& db) { return stats::trends::kurs_verlauf(db, by_topic); }), v);
}

// First part: a question played twice in one session yields one point, with the answers of both
// rounds pooled. Second part: the type and options of a question decide what is measured.
TEST_F(Trends, QuestionTrendMeasureUnitAndGradableShare) {
  const auto s1 = l.session("2024-03-01 09:00:00"), s2 = l.session("2024-03-02 09:00:00");
  const auto p1 = l.people(s1, 3), p2 = l.people(s2, 2);
  const auto q = l.question("Wahl", "mc_single", kTwoChoices);
  const auto a = l.played(s1, q), b = l.played(s1, q), c = l.played(s2, q);
  l.answer(a, p1[0], kRightAnswer);
  l.answer(b, p1[1], kWrongAnswer);
  l.answer(b, p1[2], "kein json");  // in n, in no share
  l.answer(c, p2[0], kRightAnswer);
  // Written by hand because this answer needs a stored grade. Its payload is correct, but the
  // stored 99 takes precedence and counts as not right: 1 of 2 gives 0.5, whereas grading the
  // payload, or leaving the answer out, would give 1.0.
  l.insert(
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, grade)"
      " VALUES (?1, ?2, ?3, '2024', 99)",
      c, p2[1], std::string(kRightAnswer));
  const auto t = read([&](SQLite::Database& db) { return stats::trends::question_longitudinal(db, q); });
  EXPECT_EQ(t.dump(), R"({"measure":"p","unit":"","points":[{"session_id":)" + std::to_string(s1) +
                          R"(,"started_at":"2024-03-01 09:00:00","n":3,"p":0.5,"median":null},{"session_id":)" +
                          std::to_string(s2) + R"(,"started_at":"2024-03-02 09:00:00","n":2,"p":0.5,"median":null}]})");

  struct Case {
    const char* qtype;
    const char* options;
    const char* measure;
    const char* unit;
  };
  // Options matter as much as the type: a scale has a median until it has statements, and a
  // hotspot has a share only with regions. The unit is passed on for the estimate but not for the
  // open question, though both store one.
  const std::vector<Case> cases = {
      {"estimate", R"({"reference":5,"unit":"kg"})", "median", "kg"},
      {"scale", R"({"min":1,"max":5})", "median", ""},
      {"scale", R"({"statements":[{"id":"s"}]})", "none", ""},
      {"hotspot", R"({"regions":[{"x":0,"y":0,"w":1,"h":1}]})", "p", ""},
      {"hotspot", "{}", "none", ""},
      {"open", R"({"unit":"kg"})", "none", ""},
      {"info", "{}", "p", ""},
  };
  for (const auto& k : cases) {
    const auto id = l.question("T", k.qtype, k.options);
    const auto r = read([&](SQLite::Database& db) { return stats::trends::question_longitudinal(db, id); });
    EXPECT_EQ(r["measure"], k.measure) << k.qtype << k.options;
    EXPECT_EQ(r["unit"], k.unit) << k.qtype << k.options;
    // None of these questions was played, so measure and unit must come from the question itself
    // and not from its answers.
    EXPECT_TRUE(r["points"].empty());
  }
}

// Goes through the registered commands instead of calling the views, so it also covers argument
// parsing, the choice of language and the form of errors.
TEST(TrendCommands, EnglishUnitAndUnknownQuestion) {
  zv::testing::Bench b;
  b.state.store = std::make_shared<Store>(Store::open_in_memory());
  commands::stats::bind(b.registry);
  // Writes to the very store the commands read, so rows added here are visible to the calls below.
  Lessons l(*b.state.store);
  const auto q = l.question("Schätzung", "estimate", R"({"reference":5,"unit":"Meter"})");
  l.insert("UPDATE questions SET i18n_json = ?2 WHERE id = ?1", q,
           std::string(R"({"en":{"options_json":{"unit":"metres"}}})"));
  const auto s = l.session("2024-03-01 09:00:00");
  const auto p = l.people(s, 3);
  const auto sq = l.played(s, q);
  l.answer(sq, p[0], R"({"value":4})");
  // A number sent as text counts in n but not in the median. The median is (4 + 7.5) / 2 = 5.75;
  // with the text read as 4 it would be 4.
  l.answer(sq, p[1], R"({"value":"4"})");
  l.answer(sq, p[2], R"({"value":7.5})");
  const auto en =
      b.call("analysis_longitudinal", R"({"questionId":)" + std::to_string(q) + R"(,"lang":"en"})")->value();
  EXPECT_EQ(en["unit"], "metres");
  EXPECT_EQ(en["points"][0]["median"], 5.75);
  EXPECT_EQ(en["points"][0]["n"], 3);
  EXPECT_TRUE(en["points"][0]["p"].is_null());
  // Without a language the stored unit is returned, not the translated one.
  EXPECT_EQ(b.call("analysis_longitudinal", R"({"questionId":)" + std::to_string(q) + "}")->value()["unit"], "Meter");
  const auto missing = *b.call("analysis_longitudinal", R"({"questionId":999})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value()["code"], "db");
  // The reversed period must be turned down by each of these commands, while an empty filter is
  // valid even where the archive has little to show.
  for (const char* name : {"stats_courses", "stats_ticket_verlauf", "stats_kurs_verlauf"}) {
    const auto refused = *b.call(name, R"({"filter":{"from":"2024-04-01","to":"2024-03-31"}})");
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_TRUE(b.call(name, R"({"filter":{}})")->ok) << name;
  }
  // An unknown course gives an empty list, unlike an unknown question above, which is an error.
  EXPECT_EQ(b.call("stats_course_topics", R"({"courseId":5})")->json, "[]");
}

}  // namespace
}  // namespace zv::store
