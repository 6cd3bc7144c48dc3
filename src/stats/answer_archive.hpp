#pragma once
// Every answer of the database read and graded once, in the order the statistics count them, and
// kept while nothing is written: the views of one snapshot share it instead of each reading and
// grading every answer again. Only answers that can count for some filter are kept (not the
// plenum's, not excluded, of a played question not excluded); the filters pick runs of it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stats/stats.hpp"

namespace SQLite {
class Database;
}

namespace zv::stats::answer_archive {

// What the tallies need of one played question beyond its rows.
struct PlayedInfo {
  std::size_t begin = 0, end = 0;  // its counted answers in Archive::rows
  bool teacher_graded = false;     // an answer that is not excluded carries a teacher's grade
  bool group_answered = false;     // an answer, excluded ones too, came from a "group-" client (LIKE)
  // First-round choices of a choice question: each choice id taken, with how often.
  std::vector<std::pair<std::string, std::int64_t>> choices;
};

class Archive {
 public:
  std::vector<RowSession> sessions;
  std::vector<RowQuestion> questions;
  std::vector<RowPlayed> played;  // in row order; every played question whose session and question exist
  std::vector<PlayedInfo> info;   // by the index of `played`
  std::vector<ARow> rows;
  std::unordered_map<std::int64_t, std::size_t> played_index;  // played question id -> index

  const PlayedInfo& info_of(const RowPlayed* p) const { return info[static_cast<std::size_t>(p - played.data())]; }
  // Heap bytes held, roughly: what keeping the archive costs.
  std::size_t bytes() const;
};

// Reads and grades every answer of the snapshot the connection sees.
std::shared_ptr<const Archive> build(SQLite::Database& db);

// The archive of the connection's snapshot: the kept one while no commit of any connection and no
// change through this one came in between, otherwise a new one, kept in its place. Kept only for a
// connection inside a read transaction (or a database in memory), so that the archive and the
// state it is checked against are one snapshot; one archive is kept per process.
std::shared_ptr<const Archive> of(SQLite::Database& db);

// Drops the kept archive (its memory goes once no AnswerRows points into it any more).
void forget();

}  // namespace zv::stats::answer_archive
