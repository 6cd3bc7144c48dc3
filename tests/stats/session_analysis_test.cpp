// One session after the lesson: item analysis, the answers of a played question and the balances,
// on small hand-made sessions whose figures are worked out by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/stats.hpp"
#include "common/error.hpp"
#include "lessons.hpp"
#include "stats/bilanz.hpp"
#include "stats/item_analysis.hpp"
#include "stats/played_answers.hpp"
#include "support/command_bench.hpp"

namespace zv::store {
namespace {

using nlohmann::ordered_json;
using stats_testing::Lessons;

// With a as the correct choice, the two payloads below are one right and one wrong answer to it.
constexpr const char* mc = R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})";
constexpr const char* right = R"({"choice":"a"})";
constexpr const char* wrong = R"({"choice":"b"})";

// The members are initialised from top to bottom: the store, then the helper working on it, then
// the session written through that helper. GoogleTest makes a new fixture for each test, so the
// database starts out with this one session.
class Lesson : public ::testing::Test {
 protected:
  Store store = Store::open_in_memory();
  Lessons l{store};
  std::int64_t session = l.session("2024-03-01 09:00:00");

  // Plays a question in the fixture's session and returns the id of the new row, which answers
  // refer to. The position becomes sort_order. With revealed false the CASE has no branch to take
  // and yields NULL, which is how an unrevealed question is stored.
  std::int64_t played(std::int64_t question, int position, int round = 1, bool revealed = true) {
    return l.insert(
        "INSERT INTO session_questions (session_id, question_id, round, sort_order, opened_at, revealed_at)"
        " VALUES (?1, ?2, ?3, ?4, '2024', CASE WHEN ?5 THEN '2024' END)",
        session, question, round, position, revealed);
  }
  // Writes the row directly, because the grade has to be stored together with the answer. The
  // tests use 100 for a fully right answer and 50 for a partly right one.
  void graded(std::int64_t sq, std::int64_t sp, const std::string& payload, std::int64_t grade) {
    l.insert(
        "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at, grade)"
        " VALUES (?1, ?2, ?3, '2024', ?4)",
        sq, sp, payload, grade);
  }
  // Analyses the session anew at each call, so changes made between two calls are seen.
  ordered_json items() {
    return store.with([&](SQLite::Database& db) { return stats::item_analysis::item_analysis(db, session); });
  }
};

// Finds an item by its id, so the tests do not depend on the order of the list. The returned
// reference points into the list passed in, which must therefore outlive it. For a missing id it
// records a failure and returns a static null, since a local one would be gone on return.
const ordered_json& item_of(const ordered_json& items, std::int64_t sq) {
  for (const auto& i : items)
    if (i["session_question_id"] == sq) return i;
  static const ordered_json none;
  ADD_FAILURE() << "no item " << sq;
  return none;
}

TEST(GroupSize, UpperAndLowerGroups) {
  // The sizes fit 27 percent of the people, rounded to the nearest whole number: 5 people give
  // 1.35 and so 1, 6 give 1.62 and so 2. A single person gives 0.27 and so no group at all.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {{0, 0}, {1, 0},  {2, 1},  {5, 1},   {6, 2},
                                                                  {7, 2}, {10, 3}, {20, 5}, {100, 27}};
  for (const auto& [people, k] : cases) EXPECT_EQ(stats::item_analysis::group_size(people), k) << people;
}

