/*
 * Turns a group plan, given as positions in a people list, into database rows, messages to the
 * store writer and the running session's kept plan. Installing runs in that order: rows first,
 * then the writer, then the session, and the preview is the answer. The pair functions serve
 * planning: they find who has already shared a group in the course and measure how many pairs a
 * plan brings together. Only positions tie a plan to its people, so the same list in the same
 * order must be used from counting pairs to installing.
 */
#include "live/groups.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <SQLiteCpp/Exception.h>

#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "common/i18n.hpp"
#include "archive/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live {

namespace {

namespace sql = store::sql;

constexpr const char* participant_of_client =
    "SELECT participant_id FROM session_participants\n"
    "                 WHERE session_id = ?1 AND client_id = ?2";

// The participant_id column of the client's row: none for no row, an empty inner value for NULL.
std::optional<std::optional<std::int64_t>> linked_participant(SQLite::Database& db, std::int64_t session_id,
                                                              const std::string& client_id) {
  return sql::maybe_one<std::optional<std::int64_t>>(db, participant_of_client, session_id, client_id);
}

// "course-p" and a signed decimal number that fills the rest.
std::optional<std::int64_t> placeholder_id(std::string_view client_id) {
  constexpr std::string_view prefix = "course-p";
  if (!client_id.starts_with(prefix)) return std::nullopt;
  std::string_view digits = client_id.substr(prefix.size());
  // std::from_chars takes a minus sign but no plus, so a leading plus is dropped by hand:
  // "course-p+7" gives 7.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // Parsing stops at the first character that is no digit, so comparing the end rejects
  // "course-p7x". A number too large for 64 bits sets ec and gives none as well.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  return id;
}

// Adds each unordered pair of the members once, smaller position first. Members {4, 1, 4} give
// only (1, 4): the second meeting finds it in the set, and 4 with itself is skipped.
void add_pairs(const std::vector<std::size_t>& members, PriorPairs& pairs) {
  for (std::size_t j = 0; j < members.size(); ++j)
    for (std::size_t k = j + 1; k < members.size(); ++k) {
      const auto a = members[j], b = members[k];
      if (a != b) pairs.emplace(std::min(a, b), std::max(a, b));
    }
}

// Empty groups are kept, so a group's place in the stored plan still matches its number in
// group_slot. A position outside the people list makes at() throw.
StoredGroupPlan stored_plan(const People& people, const IndexPlan& plan, double coverage) {
  StoredGroupPlan out;
  out.coverage = coverage;
  out.rounds.reserve(plan.size());
  for (const auto& round : plan) {
    auto& r = out.rounds.emplace_back();
    for (const auto& group : round) {
      auto& g = r.emplace_back();
      for (const auto index : group) g.push_back(people.at(index));
    }
  }
  return out;
}

// Steps 1-3 of an installation: the session's groups replaced as a whole, or not at all.
void write_groups(SQLite::Database& db, std::int64_t session_id, const People& people, const IndexPlan& plan) {
  sql::in_savepoint(db, "gruppenplan", [&] {
    sql::execute(db, "DELETE FROM session_groups WHERE session_id = ?1", session_id);
    for (std::size_t r = 0; r < plan.size(); ++r) {
      for (std::size_t g = 0; g < plan[r].size(); ++g) {
        const auto name = group_name(g + 1);
        // The group's own participant row must exist first, because its id goes into group_sp_id.
        // Indices count from 0 and slots from 1: r = 0, g = 2 becomes "group-r1-g3".
        const auto group_sp = archive::upsert_participant(db, session_id, group_slot(r + 1, g + 1), name, std::nullopt);
        sql::execute(db,
                     "INSERT INTO session_groups (session_id, round, name, group_sp_id)\n"
                     "                    VALUES (?1, ?2, ?3, ?4)",
                     session_id, static_cast<std::int64_t>(r + 1), name, group_sp);
        // Read before the member inserts below, which change the connection's last row id.
        const auto group_id = db.getLastInsertRowid();
        for (const auto index : plan[r][g]) {
          const auto member =
              sql::maybe_one<std::int64_t>(db,
                                           "SELECT id FROM session_participants\n"
                                           "                             WHERE session_id = ?1 AND client_id = ?2",
                                           session_id, people.at(index).first);
          if (!member) continue;  // a free seat or an absent course participant
          // A row that would break a uniqueness constraint is skipped instead of undoing the whole
          // plan.
          sql::execute(db,
                       "INSERT OR IGNORE INTO session_group_members\n"
                       "                                (group_id, session_participant_id) VALUES (?1, ?2)",
                       group_id, *member);
        }
      }
    }
  });
}

}  // namespace

// write_groups and install_plan both build their ids here, so the participant announced to the
// writer has the same id as the row in the database.
std::string group_slot(std::uint64_t round, std::size_t group) {
  return "group-r" + std::to_string(round) + "-g" + std::to_string(group);
}

// The name is made anew on every call. A row keeps the language it was written in, while a later
// preview of the same plan follows the language set by then.
std::string group_name(std::size_t group) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), "Gruppe", "Group")) + " " + std::to_string(group);
}

