#pragma once
// One session item by item: answers, difficulty, discrimination between the strongest and the
// weakest participants, choices taken, times, the result chart, confidence levels and the share
// right per segment of a segmenting poll. The readers here are shared with the balances and the
// results export.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::stats::item_analysis {

// One counted answer of the session (not excluded, not the plenum's, of a question not excluded).
struct Row {
  std::int64_t session_id = 0;
  std::int64_t sq_id = 0;
  std::int64_t question_id = 0;
  std::int64_t session_participant_id = 0;
  std::string client_id;  // the key the idea wall names its ideas by
  std::optional<double> time_taken_s;
  std::optional<std::string> cluster;  // empty counts as none
  nlohmann::json payload;
  std::uint8_t verdict = 2;  // a teacher's grade decides where there is one
};
std::vector<Row> load_rows(SQLite::Database& db, std::int64_t session_id);

// Ids as a JSON array, bound for "IN (SELECT value FROM json_each(?1))".
std::string id_list(const std::vector<std::int64_t>& ids);

// The counted answers of many sessions in one pass, in no particular order, without payloads
// (null) unless asked for: what the tallies over a whole course need.
void each_row(SQLite::Database& db, const std::vector<std::int64_t>& session_ids, bool with_payload,
              const std::function<void(Row&&)>& f);

// One posed question of the session: opened, or with at least one answer.
struct ItemMeta {
  std::int64_t sq_id = 0;
  std::int64_t question_id = 0;
  std::string title;
  std::string body;  // with every language's gap solutions
  std::string qtype;
  std::int64_t round = 1;
  nlohmann::json options;
  bool excluded = false;
  std::int64_t excluded_answers = 0;  // not counting the plenum's
};
std::vector<ItemMeta> load_items(SQLite::Database& db, std::int64_t session_id);

// The first segmenting poll of the session and the segment each of its respondents chose.
struct Segmentierung {
  std::int64_t sq_id = 0;
  std::string title;
  std::unordered_map<std::int64_t, std::string> label_of;  // session participant id -> label
  std::vector<std::string> labels;                         // in the order of the choices
};
std::optional<Segmentierung> segmentierung(const std::vector<ItemMeta>& items, const std::vector<Row>& rows);
std::unordered_map<std::int64_t, std::string> segment_je_person(SQLite::Database& db, std::int64_t session_id);

// k of the upper and the lower group for P scored participants: 0 for P <= 1, else
// min(P / 2, max(1, round(0.27 P))).
std::size_t group_size(std::size_t participants);

// The items in session order with stored texts.
nlohmann::ordered_json item_analysis(SQLite::Database& db, std::int64_t session_id);

}  // namespace zv::stats::item_analysis
