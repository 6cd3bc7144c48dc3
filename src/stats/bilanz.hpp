#pragma once
// What a session yielded per person and per group: the right and answered questions among those
// that count, places, the spread of right answers, and each group's own result beside its members'.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// A played question that may count: revealed and not excluded.
struct Candidate {
  std::int64_t sq_id = 0, question_id = 0, round = 1;
  std::string qtype;
  nlohmann::json options;
};
// The candidates of many sessions in one pass, by session.
std::unordered_map<std::int64_t, std::vector<Candidate>> candidates_of(SQLite::Database& db,
                                                                       const std::vector<std::int64_t>& session_ids);

// One session's standing from a pass over its answers that the caller makes anyway (the raw
// export's rows): each of the session's answers but the plenum's told once, set-aside ones too,
// then the standing over the session's candidates. `group_like` is whether the sender's client id
// begins with "group-" as SQL's LIKE reads it (any case). The plenum's grades, which also make a
// question graded by the teacher, are read by `stand` (through the session's plenum, not its answers).
class Tally {
 public:
  void answer(std::int64_t sq_id, std::int64_t session_participant_id, bool group_like, bool excluded,
              bool teacher_graded, std::uint8_t verdict);
  Stand stand(SQLite::Database& db, std::int64_t session_id, const std::vector<Candidate>& candidates,
              bool group_questions);
  void clear();

 private:
  struct Counted {
    std::int64_t session_participant_id = 0;
    bool right = false;
  };
  std::unordered_set<std::int64_t> teacher_graded_, group_answered_;
  std::unordered_map<std::int64_t, std::vector<Counted>> counted_;  // by played question
};

nlohmann::ordered_json session_bilanz(SQLite::Database& db, std::int64_t session_id);
nlohmann::ordered_json gruppen_bilanz(SQLite::Database& db, std::int64_t session_id);

}  // namespace zv::stats::bilanz
