#pragma once
// Group plans of the running session: which people already worked together in the course, how
// well a plan mixes them, the plan's rows in the database and in the session's record, and the
// preview the cockpit shows.
//
// A plan in indices lists, per round and group, positions in the people list. The session keeps
// it as a `StoredGroupPlan` with each position replaced by its (client id, label).
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "live/people.hpp"
#include "live/session_manager.hpp"
#include "rt/mpsc.hpp"
#include "session/events.hpp"

namespace SQLite {
class Database;
}
namespace zv::store {
class Store;
}

namespace zv::live {

using IndexPlan = std::vector<std::vector<std::vector<std::size_t>>>;
using PriorPairs = std::set<std::pair<std::size_t, std::size_t>>;  // smaller index first

// "group-r<round>-g<group>", both from 1: a planned group's slot and its participant's client id.
std::string group_slot(std::uint64_t round, std::size_t group);
// "Gruppe n" / "Group n" in the interface language of this moment.
std::string group_name(std::size_t group);

// Pairs of people who sat in one group in another session of the course; none without a course.
// People count by their course participant id (see course_participant_ids).
PriorPairs prior_pairs(SQLite::Database& db, std::optional<std::int64_t> course_id, std::int64_t session_id,
                       const People& people);

// The share of all pairs of the n people who share a group in at least one round.
double pair_coverage(std::size_t n, const IndexPlan& plan);

// Each person's course participant id: from a "course-p<id>" client id directly, else from the
// session's participant row of the client id.
std::vector<std::optional<std::int64_t>> course_participant_ids(SQLite::Database& db, std::int64_t session_id,
                                                                const People& people);

// {"coverage", "participants", "rounds": [{"groups": [{"members", "name"}], "round"}], "rounds_total"}.
nlohmann::json plan_preview(const StoredGroupPlan& plan, std::size_t people);

// Replaces the session's group rows in one savepoint (a failure leaves the old rows and the old
// plan), tells the store writer the groups' participants, keeps the plan in the running session
// with the set it comes from, and answers the preview. Throws AppError.
boost::asio::awaitable<nlohmann::json> install_plan(store::Store& store, SessionManager& mgr,
                                                    rt::mpsc::Sender<session::PersistOp> persist,
                                                    std::int64_t session_id, People people, double coverage,
                                                    IndexPlan plan, std::optional<std::int64_t> group_set_id);

}  // namespace zv::live
