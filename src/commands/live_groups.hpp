#pragma once
// The group commands of a running session.
#include "commands/registry.hpp"

namespace zv::commands::live_groups {

// Binds session_groups_plan, session_group_sets, session_groups_from_set, session_groups_round,
// session_groups_end, session_free_grouping, session_groups_plan_current, session_move_to_group,
// session_move_member and session_remove_participant.
void bind(Registry& registry);

}  // namespace zv::commands::live_groups
