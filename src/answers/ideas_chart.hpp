#pragma once
// The idea wall as a chart: every idea under a key that names it without the participant's client
// id, with its group, and the groups by size. Pure functions, also used on stored answers.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::answers::charts {

struct IdeasLimits {
  std::uint64_t max_ideas = 3;
  std::uint64_t max_len = 140;  // characters per idea
};
// "max_ideas" and "max_len" when they are non-negative integers, else 3 and 140.
IdeasLimits ideas_limits(const nlohmann::json& options);

// First ten hex digits of SHA-256(storage key, sq_id as eight octets, least significant first),
// "-" and the idea's index.
std::string idea_key(std::string_view storage_key, std::int64_t sq_id, std::size_t index);

// Exactly n group names from a stored group list (compact JSON array of strings): a missing or
// unreadable list counts as empty, a short one is filled with "", a long one cut.
std::vector<std::string> idea_groups_of(std::optional<std::string_view> stored, std::size_t n);

// One answer as the chart reads it.
struct IdeaAnswer {
  std::string_view storage_key;  // the participant-map key the answer is stored under
  const nlohmann::json* payload = nullptr;
  std::optional<std::string_view> groups;  // the stored group list of the question
};

// {"kind": "ideas", "count", "ideas": [{"key", "text", "group"}] by key,
//  "groups": [{"name", "size"}] by size, then name}; declared groups without ideas have size 0.
nlohmann::json ideas_chart(std::int64_t sq_id, std::span<const IdeaAnswer> answers,
                           std::span<const std::string> declared_groups);

}  // namespace zv::answers::charts