// Four people and two questions, with one person missing from the second, one answer that cannot
// be graded and one from the plenum. These are enough to tell apart who counts in n, in p and in
// the groups.
TEST_F(Lesson, ItemsDifficultyDiscriminationConfidenceAndTimes) {
  const auto p = l.people(session, 4);
  const auto q1 = l.question("Eins", "mc_single", mc), q2 = l.question("Zwei", "mc_single", mc);
  const auto s1 = played(q1, 0), s2 = played(q2, 1);
  // Scores 2, 1, 0, 0: p0 is the upper group, p3 (the larger id of the two zeros) the lower.
  l.answer(s1, p[0], R"({"choice":"a","confidence":"sure"})", 4);
  l.answer(s1, p[1], right, 6);
  l.answer(s1, p[2], R"({"choice":"b","confidence":"guess"})", 20);
  // Stored without time and confidence, so this answer is missing from the times and counted under
  // the level none.
  l.answer(s1, p[3], wrong);
  l.answer(s2, p[0], right);
  l.answer(s2, p[1], "{}");  // not gradable: in n, in no share
  l.answer(s2, p[2], wrong);
  // Were this right answer counted, n would be 4 and p two thirds.
  l.answer(s2, l.person(session, "plenum"), right);
  const auto it = items();
  ASSERT_EQ(it.size(), 2u);
  const auto& i1 = item_of(it, s1);
  // Four answers, two of them right, so p is 0.5. The upper group p0 is right and the lower group
  // p3 wrong, which makes the discrimination 1 - 0 = 1.
  EXPECT_EQ(i1["n"], 4);
  EXPECT_EQ(i1["p"], 0.5);
  EXPECT_EQ(i1["discrimination"], 1.0);
  EXPECT_EQ(i1["times"], ordered_json::array({4.0, 6.0, 20.0}));
  // The three known times add up to 30, which gives a mean of 10 and a median of 6; the answer
  // without a time is not taken as 0.
  EXPECT_EQ(i1["mean_time_s"], 10.0);
  EXPECT_EQ(i1["median_time_s"], 6.0);
  // The level none holds p1, who was right, and p3, who was wrong, hence 0.5. A level nobody chose
  // stays in the list with n 0, but its p is null because there is nothing to divide by.
  EXPECT_EQ(i1["confidence"].dump(),
            R"([{"level":"sure","n":1,"p":1.0},{"level":"unsure","n":0,"p":null},{"level":"guess","n":1,"p":0.0},)"
            R"({"level":"none","n":2,"p":0.5}])");
  EXPECT_EQ(
      i1["distractors"].dump(),
      R"([{"id":"a","text_md":"A","count":2,"pct":0.5,"correct":true},{"id":"b","text_md":"B","count":2,"pct":0.5,"correct":false}])");
  const auto& i2 = item_of(it, s2);
  EXPECT_EQ(i2["n"], 3);                        // the plenum never counts
  EXPECT_EQ(i2["p"], 0.5);                      // 1 right of 2 gradable
  EXPECT_TRUE(i2["discrimination"].is_null());  // the lower group (p3) did not answer
  // Nobody stated a confidence for this question, so the list is empty and not four levels with
  // zeros.
  EXPECT_TRUE(i2["confidence"].empty());
  EXPECT_TRUE(i2["mean_time_s"].is_null());
  // Compared as text because ordered_json keeps the order in which fields were added, and that
  // order is part of what is checked. The length of head cuts the dump to its first fields.
  const std::string head = R"({"session_question_id":)" + std::to_string(s1) + R"(,"question_id":)" +
                           std::to_string(q1) + R"(,"title":"Eins","body_md":"","qtype":"mc_single","round":1,"n":4,)";
  EXPECT_EQ(i1.dump().substr(0, head.size()), head);
}

