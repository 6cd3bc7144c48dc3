#pragma once
// Statistics settings and readers shared by the views, the export and the API. Every function
// runs on the borrowed connection inside Store::with or Store::lesen.
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::stats {

// Which stored answers count: a day range of the session start, a course, a topic with everything
// below it, and whether sample courses and sample topic trees count too.
struct StatsFilter {
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::optional<std::int64_t> course_id;
  std::optional<std::int64_t> topic_id;
  bool include_samples = false;
};

// The filter from its JSON form: an object (undeclared keys ignored, `include_samples` never null)
// or an array of four or five elements in field order. A refusal carries the reader's description.
std::expected<StatsFilter, std::string> filter_lesen(const nlohmann::json& value);

// A filter together with one session, as the two-element array [filter, session id].
struct FilterSession {
  StatsFilter filter;
  std::int64_t session_id = 0;
};
std::expected<FilterSession, std::string> filter_session_lesen(const nlohmann::json& value);

// The fixed SQL pieces every statistics statement splices together; the statement binds the filter
// as ?1 from, ?2 to, ?3 course, ?4 topic, ?5 samples (1/0), further parameters from ?6 on.
extern const std::string_view baum_definitionen;     // opens the statement: "WITH RECURSIVE ..."
extern const std::string_view ausschluss_bedingung;  // on sq and a
extern const std::string_view sitzungs_bedingung;    // on s
extern const std::string_view frage_bedingung;       // on q

// The "invalid" AppError when the period starts after it ends (compared as SQLite reads the days).
void zeitraum_pruefen(SQLite::Database& db, const StatsFilter& filter);

// What the counted answers of one session share.
struct RowSession {
  std::int64_t id = 0;
  std::string started_at;
  std::optional<std::int64_t> course_id;
  std::size_t rank = 0;  // position among the sessions by (start, id)
};

// What the counted answers of one question share.
struct RowQuestion {
  std::int64_t id = 0;
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::optional<std::int64_t> time_budget_s;
};

// One counted answer; its session and question live once in the AnswerRows that hold it.
struct ARow {
  const RowSession* session = nullptr;
  const RowQuestion* question = nullptr;
  std::int64_t sq_id = 0;  // the played question
  std::int64_t round = 1;
  std::int64_t sort_order = 0;
  std::optional<double> time_taken_s;
  std::int64_t session_participant_id = 0;
  std::optional<double> score;
  std::uint8_t correct = 2;
  bool group = false;
  std::int64_t answer_id = 0;  // breaks ties of the order below

  std::int64_t session_id() const { return session->id; }
  const std::string& session_start() const { return session->started_at; }
  std::optional<std::int64_t> course_id() const { return session->course_id; }
  std::int64_t question_id() const { return question->id; }
  const std::string& qtype() const { return question->qtype; }
  std::optional<std::int64_t> topic_id() const { return question->topic_id; }
  std::optional<std::int64_t> time_budget_s() const { return question->time_budget_s; }
};

// The rows of a filter with the sessions and questions they point to. Moving keeps the rows'
// pointers valid (the maps' nodes stay where they are); a copy would not, so there is none.
class AnswerRows {
 public:
  AnswerRows() = default;
  AnswerRows(AnswerRows&&) noexcept = default;
  AnswerRows& operator=(AnswerRows&&) noexcept = default;
  AnswerRows(const AnswerRows&) = delete;
  AnswerRows& operator=(const AnswerRows&) = delete;

  auto begin() const { return rows_.begin(); }
  auto end() const { return rows_.end(); }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const ARow& operator[](std::size_t i) const { return rows_[i]; }

 private:
  friend AnswerRows load_rows(SQLite::Database& db, const StatsFilter& filter);
  std::vector<ARow> rows_;
  std::unordered_map<std::int64_t, RowSession> sessions_;
  std::unordered_map<std::int64_t, RowQuestion> questions_;
};

// The statement load_rows steps, the filter bound as above.
std::string rows_query();
// The rows of the filter, ordered by session start, session, position, played question, answer.
AnswerRows load_rows(SQLite::Database& db, const StatsFilter& filter);
// Session id -> its participants that are persons (neither "plenum" nor a "group-" client).
std::unordered_map<std::int64_t, std::int64_t> participants_by_session(SQLite::Database& db,
                                                                       const StatsFilter& filter);
// Played question id -> share of its session's participants that answered (at most 1); none for
// a question a group answered or a session without counted participants.
std::unordered_map<std::int64_t, double> answer_rates(const AnswerRows& rows,
                                                      const std::unordered_map<std::int64_t, std::int64_t>& participants);

// The topics in memory: the visible ones in visiting order with depths, names and parents of all.
class TopicTree {
 public:
  struct Besuch {
    std::int64_t id = 0;
    std::uint32_t depth = 0;
  };
  std::vector<Besuch> order;  // pre-order, archived branches left out
  std::unordered_map<std::int64_t, std::string> names;
  std::unordered_map<std::int64_t, std::optional<std::int64_t>> parents;

  // The top-level topic above the id (the id itself without parent); none for an unknown id.
  std::optional<std::int64_t> root_of(std::int64_t id) const;
  // The id, its parent, grandparent ... up to the top; empty for an unknown id. A damaged file
  // may hold a parent cycle: the walk stops before the first id it has already seen.
  std::vector<std::int64_t> chain(std::int64_t id) const;
};
TopicTree topic_tree(SQLite::Database& db);

// Every question's stored title by id, archived ones included.
std::unordered_map<std::int64_t, std::string> question_titles(SQLite::Database& db);

// pct(x) = round(x * 1000) / 10, halves away from zero; null when not finite.
nlohmann::ordered_json pct(double share);

// The views, as records in their documented key order with stored (unlocalised) names.
nlohmann::ordered_json questions(SQLite::Database& db, const StatsFilter& filter);
nlohmann::ordered_json times(SQLite::Database& db, const StatsFilter& filter);
nlohmann::ordered_json topics(SQLite::Database& db, const StatsFilter& filter);
nlohmann::ordered_json topic_longitudinal(SQLite::Database& db, const StatsFilter& filter,
                                          std::optional<std::int64_t> topic_id);
nlohmann::ordered_json kpis_for(SQLite::Database& db, const StatsFilter& filter);
nlohmann::ordered_json overview(SQLite::Database& db, const StatsFilter& filter);

// The smallest number of people a published figure may describe, from the setting
// "auswertung.mindestgroesse"; 5 for a missing, unreadable or out-of-range value. Never fails.
std::int64_t mindestgroesse(SQLite::Database& db) noexcept;
// Stores n (1 to 100) and returns it; otherwise the "invalid" AppError, nothing written.
std::int64_t mindestgroesse_setzen(SQLite::Database& db, std::int64_t n);

}  // namespace zv::stats
