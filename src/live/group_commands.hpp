#pragma once
// The cockpit's group commands in a running session: a new plan or one from a saved group set, the
// course's saved sets, starting and ending rounds with tasks per group, free grouping, the current
// plan, moving members and removing a participant.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "live/session_manager.hpp"
#include "session/state.hpp"

namespace zv::store {
class Store;
}

namespace zv::live {

// Question `sq_id` is worked on by the round's group at index `group` (from 0).
struct TaskAssignment {
  std::int64_t sq_id = 0;
  std::uint32_t group = 0;
};

// The phase of plan round `round` (0 counts as 1, beyond the last as the last) with its tasks;
// none for a plan without rounds.
std::optional<session::state::GroupPhase> round_phase(const StoredGroupPlan& plan, std::uint32_t round,
                                                      const std::vector<TaskAssignment>& tasks);

// Carries a member move into plan round `round` (from 1; below 2 is the first): the person leaves
// every group of that round and, with a target, joins the group at that index.
void move_in_plan(StoredGroupPlan& plan, std::uint64_t round, const std::string& member_id, const std::string& label,
                  std::optional<std::size_t> target);

// How many groups a plan for `people` (two or more) gets: `n_groups` when above 0 (at most one
// group per person), else groups of `group_size` rounded up when above 0, else 2.
std::size_t group_count(std::size_t people, std::optional<std::uint32_t> n_groups,
                        std::optional<std::uint32_t> group_size);
// Absent or 0 rounds are one round; at most 20.
std::size_t round_count(std::optional<std::uint32_t> rounds);

// All throw AppError.
// A new plan for the people of `scope` (see gather_people), kept as the course's group set when the
// session has a course and is not anonymous, installed, and its preview.
boost::asio::awaitable<nlohmann::json> session_groups_plan(store::Store& store, SessionManager& mgr,
                                                           std::optional<std::uint32_t> n_groups,
                                                           std::optional<std::uint32_t> group_size,
                                                           std::optional<std::uint32_t> rounds,
                                                           std::optional<std::string> scope);
// The saved group sets of the running session's course, newest first; [] without one.
nlohmann::ordered_json session_group_sets(store::Store& store, SessionManager& mgr);
boost::asio::awaitable<nlohmann::json> session_groups_from_set(store::Store& store, SessionManager& mgr,
                                                               std::int64_t set_id, std::optional<std::string> scope);
boost::asio::awaitable<void> session_groups_round(store::Store& store, SessionManager& mgr, std::uint32_t round,
                                                  std::optional<std::vector<TaskAssignment>> tasks);
boost::asio::awaitable<void> session_groups_end(SessionManager& mgr);
boost::asio::awaitable<void> session_free_grouping(SessionManager& mgr, bool on);
// The installed plan's preview, or null; never fails.
nlohmann::json session_groups_plan_current(SessionManager& mgr);
boost::asio::awaitable<void> session_move_to_group(SessionManager& mgr, std::string client_id,
                                                   std::optional<std::string> letter);
boost::asio::awaitable<void> session_move_member(store::Store& store, SessionManager& mgr,
                                                 std::optional<std::string> client_id, std::string label,
                                                 std::optional<std::string> slot);
boost::asio::awaitable<void> session_remove_participant(SessionManager& mgr, std::string client_id);

}  // namespace zv::live
