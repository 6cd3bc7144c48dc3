/*
 * Turns stored answers into rows for evaluation, under a filter of period, course, topic and
 * sample content, and keeps the minimum group size setting. A filter arrives as JSON, becomes a
 * StatsFilter and is bound to the parameters ?1 to ?5, which the shared SQL fragments refer to by
 * number. The row query is assembled from these fragments, starting with the recursive topic lists
 * that the question condition reads. Answer rates are computed afterwards in memory from the
 * loaded rows and the participant counts, so both should come from the same filter.
 */
#include "store/stats.hpp"

#include <algorithm>
#include <charconv>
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
#include "store/analysis.hpp"
#include "store/einstellungen.hpp"
#include "store/sql.hpp"

namespace zv::store::stats {
namespace {

constexpr std::string_view mindestgroesse_schluessel = "auswertung.mindestgroesse";
constexpr std::int64_t mindestgroesse_standard = 5;
constexpr std::int64_t mindestgroesse_min = 1;
constexpr std::int64_t mindestgroesse_max = 100;

// Reader and setter share this check, so a value that can be stored is also one that is accepted
// when read back; both ends, 1 and 100, are allowed.
bool im_bereich(std::int64_t n) { return n >= mindestgroesse_min && n <= mindestgroesse_max; }

const common::json::Record<StatsFilter>& filter_record() {
  // Built on the first call and reused by later ones; initialisation of a local static is
  // thread-safe.
  static const auto record = common::json::Record<StatsFilter>("struct StatsFilter")
                                 .field("from", &StatsFilter::from)
                                 .field("to", &StatsFilter::to)
                                 .field("course_id", &StatsFilter::course_id)
                                 .field("topic_id", &StatsFilter::topic_id)
                                 .field("include_samples", &StatsFilter::include_samples)
                                 .skip_unknown();
  return record;
}

// An array may leave off its fifth element, include_samples; the four before it must be present,
// if only as placeholders.
constexpr std::size_t positional_min = 4;
constexpr std::size_t positional_max = 5;

// The argument order fixes the numbering: from is ?1, to ?2, course_id ?3, topic_id ?4 and
// include_samples ?5. Reordering them would silently change the meaning of every fragment below.
// Additional values start at ?6.
template <class... A>
SQLite::Statement filter_statement(SQLite::Database& db, const std::string& query, const StatsFilter& f,
                                   const A&... more) {
  return sql::prepare(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples, more...);
}

// What a row needs of its question, read once per question.
struct FrageDaten {
  // Shared rather than copied: all rows of one question point at the same string.
  std::shared_ptr<const std::string> qtype;
  std::optional<std::int64_t> topic_id;
  std::optional<std::int64_t> time_budget_s;
  nlohmann::json options;
  std::string cloze_body;
};

// Looks questions up by id through one prepared statement and remembers the result, so a question
// with 200 answers is queried and its options parsed once. The connection must have zv_cloze_body
// registered, or preparing the statement fails.
class Fragen {
 public:
  explicit Fragen(SQLite::Database& db)
      : st_(db,
            "SELECT qtype, topic_id, time_budget_s, options_json,\n"
            "       CASE WHEN qtype = 'cloze' THEN zv_cloze_body(body_md, i18n_json) END\n"
            "  FROM questions WHERE id = ?1") {}

  const FrageDaten& daten(std::int64_t id) {
    // try_emplace does the look-up and the insertion in one step. References to elements of an
    // unordered_map survive rehashing, so a returned reference stays valid while further questions
    // are added, as long as this object lives.
    auto [it, neu] = cache_.try_emplace(id);
    if (!neu) return it->second;
    // The statement is reused, and SQLite refuses new bindings on one that has been stepped and
    // not reset.
    st_.reset();
    sql::bind_all(st_, id);
    if (!st_.executeStep()) throw sql::NoRow();
    auto& d = it->second;
    d.qtype = std::make_shared<const std::string>(sql::get<std::string>(st_.getColumn(0)));
    d.topic_id = sql::get<std::optional<std::int64_t>>(st_.getColumn(1));
    d.time_budget_s = sql::get<std::optional<std::int64_t>>(st_.getColumn(2));
    d.options = common::json::parse_or_null(sql::get<std::string>(st_.getColumn(3)));
    d.cloze_body = sql::get<std::string>(st_.getColumn(4));
    return d;
  }

