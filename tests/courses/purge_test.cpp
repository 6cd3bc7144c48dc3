/*
 * Tests how the names in a course are removed once its purge_after date has come, and what has to
 * stay. Courses that are due are listed, a preview counts what would go, and then the purge
 * removes the names or a snooze moves the date. The tests set purge_after directly by SQL and take
 * relative dates from SQLite's own clock. The longest test builds two courses that share a
 * participant, purges one of them twice, and checks that the other loses only the shared person's
 * name.
 */
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/courses.hpp"
#include "helpers.hpp"
#include "courses/courses.hpp"
#include "store/papierkorb.hpp"

namespace zv::courses {
namespace {

using testing::expect_app_error;

class Purge : public testing::CourseTest {
 protected:
  // The plus sign in the format forces a sign, so 1 becomes "+1 days" and 0 becomes "+0 days",
  // both valid SQLite date modifiers. The day is counted in UTC.
  std::string date_in(int days) { return one<std::string>("SELECT date('now', ?1)", fmt::format("{:+} days", days)); }
  // Keeps the order in which the courses are returned, so a comparison with a vector checks the
  // sorting too.
  std::vector<std::string> due() {
    std::vector<std::string> names;
    for (const auto& c : run([](SQLite::Database& db) { return courses_due_for_purge(db); })) names.push_back(c.name);
    return names;
  }
  PurgePreview preview(std::int64_t id) {
    return run([&](SQLite::Database& db) { return purge_preview(db, id); });
  }
  void purge(std::int64_t id) {
    run([&](SQLite::Database& db) { course_purge(db, id); });
  }
};

TEST_F(Purge, DueCoursesAreThoseWhoseDateHasCome) {
  const auto today = course("Heute");
  const auto tomorrow = course("Morgen");
  course("Ohne");
  const auto old = course("Alt");
  const auto archived = course("Archiviert");
  // The date itself already counts as due, not just the days after it.
  exec("UPDATE courses SET purge_after = ?2 WHERE id = ?1", today, date_in(0));
  exec("UPDATE courses SET purge_after = ?2 WHERE id = ?1", tomorrow, date_in(1));
  exec("UPDATE courses SET purge_after = '2020-01-01' WHERE id = ?1", old);
  // Archiving a course does not exempt it from the purge.
  exec("UPDATE courses SET purge_after = '2021-06-01', archived = 1 WHERE id = ?1", archived);
  EXPECT_EQ(due(), (std::vector<std::string>{"Alt", "Archiviert", "Heute"}));
}

TEST_F(Purge, PreviewCountsWhatWouldGo) {
  const auto c = course();
  // A course without any data yields zeros, not an error, and the dump pins the order of the keys
  // as well as their values.
  EXPECT_EQ(nlohmann::ordered_json(preview(c)).dump(),
            R"({"participant_names":0,"sessions":0,"answers":0,"trash_entries":0})");
  const auto anna = participant(c, "Anna");
  participant(c, "Ben");
  const auto s = session(c);
  answer(s, session_participant(s, anna, "Anna"));
  // A guest has no participant row, yet the answer counts: answers are counted through the
  // course's sessions, not through its participants.
  answer(s, session_participant(s, std::nullopt, "Gast"));
  const auto elsewhere = session(course("Andere"));
  answer(elsewhere, session_participant(elsewhere, std::nullopt, "X"));
  const auto p = preview(c);
  // Anna and Ben are the names counted; the guest's label in the session is not among them.
  EXPECT_EQ(p.participant_names, 2);
  EXPECT_EQ(p.sessions, 1);
  EXPECT_EQ(p.answers, 2);
  expect_app_error([&] { preview(999); }, "not_found");
}

TEST_F(Purge, RemovesEveryNameAndKeepsTheAnswers) {
  const auto c = course("Physik");
  exec("UPDATE courses SET purge_after = '2020-01-01' WHERE id = ?1", c);
  const auto anna = participant(c, "Anna");
  const auto s = session(c);
  // Session records up to row id 17, so that the numbered label can be checked.
  exec(
      "INSERT INTO session_participants (id, session_id, display_label, client_id, joined_at) "
      "VALUES (16, ?1, 'Gast', 'c', datetime('now'))",
      s);
  // SQLite gives a new row the largest id plus one, so after row 16 this one becomes 17.
  const auto sp = session_participant(s, anna, "Anna");
  ASSERT_EQ(sp, 17);
  answer(s, sp);
  // Anna also took part in a session of another course.
  const auto other_course = course("Chemie");
  const auto other = session(other_course);
  // This label lies outside the purged course but points to its participant, so the purge has to
  // follow the participant across courses. The bystander has no such link and must keep the label.
  const auto foreign = session_participant(other, anna, "Anna");
  const auto bystander = session_participant(other, std::nullopt, "Zoe");
  exec(
      "INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at) "
      "VALUES (?1, 1, 'Anna', 'Frage?', 'open', datetime('now'))",
      s);
  exec(
      "INSERT INTO session_qa (session_id, qa_no, author_label, text, status, created_at) "
      "VALUES (?1, 1, 'Zoe', 'Frage?', 'open', datetime('now'))",
      other);
  // The stored rounds refer to participants by id, so the purge drops the whole set along with
  // them.
  exec("INSERT INTO course_group_sets (course_id, rounds_json) VALUES (?1, ?2)", c,
       "[[[" + std::to_string(anna) + "]]]");
  // A trash entry that still holds Anna's row.
  const auto ben = participant(c, "Ben");
  // Ben's row leaves participants but lives on in papierkorb, where a purge limited to the live
  // tables would miss it.
  run([&](SQLite::Database& db) {
    store::papierkorb::mit_papierkorb(db, "participant", "Ben", [&](SQLite::Database& d) {
      store::sql::execute(d, "DELETE FROM participants WHERE id = ?1", ben);
    });
  });
  ASSERT_EQ(one<std::int64_t>("SELECT count(*) FROM papierkorb"), 1);
  // The confirmation counts what leaves the trash with the names; a foreign course's entry stays.
  const auto zoe = participant(other_course, "Zoe");
  run([&](SQLite::Database& db) {
    store::papierkorb::mit_papierkorb(db, "participant", "Zoe", [&](SQLite::Database& d) {
      store::sql::execute(d, "DELETE FROM participants WHERE id = ?1", zoe);
    });
  });
  // The trash holds two entries by now, and only Ben's belongs to this course.
  EXPECT_EQ(preview(c).trash_entries, 1);

  // The replacement labels are written in the locale in force during the purge, so it is set
  // first.
  common::i18n::set_locale("de");
  purge(c);
  // The new label is a word plus the id of the session record, which keeps the records
  // distinguishable without names.
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = 17"), "Teilnehmer 17");
  // A guest in the purged course's session is relabelled too, even without a link to a
  // participant.
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = 16"), "Teilnehmer 16");
  EXPECT_FALSE(one<std::optional<std::int64_t>>("SELECT participant_id FROM session_participants WHERE id = 17"));
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = ?1", foreign),
            "Teilnehmer " + std::to_string(foreign));
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = ?1", bystander), "Zoe");
  // Authors of questions get an empty label, not a numbered one.
  EXPECT_EQ(one<std::string>("SELECT author_label FROM session_qa WHERE session_id = ?1", s), "");
  EXPECT_EQ(one<std::string>("SELECT author_label FROM session_qa WHERE session_id = ?1", other), "Zoe");
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM participants WHERE course_id = ?1", c), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM course_group_sets"), 0);
  EXPECT_EQ(one<std::int64_t>("SELECT count(*) FROM papierkorb"), 1);
  EXPECT_EQ(preview(c).trash_entries, 0);
  // Clearing the date takes the course off the due list; the course itself, its session and the
  // answer remain.
  EXPECT_FALSE(one<std::optional<std::string>>("SELECT purge_after FROM courses WHERE id = ?1", c));
  EXPECT_EQ(one<std::string>("SELECT name FROM courses WHERE id = ?1", c), "Physik");
  EXPECT_EQ(preview(c).answers, 1);
  EXPECT_TRUE(due().empty());

  // Again, in English: only the labels of the course's sessions change.
  common::i18n::set_locale("en");
  purge(c);
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = 17"), "Participant 17");
  // Anna's row is gone since the first purge, so nothing ties this record to the course any more
  // and its German label stays.
  EXPECT_EQ(one<std::string>("SELECT display_label FROM session_participants WHERE id = ?1", foreign),
            "Teilnehmer " + std::to_string(foreign));
  expect_app_error([&] { purge(999); }, "not_found");
}

