#pragma once
// Saved group sets: arrangements of a course's participants into groups over several rounds,
// planned in a live session, reused later and thinned out as participants leave the course.
//
// rounds_json: [[[participant id, ...] per group] per round], written compactly.
// used_json: {"<round number from 1>": datetime of its first use}, keys in byte order.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace SQLite {
class Database;
}

namespace zv::courses::group_sets {

using Group = std::vector<std::int64_t>;
using Round = std::vector<Group>;
using Rounds = std::vector<Round>;

struct GroupSetRound {
  std::uint32_t round = 0;
  std::optional<std::string> used_at;
  std::vector<std::vector<std::string>> groups;
};
void to_json(nlohmann::ordered_json& j, const GroupSetRound& r);

struct GroupSet {
  std::int64_t id = 0;
  std::string name;
  std::string created_at;
  std::vector<GroupSetRound> rounds;
};
void to_json(nlohmann::ordered_json& j, const GroupSet& s);

std::int64_t save(SQLite::Database& db, std::int64_t course_id, std::optional<std::int64_t> session_id,
                  const Rounds& rounds);
// The set's course and its rounds; a missing set is the database's missing-row error.
std::pair<std::int64_t, Rounds> rounds(SQLite::Database& db, std::int64_t set_id);
// Notes the first use of a round (1-based); later uses keep the first time.
void mark_used(SQLite::Database& db, std::int64_t set_id, std::uint32_t round);
// Newest first; members shown by name, those no longer in the course left out.
std::vector<GroupSet> list(SQLite::Database& db, std::int64_t course_id);
// Maps a stored round onto the people present (each with a participant id or none): groups of
// positions in `present`; people the round does not place join the smallest group.
std::vector<std::vector<std::size_t>> apply_round(const Round& round,
                                                  const std::vector<std::optional<std::int64_t>>& present);
// Drops ids of people who left the course, deletes sets that place nobody; the number deleted.
std::uint64_t bereinigen(SQLite::Database& db, std::int64_t course_id);
// The invalid error for a JSON reading or writing failure.
AppError json_err(const std::exception& error);

// The teacher's name for a set, trimmed; NotFound when no set has the id.
void rename(SQLite::Database& db, std::int64_t set_id, std::string_view name);
void remove(SQLite::Database& db, std::int64_t set_id);

}  // namespace zv::courses::group_sets
