/*
 * Judges a single row before it is merged. Text values are tested by the ending of their column's
 * name, in whatever table they stand; rows of "questions" then go through the question validators
 * as well. Those report by throwing AppError, which is turned into a plain false here, so a bad
 * row does not end the merge.
 */
#include "datenordner/zusammenfuehren_zeile.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "bank/questions.hpp"
#include "common/error.hpp"
#include "question/options.hpp"
#include "question/text_limit.hpp"

namespace zv::datenordner::zusammenfuehren_zeile {
namespace {

using zusammenfuehren_werte::Wert;

const std::string* text_of(const Wert& w) { return std::get_if<std::string>(&w); }

// A date as the program writes them begins with a year of four digits.
bool datum_lesbar(std::string_view s) {
  std::size_t ziffern = 0;
  while (ziffern < s.size() && s[ziffern] >= '0' && s[ziffern] <= '9') ++ziffern;
  // Only a run of more than four digits followed by a hyphen is refused: "12024-01-01" fails,
  // while "2024-01-01" passes, and so does "20240101", where no hyphen follows.
  return !(ziffern > 4 && ziffern < s.size() && s[ziffern] == '-');
}

bool frage_lesbar(const zusammenfuehren_katalog::Tabelle& t, const std::vector<Wert>& werte) {
  // Gives null for a column the table does not have, and the check that depends on it is then
  // skipped.
  const auto spalte = [&](std::string_view name) -> const Wert* {
    for (std::size_t i = 0; i < t.spalten.size(); ++i)
      if (t.spalten[i] == name) return &werte[i];
    return nullptr;
  };
  const Wert* qtype = spalte("qtype");
  const Wert* options = spalte("options_json");
  if (qtype && options && text_of(*qtype) && text_of(*options)) {
    try {
      question::options::validate_options(*text_of(*qtype), *text_of(*options));
    } catch (const AppError&) {
      return false;
    }
  }
  // Null means no value is set and is accepted. Anything else must be stored as an integer, so a
  // real 60.0 is refused although it is integral; the difficulty below is handled alike.
  if (const Wert* zeit = spalte("time_budget_s"); zeit && !std::holds_alternative<std::monostate>(*zeit)) {
    const auto* s = std::get_if<std::int64_t>(zeit);
    if (!s || *s < 1 || *s > bank::questions::kMaxTimeBudgetS) return false;
  }
  if (const Wert* stufe = spalte("difficulty"); stufe && !std::holds_alternative<std::monostate>(*stufe)) {
    const auto* s = std::get_if<std::int64_t>(stufe);
    if (!s || *s < 1 || *s > 5) return false;
  }
  // The views point into `werte` and are valid only as long as it is. A missing or non-text column
  // counts as empty text.
  const auto text = [&](const char* name) -> std::string_view {
    const Wert* w = spalte(name);
    return w && text_of(*w) ? std::string_view(*text_of(*w)) : std::string_view();
  };
  try {
    question::text_limit::check_question(text("title"), text("body_md"), text("options_json"), text("solution_md"));
  } catch (const AppError&) {
    return false;
  }
  return true;
}

}  // namespace

// Needs `werte` in the order of `t.spalten` and at least as long, since both are read by the same
// index.
bool annehmbar(const zusammenfuehren_katalog::Tabelle& t, const std::vector<Wert>& werte) {
  for (std::size_t i = 0; i < t.spalten.size(); ++i) {
    const std::string* s = text_of(werte[i]);
    if (!s) continue;
    const std::string_view name = t.spalten[i];
    // Null and numbers have already been skipped, but an empty string is not JSON and refuses the
    // row.
    if (name.ends_with("_json") && !nlohmann::json::accept(*s)) return false;
    if (name.ends_with("_at") && !datum_lesbar(*s)) return false;
  }
  return t.name != "questions" || frage_lesbar(t, werte);
}

}  // namespace zv::datenordner::zusammenfuehren_zeile