 private:
  SQLite::Statement st_;
  std::unordered_map<std::int64_t, FrageDaten> cache_;
};

// An optional sign and decimal digits, nothing else; from_chars alone refuses "+".
std::optional<std::int64_t> ganzzahl(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    // With the plus removed, from_chars would accept the minus that follows, so "+-5" has to be
    // refused here while "+5" gives 5.
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Both checks are needed: the error code catches empty text and values beyond 64 bits, the end
  // pointer catches trailing characters as in "5x".
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

// topic_sub holds the topic ?4 and everything below it; sample_topic holds the top-level topics
// marked as samples with their whole subtrees, so a child counts as sample content whatever its
// own mark says. UNION ALL does not drop repeats, so both walks rely on the parent links being
// free of cycles.
const std::string_view baum_definitionen =
    "WITH RECURSIVE topic_sub(id) AS (SELECT ?4 UNION ALL "
    "SELECT t.id FROM topics t JOIN topic_sub ts ON t.parent_id = ts.id),\n"
    "sample_topic(id) AS (SELECT id FROM topics WHERE parent_id IS NULL AND is_sample = 1 UNION ALL "
    "SELECT t.id FROM topics t JOIN sample_topic st ON t.parent_id = st.id)\n";

// Expects the aliases sq for session_questions and a for answers; an exclusion on either one
// removes the row.
const std::string_view ausschluss_bedingung = "sq.excluded_at IS NULL AND a.excluded_at IS NULL";

// Expects the alias s for sessions. Only ended sessions with probe = 0 pass, and both boundary
// days belong to the period because date() drops the time of day. A bound that date() cannot read
// gives NULL and matches no session. A session without a course counts as not being a sample.
const std::string_view sitzungs_bedingung =
    "s.ended_at IS NOT NULL AND s.probe = 0"
    " AND (?1 IS NULL OR date(s.started_at) >= date(?1))"
    " AND (?2 IS NULL OR date(s.started_at) <= date(?2))"
    " AND (?3 IS NULL OR s.course_id = ?3)"
    " AND (?5 = 1 OR COALESCE((SELECT co.is_sample FROM courses co WHERE co.id = s.course_id), 0) = 0)";

// Expects the alias q and the lists of baum_definitionen in front of the query. With samples
// switched off, a question from a sample topic still counts once it was used in at least one
// session with probe = 0 outside a sample course; a session with no course is enough.
const std::string_view frage_bedingung =
    "(?4 IS NULL OR q.topic_id IN (SELECT id FROM topic_sub))"
    " AND (?5 = 1 OR q.topic_id IS NULL OR q.topic_id NOT IN (SELECT id FROM sample_topic)"
    " OR EXISTS (SELECT 1 FROM session_questions sx"
    " JOIN sessions s2 ON s2.id = sx.session_id"
    " LEFT JOIN courses c2 ON c2.id = s2.course_id"
    " WHERE sx.question_id = q.id AND s2.probe = 0"
    " AND COALESCE(c2.is_sample, 0) = 0))";

std::expected<StatsFilter, std::string> filter_lesen(const nlohmann::json& value) {
  // Only arrays are measured here; other kinds of JSON go straight to the record reader.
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
  auto filter = filter_lesen(value[0]);
  if (!filter) return std::unexpected(std::move(filter.error()));
  const auto& id = value[1];
  // is_number_integer is also true for unsigned values, and one above 9223372036854775807 would
  // turn negative in the conversion to int64. Fractional numbers such as 3.0 are refused too.
  if (!id.is_number_integer() || (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
    return std::unexpected("invalid type: " + std::string(common::json::kind_name(id)) + ", expected a session id");
  return FilterSession{std::move(*filter), id.get<std::int64_t>()};
}

void zeitraum_pruefen(SQLite::Database& db, const StatsFilter& filter) {
  // A period open at either end cannot be reversed.
  if (!filter.from || !filter.to) return;
  // Whole days are compared, so a period that starts and ends on the same day passes whatever the
  // times. An unreadable date makes the comparison NULL, which COALESCE turns into 0, and is not
  // reported here.
  if (sql::one<std::int64_t>(db, "SELECT COALESCE(date(?1) > date(?2), 0)", *filter.from, *filter.to) != 0)
    throw AppError::invalid(std::string(tr("Der Zeitraum beginnt nach seinem Ende", "The period starts after it ends")));
}

// Returns one row per counted answer, ordered by session start, session id, sort_order, session
// question id and answer id.
std::vector<ARow> load_rows(SQLite::Database& db, const StatsFilter& filter) {
  // A narrow select without ORDER BY: options and bodies come once per question, and the sort
  // runs in memory on compact keys instead of wide rows in SQLite's sorter.
  std::string query(baum_definitionen);
  query += "SELECT s.id, s.started_at, s.course_id, sq.id, sq.question_id, sq.round, sq.sort_order,\n"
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
  auto st = filter_statement(db, query, filter);
  Fragen fragen(db);
  std::unordered_map<std::int64_t, std::shared_ptr<const std::string>> starts;
  std::vector<ARow> rows;
  while (st.executeStep()) {
    ARow r;
    r.session_id = st.getColumn(0).getInt64();
    // Keeps one start text per session for its rows to share; the map also supplies the list of
    // sessions to rank below.
    auto& start = starts[r.session_id];
    if (!start) start = std::make_shared<const std::string>(sql::get<std::string>(st.getColumn(1)));
    r.session_start = start;
    r.course_id = sql::get<std::optional<std::int64_t>>(st.getColumn(2));
    r.sq_id = st.getColumn(3).getInt64();
    r.question_id = st.getColumn(4).getInt64();
    r.round = st.getColumn(5).getInt64();
    r.sort_order = st.getColumn(6).getInt64();
    r.time_taken_s = sql::get<std::optional<double>>(st.getColumn(7));
    r.session_participant_id = st.getColumn(8).getInt64();
    r.group = st.getColumn(9).getInt64() != 0;
    r.answer_id = st.getColumn(12).getInt64();
    const auto& frage = fragen.daten(r.question_id);
    r.qtype = frage.qtype;
    r.topic_id = frage.topic_id;
    r.time_budget_s = frage.time_budget_s;
    // A stored grade takes precedence over automatic evaluation, and the payload is fetched only
    // where there is none. A grade of 100 gives score 1.0 and Right; 50 gives 0.5 but still Wrong,
    // since partial credit does not count as correct.
    if (const auto grade = sql::get<std::optional<std::int64_t>>(st.getColumn(10))) {
      r.score = static_cast<double>(*grade) / 100.0;
      r.correct = *grade >= 100 ? analysis::Right : analysis::Wrong;
    } else {
      const auto payload = common::json::parse_or_null(st.getColumn(11).getText());
      r.correct = analysis::is_correct(*frage.qtype, frage.options, frage.cloze_body, payload);
      r.score = analysis::score_of(*frage.qtype, frage.options, frage.cloze_body, payload);
    }
    rows.push_back(std::move(r));
  }
  // Sessions ranked once by (start, id), so the row sort compares integers only.
  std::vector<std::pair<const std::string*, std::int64_t>> order;
  order.reserve(starts.size());
  for (const auto& [id, start] : starts) order.emplace_back(start.get(), id);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return std::tie(*a.first, a.second) < std::tie(*b.first, b.second);
  });
  std::unordered_map<std::int64_t, std::size_t> rang;
  for (std::size_t i = 0; i < order.size(); ++i) rang[order[i].second] = i;
  struct Key {
    std::size_t rang;
    // The answer id comes last to settle ties, because std::sort does not keep equal elements in
    // their original order.
    std::int64_t sort_order, sq_id, answer_id;
    std::uint32_t index;
    auto tie() const { return std::tie(rang, sort_order, sq_id, answer_id); }
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    keys.push_back({rang[rows[i].session_id], rows[i].sort_order, rows[i].sq_id, rows[i].answer_id,
                    static_cast<std::uint32_t>(i)});
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.tie() < b.tie(); });
  std::vector<ARow> sorted;
  sorted.reserve(rows.size());
  // Each index occurs in exactly one key, so no row is moved from twice.
  for (const auto& k : keys) sorted.push_back(std::move(rows[k.index]));
  return sorted;
}

std::unordered_map<std::int64_t, std::int64_t> participants_by_session(SQLite::Database& db,
                                                                       const StatsFilter& filter) {
  // One join grouped per session instead of a count subquery per session.
  std::string query(baum_definitionen);
  // The participant conditions stand in the ON clause so that a session without matching
  // participants keeps its row with a count of 0; in WHERE they would drop it. The topic filter
  // plays no part here.
  query += "SELECT s.id, count(sp.id)\n"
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

// Gives the share of participants who answered, per session question. 12 answers from 16
// participants give 0.75. Questions without a usable rate are absent from the result rather than
// 0.
std::unordered_map<std::int64_t, double> answer_rates(const std::vector<ARow>& rows,
                                                      const std::unordered_map<std::int64_t, std::int64_t>& participants) {
  struct Gruppe {
    std::int64_t session_id = 0;
    std::int64_t n = 0;
    bool group = false;
  };
  std::unordered_map<std::int64_t, Gruppe> gruppen;
  for (const auto& r : rows) {
    auto& g = gruppen[r.sq_id];
    g.session_id = r.session_id;
    ++g.n;
    // One group answer is enough to mark the question. It then gets no rate, because the
    // participant counts leave groups out and the division would compare different things.
    g.group = g.group || r.group;
  }
  std::unordered_map<std::int64_t, double> rates;
  for (const auto& [sq_id, g] : gruppen) {
    if (g.group) continue;
    const auto it = participants.find(g.session_id);
    if (it == participants.end() || it->second < 1) continue;
    // The cap keeps the rate at 1.0 when there are more answers than counted participants.
    rates[sq_id] = std::min(static_cast<double>(g.n) / static_cast<double>(it->second), 1.0);
  }
  return rates;
}

std::int64_t mindestgroesse(SQLite::Database& db) noexcept {
  try {
    // A null value reads as the empty text, which does not read as a number.
    const auto wert = einstellungen::lesen(db, mindestgroesse_schluessel);
    if (!wert) return mindestgroesse_standard;
    const auto n = ganzzahl(common::text::trim(*wert));
    // A stored "12" gives 12, while "250" parses but lies out of range and gives the standard 5.
    return n && im_bereich(*n) ? *n : mindestgroesse_standard;
  } catch (...) {
    return mindestgroesse_standard;
  }
}

std::int64_t mindestgroesse_setzen(SQLite::Database& db, std::int64_t n) {
  // Checked before writing, so a refused value leaves the stored setting as it was.
  if (!im_bereich(n))
    throw AppError::invalid(std::string(tr("Die Mindestgröße muss zwischen 1 und 100 Personen liegen",
                               "The minimum group size must be between 1 and 100 people")));
  einstellungen::schreiben(db, mindestgroesse_schluessel, n);
  return n;
}

}  // namespace zv::store::stats
