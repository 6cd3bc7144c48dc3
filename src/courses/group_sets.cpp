/*
 * Stores a course's group arrangements as rows of course_group_sets: rounds_json holds rounds of
 * groups of participant ids, and used_json maps a round's number, as text, to the time of its
 * first use. Rounds are read strictly and fail with an AppError, while used_json is read leniently
 * and counts as empty when malformed. Both columns are tied together only by the round's position,
 * counted from 1, so whatever rewrites rounds_json has to keep that position. Ids are turned into
 * names when listing, and into places among those present when a round is applied.
 */
#include "courses/group_sets.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::courses::group_sets {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The replace handler puts U+FFFD where text is not valid UTF-8; the default handler would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string write_rounds(const Rounds& rounds) {
  try {
    return compact(Json(rounds));
  } catch (const Json::exception& e) {
    throw json_err(e);
  }
}

Rounds read_rounds(const std::string& text) {
  try {
    const Json value = Json::parse(text);
    // Only whole numbers count as ids; nlohmann would otherwise truncate 1.5 silently.
    for (const auto& round : value) {
      // A group that is not an array is passed over here because the conversion at the end rejects
      // it with its own message.
      for (const auto& group : round) {
        if (!group.is_array()) continue;
        for (const auto& id : group) {
          if (!id.is_number_integer()) {
            throw json_err(
                std::invalid_argument("participant ids must be integers, but one is " + std::string(id.type_name())));
          }
        }
      }
    }
    return value.get<Rounds>();
  } catch (const Json::exception& e) {
    throw json_err(e);
  }
}

// used_json as a map; anything that is not an object of texts counts as empty.
std::map<std::string, std::string> read_used(const std::string& text) {
  std::map<std::string, std::string> used;
  // With exceptions turned off, broken text yields a discarded value, which is no object and so
  // ends in the empty map.
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return used;
  for (const auto& [key, at] : value.items()) {
    // One value that is not text discards the whole map, including entries already read.
    if (!at.is_string()) return {};
    used[key] = at.get<std::string>();
  }
  return used;
}

}  // namespace

