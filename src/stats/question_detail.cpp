/*
 * Gathers the answers to one question across the sessions a filter admits and condenses them into
 * a single JSON object. question_detail loads and localizes the question, collects the payloads
 * with one assembled query, and hands the same list to the helper that suits the question type:
 * counts per choice, error rates per part, estimate figures or a chart. The helpers work purely on
 * the parsed options and payloads and do not touch the database.
 */
#include "stats/question_detail.hpp"

#include <SQLiteCpp/Database.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "common/json/strict.hpp"
#include "question/cloze.hpp"
#include "answers/charts.hpp"
#include "answers/wordcloud.hpp"
#include "answers/analysis.hpp"
#include "store/loc.hpp"
#include "store/sql.hpp"
#include "common/json/lookup.hpp"
#include "stats/filter_statement.hpp"

namespace zv::stats::question_detail {
namespace {

using common::json::lookup::array_at;
using common::json::lookup::member;
using common::json::lookup::number_at;
using common::json::lookup::text_at;
using nlohmann::json;
using nlohmann::ordered_json;
using Payloads = std::vector<json>;

// A missing array holds nothing, so callers can pass the result of array_at unchecked. Entries
// that are not strings are skipped.
bool holds_text(const json* array, const std::string& text) {
  if (!array) return false;
  for (const auto& e : *array)
    if (e.is_string() && e.get_ref<const std::string&>() == text) return true;
  return false;
}

// Covers both payload shapes: a single "choice" and a "choices" array.
bool takes(const json& payload, const std::string& id) {
  if (const auto* choice = text_at(payload, "choice"); choice && *choice == id) return true;
  return holds_text(array_at(payload, "choices"), id);
}

// A percentage with one decimal: 1 wrong of 3 gives 333.3, rounded to 333, then 33.3. Without
// answers it is 0, which avoids dividing by zero.
double wrong_pct(std::size_t wrong, std::size_t n) {
  if (n == 0) return 0.0;
  return std::round(static_cast<double>(wrong) / static_cast<double>(n) * 1000.0) / 10.0;
}

ordered_json part(std::string label, std::size_t wrong, std::size_t n) {
  ordered_json p;
  p["label"] = std::move(label);
  p["wrong_pct"] = wrong_pct(wrong, n);
  p["n"] = n;
  return p;
}

// The shares use all payloads as the base, so with several choices allowed they can add up to more
// than 1. Without a "correct" list, every option is reported as not correct.
ordered_json choice_options(const json& options, const Payloads& payloads) {
  ordered_json out = ordered_json::array();
  const auto* choices = array_at(options, "choices");
  if (!choices) return out;
  const auto* correct = array_at(options, "correct");
  const auto n = payloads.size();
  for (const auto& entry : *choices) {
    const auto* id_text = text_at(entry, "id");
    const std::string id = id_text ? *id_text : std::string();
    std::size_t count = 0;
    for (const auto& p : payloads) count += takes(p, id) ? 1 : 0;
    ordered_json o;
    o["id"] = id;
    o["text_md"] = answers::analysis::option_text_md(entry);
    o["count"] = count;
    // A fraction from 0 to 1, unrounded, unlike wrong_pct: 2 of 3 stays 0.666… and is not 66.7.
    o["pct"] = n == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(n);
    o["correct"] = holds_text(correct, id);
    out.push_back(std::move(o));
  }
  return out;
}

// Each item is one part. An answer that leaves the item unassigned counts as wrong, so n is the
// same for every part. Items without an id or a category have nothing to compare with and are
// dropped.
ordered_json matching_parts(const json& options, const Payloads& payloads) {
  ordered_json out = ordered_json::array();
  const auto* items = array_at(options, "items");
  if (!items) return out;
  for (const auto& item : *items) {
    const auto* id = text_at(item, "id");
    const auto* category = text_at(item, "category");
    if (!id || !category) continue;
    std::size_t wrong = 0;
    for (const auto& p : payloads) {
      const auto* assign = member(p, "assign");
      const auto* assigned = assign ? text_at(*assign, id->c_str()) : nullptr;
      wrong += assigned && *assigned == *category ? 0 : 1;
    }
    const auto* text = text_at(item, "text_md");
    out.push_back(part(text ? *text : *id, wrong, payloads.size()));
  }
  return out;
}

// Falls back to the id when the item or its text is missing, so a part always has some label to
// show for a non-empty id.
std::string item_text(const json& options, const std::string& id) {
  if (const auto* items = array_at(options, "items"))
    for (const auto& item : *items)
      if (const auto* item_id = text_at(item, "id"); item_id && *item_id == id) {
        const auto* text = text_at(item, "text_md");
        return text ? *text : id;
      }
  return id;
}

// Compares place by place, not by neighbours: for the correct order a, b, c the answer a, c, b is
// right at place 1 and wrong at 2 and 3. An answer that is too short is wrong at the places it
// lacks.
ordered_json order_parts(const json& options, const Payloads& payloads) {
  ordered_json out = ordered_json::array();
  const auto* correct = array_at(options, "correct_order");
  if (!correct || correct->empty()) return out;
  for (std::size_t i = 0; i < correct->size(); ++i) {
    const auto& entry = (*correct)[i];
    if (!entry.is_string()) continue;  // its number is skipped, the others keep theirs
    const auto& id = entry.get_ref<const std::string&>();
    std::size_t wrong = 0;
    for (const auto& p : payloads) {
      const auto* given = array_at(p, "order");
      const bool hit =
          given && i < given->size() && (*given)[i].is_string() && (*given)[i].get_ref<const std::string&>() == id;
      wrong += hit ? 0 : 1;
    }
    out.push_back(part(std::to_string(i + 1) + ". " + item_text(options, id), wrong, payloads.size()));
  }
  return out;
}

ordered_json cloze_parts(std::string_view body, const Payloads& payloads) {
  ordered_json out = ordered_json::array();
  // Counts gaps only, not text segments, because the payload's "gaps" array has one entry per gap.
  // It must advance once for each gap, or later answers are compared with the wrong solutions.
  std::size_t j = 0;
  for (const auto& segment : question::cloze::segments(body)) {
    if (segment.kind != question::cloze::Segment::Kind::Gap) continue;
    const auto gap = question::cloze::gap_from(segment.text);
    std::size_t wrong = 0;
    for (const auto& p : payloads) {
      const auto* gaps = array_at(p, "gaps");
      const bool filled = gaps && j < gaps->size() && (*gaps)[j].is_string();
      // An unfilled gap is judged as an empty string, and gap_correct decides on it like on any
      // other input.
      const std::string given = filled ? (*gaps)[j].get<std::string>() : std::string();
      wrong += question::cloze::gap_correct(given, gap.solutions) ? 0 : 1;
    }
    out.push_back(part(gap.solutions.empty() ? std::string() : gap.solutions.front(), wrong, payloads.size()));
    ++j;
  }
  return out;
}

// Only payloads with a numeric "value" enter, so n here can be smaller than the n of the whole
// question. The reference is stored under "answer" for numeric questions and under "reference"
// otherwise.
ordered_json estimate_stats(std::string_view qtype, const json& options, const Payloads& payloads) {
  const auto reference = number_at(options, qtype == "numeric" ? "answer" : "reference");
  std::vector<double> values;
  for (const auto& p : payloads)
    if (const auto v = number_at(p, "value")) values.push_back(*v);
  ordered_json e;
  e["n"] = values.size();
  e["reference"] = reference ? ordered_json(*reference) : ordered_json();
  const auto middle = answers::analysis::median(values);
  e["median"] = middle && std::isfinite(*middle) ? ordered_json(*middle) : ordered_json();
  ordered_json deviation;
  // The deviation is relative to the reference, so a reference of 0 leaves it null. It is the
  // median of the single distances, not the distance of the median: reference 200 with values 190,
  // 210 and 260 gives 5, 5 and 30 percent, hence 5.0.
  if (reference && *reference != 0.0) {
    std::vector<double> distances;
    distances.reserve(values.size());
    for (const double v : values) distances.push_back(std::abs((v - *reference) / *reference) * 100.0);
    if (const auto m = answers::analysis::median(std::move(distances)); m && std::isfinite(*m))
      deviation = std::round(*m * 10.0) / 10.0;
  }
  e["median_dev_pct"] = std::move(deviation);
  return e;
}

}  // namespace

// Picks the chart by question type and returns null for types without one. The payloads come as
// pointers so that they need not be copied; they must stay alive during the call.
json chart_of(std::string_view qtype, const json& options, const std::vector<const json*>& payloads) {
  namespace charts = answers::charts;
  const charts::Payloads list(payloads.data(), payloads.size());
  if (qtype == "scale") return charts::scale_chart(options, list);
  if (qtype == "wordcloud") return charts::wordcloud_chart(list);
  if (qtype == "grid") return charts::grid_chart(options, list);
  if (qtype == "budget") return charts::budget_chart(options, list);
  if (qtype == "ranking") return charts::ranking_chart(options, list);
  if (qtype == "hotspot") return charts::hotspot_chart(options, list);
  if (qtype == "formula") return charts::formula_chart(options, list);
  return nullptr;
}

// An unknown question throws NoRow before any answer is read. A known question without matching
// answers still gives a full object, with n at 0.
ordered_json question_detail(SQLite::Database& db, const stats::StatsFilter& filter, std::int64_t question_id,
                             std::optional<std::string_view> lang) {
  auto q = store::sql::prepare(db,
                               "SELECT title, qtype, options_json, zv_cloze_body(body_md, i18n_json)"
                               " FROM questions WHERE id = ?1",
                               question_id);
  if (!q.executeStep()) throw store::sql::NoRow();
  auto title = store::sql::get<std::string>(q.getColumn(0));
  const auto qtype = store::sql::get<std::string>(q.getColumn(1));
  const auto stored_options = common::json::parse_or_null(store::sql::get<std::string>(q.getColumn(2)));
  const auto body = store::sql::get<std::string>(q.getColumn(3));

  store::loc::Loc loc(db, lang);
  loc.titel(question_id, title);
  const json options = loc.optionen(question_id, stored_options);

  // SQLite does not reorder the tables of a CROSS JOIN, which is what keeps session_questions as
  // the outer loop. The conditions appended below can only use the aliases sq, a, s, q and sp set
  // here, so renaming one means checking them too.
  std::string query(stats::baum_definitionen);
  query +=
      // From the question's plays to their answers, not through every answer of the archive.
      "SELECT a.payload_json FROM session_questions sq\n"
      "  CROSS JOIN answers a ON a.session_question_id = sq.id\n"
      "  JOIN sessions s ON s.id = sq.session_id\n"
      "  JOIN questions q ON q.id = sq.question_id\n"
      "  JOIN session_participants sp ON sp.id = a.session_participant_id\n"
      " WHERE sp.client_id <> 'plenum' AND sq.question_id = ?6 AND ";
  query += stats::ausschluss_bedingung;
  query += " AND ";
  query += stats::sitzungs_bedingung;
  query += " AND ";
  query += stats::frage_bedingung;
  query += " ORDER BY a.id";
  // question_id is passed after the filter and belongs to ?6 in the query; the two must be kept in
  // step.
  auto st = filter_statement(db, query, filter, question_id);
  Payloads payloads;
  // Each row adds exactly one entry, because payloads.size() is the base of the shares and error
  // rates.
  while (st.executeStep())
    payloads.push_back(common::json::parse_or_null(store::sql::get<std::string>(st.getColumn(0))));

  // The same keys are written for each question type, with an empty array or null where a part
  // does not apply, so a reader need not test for missing keys.
  ordered_json out;
  out["question_id"] = question_id;
  out["title"] = std::move(title);
  out["qtype"] = qtype;
  out["n"] = payloads.size();
  const bool choices = qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi";
  out["options"] = choices ? choice_options(options, payloads) : ordered_json::array();
  if (qtype == "matching")
    out["parts"] = matching_parts(options, payloads);
  else if (qtype == "order")
    out["parts"] = order_parts(options, payloads);
  else if (qtype == "cloze")
    out["parts"] = cloze_parts(body, payloads);
  else
    out["parts"] = ordered_json::array();
  out["estimate"] =
      qtype == "numeric" || qtype == "estimate" ? estimate_stats(qtype, options, payloads) : ordered_json();
  // The pointers refer into payloads, which must not grow or be moved from until chart_of has
  // returned.
  std::vector<const json*> pointers;
  pointers.reserve(payloads.size());
  for (const auto& p : payloads) pointers.push_back(&p);
  const auto chart = chart_of(qtype, options, pointers);
  out["chart"] = chart.is_null() ? ordered_json() : ordered_json(chart);
  return out;
}

}  // namespace zv::stats::question_detail
