#pragma once
// The result chart of a session item: the kind by question type, the answers that count, the kinds
// built here (choices, numeric and estimate, order, matching, cloze, info, open) and the additions to
// scale and word-cloud charts. `result_chart` is a free function over the item and its counted
// answers so that the statistics draw stored sessions with it; `SessionState::chart_for` feeds it
// the live answers.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "session/state.hpp"

namespace zv::session::state {

// One counted answer of a record.
struct CountedAnswer {
  std::string_view key;  // the record's key in the participant map ("plenum", "group-…" or a client id)
  const nlohmann::json* payload = nullptr;
  std::optional<std::string_view> groups;  // the record's stored group list of the item, if any
};

struct ChartInput {
  std::span<const CountedAnswer> answers;
  // The counted answers of the round-1 twin, for an item of round 2 that has one.
  std::optional<std::span<const CountedAnswer>> twin_answers;
  std::uint64_t records = 0;  // every record of the participant map, the info chart's "total"
  const std::unordered_set<std::string>* hidden_terms = nullptr;
  std::span<const std::string> idea_group_names;
};

nlohmann::json result_chart(const PlaylistItem& item, const ChartInput& input);

// The form the devices see: only a word cloud changes (hidden terms out, then cut to "max_terms").
nlohmann::json public_chart(nlohmann::json chart);

}  // namespace zv::session::state
