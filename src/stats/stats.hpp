#pragma once
// Statistics settings and readers shared by the views, the export and the API. Every function
// runs on the borrowed connection inside Store::with or Store::lesen. The code: stats.cpp (the
// filter and the rows), stats_views.cpp (the views), topic_tree.* (the topics in memory),
// choices.* (choice counts).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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
extern const std::string_view baum_definitionen;         // opens the statement: "WITH RECURSIVE ..."
extern const std::string_view ausschluss_bedingung;      // on sq and a
extern const std::string_view sitzungs_bedingung;        // on s
extern const std::string_view sitzungs_thema_bedingung;  // on s: asked a question of topic ?4 (or no topic chosen)
extern const std::string_view frage_bedingung;           // on q

// The "invalid" AppError when the period starts after it ends (compared as SQLite reads the days).
void zeitraum_pruefen(SQLite::Database& db, const StatsFilter& filter);

// What the counted answers of one session share.
struct RowSession {
  std::int64_t id = 0;
  std::string started_at;
  std::optional<std::int64_t> course_id;
  std::size_t rank = 0;  // position among all sessions by (start, id)
};

// What the counted answers of one question share.
struct RowQuestion {
  std::int64_t id = 0;
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  std::optional<std::int64_t> time_budget_s;
};

// What the counted answers of one played question share.
struct RowPlayed {
  const RowSession* session = nullptr;
  const RowQuestion* question = nullptr;
  std::int64_t sq_id = 0;
  std::int64_t round = 1;
  std::int64_t sort_order = 0;
};

// One counted answer; its played question, session and question live once in the archive the
// AnswerRows share.
struct ARow {
  const RowPlayed* played = nullptr;
  std::int64_t sq_id = 0;  // the played question
  std::int64_t round = 1;
  std::int64_t sort_order = 0;
  std::int64_t session_participant_id = 0;
  std::optional<double> time_taken_s;
  std::optional<double> score;
  std::uint8_t correct = 2;
  bool group = false;

  std::int64_t session_id() const { return played->session->id; }
  const std::string& session_start() const { return played->session->started_at; }
  std::optional<std::int64_t> course_id() const { return played->session->course_id; }
  std::int64_t question_id() const { return played->question->id; }
  const std::string& qtype() const { return played->question->qtype; }
  std::optional<std::int64_t> topic_id() const { return played->question->topic_id; }
  std::optional<std::int64_t> time_budget_s() const { return played->question->time_budget_s; }
};

namespace answer_archive {
class Archive;
}

// The rows of a filter: runs of the graded archive, one run per played question, in the order of
// session start, session, position, played question and answer. Cheap to copy; the archive stays
// alive as long as any AnswerRows points into it.
class AnswerRows {
 public:
  using Run = std::pair<const ARow*, const ARow*>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ARow;
    using difference_type = std::ptrdiff_t;
    using pointer = const ARow*;
    using reference = const ARow&;

    const_iterator() = default;
    const_iterator(const Run* run, const Run* end) : run_(run), end_(end), row_(run == end ? nullptr : run->first) {}
    reference operator*() const { return *row_; }
    pointer operator->() const { return row_; }
    const_iterator& operator++() {
      if (++row_ == run_->second) {
        ++run_;
        row_ = run_ == end_ ? nullptr : run_->first;
      }
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    bool operator==(const const_iterator& o) const { return row_ == o.row_; }

   private:
    const Run* run_ = nullptr;
    const Run* end_ = nullptr;
    const ARow* row_ = nullptr;
  };

  AnswerRows() = default;

  const_iterator begin() const { return {runs_.data(), runs_.data() + runs_.size()}; }
  const_iterator end() const { return {}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The i-th row (a search over the runs).
  const ARow& operator[](std::size_t i) const;
  // Each run holds the rows of one played question.
  const std::vector<Run>& runs() const { return runs_; }
  // What the rows point into; only valid for rows given by load_rows.
  const answer_archive::Archive& archive() const { return *archive_; }

 private:
  friend AnswerRows load_rows(SQLite::Database& db, const StatsFilter& filter);
  std::shared_ptr<const answer_archive::Archive> archive_;
  std::vector<Run> runs_;
  std::vector<std::size_t> run_starts_;  // position of each run's first row
  std::size_t size_ = 0;
};

// One statement over the rows a filter counts, the filter bound as above (what load_rows yields,
// read by SQL alone).
std::string rows_query();
// The rows of the filter, ordered by session start, session, position, played question, answer;
// taken from the graded archive of the connection's snapshot (answer_archive).
AnswerRows load_rows(SQLite::Database& db, const StatsFilter& filter);
// Session id -> its participants that are persons (neither "plenum" nor a "group-" client).
std::unordered_map<std::int64_t, std::int64_t> participants_by_session(SQLite::Database& db, const StatsFilter& filter);
// Played question id -> share of its session's participants that answered (at most 1); none for
// a question a group answered or a session without counted participants.
std::unordered_map<std::int64_t, double> answer_rates(
    const AnswerRows& rows, const std::unordered_map<std::int64_t, std::int64_t>& participants);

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
