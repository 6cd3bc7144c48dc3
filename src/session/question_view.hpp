#pragma once
// The teacher's view of one question: an item of the running session with its live chart, a
// question of an archived session replayed with its stored answers, and the preview of a bank
// question as a participant's device receives it. Keys in byte order; pure; never fails.
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <vector>

namespace zv::session::state {
class SessionState;
struct PlaylistItem;
}  // namespace zv::session::state

namespace zv::session::question_view {

// The options without the keys that give the answer away, in their authored order.
nlohmann::json device_options(std::string_view qtype, const nlohmann::json& options);
// The per-language texts with cloze bodies masked; null when there are none.
nlohmann::json i18n_masked(std::string_view qtype, const nlohmann::json& i18n);

// {"body_md", "chart": {"kind": "none"}, "i18n", "options", "preview": true, "qtype", "solution_md",
//  "solution_sent": false, "sq_id": 0, "title"}; `options` and `i18n` may be null.
nlohmann::json question_preview_json(std::string_view qtype, std::string_view title, std::string_view body_md,
                                     const nlohmann::json& options, std::string_view solution_md,
                                     const nlohmann::json& i18n);

// {"body_md", "chart", "i18n", "lang", "options", "qtype", "round", "solution_md", "solution_sent",
//  "sq_id", "title"} of an item of `s`: options with their solutions, the item's live chart.
nlohmann::json played_question_json(const state::SessionState& s, const state::PlaylistItem& item);

// The played view of a closed one-question session (id 1, round 1, language "de") that holds
// `answers` as the answers of as many participants, so its chart is the live chart of them.
nlohmann::json archived_question_json(std::string_view qtype, std::string_view title, std::string_view body_md,
                                      const nlohmann::json& options, std::string_view solution_md,
                                      const std::vector<nlohmann::json>& answers);

}  // namespace zv::session::question_view
