/*
 * Builds two JSON reports on results over time: per course, the right answers of each person
 * session by session, and for a single question, one value per session. The course report collects
 * sessions, linked people and tallies in bulk, merges them in memory into Course and Person
 * records and leaves sorting and output to course_json. The question report first lets measure_of
 * decide which number suits the question type, then folds the answers into one point per session.
 * Both merges compare a row only with the last group they opened, so they depend on the ORDER BY
 * of their queries.
 */
#include "stats/trends.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "answers/charts.hpp"
#include "answers/analysis.hpp"
#include "stats/answer_archive.hpp"
#include "stats/bilanz.hpp"
#include "stats/item_analysis.hpp"
#include "store/sql.hpp"
#include "stats/filter_statement.hpp"

namespace zv::stats::trends {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

struct Person {
  std::int64_t participant_id = 0;
  std::string name;
  // One entry per session in Course::sessions, at the same position. Null means the person was not
  // linked to that session, while 0 means they took part without a right answer.
  std::vector<std::optional<std::uint64_t>> right;
  // Sums over attended sessions only, so a missed session does not raise graded_sum.
  std::uint64_t right_sum = 0, graded_sum = 0, attended = 0;
};

struct Course {
  std::int64_t id = 0;
  std::string name, semester;
  std::vector<std::tuple<std::int64_t, std::string, std::uint64_t>> sessions;
  std::vector<Person> persons;
};

// Sorts positions instead of the persons themselves, with each name lowercased once up front
// rather than in every comparison. Equal names fall back to the participant id, which keeps the
// output order the same from call to call.
ordered_json course_json(Course& c) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(c.persons.size());
  for (std::size_t i = 0; i < c.persons.size(); ++i) keys.emplace_back(common::text::to_lower(c.persons[i].name), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return c.persons[a.second].participant_id < c.persons[b.second].participant_id;
  });
  ordered_json out;
  out["course_id"] = c.id;
  out["name"] = c.name;
  out["semester"] = c.semester;
  ordered_json sessions = ordered_json::array();
  for (const auto& [id, start, graded] : c.sessions) {
    ordered_json s;
    s["session_id"] = id;
    s["started_at"] = start;
    s["graded"] = graded;
    sessions.push_back(std::move(s));
  }
  out["sessions"] = std::move(sessions);
  ordered_json persons = ordered_json::array();
  for (const auto& [lower, i] : keys) {
    const auto& p = c.persons[i];
    ordered_json row;
    row["participant_id"] = p.participant_id;
    row["name"] = p.name;
    ordered_json right = ordered_json::array();
    // Absence has to stay null in the output, or it would read as a session with 0 right answers.
    for (const auto& r : p.right) right.push_back(r ? ordered_json(*r) : ordered_json());
    row["right"] = std::move(right);
    row["right_sum"] = p.right_sum;
    row["graded_sum"] = p.graded_sum;
    row["attended"] = p.attended;
    persons.push_back(std::move(row));
  }
  out["persons"] = std::move(persons);
  return out;
}

enum class Measure { P, Median, None };

// Picks the number that can be followed over time: a share of right answers, a median, or nothing.
// Two types depend on their options: a hotspot has a share only if regions are defined, and a
// scale has a median only if it has no separate statements. Unlisted types get None.
Measure measure_of(const std::string& qtype, const json& options) {
  static const std::vector<std::string> shares = {"order",    "cloze",    "numeric",   "formula",
                                                  "mc_multi", "matching", "mc_single", "info"};
  if (std::find(shares.begin(), shares.end(), qtype) != shares.end()) return Measure::P;
  if (qtype == "hotspot") return answers::charts::hotspot_regions(options).empty() ? Measure::None : Measure::P;
  if (qtype == "estimate") return Measure::Median;
  if (qtype == "scale") return answers::charts::scale_statements(options).empty() ? Measure::Median : Measure::None;
  return Measure::None;
}

}  // namespace