TEST_F(Purge, SnoozeCountsFromTodayWithinASensibleRange) {
  const auto c = course();
  exec("UPDATE courses SET purge_after = '2020-01-01' WHERE id = ?1", c);
  // Counted from the old date, 30 days would end in January 2020 and the course would still be
  // due.
  run([&](SQLite::Database& db) { course_snooze_purge(db, c, 30); });
  EXPECT_EQ(one<std::string>("SELECT purge_after FROM courses WHERE id = ?1", c), date_in(30));
  run([&](SQLite::Database& db) { course_snooze_purge(db, c, 1); });
  EXPECT_EQ(one<std::string>("SELECT purge_after FROM courses WHERE id = ?1", c), date_in(1));
  run([&](SQLite::Database& db) { course_snooze_purge(db, c, aufschub_max_tage); });
  // A day count that would remove the deadline instead of moving it is refused, the date kept.
  for (const std::int64_t days :
       {std::int64_t{0}, std::int64_t{-5}, aufschub_max_tage + 1, std::int64_t{5'000'000'000}}) {
    // 0 and 3651 lie just outside the two ends of the range; the last value does not even fit into
    // 32 bits.
    expect_app_error([&] { run([&](SQLite::Database& db) { course_snooze_purge(db, c, days); }); }, "invalid",
                     "The number of days must be between 1 and 3650");
  }
  // Still the date from the last accepted call, so none of the four refusals wrote anything.
  EXPECT_EQ(one<std::string>("SELECT purge_after FROM courses WHERE id = ?1", c), date_in(aufschub_max_tage));
  expect_app_error([&] { run([&](SQLite::Database& db) { course_snooze_purge(db, 999, 30); }); }, "not_found");
}

}  // namespace
}  // namespace zv::courses
