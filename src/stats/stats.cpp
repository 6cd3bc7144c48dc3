// Statistics: the filter, its SQL pieces and the counted answer rows it selects, and the smallest
// group a published figure may describe.
#include "stats/stats.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_set>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "answers/analysis.hpp"
#include "stats/answer_archive.hpp"
#include "stats/filter_statement.hpp"
#include "store/einstellungen.hpp"
#include "store/sql.hpp"

namespace zv::stats {
namespace {

constexpr std::string_view mindestgroesse_schluessel = "auswertung.mindestgroesse";
// Stands in for a missing, unreadable or out-of-range setting, so it must itself lie within the
// two bounds below, both of which are allowed values.
constexpr std::int64_t mindestgroesse_standard = 5;
constexpr std::int64_t mindestgroesse_min = 1;
constexpr std::int64_t mindestgroesse_max = 100;

// Shared by the reader and the setter, so a number that mindestgroesse_setzen stores is one that
// mindestgroesse accepts. Narrowing the bounds makes older stored values outside them read as the
// default.
bool im_bereich(std::int64_t n) { return n >= mindestgroesse_min && n <= mindestgroesse_max; }

// Built once, on the first call. The order of the fields is part of the input format, because the
// array form is read by position: swapping two of them would silently change what an array means.
const common::json::Record<StatsFilter>& filter_record() {
  static const auto record = common::json::Record<StatsFilter>("struct StatsFilter")
                                 .field("from", &StatsFilter::from)
                                 .field("to", &StatsFilter::to)
                                 .field("course_id", &StatsFilter::course_id)
                                 .field("topic_id", &StatsFilter::topic_id)
                                 .field("include_samples", &StatsFilter::include_samples)
                                 .skip_unknown();
  return record;
}

// Four elements leave out the last field, include_samples; the four before it have to be there.
constexpr std::size_t positional_min = 4;
constexpr std::size_t positional_max = 5;

// An optional sign and decimal digits, nothing else; from_chars alone refuses "+".
std::optional<std::int64_t> ganzzahl(std::string_view text) {
  if (text.starts_with('+')) {
    // from_chars accepts a minus but no plus, so the plus is cut off by hand. Without the check
    // that follows, "+-5" would then read as -5.
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Empty text and numbers beyond 64 bits set an error code; trailing characters, as in "5 x",
  // only show in the end pointer. Both checks are needed.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

// topic_sub holds topic ?4 and all its descendants. With ?4 null it holds a single null row and
// finds no children, which is why the conditions test ?4 for null first. UNION ALL drops no
// repeats, so the recursion relies on parent links that form no cycle. For sample_topic only the
// flag on the root topic matters; everything below inherits it.
const std::string_view baum_definitionen =
    "WITH RECURSIVE topic_sub(id) AS (SELECT ?4 UNION ALL "
    "SELECT t.id FROM topics t JOIN topic_sub ts ON t.parent_id = ts.id),\n"
    "sample_topic(id) AS (SELECT id FROM topics WHERE parent_id IS NULL AND is_sample = 1 UNION ALL "
    "SELECT t.id FROM topics t JOIN sample_topic st ON t.parent_id = st.id)\n";

// An exclusion can sit on the played question, which takes out all its answers, or on a single
// answer.
const std::string_view ausschluss_bedingung = "sq.excluded_at IS NULL AND a.excluded_at IS NULL";

// One played question from the topic tree is enough to let the session in, provided it was opened
// or has an answer; a question merely planned for the session does not count.
const std::string_view sitzungs_thema_bedingung =
    "(?4 IS NULL OR s.id IN (SELECT sx.session_id FROM session_questions sx"
    " JOIN questions qx ON qx.id = sx.question_id"
    " WHERE qx.topic_id IN (SELECT id FROM topic_sub)"
    " AND (sx.opened_at IS NOT NULL OR sx.id IN (SELECT ax.session_question_id FROM answers ax))))";

// Only ended sessions with probe = 0 count. Both bounds are inclusive whole days: with from and to
// on 2024-03-05, a session started at 23:30 that day is in. A bound that SQLite cannot read as a
// date compares as NULL and lets no session through. A session without a course counts as no
// sample.
const std::string_view sitzungs_bedingung =
    "s.ended_at IS NOT NULL AND s.probe = 0"
    " AND (?1 IS NULL OR date(s.started_at) >= date(?1))"
    " AND (?2 IS NULL OR date(s.started_at) <= date(?2))"
    " AND (?3 IS NULL OR s.course_id = ?3)"
    " AND (?5 = 1 OR COALESCE((SELECT co.is_sample FROM courses co WHERE co.id = s.course_id), 0) = 0)";

// A sample question is one the samples brought into a sample topic tree (its source says so); a
// question the teacher added there is the teacher's own and always counts.
const std::string_view frage_bedingung =
    "(?4 IS NULL OR q.topic_id IN (SELECT id FROM topic_sub))"
    " AND (?5 = 1 OR q.topic_id IS NULL OR q.topic_id NOT IN (SELECT id FROM sample_topic)"
    " OR q.source IS NOT 'beispiel'"
    // Real use as one uncorrelated list, built once per statement, of the sample tree's questions
    // only, each asking its own plays (by their index) for one outside test runs and sample
    // courses: a list of every played question read the whole archive's plays in each statement,
    // one session's too.
    " OR q.id IN (SELECT qs.id FROM questions qs"
    " WHERE qs.topic_id IN (SELECT id FROM sample_topic) AND qs.source = 'beispiel'"
    " AND EXISTS (SELECT 1 FROM session_questions sx"
    " JOIN sessions s2 ON s2.id = sx.session_id"
    " LEFT JOIN courses c2 ON c2.id = s2.course_id"
    " WHERE sx.question_id = qs.id AND s2.probe = 0 AND COALESCE(c2.is_sample, 0) = 0)))";

std::expected<StatsFilter, std::string> filter_lesen(const nlohmann::json& value) {
  // The length is checked before the record reader runs, so that a refusal names the number of
  // elements found. Objects go straight to the reader.
  if (value.is_array() && (value.size() < positional_min || value.size() > positional_max))
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected struct StatsFilter with 4 or 5 elements");
  auto read = filter_record().read_value(value);
  if (!read) return std::unexpected(std::move(read.error().description));
  return std::move(*read);
}

std::expected<FilterSession, std::string> filter_session_lesen(const nlohmann::json& value) {
  if (!value.is_array() || value.size() != 2)
    return std::unexpected(std::string("expected an array of a filter and a session id"));
  // A refusal of the filter is passed on unchanged, so callers see the same text as from
  // filter_lesen.
  auto filter = filter_lesen(value[0]);
  if (!filter) return std::unexpected(std::move(filter.error()));
  const auto& id = value[1];
  // The JSON library counts unsigned values as integers too. One above the signed maximum, such as
  // 9223372036854775808, would turn negative in the conversion below, so it is refused here. A
  // fraction such as 3.0 is no integer and is refused as well.
  if (!id.is_number_integer() ||
      (id.is_number_unsigned() &&
       id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return std::unexpected("invalid type: " + std::string(common::json::kind_name(id)) + ", expected a session id");
  return FilterSession{std::move(*filter), id.get<std::int64_t>()};
}

void zeitraum_pruefen(SQLite::Database& db, const StatsFilter& filter) {
  // A period open on one side cannot start after it ends.
  if (!filter.from || !filter.to) return;
  // Equal days pass; from 2024-03-05 to 2024-03-04 is refused. COALESCE turns the NULL of an
  // unreadable date into 0, so this check lets such a date through.
  if (store::sql::one<std::int64_t>(db, "SELECT COALESCE(date(?1) > date(?2), 0)", *filter.from, *filter.to) != 0)
    throw AppError::invalid(
        std::string(tr("Der Zeitraum beginnt nach seinem Ende", "The period starts after it ends")));
}

std::string rows_query() {
  // A narrow select without ORDER BY: options and bodies come once per question, and the sort
  // runs in memory on compact rows instead of wide rows in SQLite's sorter.
  std::string query(baum_definitionen);
  // The payload is read only where no grade is stored, which keeps graded rows small. The caller
  // binds ?1 to ?5 and relies on the order of these columns.
  query +=
      "SELECT s.id, s.started_at, s.course_id, sq.id, sq.question_id, sq.round, sq.sort_order,\n"
      "       a.time_taken_s, a.session_participant_id, substr(sp.client_id, 1, 6) = 'group-',\n"
      "       a.grade, CASE WHEN a.grade IS NULL THEN a.payload_json END, a.id\n"
      "  FROM answers a\n"
      "  JOIN session_questions sq ON sq.id = a.session_question_id\n"
      "  JOIN sessions s ON s.id = sq.session_id\n"
      "  JOIN questions q ON q.id = sq.question_id\n"
      "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE sp.client_id <> 'plenum' AND ";
  query += ausschluss_bedingung;
  query += " AND ";
  query += sitzungs_bedingung;
  query += " AND ";
  query += frage_bedingung;
  return query;
}

AnswerRows load_rows(SQLite::Database& db, const StatsFilter& filter) {
  AnswerRows out;
  // The result takes its share of the archive first, because the runs added below are bare
  // pointers into the archive's rows.
  out.archive_ = answer_archive::of(db);
  const auto& archive = *out.archive_;
  // The filter's conditions, each on its own table, pick sessions and questions; the archive's
  // runs of the picked ones are the rows the joined statement (rows_query) would give.
  std::unordered_set<std::int64_t> sessions, questions;
  {
    std::string q(baum_definitionen);
    q += "SELECT s.id FROM sessions s WHERE ";
    q += sitzungs_bedingung;
    auto st = filter_statement(db, q, filter);
    while (st.executeStep()) sessions.insert(st.getColumn(0).getInt64());
  }
  {
    std::string q(baum_definitionen);
    q += "SELECT q.id FROM questions q WHERE ";
    q += frage_bedingung;
    auto st = filter_statement(db, q, filter);
    while (st.executeStep()) questions.insert(st.getColumn(0).getInt64());
  }
  const RowSession* last_session = nullptr;
  bool session_counts = false;
  for (std::size_t i = 0; i < archive.played.size(); ++i) {
    const auto& p = archive.played[i];
    const auto& info = archive.info[i];
    // A run without rows must not get in: the iterator steps to the first row of the next run
    // without checking that there is one.
    if (info.begin == info.end) continue;
    // Neighbouring entries of one session share a single lookup. The result does not depend on
    // that order, since a changed pointer simply triggers a new lookup.
    if (p.session != last_session) {
      last_session = p.session;
      session_counts = sessions.contains(p.session->id);
    }
    if (!session_counts || !questions.contains(p.question->id)) continue;
    out.runs_.emplace_back(archive.rows.data() + info.begin, archive.rows.data() + info.end);
    // The start is noted before the size grows. Runs of 3 and 2 rows give the starts 0 and 3 and a
    // size of 5, which operator[] relies on.
    out.run_starts_.push_back(out.size_);
    out.size_ += info.end - info.begin;
  }
  return out;
}

// The search finds the first run that starts after i and steps back one. With the starts 0 and 3,
// i = 3 lands in the second run at its row 0. i must be below size(); with no rows there is no run
// to step back to.
const ARow& AnswerRows::operator[](std::size_t i) const {
  const auto run =
      static_cast<std::size_t>(std::upper_bound(run_starts_.begin(), run_starts_.end(), i) - run_starts_.begin()) - 1;
  return runs_[run].first[i - run_starts_[run]];
}

std::unordered_map<std::int64_t, std::int64_t> participants_by_session(SQLite::Database& db,
                                                                       const StatsFilter& filter) {
  // One join grouped per session instead of a count subquery per session.
  std::string query(baum_definitionen);
  // The conditions on the client stand in the join, not in the WHERE, so a session without persons
  // keeps its line; count(sp.id) skips the NULL of the unmatched side and gives 0.
  query +=
      "SELECT s.id, count(sp.id)\n"
      "  FROM sessions s\n"
      "  LEFT JOIN session_participants sp ON sp.session_id = s.id\n"
      "       AND sp.client_id <> 'plenum' AND sp.client_id NOT LIKE 'group-%'\n"
      " WHERE ";
  query += sitzungs_bedingung;
  query += "\n GROUP BY s.id";
  auto st = filter_statement(db, query, filter);
  std::unordered_map<std::int64_t, std::int64_t> counts;
  while (st.executeStep()) counts[st.getColumn(0).getInt64()] = st.getColumn(1).getInt64();
  return counts;
}

std::unordered_map<std::int64_t, double> answer_rates(
    const AnswerRows& rows, const std::unordered_map<std::int64_t, std::int64_t>& participants) {
  struct Gruppe {
    std::int64_t session_id = 0;
    std::int64_t n = 0;
    bool group = false;
  };
  std::unordered_map<std::int64_t, Gruppe> gruppen;
  for (const auto& [first, last] : rows.runs()) {
    auto& g = gruppen[first->sq_id];
    g.session_id = first->session_id();
    g.n += last - first;
    // One answer from a group is enough to mark the played question, since the count of persons
    // leaves groups out and a share of it would mean nothing.
    g.group = g.group || std::any_of(first, last, [](const ARow& r) { return r.group; });
  }
  std::unordered_map<std::int64_t, double> rates;
  for (const auto& [sq_id, g] : gruppen) {
    if (g.group) continue;
    const auto it = participants.find(g.session_id);
    // Also keeps the division below from a zero count.
    if (it == participants.end() || it->second < 1) continue;
    // 12 answers from 15 participants give 0.8; 16 from 15 are capped at 1.
    rates[sq_id] = std::min(static_cast<double>(g.n) / static_cast<double>(it->second), 1.0);
  }
  return rates;
}

std::int64_t mindestgroesse(SQLite::Database& db) noexcept {
  try {
    // A null value reads as the empty text, which does not read as a number.
    const auto wert = store::einstellungen::lesen(db, mindestgroesse_schluessel);
    if (!wert) return mindestgroesse_standard;
    // Surrounding blanks are allowed: " 12 " gives 12, while "0", "101" and "12a" give the
    // default.
    const auto n = ganzzahl(common::text::trim(*wert));
    return n && im_bereich(*n) ? *n : mindestgroesse_standard;
  } catch (...) {
    // The function is noexcept, so an exception from the database that got past this point would
    // end the program.
    return mindestgroesse_standard;
  }
}

std::int64_t mindestgroesse_setzen(SQLite::Database& db, std::int64_t n) {
  // Checked before the write, so a refused number leaves the stored setting as it was.
  if (!im_bereich(n))
    throw AppError::invalid(std::string(tr("Die Mindestgröße muss zwischen 1 und 100 Personen liegen",
                                           "The minimum group size must be between 1 and 100 people")));
  store::einstellungen::schreiben(db, mindestgroesse_schluessel, n);
  return n;
}

}  // namespace zv::stats
