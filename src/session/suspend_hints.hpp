#pragma once
// The suspend snapshot: what of a running session lives only in memory, written as one JSON object
// when the teacher suspends the run (`SessionState::suspend_hints` builds it), the suspend
// command's extras merged in, and the group phase's own form, which a resume reads back.
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "session/state.hpp"

namespace zv::session::suspend_hints {

// {"round", "rounds_total", "groups": [{"slot", "name", "letter", "member_ids", "member_labels"}],
//  "task_of": {sq_id in decimal: [slots]}}.
nlohmann::json group_phase_json(const state::GroupPhase& phase);

// Reads a group phase back; none when the value is no object or holds no readable group. Groups
// without a text "slot" and "name" are skipped, non-text members and task entries without a
// decimal key or a list dropped; "round" defaults to 1 and "rounds_total" to the round.
std::optional<state::GroupPhase> group_phase_from(const nlohmann::json& value);

// Puts every entry of the command's extras into the snapshot, replacing equal keys; nothing when
// either is not an object.
void merge_extras(nlohmann::json& snapshot, const nlohmann::json& extras);

}  // namespace zv::session::suspend_hints
