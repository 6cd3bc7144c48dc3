/*
 * Binds the group commands of a running session, each a direct call into zv::live with the session
 * manager and, for some, the store. The Decode specialization stands before bind, because it must
 * be declared before the list of tasks in session_groups_round makes use of it. Optional arguments
 * are passed on unresolved, so defaults are settled in the live code.
 */
#include "commands/live_groups.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/bind_async.hpp"
#include "live/group_commands.hpp"
#include "store/store.hpp"

// A task assignment is exactly [sq_id, group index]: any other form is refused before the command runs.
template <>
struct zv::commands::Decode<zv::live::TaskAssignment> {
  // [12, 0] gives question id 12 and group index 0, while [12] is refused for its size. An object
  // with two keys also has size 2, which is why the array check is needed as well. invalid_type
  // has to leave by an exception, since the next line indexes v without a further check.
  static zv::live::TaskAssignment from(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 2) invalid_type(v, "a pair [session question id, group index]");
    return {Decode<std::int64_t>::from(v[0]), Decode<std::uint32_t>::from(v[1])};
  }
};

namespace zv::commands::live_groups {

namespace live = zv::live;

void bind(Registry& registry) {
  // The number of groups and the group size may both be missing or both be given; this lambda does
  // not choose between them.
  commands::bind(registry, "session_groups_plan",
                 [](store::Store& store, live::SessionManager& mgr, std::optional<std::uint32_t> n_groups,
                    std::optional<std::uint32_t> group_size, std::optional<std::uint32_t> rounds,
                    std::optional<std::string> scope) {
                   return live::session_groups_plan(store, mgr, n_groups, group_size, rounds, std::move(scope));
                 });
  commands::bind(registry, "session_group_sets",
                 [](store::Store& store, live::SessionManager& mgr) { return live::session_group_sets(store, mgr); });
  commands::bind(
      registry, "session_groups_from_set",
      [](store::Store& store, live::SessionManager& mgr, std::int64_t set_id, std::optional<std::string> scope) {
        return live::session_groups_from_set(store, mgr, set_id, std::move(scope));
      });
  // Missing tasks arrive as nullopt, which stays distinct from an empty list. One malformed pair
  // refuses the command before the round is touched.
  commands::bind(registry, "session_groups_round",
                 [](store::Store& store, live::SessionManager& mgr, std::uint32_t round,
                    std::optional<std::vector<live::TaskAssignment>> tasks) {
                   return live::session_groups_round(store, mgr, round, std::move(tasks));
                 });
  commands::bind(registry, "session_groups_end",
                 [](live::SessionManager& mgr) { return live::session_groups_end(mgr); });
  commands::bind(registry, "session_free_grouping",
                 [](live::SessionManager& mgr, bool on) { return live::session_free_grouping(mgr, on); });
  commands::bind(registry, "session_groups_plan_current",
                 [](live::SessionManager& mgr) { return live::session_groups_plan_current(mgr); });
  // Here client_id is required and only the letter may be missing.
  commands::bind(registry, "session_move_to_group",
                 [](live::SessionManager& mgr, std::string client_id, std::optional<std::string> letter) {
                   return live::session_move_to_group(mgr, std::move(client_id), std::move(letter));
                 });
  // Here it is the other way round: label is required and client_id may be missing, so a member
  // can be named by label alone. Unlike session_move_to_group, this call also takes the store.
  commands::bind(registry, "session_move_member",
                 [](store::Store& store, live::SessionManager& mgr, std::optional<std::string> client_id,
                    std::string label, std::optional<std::string> slot) {
                   return live::session_move_member(store, mgr, std::move(client_id), std::move(label),
                                                    std::move(slot));
                 });
  commands::bind(registry, "session_remove_participant", [](live::SessionManager& mgr, std::string client_id) {
    return live::session_remove_participant(mgr, std::move(client_id));
  });
}

}  // namespace zv::commands::live_groups
