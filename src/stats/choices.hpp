#pragma once
// The choices of the choice questions: how often each was chosen in the first round, and which are right.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "stats/stats.hpp"

namespace zv::stats::choices {

// First-round choices per question of the choice types, from what the archive counted per played
// question.
std::unordered_map<std::int64_t, std::unordered_map<std::string, std::int64_t>> choice_counts(const AnswerRows& rows);

// (choice id, is correct) of every choice question in the bank.
std::unordered_map<std::int64_t, std::vector<std::pair<std::string, bool>>> choice_lists(SQLite::Database& db);

}  // namespace zv::stats::choices