ordered_json kurs_verlauf(SQLite::Database& db, const stats::StatsFilter& filter) {
  std::string query(stats::baum_definitionen);
  query +=
      "SELECT s.id, s.started_at, s.course_id, co.name, coalesce(co.semester, '')\n"
      "  FROM sessions s JOIN courses co ON co.id = s.course_id\n"
      " WHERE ";
  query += stats::sitzungs_bedingung;
  // A session counts only if at least one linked participant remains after leaving out the plenum
  // and group clients. Ordering by course_id after the name keeps two courses of the same name
  // from interleaving, which the grouping below relies on.
  query +=
      " AND EXISTS (SELECT 1 FROM session_participants sp WHERE sp.session_id = s.id AND sp.participant_id IS NOT NULL"
      " AND sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%')\n"
      " ORDER BY co.name, s.course_id, s.started_at, s.id";
  struct SessionRow {
    std::int64_t id = 0, course = 0;
    std::string started_at, name, semester;
  };
  std::vector<SessionRow> sessions;
  {
    auto st = filter_statement(db, query, filter);
    while (st.executeStep())
      sessions.push_back({st.getColumn(0).getInt64(), st.getColumn(2).getInt64(),
                          store::sql::get<std::string>(st.getColumn(1)), store::sql::get<std::string>(st.getColumn(3)),
                          store::sql::get<std::string>(st.getColumn(4))});
  }
  // Prepared once and run again for each course. A null in active counts as active.
  SQLite::Statement course_people(db,
                                  "SELECT id, display_name FROM participants"
                                  " WHERE course_id = ?1 AND coalesce(active, 1) = 1 ORDER BY id");
  std::vector<std::int64_t> session_ids;
  session_ids.reserve(sessions.size());
  for (const auto& s : sessions) session_ids.push_back(s.id);
  // The linked persons of all sessions in one pass: session participants have no index by session,
  // so a statement per session would read them all once per session.
  struct SessionPerson {
    std::int64_t sp_id = 0, participant_id = 0;
    std::string name;
  };
  std::unordered_map<std::int64_t, std::vector<SessionPerson>> people_of;
  store::sql::for_each_row(
      db,
      "SELECT sp.session_id, sp.id, sp.participant_id, p.display_name\n"
      "  FROM session_participants sp JOIN participants p ON p.id = sp.participant_id\n"
      " WHERE sp.session_id IN (SELECT value FROM json_each(?1)) AND sp.client_id <> 'plenum'\n"
      "   AND sp.client_id NOT LIKE 'group-%'\n"
      " ORDER BY sp.session_id, sp.id",
      [&](const SQLite::Statement& st) {
        people_of[st.getColumn(0).getInt64()].push_back(
            {st.getColumn(1).getInt64(), st.getColumn(2).getInt64(), store::sql::get<std::string>(st.getColumn(3))});
      },
      stats::item_analysis::id_list(session_ids));
  // All sessions' tallies in one pass over their answers instead of one pass per session.
  const auto staende = stats::bilanz::staende(db, *stats::answer_archive::of(db), session_ids, false);
  std::vector<Course> courses;
  // Maps a participant id to a position in the current course's persons. Positions stay valid when
  // that vector grows, pointers would not; the map is emptied at each new course.
  std::unordered_map<std::int64_t, std::size_t> index;
  for (const auto& s : sessions) {
    if (courses.empty() || courses.back().id != s.course) {
      courses.push_back({s.course, s.name, s.semester, {}, {}});
      index.clear();
      // SQLite accepts new bindings only on a statement that has been reset, so this must come
      // before bind_all.
      course_people.reset();
      store::sql::bind_all(course_people, s.course);
      while (course_people.executeStep()) {
        const auto id = course_people.getColumn(0).getInt64();
        index[id] = courses.back().persons.size();
        Person p;
        p.participant_id = id;
        p.name = store::sql::get<std::string>(course_people.getColumn(1));
        courses.back().persons.push_back(std::move(p));
      }
    }
    // Taken after the possible push_back above, which may move the courses in memory.
    auto& course = courses.back();
    const auto& stand = staende.at(s.id);
    course.sessions.emplace_back(s.id, s.started_at, stand.graded);
    // Everyone known so far gets a null for this session first, even if nobody is linked to it;
    // this keeps right as long as sessions. Attendance is filled in below.
    for (auto& p : course.persons) p.right.emplace_back();
    const auto people = people_of.find(s.id);
    if (people == people_of.end()) continue;
    for (const auto& sp : people->second) {
      const auto participant = sp.participant_id;
      // The size passed is the position a new person would take. Fresh means the participant is
      // not among the active people of the course, yet is linked to this session, and so still
      // gets a row.
      auto [it, fresh] = index.try_emplace(participant, course.persons.size());
      if (fresh) {
        Person p;
        p.participant_id = participant;
        p.name = sp.name;
        // Fills the earlier sessions with null: someone first seen in the third session starts
        // with three nulls, and the last is then set below.
        p.right.resize(course.sessions.size());
        course.persons.push_back(std::move(p));
      }
      auto& person = course.persons[it->second];
      const auto tally = stand.per_participant.find(sp.sp_id);
      // Someone linked to the session but without a tally took part with 0 right answers.
      const std::uint64_t r = tally == stand.per_participant.end() ? 0 : tally->second.first;
      auto& entry = person.right.back();
      // A person may be linked to one session more than once. The first link counts the attendance
      // and the graded total, later ones can only raise the result to the best one.
      if (!entry) {
        entry = r;
        person.right_sum += r;
        person.graded_sum += stand.graded;
        ++person.attended;
      } else if (r > *entry) {
        // Adds just the difference: with 3 and then 5 right, the sum grows by 3 and then by 2, so
        // the session contributes 5.
        person.right_sum += r - *entry;
        entry = r;
      }
    }
  }
  ordered_json out = ordered_json::array();
  for (auto& c : courses) out.push_back(course_json(c));
  return out;
}

