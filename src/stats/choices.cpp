// The choices of the choice questions: how often each was chosen in the first round, and which are right.
#include "stats/choices.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/json/strict.hpp"
#include "stats/answer_archive.hpp"
#include "store/sql.hpp"

namespace zv::stats::choices {

// First-round choices per question of the choice types, from what the archive counted per played
// question.
std::unordered_map<std::int64_t, std::unordered_map<std::string, std::int64_t>> choice_counts(const AnswerRows& rows) {
  std::unordered_map<std::int64_t, std::unordered_map<std::string, std::int64_t>> counts;
  for (const auto& [first, last] : rows.runs()) {
    const RowPlayed& p = *first->played;
    if (p.round != 1 || (p.question->qtype != "mc_single" && p.question->qtype != "mc_multi")) continue;
    auto& c = counts[p.question->id];
    for (const auto& [choice, times] : rows.archive().info_of(&p).choices) c[choice] += times;
  }
  return counts;
}

// (choice id, is correct) of every choice question in the bank.
std::unordered_map<std::int64_t, std::vector<std::pair<std::string, bool>>> choice_lists(SQLite::Database& db) {
  auto st = store::sql::prepare(db, "SELECT id, options_json FROM questions WHERE qtype IN ('mc_single', 'mc_multi')");
  std::unordered_map<std::int64_t, std::vector<std::pair<std::string, bool>>> lists;
  while (st.executeStep()) {
    auto& list = lists[st.getColumn(0).getInt64()];
    const auto options = common::json::parse_or_null(st.getColumn(1).getText());
    if (!options.is_object()) continue;
    std::vector<std::string> correct;
    if (const auto it = options.find("correct"); it != options.end() && it->is_array())
      for (const auto& e : *it)
        if (e.is_string()) correct.push_back(e.get<std::string>());
    const auto choices = options.find("choices");
    if (choices == options.end() || !choices->is_array()) continue;
    for (const auto& c : *choices) {
      if (!c.is_object()) continue;
      const auto id = c.find("id");
      if (id == c.end() || !id->is_string()) continue;
      const auto& text = id->get_ref<const std::string&>();
      list.emplace_back(text, std::find(correct.begin(), correct.end(), text) != correct.end());
    }
  }
  return lists;
}

}  // namespace zv::stats::choices
