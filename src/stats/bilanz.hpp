#pragma once
// What a session yielded per person and per group: the right and answered questions among those
// that count, places, the spread of right answers, and each group's own result beside its members'.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <unordered_map>
#include <utility>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::stats::answer_archive {
class Archive;
}

namespace zv::stats::bilanz {

// The standing after the session over the played questions that count: revealed, not excluded,
// gradable by type or graded by the teacher, the second round of a discussion in place of its
// first, and answered by groups exactly when `group_questions` is set.
struct Stand {
  std::uint64_t graded = 0;
  std::unordered_map<std::int64_t, std::pair<std::uint64_t, std::uint64_t>> per_participant;  // (right, answered)
};
Stand stand_nach(SQLite::Database& db, std::int64_t session_id, bool group_questions);
// The same for many sessions at once, each session's played questions and answers read in one pass
// for all; a session without anything to count has an empty standing.
std::unordered_map<std::int64_t, Stand> staende(SQLite::Database& db, const std::vector<std::int64_t>& session_ids,
                                                bool group_questions);

// The same from the graded archive of the connection's snapshot (answer_archive), which already
// holds every counted answer with its verdict: no pass over the answers.
std::unordered_map<std::int64_t, Stand> staende(SQLite::Database& db, const stats::answer_archive::Archive& archive,
                                                const std::vector<std::int64_t>& session_ids, bool group_questions);

nlohmann::ordered_json session_bilanz(SQLite::Database& db, std::int64_t session_id);
nlohmann::ordered_json gruppen_bilanz(SQLite::Database& db, std::int64_t session_id);

}  // namespace zv::stats::bilanz