TEST_F(Lesson, ItemsOfOnePersonPollsExcludedAndGradedOpenAnswers) {
  const auto p = l.people(session, 2);
  const auto poll = l.question("Umfrage", "poll", R"({"choices":[{"id":"x"},{"id":"y"}]})");
  const auto open = l.question("Offen", "open", "{}");
  const auto gone = l.question("Weg", "mc_single", mc);
  const auto unanswered = l.question("Still", "mc_single", mc);
  const auto sp = played(poll, 0), so = played(open, 1), sg = played(gone, 2), su = played(unanswered, 3);
  l.answer(sp, p[0], R"({"choice":"x"})");
  // The first open answer is graded and the second is not, so n is 2 while p rests on one answer.
  graded(so, p[0], R"({"text":"gut"})", 100);
  l.answer(so, p[1], R"({"text":"naja"})");
  l.answer(sg, p[0], right);
  l.answer(sg, p[1], right);
  l.answer(sg, l.person(session, "plenum"), right);
  // The helper insert takes other statements as well. Both the played question and its answers are
  // marked, so that the item can report how many were excluded.
  l.insert("UPDATE session_questions SET excluded_at = '2024' WHERE id = ?1", sg);
  l.insert("UPDATE answers SET excluded_at = '2024' WHERE session_question_id = ?1", sg);
  const auto it = items();
  ASSERT_EQ(it.size(), 4u);
  const auto& ip = item_of(it, sp);
  // The poll names no correct choice, so there is no share of right answers, and its options are
  // all marked as not correct.
  EXPECT_TRUE(ip["p"].is_null());
  EXPECT_TRUE(ip["discrimination"].is_null());
  EXPECT_EQ(ip["distractors"][0]["correct"], false);
  EXPECT_EQ(ip["distractors"][1]["correct"], false);
  const auto& io = item_of(it, so);
  EXPECT_EQ(io["n"], 2);
  EXPECT_EQ(io["p"], 1.0);  // the graded answer alone is gradable
  const auto& ig = item_of(it, sg);
  EXPECT_EQ(ig["excluded"], true);
  EXPECT_EQ(ig["n"], 0);
  EXPECT_TRUE(ig["p"].is_null());
  // The update above marked three answers, but the one from the plenum is left out of this count
  // as well.
  EXPECT_EQ(ig["excluded_answers"], 2);
  ASSERT_EQ(ig["distractors"].size(), 2u);
  // The options of an excluded question are still listed. Their share is 0.0 and not null,
  // although n is 0.
  EXPECT_EQ(ig["distractors"][0]["count"], 0);
  EXPECT_EQ(ig["distractors"][0]["pct"], 0.0);
  // A played question that nobody answered still gets an item.
  EXPECT_EQ(item_of(it, su)["n"], 0);

  // One person alone: nobody to compare with.
  const auto solo = l.session("2024-03-02 09:00:00");
  const auto only = l.person(solo, "c0");
  // This is the helper of Lessons, which takes the session as an argument; the fixture's own one
  // writes to the fixture's session. The question was excluded there but counts here, since the
  // exclusion belongs to the played question and not to the question itself.
  const auto sq = l.played(solo, gone);
  l.answer(sq, only, right);
  const auto one = store.with([&](SQLite::Database& db) { return stats::item_analysis::item_analysis(db, solo); });
  EXPECT_EQ(one[0]["p"], 1.0);
  EXPECT_TRUE(one[0]["discrimination"].is_null());
}

// Two polls are marked as segment polls. The first one played divides the people, and the second
// is treated like an ordinary question.
TEST_F(Lesson, OnlyTheFirstSegmentPollSegments) {
  const auto p = l.people(session, 4);
  const auto seg = l.question(
      "Fach", "poll", R"({"segment":true,"choices":[{"id":"m","text_md":"Mathe"},{"id":"p","text_md":"Physik"}]})");
  const auto seg2 = l.question("Jahr", "poll", R"({"segment":true,"choices":[{"id":"1","text_md":"Eins"}]})");
  const auto q = l.question("Frage", "mc_single", mc);
  const auto s0 = played(seg, 0), s1 = played(seg2, 1), s2 = played(q, 2);
  // p0 and p1 choose Mathe and p2 Physik; p3 does not answer and so belongs to no segment.
  for (std::size_t i = 0; i < 3; ++i) l.answer(s0, p[i], i < 2 ? R"({"choice":"m"})" : R"({"choice":"p"})");
  for (std::size_t i = 0; i < 4; ++i) l.answer(s1, p[i], R"({"choice":"1"})");
  l.answer(s2, p[0], right);
  l.answer(s2, p[1], right);
  l.answer(s2, p[2], wrong);
  l.answer(s2, p[3], right);  // in no segment
  const auto it = items();
  // The poll that forms the segments is not itself split by them, so its title and list are empty.
  EXPECT_EQ(item_of(it, s0)["segment_title"], "");
  EXPECT_TRUE(item_of(it, s0)["segments"].empty());
  // The second poll is split by the first, which shows that its own segment mark has no effect.
  EXPECT_EQ(item_of(it, s1)["segment_title"], "Fach");
  // Mathe has two right answers out of two and Physik none out of one. The right answer of p3
  // appears in neither, so the segments cover three of the four answers.
  EXPECT_EQ(item_of(it, s2)["segments"].dump(), R"([{"name":"Mathe","n":2,"p":1.0},{"name":"Physik","n":1,"p":0.0}])");
  const auto by_person =
      store.with([&](SQLite::Database& db) { return stats::item_analysis::segment_je_person(db, session); });
  // Three entries for four people: a person without a segment is absent from the map, not present
  // with an empty name.
  EXPECT_EQ(by_person.size(), 3u);
  EXPECT_EQ(by_person.at(p[2]), "Physik");
}