// Throws NoRow for an unknown question id. Sessions without a counted answer get no point at all,
// and a question played twice in one session yields a single point.
ordered_json question_longitudinal(SQLite::Database& db, std::int64_t question_id) {
  auto q = store::sql::prepare(
      db, "SELECT qtype, options_json, zv_cloze_body(body_md, i18n_json) FROM questions WHERE id = ?1", question_id);
  if (!q.executeStep()) throw store::sql::NoRow();
  const auto qtype = store::sql::get<std::string>(q.getColumn(0));
  const auto options = common::json::parse_or_null(store::sql::get<std::string>(q.getColumn(1)));
  const auto body = store::sql::get<std::string>(q.getColumn(2));
  const auto measure = measure_of(qtype, options);
  std::string unit;
  if (measure == Measure::Median && options.is_object())
    if (const auto it = options.find("unit"); it != options.end() && it->is_string()) unit = it->get<std::string>();

  struct Point {
    std::int64_t session_id = 0;
    std::string started_at;
    // n counts all answers read, gradable those with a verdict, and right is a part of gradable.
    std::uint64_t n = 0, right = 0, gradable = 0;
    std::vector<double> numbers;
  };
  std::vector<Point> points;
  // Only ended sessions that are not probes count, without plenum answers and excluded plays or
  // answers. SQLite keeps the table order of a CROSS JOIN, which fixes the path from plays to
  // answers.
  store::sql::for_each_row(
      db,
      // From the question's plays to their answers, not through every answer of the archive.
      "SELECT s.id, s.started_at, a.payload_json, a.grade FROM session_questions sq\n"
      "  CROSS JOIN answers a ON a.session_question_id = sq.id\n"
      "  JOIN sessions s ON s.id = sq.session_id\n"
      "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE sq.question_id = ?1 AND s.probe = 0 AND s.ended_at IS NOT NULL AND sp.client_id <> 'plenum'\n"
      "   AND sq.excluded_at IS NULL AND a.excluded_at IS NULL\n"
      " ORDER BY s.started_at, s.id, a.id",
      [&](const SQLite::Statement& st) {
        const auto session = st.getColumn(0).getInt64();
        // Rows arrive sorted by session, so a changed id means a new point.
        if (points.empty() || points.back().session_id != session) {
          Point fresh;
          fresh.session_id = session;
          fresh.started_at = store::sql::get<std::string>(st.getColumn(1));
          points.push_back(std::move(fresh));
        }
        auto& point = points.back();
        const auto payload = common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(2)));
        std::uint8_t verdict = answers::analysis::NotGradable;
        // A stored grade takes precedence over the computed verdict, and only 100 or more is
        // right: 99 counts as wrong. Without a grade, the answer is checked only for types
        // measured by share.
        if (const auto grade = store::sql::get<std::optional<std::int64_t>>(st.getColumn(3)))
          verdict = *grade >= 100 ? answers::analysis::Right : answers::analysis::Wrong;
        else if (measure == Measure::P)
          verdict = answers::analysis::is_correct(qtype, options, body, payload);
        ++point.n;
        if (verdict != answers::analysis::NotGradable) ++point.gradable;
        if (verdict == answers::analysis::Right) ++point.right;
        // Payloads without a numeric value still count in n but add nothing to the median.
        if (measure == Measure::Median && payload.is_object())
          if (const auto v = payload.find("value"); v != payload.end() && v->is_number())
            point.numbers.push_back(v->get<double>());
      },
      question_id);

  ordered_json list = ordered_json::array();
  // Not const, because the numbers are moved out for the median. With 5 answers, 4 of them
  // gradable and 3 right, a share question gives n 5 and p 0.75; with none gradable, p is null.
  for (auto& p : points) {
    ordered_json row;
    row["session_id"] = p.session_id;
    row["started_at"] = p.started_at;
    row["n"] = p.n;
    // Answers that cannot be graded stay out of the share, as in every other share.
    row["p"] = measure == Measure::P && p.gradable > 0
                   ? ordered_json(static_cast<double>(p.right) / static_cast<double>(p.gradable))
                   : ordered_json();
    const auto median = measure == Measure::Median ? answers::analysis::median(std::move(p.numbers)) : std::nullopt;
    row["median"] = median ? ordered_json(*median) : ordered_json();
    list.push_back(std::move(row));
  }
  ordered_json out;
  // Tells the reader which of p and median to use; the other is null in every point, and with none
  // both are.
  out["measure"] = measure == Measure::P ? "p" : measure == Measure::Median ? "median" : "none";
  out["unit"] = unit;
  out["points"] = std::move(list);
  return out;
}

}  // namespace zv::stats::trends
