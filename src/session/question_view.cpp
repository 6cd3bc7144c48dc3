/*
 * Builds the JSON of a question as played in a session, as restored from stored answers, and as a
 * preview. The archived form sets up a small session state and passes it through
 * `played_question_json`, so its chart comes from the same `chart_for` as a live one. The preview
 * has no session and passes its options through `device_options`, while the played form keeps them
 * whole. Both mask cloze bodies, translations included.
 */
#include "session/question_view.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "question/cloze.hpp"
#include "session/state.hpp"

namespace zv::session::question_view {

using nlohmann::json;

// Works on a copy; a value that is no object comes back as it is. For example {"choices":
// [{"text": "A", "explain": "x"}], "correct": [0]} becomes {"choices": [{"text": "A"}]}.
json device_options(std::string_view qtype, const json& options) {
  json out = options;
  if (!out.is_object()) return out;
  for (const char* key : {"correct", "answer", "tolerance", "correct_order", "reference", "accept"}) out.erase(key);
  if (auto c = out.find("choices"); c != out.end() && c->is_array())
    for (auto& e : *c)
      if (e.is_object()) e.erase("explain");
  // These keys go only for their own type: "category" inside the items of another type stays.
  if (qtype == "matching") {
    if (auto items = out.find("items"); items != out.end() && items->is_array())
      for (auto& e : *items)
        if (e.is_object()) e.erase("category");
  } else if (qtype == "hotspot") {
    out.erase("regions");
  } else if (qtype == "formula") {
    out.erase("answers");
  }
  return out;
}

// Gives null for anything but a filled object, so {} and null look the same to the reader. In a
// cloze variant only a "body_md" that is a string is rewritten.
json i18n_masked(std::string_view qtype, const json& i18n) {
  if (!i18n.is_object() || i18n.empty()) return nullptr;
  json out = i18n;
  if (qtype == "cloze")
    for (auto& [lang, variant] : out.items())
      if (variant.is_object())
        if (auto b = variant.find("body_md"); b != variant.end() && b->is_string())
          *b = question::cloze::mask_body(b->get<std::string>());
  return out;
}

namespace {

std::string body_as_played(std::string_view qtype, std::string_view body_md) {
  return qtype == "cloze" ? question::cloze::mask_body(body_md) : std::string(body_md);
}

}  // namespace

// The result still carries the solution text and the unstripped options, whatever "solution_sent"
// says.
json played_question_json(const state::SessionState& s, const state::PlaylistItem& item) {
  json view = json::object();
  view["sq_id"] = item.sq_id;
  view["title"] = item.title;
  view["qtype"] = item.qtype;
  view["round"] = item.round;
  view["body_md"] = body_as_played(item.qtype, item.body_md);
  view["options"] = item.options;
  view["chart"] = s.chart_for(item.sq_id);
  view["solution_md"] = item.solution_md;
  view["solution_sent"] = s.solution_sent.contains(item.sq_id);
  view["lang"] = s.question_lang;
  view["i18n"] = i18n_masked(item.qtype, item.i18n);
  return view;
}

json archived_question_json(std::string_view qtype, std::string_view title, std::string_view body_md,
                            const json& options, std::string_view solution_md, const std::vector<json>& answers) {
  // This `sq_id` has to equal the key under which the answers are placed below, since the chart is
  // asked for by it.
  state::PlaylistItem item;
  item.sq_id = 1;
  item.question_id = 1;
  item.round = 1;
  item.qtype = std::string(qtype);
  item.title = std::string(title);
  item.body_md = std::string(body_md);
  item.solution_md = std::string(solution_md);
  item.options = options;
  item.i18n = nullptr;
  state::SessionState s("", {std::move(item)});
  // One participant per stored answer, keyed "0", "1", ...; they need no rejoin code, so the
  // records are placed directly rather than joined one by one.
  s.participants.reserve(answers.size());
  for (std::size_t n = 0; n < answers.size(); ++n) {
    state::Participant p;
    p.client_id = std::to_string(n);
    p.label = state::anon_label(static_cast<std::uint32_t>(n + 1));
    p.answers.emplace(1, answers[n]);
    s.participants.emplace(p.client_id, std::move(p));
  }
  // Continues after the labels given above: three answers get the keys "0" to "2" and the numbers
  // 1 to 3, so the next number is 4.
  s.next_participant_no = static_cast<std::uint32_t>(answers.size() + 1);
  // `item` has been moved from by now, so the state is set on the session's own element.
  s.items.front().state = state::ItemState::Closed;
  return played_question_json(s, s.items.front());
}

// Has no "round" or "lang", unlike the played form, and its chart is fixed to "none" because there
// are no answers to count.
json question_preview_json(std::string_view qtype, std::string_view title, std::string_view body_md,
                           const json& options, std::string_view solution_md, const json& i18n) {
  json view = json::object();
  view["preview"] = true;
  view["sq_id"] = 0;
  view["title"] = std::string(title);
  view["qtype"] = std::string(qtype);
  view["body_md"] = body_as_played(qtype, body_md);
  view["options"] = device_options(qtype, options);
  view["chart"] = json{{"kind", "none"}};
  view["solution_md"] = std::string(solution_md);
  view["solution_sent"] = false;
  view["i18n"] = i18n_masked(qtype, i18n);
  return view;
}

}  // namespace zv::session::question_view