// For example, "[json.exception.type_error.302] type must be array" is shown as "type must be
// array" behind the translated label.
AppError json_err(const std::exception& error) {
  std::string_view text = error.what();
  // nlohmann prefixes its texts with "[json.exception.kind.N] ".
  if (text.starts_with("[json.exception")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return AppError::invalid(fmt::format("{}: {}", tr("Gruppen-Zusammenstellung", "Group arrangement"), text));
}

void to_json(OJson& j, const GroupSetRound& r) {
  j = OJson::object();
  j["round"] = r.round;
  j["used_at"] = r.used_at ? OJson(*r.used_at) : OJson(nullptr);
  j["groups"] = r.groups;
}

void to_json(OJson& j, const GroupSet& s) {
  j = OJson::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["created_at"] = s.created_at;
  j["rounds"] = s.rounds;
}

// The text is built before the insert, so a failed conversion leaves the table untouched. Columns
// not named in the insert take their defaults.
std::int64_t save(SQLite::Database& db, std::int64_t course_id, std::optional<std::int64_t> session_id,
                  const Rounds& rounds) {
  const auto text = write_rounds(rounds);
  store::sql::execute(db, "INSERT INTO course_group_sets (course_id, session_id, rounds_json) VALUES (?1, ?2, ?3)",
                      course_id, session_id, text);
  return db.getLastInsertRowid();
}

std::pair<std::int64_t, Rounds> rounds(SQLite::Database& db, std::int64_t set_id) {
  auto row = store::sql::prepare(db, "SELECT course_id, rounds_json FROM course_group_sets WHERE id = ?1", set_id);
  if (!row.executeStep()) throw store::sql::NoRow();
  return {store::sql::get<std::int64_t>(row.getColumn(0)), read_rounds(store::sql::get<std::string>(row.getColumn(1)))};
}

// Keeps the first use: a later call for the same round changes nothing. The round counts from 1,
// as list looks it up, and is not checked against the number of stored rounds.
void mark_used(SQLite::Database& db, std::int64_t set_id, std::uint32_t round) {
  auto used =
      read_used(store::sql::one<std::string>(db, "SELECT used_json FROM course_group_sets WHERE id = ?1", set_id));
  const std::string key = std::to_string(round);
  if (used.contains(key)) return;
  // SQLite's clock gives UTC as "YYYY-MM-DD HH:MM:SS".
  used[key] = store::sql::one<std::string>(db, "SELECT datetime('now')");
  store::sql::execute(db, "UPDATE course_group_sets SET used_json = ?2 WHERE id = ?1", set_id, compact(Json(used)));
}

// Newest first, with the higher id first among equal times. One set with unreadable rounds makes
// the whole call fail.
std::vector<GroupSet> list(SQLite::Database& db, std::int64_t course_id) {
  std::unordered_map<std::int64_t, std::string> names;
  store::sql::for_each_row(
      db, "SELECT id, display_name FROM participants WHERE course_id = ?1",
      [&](const SQLite::Statement& row) {
        names[store::sql::get<std::int64_t>(row.getColumn(0))] = store::sql::get<std::string>(row.getColumn(1));
      },
      course_id);
  std::vector<GroupSet> sets;
  store::sql::for_each_row(
      db,
      "SELECT id, created_at, rounds_json, used_json, name FROM course_group_sets WHERE course_id = ?1 "
      "ORDER BY created_at DESC, id DESC",
      [&](const SQLite::Statement& row) {
        GroupSet set;
        set.id = store::sql::get<std::int64_t>(row.getColumn(0));
        set.created_at = store::sql::get<std::string>(row.getColumn(1));
        const auto stored = read_rounds(store::sql::get<std::string>(row.getColumn(2)));
        const auto used = read_used(store::sql::get<std::string>(row.getColumn(3)));
        set.name = store::sql::get<std::string>(row.getColumn(4));
        for (std::size_t k = 0; k < stored.size(); ++k) {
          GroupSetRound r;
          r.round = static_cast<std::uint32_t>(k + 1);
          if (const auto it = used.find(std::to_string(k + 1)); it != used.end()) r.used_at = it->second;
          for (const auto& group : stored[k]) {
            auto& shown = r.groups.emplace_back();
            for (const auto id : group) {
              // Ids without a participant in this course are left out, so a group may be shown
              // smaller or even empty.
              if (const auto it = names.find(id); it != names.end()) shown.push_back(it->second);
            }
          }
          set.rounds.push_back(std::move(r));
        }
        sets.push_back(std::move(set));
      },
      course_id);
  return sets;
}

// Returns indices into `present`, grouped as in the round; absent members are dropped and everyone
// left over joins the smallest group. With round {{7,8},{9}} and present {9, none, 7}, the ids
// give {2},{0}; index 1 is left over and the tie goes to the first group: {2,1},{0}.
std::vector<std::vector<std::size_t>> apply_round(const Round& round,
                                                  const std::vector<std::optional<std::int64_t>>& present) {
  std::unordered_map<std::int64_t, std::size_t> position;
  for (std::size_t i = 0; i < present.size(); ++i) {
    // Entries without an id stay unplaced and are distributed below. If an id occurs twice, the
    // later place wins and the earlier one is distributed too.
    if (present[i]) position[*present[i]] = i;
  }
  std::vector<std::vector<std::size_t>> groups;
  std::vector<bool> placed(present.size(), false);
  for (const auto& group : round) {
    // A group whose members are all absent stays as an empty one, so it is the first to receive
    // leftovers.
    auto& out = groups.emplace_back();
    for (const auto id : group) {
      if (const auto it = position.find(id); it != position.end()) {
        out.push_back(it->second);
        placed[it->second] = true;
      }
    }
  }
  // Without a group there is no smallest one, and dereferencing the end iterator below would be
  // undefined.
  if (groups.empty()) return groups;
  for (std::size_t i = 0; i < present.size(); ++i) {
    if (placed[i]) continue;
    // Searched anew for each person because the previous one changed the sizes.
    const auto smallest = std::min_element(groups.begin(), groups.end(),
                                           [](const auto& a, const auto& b) { return a.size() < b.size(); });
    smallest->push_back(i);
  }
  return groups;
}

// Removes ids that no longer belong to the course's participants and deletes sets in which nobody
// remains, including sets without rounds. The result counts deleted sets, not rewritten ones.
std::uint64_t bereinigen(SQLite::Database& db, std::int64_t course_id) {
  std::unordered_set<std::int64_t> current;
  store::sql::for_each_row(
      db, "SELECT id FROM participants WHERE course_id = ?1",
      [&](const SQLite::Statement& row) { current.insert(store::sql::get<std::int64_t>(row.getColumn(0))); },
      course_id);
  // Collected first so that no query is still stepping through the table while its rows are
  // changed.
  std::vector<std::pair<std::int64_t, std::string>> sets;
  store::sql::for_each_row(
      db, "SELECT id, rounds_json FROM course_group_sets WHERE course_id = ?1",
      [&](const SQLite::Statement& row) {
        sets.emplace_back(store::sql::get<std::int64_t>(row.getColumn(0)),
                          store::sql::get<std::string>(row.getColumn(1)));
      },
      course_id);
  std::uint64_t deleted = 0;
  for (const auto& [id, text] : sets) {
    const Rounds stored = read_rounds(text);
    Rounds cleaned;
    bool anyone = false;
    for (const auto& round : stored) {
      // Added even if it ends up empty: dropping round 1 would turn round 2 into round 1 and give
      // it the wrong time from used_json. Empty groups carry no such number and do go. Without
      // participant 3, {{1,2},{3}},{{3}} becomes {{1,2}},{}.
      auto& kept_round = cleaned.emplace_back();
      for (const auto& group : round) {
        Group kept;
        std::copy_if(group.begin(), group.end(), std::back_inserter(kept),
                     [&](std::int64_t m) { return current.contains(m); });
        if (!kept.empty()) kept_round.push_back(std::move(kept));
      }
      anyone = anyone || !kept_round.empty();
    }
    if (!anyone) {
      deleted += static_cast<std::uint64_t>(store::sql::execute(db, "DELETE FROM course_group_sets WHERE id = ?1", id));
    } else if (cleaned != stored) {
      store::sql::execute(db, "UPDATE course_group_sets SET rounds_json = ?2 WHERE id = ?1", id, write_rounds(cleaned));
    }
  }
  return deleted;
}

// A blank name is accepted and stored as empty text. SQLite counts matched rows even if the value
// stays the same, so zero means that the set does not exist.
void rename(SQLite::Database& db, std::int64_t set_id, std::string_view name) {
  if (store::sql::execute(db, "UPDATE course_group_sets SET name = ?2 WHERE id = ?1", set_id,
                          common::text::trim(name)) == 0) {
    throw AppError::not_found();
  }
}

void remove(SQLite::Database& db, std::int64_t set_id) {
  if (store::sql::execute(db, "DELETE FROM course_group_sets WHERE id = ?1", set_id) == 0) throw AppError::not_found();
}

}  // namespace zv::courses::group_sets
