/*
 * Folds the answers a filter selects into figures per session and per course. For the course list,
 * rows, participants and answer rates are loaded once, the runs of rows are summed into one tally
 * per session, and the tallies are then handed to their courses. The engagement curve comes from
 * the same rows and rates, once for the whole selection and once more per course. The exit ticket
 * has a path of its own: one SQL statement ordered by session start, whose payloads are read and
 * averaged per session. A mean with nothing behind it comes out as null.
 */
#include "stats/course_stats.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/json/strict.hpp"
#include "answers/charts.hpp"
#include "store/sql.hpp"
#include "stats/filter_statement.hpp"

namespace zv::stats::course_stats {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Null, not 0, for an empty mean, so that a session without scored answers does not look like one
// in which everything was wrong.
ordered_json percentage(double sum, std::uint64_t count) {
  if (count == 0) return nullptr;
  return stats::pct(sum / static_cast<double>(count));
}

// The two means have divisors of their own: score_sum goes over scored, the answers that carry a
// score, and rate_sum over rates, the played questions with a known rate. With 10 answers, of
// which 4 have scores adding up to 3, answers is 10 and the mean score 3 / 4.
struct SessionTally {
  std::int64_t session_id = 0;
  std::optional<std::int64_t> course;
  std::string started_at;
  std::unordered_set<std::int64_t> played;
  double rate_sum = 0;
  std::uint64_t rates = 0, answers = 0, scored = 0;
  double score_sum = 0;
};

// The answer rate by the question's position in its session, over the sessions of one course when
// `course` is given (the null course stands for sessions without one), else over all.
ordered_json engagement(const stats::AnswerRows& rows, const std::unordered_map<std::int64_t, double>& rates,
                        const std::optional<std::optional<std::int64_t>>& course = std::nullopt) {
  // (session, sort order, played question) once per played question, numbered per session.
  std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> played;
  std::unordered_set<std::int64_t> seen;
  for (const auto& [first, last] : rows.runs()) {
    if (course && first->course_id() != *course) continue;
    if (seen.insert(first->sq_id).second) played.emplace_back(first->session_id(), first->sort_order, first->sq_id);
  }
  // Sorting puts a session's questions side by side, which the numbering below depends on. The
  // position is the rank, not the stored sort order: sort orders 3, 7 and 9 in one session become
  // positions 1, 2 and 3.
  std::sort(played.begin(), played.end());
  std::array<double, max_position> sums{};
  std::array<std::uint64_t, max_position> counts{};
  std::size_t number = 0;
  for (std::size_t i = 0; i < played.size(); ++i) {
    number = i > 0 && std::get<0>(played[i]) == std::get<0>(played[i - 1]) ? number + 1 : 1;
    // Skips on instead of stopping, because the next session starts again at 1.
    if (number > max_position) continue;
    // A question without a rate has already taken its number, so the questions after it keep their
    // positions.
    if (const auto it = rates.find(std::get<2>(played[i])); it != rates.end()) {
      sums[number - 1] += it->second;
      ++counts[number - 1];
    }
  }
  ordered_json out = ordered_json::array();
  for (std::size_t i = 0; i < max_position; ++i) {
    // Positions without a rate are left out, so the list can have gaps and must be read by
    // position, not by index.
    if (counts[i] == 0) continue;
    ordered_json point;
    point["position"] = i + 1;
    point["rate_pct"] = percentage(sums[i], counts[i]);
    point["n_questions"] = counts[i];
    out.push_back(std::move(point));
  }
  return out;
}

}  // namespace