// Covers what one answer line can contain: a grade against the automatic verdict, files, an
// exclusion, the plenum and a translated text.
TEST_F(Lesson, AnswersOfAPlayedQuestion) {
  const auto p = l.people(session, 3);
  const auto q = l.question("Wahl", "mc_single", mc);
  // The translation covers choice a alone and gives just its text; which choice is correct still
  // comes from the question itself.
  l.insert("UPDATE questions SET i18n_json = ?2 WHERE id = ?1", q,
           std::string(R"x({"en":{"options_json":{"choices":[{"id":"a","text_md":"A (en)"}]}}})x"));
  const auto sq = played(q, 0);
  // The choice is right but the grade is only 50, so the two verdicts below differ: auto_correct
  // is true and correct is false. The grade takes precedence.
  graded(sq, p[0], right, 50);
  l.answer(sq, p[1], R"({"choice":"b","file":{"ref":"1","name":"a.pdf"},"more_files":[{"ref":"2"},{"ref":"3"}]})",
           12.5);
  l.answer(sq, l.person(session, "plenum"), right);
  // Excluding the answer leaves it in the list with a flag, in contrast to the item analysis,
  // which drops it from n.
  l.insert("UPDATE answers SET excluded_at = '2024' WHERE session_participant_id = ?1", p[1]);
  const auto open = l.question("Offen", "open", "{}");
  const auto so = played(open, 1);
  graded(so, p[2], R"({"text":"frei"})", 100);
  const auto empty = played(l.question("Leer", "mc_single", mc), 2);

  // The language is optional; without one the texts come back as stored in the question.
  const auto list = [&](std::int64_t id, std::optional<std::string_view> lang = {}) {
    return store.with([&](SQLite::Database& db) { return stats::played_answers::question_answers(db, id, lang); });
  };
  const auto a = list(sq, "en");
  // The answer from the plenum is listed here, although the item analysis does not count it.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0]["label"], "c0");
  EXPECT_EQ(a[0]["correct"], false);
  EXPECT_EQ(a[0]["auto_correct"], true);
  EXPECT_EQ(a[0]["grade"], 50);
  EXPECT_EQ(a[0]["answer_md"], "A (en)");
  EXPECT_EQ(a[1]["file"]["name"], "a.pdf");
  EXPECT_EQ(a[1]["more_files"].dump(), R"([{"ref":"2"},{"ref":"3"}])");
  EXPECT_EQ(a[1]["excluded"], true);
  EXPECT_EQ(a[1]["time_taken_s"], 12.5);
  EXPECT_EQ(a[2]["label"], "plenum");
  // The same answer without a language shows the choice's original text.
  EXPECT_EQ(list(sq)[0]["answer_md"], "A");
  const auto o = list(so);
  // An open answer has no automatic verdict, hence the null; correct follows from the grade of
  // 100.
  EXPECT_EQ(o[0]["correct"], true);
  EXPECT_TRUE(o[0]["auto_correct"].is_null());
  // The whole line is compared as text, which fixes the order of the fields and the values for
  // what is absent: null for sketch, file and time, an empty list for further files and empty
  // texts for cluster and comment.
  EXPECT_EQ(o[0].dump(),
            R"({"session_participant_id":)" + std::to_string(p[2]) +
                R"(,"label":"c2","answer_md":"frei","correct":true,"auto_correct":null,"sketch":null,)"
                R"("file":null,"more_files":[],"variant":false,"cluster":"","grade":100,"grade_comment":"",)"
                R"("time_taken_s":null,"submitted_at":"2024","excluded":false})");
  // A played question without answers gives an empty list, whereas an unknown id below is an
  // error. A caller can therefore tell the two apart.
  EXPECT_TRUE(list(empty).empty());
  try {
    list(999);
    // Reached only when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "not_found");
  }
}

