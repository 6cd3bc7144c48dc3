#pragma once
// The teacher commands of question records and the question search.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "commands/args.hpp"
#include "commands/registry.hpp"
#include "bank/questions.hpp"

namespace zv::store {
class Store;
}

namespace zv::commands::questions {

// The records as command arguments: unknown keys are ignored, missing optional keys take their
// defaults, null stands for none only where the field may be none. Throw DecodeError.
zv::bank::questions::QuestionInput input_from_json(const nlohmann::json& value);
zv::bank::questions::QuestionFilter filter_from_json(const nlohmann::json& value);

// Creates the question and, when the note is not blank, stores it trimmed.
std::int64_t question_create(store::Store& store, const zv::bank::questions::QuestionInput& input,
                             const std::optional<std::string>& note);

void bind(Registry& registry);

}  // namespace zv::commands::questions

template <>
struct zv::commands::Decode<zv::bank::questions::QuestionInput> {
  static zv::bank::questions::QuestionInput from(const nlohmann::json& v) { return questions::input_from_json(v); }
};
