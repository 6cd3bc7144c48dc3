#pragma once
// Taking a package's topics, scenarios and questions over into the local bank: matched by uid,
// created, updated, moved or kept, with local and grading conflicts and merged notes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/questions.hpp"
#include "transfer/bundle.hpp"

namespace zv::handover::lauf {
struct Lauf;
}

namespace zv::handover::uebernahme_themen {

// `parent`: none at the top level; `lauf::kNeuesThema` below a topic a preview would create.
void topics(lauf::Lauf& lauf, const std::vector<transfer::TopicX>& topics, std::optional<std::int64_t> parent,
            bool fuer_playlist);
// `topic` below 0: none (-1) or one a preview would create (`lauf::kNeuesThema`).
void scenarios(lauf::Lauf& lauf, const std::vector<transfer::ScenarioX>& scenarios, std::int64_t topic);
void questions(lauf::Lauf& lauf, const std::vector<transfer::QuestionX>& questions, std::int64_t topic);

bank::questions::QuestionInput frage_input(const transfer::QuestionX& q, std::optional<std::int64_t> topic_id,
                                           std::optional<std::int64_t> scenario_id,
                                           const std::optional<std::string>& source);

}  // namespace zv::handover::uebernahme_themen