TEST(Balance, PlacesOrderAndDistribution) {
  struct Case {
    // The patterns of one case must have equal length, since the first one decides how many
    // questions are played.
    std::vector<std::string> patterns;  // per person c0, c1, ...: R right, W wrong, - no answer
    std::vector<std::string> order;
    std::vector<int> places;
    std::string distribution;
  };
  // In the first case c0 and c1 have 5 right, c2 and c3 have 4 and c4 has 1. Equal numbers share a
  // place and the next place skips ahead, giving 1, 1, 3, 3, 5. Position k of the distribution is
  // the number of people with k right, so [0,1,0,0,2,2] has one person at 1, two at 4 and two at
  // 5. In the second case c1 and c0 both have 3 right, and c1 stands first with four answers
  // against three, yet they share the place.
  const std::vector<Case> cases = {
      {{"RRRRR", "RRRRR", "RRRRW", "RRRR-", "RWWWW"}, {"c0", "c1", "c2", "c3", "c4"}, {1, 1, 3, 3, 5}, "[0,1,0,0,2,2]"},
      {{"RRR-", "RRRW", "RR--"}, {"c1", "c0", "c2"}, {1, 1, 3}, "[0,0,1,2,0]"},
  };
  for (const auto& c : cases) {
    Store s = Store::open_in_memory();
    Lessons lessons(s);
    const auto session_id = lessons.session("2024-03-01 09:00:00");
    const auto people = lessons.people(session_id, static_cast<int>(c.patterns.size()));
    const auto q = lessons.question("Q", "mc_single", mc);
    for (std::size_t k = 0; k < c.patterns[0].size(); ++k) {
      // One question serves for every column, and each time it is played counts separately: graded
      // must equal the number of columns.
      const auto sq = lessons.insert(
          "INSERT INTO session_questions (session_id, question_id, sort_order, revealed_at) VALUES (?1, ?2, ?3, "
          "'2024')",
          session_id, q, static_cast<std::int64_t>(k));
      // A dash stores no answer at all, so the person's number of answers falls and not just the
      // number of right ones.
      for (std::size_t i = 0; i < people.size(); ++i)
        if (c.patterns[i][k] != '-') lessons.answer(sq, people[i], c.patterns[i][k] == 'R' ? right : wrong);
    }
    const auto b = s.with([&](SQLite::Database& db) { return stats::bilanz::session_bilanz(db, session_id); });
    std::vector<std::string> order;
    std::vector<int> places;
    for (const auto& line : b["participants"]) {
      order.push_back(line["label"]);
      places.push_back(line["place"]);
    }
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(places, c.places);
    // The list has one position more than there are questions, because nobody right and everything
    // right are both possible.
    EXPECT_EQ(b["distribution"].dump(), c.distribution);
    EXPECT_EQ(b["graded"], c.patterns[0].size());
  }
}

