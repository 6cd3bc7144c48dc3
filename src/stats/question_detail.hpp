#pragma once
// One question's counted answers in detail: how often each choice was taken, which item, position
// or gap went wrong how often, the median estimate and its distance from the reference, or the
// chart the live session draws. Every round counts. Titles and option texts come localised.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "stats/stats.hpp"

namespace zv::stats::question_detail {

// The chart of the chart types ("scale", "wordcloud", "grid", "budget", "ranking", "hotspot",
// "formula") over the payloads; null for every other type.
nlohmann::json chart_of(std::string_view qtype, const nlohmann::json& options,
                        const std::vector<const nlohmann::json*>& payloads);

// The record in its documented key order; a question id without a question fails with the
// no-row error.
nlohmann::ordered_json question_detail(SQLite::Database& db, const stats::StatsFilter& filter, std::int64_t question_id,
                                       std::optional<std::string_view> lang);

}  // namespace zv::stats::question_detail