// Sessions enter the result through their answer rows: one without a row under the filter gets no
// tally, and a course without such a session is missing from the list too.
ordered_json courses(SQLite::Database& db, const stats::StatsFilter& filter) {
  const auto rows = stats::load_rows(db, filter);
  const auto participants = stats::participants_by_session(db, filter);
  const auto rates = stats::answer_rates(rows, participants);
  std::unordered_map<std::int64_t, std::string> names;
  store::sql::for_each_row(db, "SELECT id, name FROM courses", [&](const SQLite::Statement& st) {
    names[st.getColumn(0).getInt64()] = store::sql::get<std::string>(st.getColumn(1));
  });

  std::vector<SessionTally> tallies;
  std::unordered_map<std::int64_t, std::size_t> index;
  // Rows come in runs of one played question of one session.
  for (const auto& [first, last] : rows.runs()) {
    // The index names the slot that the push_back below is about to fill; if the two came apart,
    // later runs of the session would land in another tally.
    auto [it, fresh] = index.try_emplace(first->session_id(), tallies.size());
    if (fresh) {
      SessionTally t;
      t.session_id = first->session_id();
      t.course = first->course_id();
      t.started_at = first->session_start();
      tallies.push_back(std::move(t));
    }
    auto& t = tallies[it->second];
    t.answers += static_cast<std::uint64_t>(last - first);
    for (const stats::ARow* r = first; r != last; ++r)
      if (r->score) {
        t.score_sum += *r->score;
        ++t.scored;
      }
    if (t.played.insert(first->sq_id).second)
      if (const auto rate = rates.find(first->sq_id); rate != rates.end()) {
        t.rate_sum += rate->second;
        ++t.rates;
      }
  }
  // The rows come in session order already; the course lists keep it.
  std::map<std::optional<std::int64_t>, ordered_json> by_course;
  for (const auto& t : tallies) {
    ordered_json s;
    s["session_id"] = t.session_id;
    s["started_at"] = t.started_at;
    s["n"] = t.answers;
    s["score_pct"] = percentage(t.score_sum, t.scored);
    const auto p = participants.find(t.session_id);
    s["participants"] = p == participants.end() ? 0 : p->second;
    s["answer_rate_pct"] = percentage(t.rate_sum, t.rates);
    auto& list = by_course[t.course];
    if (list.is_null()) list = ordered_json::array();
    list.push_back(std::move(s));
  }
  struct Course {
    std::optional<std::int64_t> id;
    std::string name;
    ordered_json sessions;
  };
  std::vector<Course> list;
  for (auto& [id, sessions] : by_course) {
    // A course id without an entry in the table keeps the empty name, as the null course does, and
    // sorts ahead of the named ones.
    std::string name;
    if (id)
      if (const auto it = names.find(*id); it != names.end()) name = it->second;
    list.push_back({id, std::move(name), std::move(sessions)});
  }
  // std::optional orders the null course first.
  std::stable_sort(list.begin(), list.end(),
                   [](const Course& a, const Course& b) { return std::tie(a.name, a.id) < std::tie(b.name, b.id); });
  ordered_json course_rows = ordered_json::array();
  for (auto& c : list) {
    ordered_json row;
    row["course_id"] = c.id ? ordered_json(*c.id) : ordered_json();
    row["name"] = std::move(c.name);
    row["sessions"] = std::move(c.sessions);
    // Filled in place, the outer optional is engaged even for the null course; an empty outer one
    // would ask for the curve over all courses. c.id can still be read because only the name and
    // the sessions were moved away.
    row["engagement"] = engagement(rows, rates, std::optional<std::optional<std::int64_t>>(std::in_place, c.id));
    course_rows.push_back(std::move(row));
  }
  ordered_json out;
  out["courses"] = std::move(course_rows);
  out["engagement"] = engagement(rows, rates);
  return out;
}

// Without an ORDER BY the order of the ids is open. Questions without a topic are dropped.
std::vector<std::int64_t> course_topics(SQLite::Database& db, std::int64_t course_id) {
  std::vector<std::int64_t> ids;
  store::sql::for_each_row(
      db,
      "SELECT DISTINCT q.topic_id FROM sessions s\n"
      "  JOIN session_questions sq ON sq.session_id = s.id\n"
      "  JOIN questions q ON q.id = sq.question_id\n"
      " WHERE s.course_id = ?1 AND q.topic_id IS NOT NULL",
      [&](const SQLite::Statement& st) { ids.push_back(st.getColumn(0).getInt64()); }, course_id);
  return ids;
}

