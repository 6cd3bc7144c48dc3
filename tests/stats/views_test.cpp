// The statistics views on small hand-made archives whose figures are worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/stats.hpp"
#include "store/sql.hpp"
#include "stats/stats.hpp"
#include "stats/topic_tree.hpp"
#include "store/store.hpp"
#include "support/command_bench.hpp"
#include "lessons.hpp"

namespace zv::stats {
namespace {

using stats_testing::Lessons;

using nlohmann::ordered_json;

// The third option matters: no answer in this file chooses c, so it is the candidate for a dead
// option, while b is chosen by the wrong answers.
constexpr const char* mc = R"({"choices":[{"id":"a"},{"id":"b"},{"id":"c"}],"correct":["a"]})";
constexpr const char* right = R"({"choice":"a"})";
constexpr const char* wrong = R"({"choice":"b"})";

class Views : public ::testing::Test {
 protected:
  // Declared before l, which keeps working on this store; the order of declaration is the order of
  // construction.
  store::Store store = store::Store::open_in_memory();
  Lessons l{store};
  // The views share one signature, so a test passes the function itself. Without a filter argument
  // the default StatsFilter applies, which sets no period, course or topic.
  ordered_json run(ordered_json (*view)(SQLite::Database&, const StatsFilter&), const StatsFilter& f = {}) {
    return store.with([&](SQLite::Database& db) { return view(db, f); });
  }
};

// Finds a row by id so that most checks do not depend on sorting. The reference points into rows,
// so the caller must keep that JSON in a variable for as long as it uses the row.
const ordered_json& row_of(const ordered_json& rows, std::int64_t question) {
  for (const auto& r : rows)
    if (r["question_id"] == question) return r;
  // Static, so that the reference returned after a miss outlives the call. The miss itself is
  // recorded as a test failure.
  static const ordered_json none;
  ADD_FAILURE() << "no row for question " << question;
  return none;
}

// The same lookup by topic. The row for questions without a topic has a null id and so can't be
// found here; tests reach it by its index.
const ordered_json& row_of_topic(const ordered_json& rows, std::int64_t topic) {
  for (const auto& r : rows)
    if (r["topic_id"] == topic) return r;
  static const ordered_json none;
  ADD_FAILURE() << "no row for topic " << topic;
  return none;
}

// Builds one archive in which each question isolates one figure. The discrimination of q1 is the
// mean over its sessions, (1.0 + 0.5) / 2 = 0.75, and its p pools all answers: 1 of 2 and 3 of 6
// make 4 of 8 = 0.5.
TEST_F(Views, QuestionsDifficultyDiscriminationPairsAndDeadOptions) {
  const auto q1 = l.question("Eins", "mc_single", mc), q2 = l.question("Zwei", "mc_single", mc);
  const auto q3 = l.question("Drei", "mc_single", mc), q4 = l.question("Vier", "mc_single", mc);
  const auto dead9 = l.question("Neun", "mc_single", mc), dead10 = l.question("Zehn", "mc_single", mc);
  const auto probe_only = l.question("Probe", "mc_single", mc);
  const auto never = l.question("Nie", "mc_single", mc);
  // Session A: two people, q1 right for the first only: upper 1.0 minus lower 0.0.
  const auto a = l.session("2024-03-01 09:00:00");
  const auto pa = l.people(a, 2);
  const auto a1 = l.played(a, q1);
  l.answer(a1, pa[0], right);
  l.answer(a1, pa[1], wrong);
  // Session B: six people, k = 2. Scores 2,2,1,1,1,0 put p5 and p6 in the lower group, of which
  // only p5 got q1 right: 1.0 - 0.5.
  const auto b = l.session("2024-03-02 09:00:00");
  const auto pb = l.people(b, 6);
  const auto b1 = l.played(b, q1), b2 = l.played(b, q2);
  // The indices count from 0, the people in the comment above from 1: its p5 is index 4. Indices
  // 2, 3 and 4 tie at one point, and the tie puts the last of them in the lower group. With index
  // 2 or 3 there instead, the lower share would be 0 and the difference 1.0.
  for (int i : {0, 1, 4}) l.answer(b1, pb[static_cast<std::size_t>(i)], right);
  for (int i : {2, 3, 5}) l.answer(b1, pb[static_cast<std::size_t>(i)], wrong);
  // The last two people do not answer q2 at all. For the ranking that counts like zero points.
  for (int i : {0, 1, 2, 3}) l.answer(b2, pb[static_cast<std::size_t>(i)], right);
  // q3: 2 of 3 right.
  const auto b3 = l.played(b, q3);
  // These extra points go to the two people already at the top, so the groups used for q1 stay the
  // same.
  l.answer(b3, pb[0], right);
  l.answer(b3, pb[1], right);
  l.answer(b3, pb[2], wrong);
  // q4 as a peer-instruction pair: 10 first votes with 4 right, 10 second votes with 8 right.
  const auto c = l.session("2024-03-03 09:00:00");
  const auto pc = l.people(c, 10);
  // The last argument is the voting round. Rounds 1 and 2 of one question in one session form the
  // pair reported under pi, while the question's own row still counts all 20 answers.
  const auto c1 = l.played(c, q4, 1), c2 = l.played(c, q4, 2);
  // Both questions leave c unchosen and differ in the number of answers. With nine, no option is
  // called dead, although b is unused as well; with ten, c is, while a single vote is enough to
  // spare b.
  const auto c9 = l.played(c, dead9), c10 = l.played(c, dead10);
  for (std::size_t i = 0; i < 10; ++i) {
    l.answer(c1, pc[i], i < 4 ? right : wrong);
    l.answer(c2, pc[i], i < 8 ? right : wrong);
    if (i < 9) l.answer(c9, pc[i], right);
    l.answer(c10, pc[i], i == 9 ? wrong : right);  // b once, c never
  }
  // The flag makes this a test run. Its question must show up neither among the played rows nor
  // under never_played, which is expected to hold one entry only.
  const auto t = l.session("2024-03-04 09:00:00", true);
  l.answer(l.played(t, probe_only), l.person(t, "c0"), right);

  const auto q = run(questions);
  EXPECT_EQ(row_of(q["rows"], q1)["disc"], 0.75);
  EXPECT_EQ(row_of(q["rows"], q1)["p"], 0.5);
  EXPECT_EQ(row_of(q["rows"], q1)["uses"], 2);
  // Two of three, rounded to three decimals.
  EXPECT_EQ(row_of(q["rows"], q3)["p"], 0.667);
  EXPECT_EQ(row_of(q["rows"], q4)["n"], 20);
  EXPECT_EQ(row_of(q["rows"], dead9)["dead_options"], 0);
  EXPECT_EQ(row_of(q["rows"], dead10)["dead_options"], 1);
  EXPECT_EQ(row_of(q["rows"], q1)["last_used"], "2024-03-02 09:00:00");
  ASSERT_EQ(q["pi"].size(), 1u);
  EXPECT_EQ(q["pi"][0].dump(),
            R"({"question_id":)" + std::to_string(q4) + R"(,"title":"Vier","n1":10,"n2":10,"p1":0.4,"p2":0.8})");
  for (const auto& r : q["rows"]) EXPECT_NE(r["question_id"], probe_only);
  ASSERT_EQ(q["never_played"].size(), 1u);
  EXPECT_EQ(q["never_played"][0]["question_id"], never);
  // Stored titles in byte order.
  std::vector<std::string> titles;
  for (const auto& r : q["rows"]) titles.push_back(r["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Drei", "Eins", "Neun", "Vier", "Zehn", "Zwei"}));
  // Compares the start of the serialised row, so the order of the keys is checked along with their
  // values. The remaining keys are left open here.
  const std::string head =
      R"({"question_id":)" + std::to_string(q3) + R"(,"title":"Drei","qtype":"mc_single","topic_id":null,)";
  EXPECT_EQ(q["rows"][0].dump().substr(0, head.size()), head);
}

// A question opened and closed without a single answer was asked all the same: every view that
// counts asked questions counts it, as the overview's figure of asked questions does.
TEST_F(Views, AQuestionAskedWithoutAnswersCountsAsAskedInEveryView) {
  // One question has a single answer; the other is asked in two sessions and never answered. Two
  // people are present in the first session and none is added to the second.
  const auto topic = l.topic("Mechanik");
  const auto answered = l.question("Fallzeit", "mc_single", mc, topic);
  const auto silent = l.question("Schwierigkeit", "poll", R"({"choices":[{"id":"a"},{"id":"b"}]})", topic);
  const auto s = l.session("2024-03-01 09:00:00");
  const auto p = l.people(s, 2);
  l.answer(l.played(s, answered), p[0], right);
  l.played(s, silent);
  const auto later = l.session("2024-03-08 09:00:00");
  l.played(later, silent);

  const auto q = run(questions);
  const auto& row = row_of(q["rows"], silent);
  EXPECT_EQ(row["qtype"], "poll");
  // No answers means n is 0, but p and disc are null: a share of nothing is unknown, not zero.
  // Uses and last_used still follow the sessions in which the question was opened.
  EXPECT_EQ(row["n"], 0);
  EXPECT_EQ(row["uses"], 2);
  EXPECT_TRUE(row["p"].is_null());
  EXPECT_TRUE(row["disc"].is_null());
  EXPECT_EQ(row["last_used"], "2024-03-08 09:00:00");
  EXPECT_EQ(row["topic_id"], topic);
  for (const auto& n : q["never_played"]) EXPECT_NE(n["question_id"], silent);

  const auto o = run(overview);
  // Counts askings, not distinct questions: one for the answered question and two for the silent
  // one. The type mix must add up to the same 3.
  EXPECT_EQ(o["kpis"]["questions_played"], 3);
  std::int64_t played = 0;
  for (const auto& m : o["type_mix"]) {
    played += m["played"].get<std::int64_t>();
    if (m["qtype"] == "poll") {
      EXPECT_EQ(m.dump(), R"({"qtype":"poll","answers":0,"played":2,"pool":1})");
    }
  }
  EXPECT_EQ(played, 3);

  const auto t = run(topics);
  const auto& mech = row_of_topic(t["rows"], topic);
  // Here distinct questions count, so the silent one adds 1 although it was asked twice.
  EXPECT_EQ(mech["played_questions"], 2);
  EXPECT_EQ(mech["total_questions"], 2);
  EXPECT_EQ(mech["n"], 1);
}

// The last argument of l.question is the planned time in seconds, that of l.answer the time taken.
// The ratio is median over plan: 45 / 30 = 150 percent.
TEST_F(Views, TimesMedianRatioAndGroupTimes) {
  const auto q = l.question("Zeit", "numeric", R"({"answer":1})", std::nullopt, 30);
  const auto even = l.question("Gerade", "numeric", R"({"answer":1})", std::nullopt, 45);
  const auto s = l.session("2024-03-01 09:00:00");
  const auto p = l.people(s, 4);
  const auto group = l.person(s, "group-r1-g1");
  const auto sq = l.played(s, q), sq2 = l.played(s, even);
  l.answer(sq, p[0], "{}", 10);
  l.answer(sq, p[1], "{}", 45);
  l.answer(sq, p[2], "{}", 90);
  // If the 0 entered the median, 0, 10, 45 and 90 would give 27.5. The answer still counts in n,
  // which is why n is 5 and n_times 3.
  l.answer(sq, p[3], "{}", 0);      // no usable time
  l.answer(sq, group, "{}", 1000);  // a group's time never enters the median
  // An even number of times takes the mean of the middle two: (20 + 40) / 2 = 30, and 30 of 45
  // planned seconds are 66.7 percent.
  for (std::size_t i = 0; i < 4; ++i) l.answer(sq2, p[i], "{}", std::vector<double>{10, 20, 40, 50}[i]);
  const auto t = run(times);
  const auto& r = row_of(t["rows"], q);
  EXPECT_EQ(r["n"], 5);
  EXPECT_EQ(r["n_times"], 3);
  EXPECT_EQ(r["ist_median_s"], 45.0);
  EXPECT_EQ(r["ratio_pct"], 150.0);
  EXPECT_EQ(row_of(t["rows"], even)["ist_median_s"], 30.0);
  EXPECT_EQ(row_of(t["rows"], even)["ratio_pct"], 66.7);
}

// Runs from two sections of one playlist make one plan; a plan is exceeded by the mean run.
TEST_F(Views, PlaylistPlansSumTheirRunsAndCompareTheMeanRun) {
  const auto q = l.question("Lang", "open", "{}", std::nullopt, 600);
  // A playlist without a parent is stored as a root, one with a parent as a section of it. Runs of
  // either kind are reported under the root.
  const auto playlist = [&](std::optional<std::int64_t> parent, const std::string& name) {
    return l.insert("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, ?2, ?3)", parent,
                    std::string(parent ? "section" : "root"), name);
  };
  const auto lecture = playlist(std::nullopt, "Vorlesung");
  const auto part1 = playlist(lecture, "Teil 1"), part2 = playlist(lecture, "Teil 2");
  // The question sits in the first section only. The plan of the lecture is nevertheless 600 s, as
  // it sums the items found below the root.
  l.insert("INSERT INTO playlist_items (playlist_id, question_id) VALUES (?1, ?2)", part1, q);
  const auto just = playlist(std::nullopt, "Knapp"), over = playlist(std::nullopt, "Zu lang");
  for (const auto p : {just, over})
    l.insert("INSERT INTO playlist_items (playlist_id, question_id) VALUES (?1, ?2)", p, q);
  // One run from a playlist, its question open for the given seconds.
  int day = 1;
  // Each call is a new session on the next day. The day is appended to a fixed "0", so this works
  // for up to nine runs in a test.
  const auto run_of = [&](std::int64_t p, double seconds) {
    const auto s = l.session("2024-03-0" + std::to_string(day++) + " 09:00:00");
    l.insert("UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", s, p);
    const auto sq = l.played(s, q);
    // Overwrites the opening time with a fixed instant and derives the closing time from it, since
    // only the difference matters. The %f keeps milliseconds, without which 720.1 s could not be
    // told from 720 s.
    l.insert(
        "UPDATE session_questions SET opened_at = '2024-03-01 09:00:00',"
        " closed_at = strftime('%Y-%m-%d %H:%M:%f', '2024-03-01 09:00:00', ?2 || ' seconds') WHERE id = ?1",
        sq, std::to_string(seconds));
  };
  run_of(part1, 300);
  run_of(part2, 300);
  run_of(lecture, 300);
  // The limit is 1.2 times the plan: 600 s allow 720 s. This run meets it exactly and the next
  // exceeds it by a tenth of a second, so the comparison must be strict.
  run_of(just, 720);
  run_of(over, 720.1);
  const auto plans = run(times)["playlists"];
  ASSERT_EQ(plans.size(), 3u);
  // Plans come sorted by name: Knapp, Vorlesung, Zu lang.
  EXPECT_EQ(plans[0]["name"], "Knapp");
  EXPECT_EQ(plans[1]["playlist_id"], lecture);
  EXPECT_EQ(plans[1]["sessions"], 3);
  EXPECT_EQ(plans[1]["plan_s"], 600);
  // Compared with a tolerance because the duration is computed from timestamps and may carry a
  // rounding error.
  EXPECT_NEAR(plans[1]["stand_s"].get<double>(), 900.0, 1e-3);  // the total of all runs
  EXPECT_NEAR(plans[2]["stand_s"].get<double>(), 720.1, 1e-3);
  // 300 s a run against 600 s is within plan, though 900 s in total are not; 720 s is just within.
  EXPECT_EQ(run(overview)["hints"]["over_plan"], 1);
}

// Group answers count in the score but give no answer rate; disc below 0 counts from ten answers.
TEST_F(Views, OverviewHintsAndGroupAnswers) {
  const auto q = l.question("Gruppe", "mc_single", mc);
  const auto s = l.session("2024-03-01 09:00:00");
  const auto group = l.person(s, "group-r1-g1");
  l.answer(l.played(s, q), group, right);
  const auto o = run(overview);
  EXPECT_EQ(o["kpis"]["answers"], 1);
  EXPECT_EQ(o["kpis"]["avg_score_pct"], 100.0);
  // With only a group present there is no individual to take a rate of, so the figure is null
  // rather than 0 or 100.
  EXPECT_TRUE(o["kpis"]["participation_pct"].is_null());

  // Ten people answer a and b. Scores 2,2 for p3,p4 and 1 for the rest put p3, p4, p0 above and
  // p7, p8, p9 below; p0 has b wrong: 2/3 above against 3/3 below.
  const auto b = l.question("Trennt falsch", "mc_single", mc), a = l.question("Trennt", "mc_single", mc);
  const auto t = l.session("2024-03-02 09:00:00");
  const auto p = l.people(t, 10);
  const auto ta = l.played(t, a), tb = l.played(t, b);
  // Five of ten get a right and seven get b right, but those who miss b all have a right. Adding
  // both gives 1 point to indices 0 to 2, 2 points to 3 and 4, and 1 point to 5 to 9.
  for (std::size_t i = 0; i < 10; ++i) {
    l.answer(ta, p[i], i < 5 ? right : wrong);
    l.answer(tb, p[i], i < 3 ? wrong : right);
  }
  const auto rows = run(questions)["rows"];
  // 2/3 - 3/3 = -0.333 for b. For a the upper three are all right and the lower three all wrong,
  // hence 1.0. Only b is therefore counted by the hint below, and its ten answers are just enough.
  EXPECT_EQ(row_of(rows, b)["disc"], -0.333);
  EXPECT_EQ(row_of(rows, a)["disc"], 1.0);
  EXPECT_EQ(row_of(rows, b)["n"], 10);
  EXPECT_EQ(run(overview)["hints"]["neg_disc"], 1);
}

TEST_F(Views, TopicsCountUpwardsAndHideArchivedBranches) {
  // The third argument archives a topic. The question below that branch hangs on a child that is
  // not archived itself, so hiding must follow the whole chain of parents.
  const auto root = l.topic("Wurzel"), child = l.topic("Kind", root), old = l.topic("Alt", root, true);
  const auto under_old = l.topic("Unter Alt", old);
  const auto qc = l.question("K", "mc_single", mc, child), qo = l.question("O", "mc_single", mc, under_old);
  const auto qn = l.question("N", "mc_single", mc);
  const auto s = l.session("2024-03-01 09:00:00");
  const auto p = l.people(s, 2);
  // Each question gets one right and one wrong answer, so every topic's n is a multiple of 2 and
  // shows which questions were added to it.
  for (const auto q : {qc, qo, qn}) {
    const auto sq = l.played(s, q);
    l.answer(sq, p[0], right);
    l.answer(sq, p[1], wrong);
  }
  const auto t = run(topics);
  EXPECT_EQ(t["months"], ordered_json::array({"2024-03"}));
  ASSERT_EQ(t["rows"].size(), 3u);  // root, child, the row without topic
  EXPECT_EQ(t["rows"][0]["topic_id"], root);
  // Hiding a branch removes its rows, not its answers: they still count for the visible ancestor.
  // The question without a topic is not part of this sum.
  EXPECT_EQ(t["rows"][0]["n"], 4);  // its child's two and the archived branch's two
  EXPECT_EQ(t["rows"][1]["topic_id"], child);
  EXPECT_EQ(t["rows"][1]["depth"], 1);
  EXPECT_EQ(t["rows"][1]["n"], 2);
  EXPECT_EQ(t["rows"][1]["score_pct"], 50.0);
  EXPECT_TRUE(t["rows"][2]["topic_id"].is_null());
  StatsFilter by_topic;
  by_topic.topic_id = root;
  EXPECT_EQ(run(topics, by_topic)["rows"].size(), 2u);  // no row without topic under a topic filter
}

// The topics form a sample tree, but what makes a question a sample is its own source. Only the
// shipped one disappears from never_played unless samples are asked for.
TEST_F(Views, ATeachersOwnQuestionInASampleTopicIsNoSample) {
  const auto sample_root = l.topic("Beispiele"), sample_child = l.topic("Beispiel-Unterthema", sample_root);
  l.insert("UPDATE topics SET is_sample = 1 WHERE id = ?1", sample_root);
  const auto shipped = l.question("Mitgeliefert", "mc_single", mc, sample_child);
  l.insert("UPDATE questions SET source = 'beispiel' WHERE id = ?1", shipped);
  const auto own_in_root = l.question("Eigene", "mc_single", mc, sample_root);
  const auto own_in_child = l.question("Eigene unten", "mc_single", mc, sample_child);
  const auto imported = l.question("Eingelesen", "mc_single", mc, sample_child);
  l.insert("UPDATE questions SET source = 'import' WHERE id = ?1", imported);
  const auto s = l.session("2024-03-01 09:00:00");
  // This question is played in a real lesson and so must be missing from both lists.
  l.answer(l.played(s, l.question("Gestellt", "mc_single", mc)), l.person(s, "c0"), right);
  const auto never_played = [&](bool samples) {
    StatsFilter f;
    f.include_samples = samples;
    std::vector<std::int64_t> ids;
    // The view is kept in a variable because the loop below runs over a part of it; a temporary
    // would be gone before the first pass.
    const auto view = run(questions, f);
    for (const auto& r : view["never_played"]) ids.push_back(r["question_id"]);
    // Sorted by id, which matches the order of creation, so the comparison does not depend on how
    // the view sorts its titles.
    std::ranges::sort(ids);
    return ids;
  };
  EXPECT_EQ(never_played(false), (std::vector<std::int64_t>{own_in_root, own_in_child, imported}));
  EXPECT_EQ(never_played(true), (std::vector<std::int64_t>{shipped, own_in_root, own_in_child, imported}));
}

// A shipped sample question joins the bank's pool once a real lesson played it: not a test run, not
// a sample course's lesson; the teacher's own question beside it in the sample tree always counts.
TEST(SampleQuestions, CountInThePoolOncePlayedInARealLesson) {
  struct Case {
    const char* played_in;
    bool probe, sample_course, real;
    std::int64_t pool;
  };
  // The pool column is 1 exactly where real is set. The mixed cases show that test runs and sample
  // lessons neither add up to a real one nor cancel it.
  const Case cases[] = {{"nowhere", false, false, false, 0},
                        {"a test run", true, false, false, 0},
                        {"a sample course's lesson", false, true, false, 0},
                        {"a test run and a sample course's lesson", true, true, false, 0},
                        {"a real lesson", false, false, true, 1},
                        {"a sample course's lesson and a real one", false, true, true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.played_in);
    auto store = store::Store::open_in_memory();
    Lessons l{store};
    const auto sample_root = l.topic("Beispiele");
    l.insert("UPDATE topics SET is_sample = 1 WHERE id = ?1", sample_root);
    const auto shipped = l.question("Mitgeliefert", "numeric", R"({"answer":10})", sample_root);
    l.insert("UPDATE questions SET source = 'beispiel' WHERE id = ?1", shipped);
    // Has a type of its own, since the pool is reported per type. That keeps the teacher's
    // question apart from the shipped one, and it must count 1 in each case.
    l.question("Eigene", "order", "{}", sample_root);
    const auto sample_course = l.insert(
        "INSERT INTO courses (name, semester, created_at, is_sample) VALUES ('Beispielkurs', 'WS', '2024-01-01', 1)");
    // Plays the shipped question without any answer: being asked is enough to bring it into the
    // pool.
    const auto play = [&](bool probe, std::optional<std::int64_t> course) {
      const auto s = l.session("2024-03-01 09:00:00", probe);
      if (course) l.insert("UPDATE sessions SET course_id = ?2 WHERE id = ?1", s, *course);
      l.played(s, shipped);
    };
    if (c.probe) play(true, std::nullopt);
    if (c.sample_course) play(false, sample_course);
    if (c.real) play(false, std::nullopt);
    const auto o = store.with([](SQLite::Database& db) { return overview(db, StatsFilter{}); });
    std::map<std::string, std::int64_t> pool;
    // Looking up a type that has no entry in this map yields 0, so the check holds whether the
    // view omits the type or reports an empty pool.
    for (const auto& m : o["type_mix"]) pool[m["qtype"]] = m["pool"];
    EXPECT_EQ(pool["numeric"], c.pool);
    EXPECT_EQ(pool["order"], 1);
  }
}

// A is made the parent of B and B the parent of A. A chain starts with the topic itself and ends
// before the first repeat; without that stop the walk upwards would not end.
TEST_F(Views, TopicChainStopsOnAParentCycle) {
  const auto a = l.topic("A"), b = l.topic("B", a);
  store.with([&](SQLite::Database& db) {
    store::sql::execute(db, "PRAGMA foreign_keys = OFF");
    store::sql::execute(db, "UPDATE topics SET parent_id = ?2 WHERE id = ?1", a, b);
    const auto tree = topic_tree(db);
    EXPECT_EQ(tree.chain(b), (std::vector<std::int64_t>{b, a}));
    // The root is the last link of the chain. From a the chain is a, b, so within a cycle the root
    // depends on where the walk begins.
    EXPECT_EQ(tree.root_of(a), b);
    EXPECT_TRUE(tree.chain(999).empty());
  });
}

// The same lesson is held in February and in March: two people, two questions, one right and one
// wrong answer each. March alone thus has 4 answers at 50 percent.
TEST_F(Views, OverviewPreviousPeriodAndTopicFilter) {
  const auto root = l.topic("Wurzel");
  const auto q = l.question("T", "mc_single", mc, root), other = l.question("U", "mc_single", mc);
  for (const auto* start : {"2024-02-10 09:00:00", "2024-03-05 09:00:00"}) {
    const auto s = l.session(start);
    const auto p = l.people(s, 2);
    for (const auto question : {q, other}) {
      const auto sq = l.played(s, question);
      l.answer(sq, p[0], right);
      l.answer(sq, p[1], wrong);
    }
  }
  StatsFilter march;
  march.from = "2024-03-01";
  march.to = "2024-03-31";
  const auto o = run(overview, march);
  EXPECT_EQ(o["kpis"]["sessions"], 1);
  EXPECT_EQ(o["kpis"]["answers"], 4);
  EXPECT_EQ(o["kpis"]["avg_score_pct"], 50.0);
  EXPECT_EQ(o["kpis"]["participation_pct"], 100.0);
  // The period before has the same length and ends the day before the filter starts. March has 31
  // days, so it runs from 30 January to 29 February: 2 + 29 days. The February lesson lies inside
  // it.
  EXPECT_EQ(o["prev"], run(kpis_for, [] {
              StatsFilter f;
              f.from = "2024-01-30";
              f.to = "2024-02-29";
              return f;
            }()));
  EXPECT_EQ(o["prev"]["sessions"], 1);
  // Without a start and an end there is no length to step back by, so no previous period is given.
  EXPECT_TRUE(run(overview)["prev"].is_null());
  // A topic filter halves the answers but leaves the number of sessions and the activity as they
  // were: those describe lessons, not questions.
  auto by_topic = march;
  by_topic.topic_id = root;
  const auto t = run(overview, by_topic);
  EXPECT_EQ(t["kpis"]["answers"], 2);
  EXPECT_EQ(t["kpis"]["sessions"], o["kpis"]["sessions"]);
  EXPECT_EQ(t["activity"], o["activity"]);
  EXPECT_NE(t["type_mix"], o["type_mix"]);
  // The question without a topic does not appear, so n is 2 and not 4.
  EXPECT_EQ(o["root_topics"].dump(),
            R"([{"topic_id":)" + std::to_string(root) + R"(,"name":"Wurzel","score_pct":50.0,"n":2}])");
}

TEST(StatsViewCommands, RefuseAPeriodThatEndsBeforeItStarts) {
  zv::testing::Bench b;
  b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  commands::stats::bind(b.registry);
  // Both ends of a period belong to it, so from and to on the same day are valid. Only an end
  // before the start is refused, with the same code and message for each command.
  for (const char* name : {"stats_overview", "stats_times", "stats_topics", "stats_questions"}) {
    const auto refused = *b.call(name, R"({"filter":{"from":"2024-04-01","to":"2024-03-31"}})");
    EXPECT_FALSE(refused.ok) << name;
    EXPECT_EQ(refused.value(),
              (nlohmann::json{{"code", "invalid"}, {"message", "Der Zeitraum beginnt nach seinem Ende"}}));
    const auto one_day = *b.call(name, R"({"filter":{"from":"2024-03-31","to":"2024-03-31"},"lang":"en"})");
    EXPECT_TRUE(one_day.ok) << name << one_day.json;
  }
  // A value of the wrong type, a list of the wrong length, a fractional id, null for a flag, a
  // repeated key and a missing filter. Each must fail rather than fall back to a default.
  for (const char* bad :
       {R"({"filter":{"from":5}})", R"({"filter":[null,null,null]})", R"({"filter":{"course_id":3.5}})",
        R"({"filter":{"include_samples":null}})", R"({"filter":{},"filter":{}})", R"({})"})
    EXPECT_FALSE(b.call("stats_questions", bad)->ok) << bad;
  // A filter may also come as a list, and then needs four entries; the list of three above is
  // refused. On an empty archive the answer is an empty list.
  const auto longitudinal = *b.call("stats_topic_longitudinal", R"({"filter":[null,null,null,null],"topicId":null})");
  EXPECT_TRUE(longitudinal.ok) << longitudinal.json;
  EXPECT_EQ(longitudinal.value(), nlohmann::json::array());
}

}  // namespace
}  // namespace zv::stats

