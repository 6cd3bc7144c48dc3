#pragma once
// The question as a participant's device receives it while it is open, for the teacher's preview
// of a bank question outside a running session. Pure; never fails.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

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

}  // namespace zv::session::question_view