// The filter takes ?1 to ?5, so the two ticket titles bound last become ?6 and ?7. A question
// counts as the ticket if its own title is either of them, or if its overlay has the German or the
// English one.
ordered_json ticket_verlauf(SQLite::Database& db, const stats::StatsFilter& filter) {
  std::string query(stats::baum_definitionen);
  query +=
      "SELECT s.id, s.started_at, s.course_id, (SELECT co.name FROM courses co WHERE co.id = s.course_id),\n"
      "       a.payload_json, q.id, q.options_json\n"
      "  FROM answers a\n"
      "  JOIN session_questions sq ON sq.id = a.session_question_id\n"
      "  JOIN sessions s ON s.id = sq.session_id\n"
      "  JOIN questions q ON q.id = sq.question_id\n"
      "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%' AND ";
  query += stats::ausschluss_bedingung;
  query += " AND ";
  query += stats::sitzungs_bedingung;
  query +=
      " AND q.qtype = 'scale'"
      // A broken overlay text is no overlay; json_extract would fail the whole statement on it.
      " AND (q.title IN (?6, ?7) OR CASE WHEN json_valid(q.i18n_json) THEN"
      " json_extract(q.i18n_json, '$.de.title') = ?6 OR json_extract(q.i18n_json, '$.en.title') = ?7 END)\n"
      " ORDER BY s.started_at, s.id, a.id";
  auto st = filter_statement(db, query, filter, std::string("Rückmeldung zur Einheit"),
                             std::string("Feedback on this lesson"));
  constexpr std::array<const char*, 3> statements = {"tempo", "klar", "nutzen"};
  struct Tally {
    ordered_json head;
    std::uint64_t n = 0;
    std::array<double, 3> sums{};
    std::array<std::uint64_t, 3> counts{};
  };
  // Sessions get their slot when first met, and since the statement sorts by start, the result
  // keeps that order without a sort.
  std::vector<Tally> tallies;
  std::unordered_map<std::int64_t, std::size_t> index;
  std::unordered_map<std::int64_t, std::pair<std::int64_t, std::int64_t>> scale_of;
  while (st.executeStep()) {
    const auto payload = common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(4)));
    const auto values = payload.is_object() ? payload.find("values") : payload.end();
    if (!payload.is_object() || values == payload.end() || !values->is_object()) continue;
    const auto question = st.getColumn(5).getInt64();
    auto [range, fresh_range] = scale_of.try_emplace(question);
    if (fresh_range)
      range->second =
          answers::charts::scale_range(common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(6))));
    const auto session = st.getColumn(0).getInt64();
    auto [it, fresh] = index.try_emplace(session, tallies.size());
    if (fresh) {
      Tally t;
      t.head["session_id"] = session;
      t.head["started_at"] = store::sql::get<std::string>(st.getColumn(1));
      const auto course = store::sql::get<std::optional<std::int64_t>>(st.getColumn(2));
      t.head["course_id"] = course ? ordered_json(*course) : ordered_json();
      const auto name = store::sql::get<std::optional<std::string>>(st.getColumn(3));
      t.head["course"] = name ? ordered_json(*name) : ordered_json();
      tallies.push_back(std::move(t));
    }
    auto& t = tallies[it->second];
    // Counted before the ratings are looked at, so n can exceed the divisor of a mean. On a scale
    // of 1 to 5, ratings of 4, 5 and 9 for one statement give n = 3 and a mean of 9 / 2 = 4.5.
    ++t.n;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      const auto v = values->find(statements[i]);
      if (v == values->end() || !v->is_number_integer()) continue;
      // A value above the signed maximum would wrap in the conversion below: 18446744073709551615
      // would become -1 and could pass on a scale that reaches below zero.
      if (v->is_number_unsigned() &&
          v->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        continue;
      // A rating outside the ticket's own scale was never a rating of it.
      const auto rating = v->get<std::int64_t>();
      if (rating < range->second.first || rating > range->second.second) continue;
      t.sums[i] += static_cast<double>(rating);
      ++t.counts[i];
    }
  }
  ordered_json out = ordered_json::array();
  for (auto& t : tallies) {
    auto row = std::move(t.head);
    row["n"] = t.n;
    for (std::size_t i = 0; i < statements.size(); ++i)
      row[statements[i]] =
          t.counts[i] == 0 ? ordered_json() : ordered_json(t.sums[i] / static_cast<double>(t.counts[i]));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace zv::stats::course_stats
