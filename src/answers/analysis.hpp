#pragma once
// The one grading rule of the system: whether an answer is right, and how much of it is right.
// Pure functions over the question's type tag, its parsed options, its cloze grading body (for
// stored questions zv_cloze_body(body_md, i18n_json), so that every language's solutions count)
// and the parsed answer payload.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::answers::analysis {

enum Verdict : std::uint8_t { Wrong = 0, Right = 1, NotGradable = 2 };

// Whether answers of this type can be graded at all; for the others both functions below give
// "not gradable" whatever the options and the answer hold.
bool gradable_type(std::string_view qtype);

std::uint8_t is_correct(std::string_view qtype, const nlohmann::json& options, std::string_view body,
                        const nlohmann::json& answer);

// A share between 0 and 1 (partial credit for "order", "cloze", "mc_multi" and "matching", the
// verdict as 0 or 1 for the other gradable types); nothing when the answer cannot be graded.
std::optional<double> score_of(std::string_view qtype, const nlohmann::json& options, std::string_view body,
                               const nlohmann::json& answer);

// The middle value of the ascending list, the mean of the two middle values for an even count;
// nothing for an empty list.
std::optional<double> median(std::vector<double> values);

// The choice ids an answer picks: its "choice", then the texts of its "choices", each id once in
// the order it first appears. Every tally of choices counts through this, so one answer counts a
// choice once however often it repeats the id.
std::vector<std::string_view> picked_choices(const nlohmann::json& payload);

// One readable line for any answer payload, with option labels in place of ids; never fails.
std::string answer_text(std::string_view qtype, const nlohmann::json& options, const nlohmann::json& payload);
// The Markdown display text of one choice, item, statement or category, with its picture first.
std::string option_text_md(const nlohmann::json& option);

}  // namespace zv::answers::analysis