PriorPairs prior_pairs(SQLite::Database& db, std::optional<std::int64_t> course_id, std::int64_t session_id,
                       const People& people) {
  PriorPairs pairs;
  if (!course_id) return pairs;
  // Absent course members count by their placeholder's id, so that they too are kept apart.
  const auto ids = course_participant_ids(db, session_id, people);
  // From course participant id back to position. People without an id are left out and so never
  // count as having met anyone; if two people share an id, the later position stands for both.
  std::unordered_map<std::int64_t, std::size_t> index_of;
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i]) index_of[*ids[i]] = i;
  if (index_of.empty()) return pairs;
  std::map<std::int64_t, std::vector<std::size_t>> groups;
  // Yields one row per membership, from the course's other sessions only, so the groups of the
  // session being planned don't count as history.
  sql::for_each_row(
      db,
      "SELECT g.id, sp.participant_id\n"
      "          FROM session_groups g\n"
      "          JOIN session_group_members m ON m.group_id = g.id\n"
      "          JOIN session_participants sp ON sp.id = m.session_participant_id\n"
      "          JOIN sessions s ON s.id = g.session_id\n"
      "         WHERE s.course_id = ?1 AND s.id <> ?2 AND sp.participant_id IS NOT NULL",
      [&](const SQLite::Statement& row) {
        // Former members who are not in today's list are passed over.
        const auto it = index_of.find(sql::get<std::int64_t>(row.getColumn(1)));
        if (it != index_of.end()) groups[sql::get<std::int64_t>(row.getColumn(0))].push_back(it->second);
      },
      *course_id, session_id);
  // With ids 7, none and 9 at positions 0, 1 and 2, an old group of 9, 7 and 12 is collected as
  // {2, 0} and gives the pair (0, 2).
  for (const auto& [id, members] : groups) add_pairs(members, pairs);
  return pairs;
}

double pair_coverage(std::size_t n, const IndexPlan& plan) {
  // Fewer than two people form no pair, and the total below would be 0 for one person.
  if (n < 2 || plan.empty()) return 0.0;
  // Converted before multiplying, so a large n can't overflow. Four people make 6 pairs.
  const double total = static_cast<double>(n) * static_cast<double>(n - 1) / 2.0;
  // A set, so a pair that meets in several rounds counts once. Four people in two groups of two
  // cover 2 of 6 pairs; a second round with new partners makes it 4 of 6.
  PriorPairs met;
  for (const auto& round : plan)
    for (const auto& group : round) add_pairs(group, met);
  return static_cast<double>(met.size()) / total;
}

// The result has exactly one entry per person in the order of the list, which prior_pairs relies
// on when it turns an entry's index into a position.
std::vector<std::optional<std::int64_t>> course_participant_ids(SQLite::Database& db, std::int64_t session_id,
                                                                const People& people) {
  std::vector<std::optional<std::int64_t>> ids;
  ids.reserve(people.size());
  for (const auto& [client_id, label] : people) {
    if (const auto direct = placeholder_id(client_id)) {
      ids.push_back(direct);
      continue;
    }
    const auto linked = linked_participant(db, session_id, client_id);
    // A client without a row and a row without a course participant both end as none.
    ids.push_back(linked ? *linked : std::nullopt);
  }
  return ids;
}

// The number of people is reported as passed in, not counted from the groups. Members appear by
// label only; their client ids stay out of the preview.
nlohmann::json plan_preview(const StoredGroupPlan& plan, std::size_t people) {
  auto rounds = nlohmann::json::array();
  for (std::size_t r = 0; r < plan.rounds.size(); ++r) {
    auto groups = nlohmann::json::array();
    for (std::size_t g = 0; g < plan.rounds[r].size(); ++g) {
      auto members = nlohmann::json::array();
      for (const auto& member : plan.rounds[r][g]) members.push_back(member.second);
      groups.push_back({{"name", group_name(g + 1)}, {"members", std::move(members)}});
    }
    rounds.push_back({{"round", r + 1}, {"groups", std::move(groups)}});
  }
  return {{"participants", people},
          {"rounds_total", plan.rounds.size()},
          {"coverage", plan.coverage},
          {"rounds", std::move(rounds)}};
}

// People and plan are taken by value because they are still needed after the coroutine has been
// suspended. The store and the manager are references and must outlive it.
boost::asio::awaitable<nlohmann::json> install_plan(store::Store& store, SessionManager& mgr,
                                                    rt::mpsc::Sender<session::PersistOp> persist,
                                                    std::int64_t session_id, People people, double coverage,
                                                    IndexPlan plan, std::optional<std::int64_t> group_set_id) {
  try {
    // The database work is done before the first suspension, so the rows already exist when the
    // writer hears of the groups.
    store.with([&](SQLite::Database& db) { write_groups(db, session_id, people, plan); });
  } catch (const SQLite::Exception&) {
    throw AppError::from_current_exception();
  }
  // The writer must know every group participant, or that group's answers would never be stored:
  // wait for room rather than drop one.
  bool writer_listens = static_cast<bool>(persist);
  // An empty sender skips both loops, and the first failed send ends them; the plan is installed
  // either way.
  for (std::size_t r = 0; writer_listens && r < plan.size(); ++r)
    for (std::size_t g = 0; writer_listens && g < plan[r].size(); ++g) {
      session::PersistOp op(
          session::persist::UpsertParticipant{std::nullopt, group_slot(r + 1, g + 1), group_name(g + 1), std::nullopt});
      auto sending = persist.send(std::move(op));
      writer_listens = co_await std::move(sending);  // a writer gone is no failure: the rows exist
    }
  auto kept = stored_plan(people, plan, coverage);
  // Must be built before the lambda below moves the kept plan away.
  auto preview = plan_preview(kept, people.size());
  // Only the session the rows were written for keeps the plan, never one started since.
  mgr.with_active([&](ActiveSession& s) {
    if (s.session_id != session_id) return false;
    s.groups_plan = std::move(kept);
    // Overwritten even with none, so a plan that comes from no set also clears the link to an
    // earlier one.
    s.group_set_id = group_set_id;
    return true;
  });
  co_return preview;
}

}  // namespace zv::live
