#include "session/question_view.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "question/cloze.hpp"

namespace zv::session::question_view {

using nlohmann::json;

json device_options(std::string_view qtype, const json& options) {
  json out = options;
  if (!out.is_object()) return out;
  for (const char* key : {"correct", "answer", "tolerance", "correct_order", "reference", "accept"}) out.erase(key);
  if (auto c = out.find("choices"); c != out.end() && c->is_array())
    for (auto& e : *c)
      if (e.is_object()) e.erase("explain");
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

json question_preview_json(std::string_view qtype, std::string_view title, std::string_view body_md,
                           const json& options, std::string_view solution_md, const json& i18n) {
  json view = json::object();
  view["preview"] = true;
  view["sq_id"] = 0;
  view["title"] = std::string(title);
  view["qtype"] = std::string(qtype);
  view["body_md"] = qtype == "cloze" ? question::cloze::mask_body(body_md) : std::string(body_md);
  view["options"] = device_options(qtype, options);
  view["chart"] = json{{"kind", "none"}};
  view["solution_md"] = std::string(solution_md);
  view["solution_sent"] = false;
  view["i18n"] = i18n_masked(qtype, i18n);
  return view;
}

}  // namespace zv::session::question_view