// Plays one question for each reason to leave something out of the personal balance, so that of
// five played rows a single one counts.
TEST_F(Lesson, BalanceCountsRevealedRoundsOnceAndGroupQuestionsApart) {
  const auto p = l.people(session, 2);
  const auto group = l.person(session, "group-r1-g1");
  // The group answers as a participant of its own, linked by group_sp_id; the members are kept in
  // a separate table.
  const auto g = l.insert("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 1, 'Rot', ?2)",
                          session, group);
  for (const auto member : p) l.insert("INSERT INTO session_group_members VALUES (?1, ?2)", g, member);
  // The second group has no members but points to the same group participant, so it shows that
  // group's answers beside an empty personal side.
  l.insert("INSERT INTO session_groups (session_id, round, name, group_sp_id) VALUES (?1, 2, 'Leer', ?2)", session,
           group);
  const auto discussion = l.question("Diskussion", "mc_single", mc);
  // The same question in two rounds, wrong for both people at first and right later. The balance
  // takes the later round, so each has 1 right of 1 and not 1 of 2.
  const auto r1 = played(discussion, 0, 1), r2 = played(discussion, 1, 2);
  l.answer(r1, p[0], wrong);
  l.answer(r1, p[1], wrong);
  l.answer(r2, p[0], right);
  l.answer(r2, p[1], right);
  // Not revealed, so it stays out of the balance even though its answer already has a grade.
  const auto hidden = played(l.question("Verdeckt", "mc_single", mc), 2, 1, false);
  graded(hidden, p[0], right, 100);
  const auto poll = played(l.question("Umfrage", "poll", R"({"choices":[{"id":"x"}]})"), 3);
  l.answer(poll, p[0], R"({"choice":"x"})");
  // The group and p0 both answer this one. An answer from the group makes it a group question, so
  // the right answer of p0 adds nothing to the personal balance, where p0 stays at 1.
  const auto mixed = played(l.question("Gruppe", "mc_single", mc), 4);
  l.answer(mixed, group, right);
  l.answer(mixed, p[0], right);
  const auto b = store.with([&](SQLite::Database& db) { return stats::bilanz::session_bilanz(db, session); });
  EXPECT_EQ(
      b.dump(),
      R"({"graded":1,"participants":[{"label":"c0","code":"","right":1,"answered":1,"place":1},)"
      R"({"label":"c1","code":"","right":1,"answered":1,"place":1}],"distribution":[0,2],"mean":1.0,"median":1.0})");
  // Here the group question counts on the group's side and the discussion on the personal side.
  // Rot has two members with one right each, so the sum is 2 and the mean 1.0; Leer has nobody to
  // average over, so its mean is null and not 0.
  const auto gb = store.with([&](SQLite::Database& db) { return stats::bilanz::gruppen_bilanz(db, session); });
  EXPECT_EQ(
      gb.dump(),
      R"({"graded_group":1,"graded_single":1,"groups":[)"
      R"({"name":"Rot","round":1,"members":2,"group_right":1,"group_answered":1,"single_sum":2,"single_mean":1.0},)"
      R"({"name":"Leer","round":2,"members":0,"group_right":1,"group_answered":1,"single_sum":0,"single_mean":null}]})");
  // With the second round excluded the first counts instead.
  l.insert("UPDATE session_questions SET excluded_at = '2024' WHERE id = ?1", r2);
  const auto first = store.with([&](SQLite::Database& db) { return stats::bilanz::session_bilanz(db, session); });
  EXPECT_EQ(first["participants"][0]["right"], 0);
  EXPECT_EQ(first["participants"][0]["answered"], 1);
  // A poll counts once the teacher grades one of its answers.
  graded(poll, p[1], R"({"choice":"x"})", 100);
  const auto with_poll =
      store.with([&](SQLite::Database& db) { return stats::bilanz::stand_nach(db, session, false); });
  EXPECT_EQ(with_poll.graded, 2u);
  // The pairs are right and answered. Both people were wrong in the first round, which now counts.
  // In the poll p0 has an answer without a grade, which is answered but not right, giving 0 of 2;
  // p1 has the grade 100, giving 1 of 2.
  EXPECT_EQ(with_poll.per_participant.at(p[0]), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  EXPECT_EQ(with_poll.per_participant.at(p[1]), (std::pair<std::uint64_t, std::uint64_t>{1, 2}));
}

// The session views do not check whether the session exists, so an unknown one looks like a
// session without answers. The distribution still has its position for zero right, while mean and
// median are null.
TEST(SessionAnalysisCommands, UnknownSessionsGiveEmptyResults) {
  zv::testing::Bench b;
  b.state.store = std::make_shared<Store>(Store::open_in_memory());
  commands::stats::bind(b.registry);
  EXPECT_EQ(b.call("analysis_items", R"({"sessionId":42,"lang":"en"})")->json, "[]");
  EXPECT_EQ(b.call("stats_session_bilanz", R"({"sessionId":42})")->json,
            R"({"graded":0,"participants":[],"distribution":[0],"mean":null,"median":null})");
  EXPECT_EQ(b.call("stats_gruppen_bilanz", R"({"sessionId":42})")->json,
            R"({"graded_group":0,"graded_single":0,"groups":[]})");
  // The answers of one played question are the exception: an unknown id is reported as an error
  // and not as an empty list.
  const auto missing = *b.call("analysis_answers", R"({"sessionQuestionId":42})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value()["code"], "not_found");
  // An argument of the wrong type makes the call fail; it is not treated like an unknown session.
  EXPECT_FALSE(b.call("stats_session_bilanz", R"({"sessionId":"x"})")->ok);
}

}  // namespace
}  // namespace zv::store