namespace zv::stats {
namespace {

// Translation changes the shown title, not the sorting. By the English titles Birne would come
// before Zucchini; by the stored ones Apfel leads.
TEST(StatsViewCommands, EnglishNamesKeepTheOrderOfTheStoredTitles) {
  zv::testing::Bench b;
  b.state.store = std::make_shared<store::Store>(store::Store::open_in_memory());
  commands::stats::bind(b.registry);
  Lessons l(*b.state.store);
  const auto first = l.question("Apfel", "mc_single", mc), second = l.question("Birne", "mc_single", mc);
  l.insert("UPDATE questions SET i18n_json = ?2 WHERE id = ?1", first, std::string(R"({"en":{"title":"Zucchini"}})"));
  const auto s = l.session("2024-03-01 09:00:00");
  const auto p = l.person(s, "c0");
  // Birne is played first, so the expected order can't come from the order of play.
  for (const auto q : {second, first}) l.answer(l.played(s, q), p, right);
  const auto en = b.call("stats_questions", R"({"filter":{},"lang":"en"})")->value();
  ASSERT_EQ(en["rows"].size(), 2u);
  EXPECT_EQ(en["rows"][0]["title"], "Zucchini");
  EXPECT_EQ(en["rows"][1]["title"], "Birne");
  const auto times = b.call("stats_times", R"({"filter":{},"lang":"en"})")->value();
  ASSERT_EQ(times["rows"].size(), 2u);
  EXPECT_EQ(times["rows"][0]["title"], "Zucchini");
}

}  // namespace
}  // namespace zv::stats
