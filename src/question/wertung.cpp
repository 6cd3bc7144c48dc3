/*
 * Reduces a question version to a canonical JSON text, so that comparing two texts tells whether
 * the versions grade alike. The options lose display-only keys, empty lists and values equal to
 * the defaults, and choices and correct answers are put in a fixed order. For cloze questions the
 * gap contents of the primary body and of its language variants are added.
 */
#include "question/wertung.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "question/cloze.hpp"
#include "question/options.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"

namespace zv::question::wertung {

namespace {

using Json = nlohmann::json;

// Keys are dropped by name at every depth, so a key that grades must not share a name listed here,
// or a change to it would go unnoticed.
constexpr std::array<std::string_view, 22> kNurAnzeige{
    "url",         "unit",         "ack_no",        "sketch",          "upload",     "accept",
    "text_md",     "ack_yes",      "shuffle",       "explain",         "segment",    "url_label",
    "label_min",   "label_max",    "max_terms",     "free_text",       "confidence", "number_only",
    "live_result", "upload_types", "upload_max_mb", "upload_max_files"};

bool nur_anzeige(std::string_view key) {
  return std::find(kNurAnzeige.begin(), kNurAnzeige.end(), key) != kNurAnzeige.end();
}

Json zahl(const Json& v) {
  if (!v.is_number_float()) return v;
  const double d = v.get<double>();
  // The negated comparison also returns NaN unchanged. Below 9e15 a double still holds each whole
  // number exactly, so 10.0 becomes 10 without loss, while 2.5 stays as it is.
  if (!(std::fabs(d) < 9e15) || std::trunc(d) != d) return v;
  if (d >= 0) return Json(static_cast<std::uint64_t>(d));  // -0.0 lands here as 0
  return Json(static_cast<std::int64_t>(d));
}

std::string element_text(const Json& v) { return v.is_string() ? v.get<std::string>() : zv::common::json::dump(v); }

void stabil_sortieren(Json& array, std::string (*schluessel)(const Json&)) {
  std::vector<std::pair<std::string, Json>> paare;
  paare.reserve(array.size());
  // The key is computed before the element is emptied, since the move happens only when the pair
  // is built.
  for (auto& e : array) paare.emplace_back(schluessel(e), std::move(e));
  // Elements with equal keys, such as choices without an id, keep their given order.
  std::stable_sort(paare.begin(), paare.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (auto& [_, e] : paare) out.push_back(std::move(e));
  array = std::move(out);
}

// The values a missing key reads as (the option records' own), for the keys that grade: a form or a
// caller that writes one out changes nothing.
Json standardwerte(std::string_view qtype) {
  namespace o = question::options;
  // The defaults come from the option records themselves, so a default changed there also changes
  // which values are left out of the fingerprint.
  if (qtype == "open") return {{"max_len", o::OpenOptions{}.max_len}};
  if (qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi")
    return {{"all_or_nothing", o::McOptions{}.all_or_nothing}};
  if (qtype == "numeric") return {{"answer", o::NumericOptions{}.answer}, {"tolerance", o::NumericOptions{}.tolerance}};
  if (qtype == "budget") return {{"total", o::BudgetOptions{}.total}};
  if (qtype == "ideas") return {{"max_ideas", o::IdeasOptions{}.max_ideas}, {"max_len", o::IdeasOptions{}.max_len}};
  if (qtype == "scale") return {{"min", o::ScaleOptions{}.min}, {"max", o::ScaleOptions{}.max}};
  if (qtype == "wordcloud")
    return {{"max_words", o::WordcloudOptions{}.max_words}, {"max_len", o::WordcloudOptions{}.max_len}};
  if (qtype == "info") return {{"ack", o::InfoOptions{}.ack}};
  if (qtype == "grid") {
    const o::GridOptions g;
    return {{"x_min", g.x_min}, {"x_max", g.x_max}, {"y_min", g.y_min}, {"y_max", g.y_max}};
  }
  if (qtype == "hotspot") return {{"alt", o::HotspotOptions{}.alt}};
  if (qtype == "matching") return {{"image", o::MatchingOptions{}.image}, {"alt", o::MatchingOptions{}.alt}};
  return Json::object();
}

}  // namespace

nlohmann::json zahl_normiert(const nlohmann::json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : value.items()) out[k] = zahl_normiert(v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(zahl_normiert(v));
    return out;
  }
  return zahl(value);
}

// A display-only key goes with everything below it. Strings in arrays are not keys, so a list
// holding "url" keeps it.
nlohmann::json ohne_text(const nlohmann::json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [k, v] : value.items())
      if (!nur_anzeige(k)) out[k] = ohne_text(v);
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& v : value) out.push_back(ohne_text(v));
    return out;
  }
  return zahl(value);
}

std::string id_text(const nlohmann::json& choice) {
  if (!choice.is_object()) return "undefined";
  const auto it = choice.find("id");
  if (it == choice.end()) return "undefined";
  return it->is_string() ? it->get<std::string>() : zv::common::json::dump(*it);
}

std::vector<std::string> luecken(std::string_view body) {
  std::vector<std::string> out;
  for (auto& segment : question::cloze::segments(body))
    if (segment.kind == question::cloze::Segment::Kind::Gap) out.push_back(std::move(segment.text));
  return out;
}

std::string fingerabdruck(std::string_view qtype, std::string_view options_json, std::string_view body_md,
                          std::string_view i18n_json) {
  Json o = ohne_text(zv::common::json::parse_or_null(options_json));
  // Options that are not an object skip these steps and enter the fingerprint as ohne_text left
  // them.
  if (o.is_object()) {
    // An empty list grades as none: a form that writes "correct":[] changes nothing.
    for (auto it = o.begin(); it != o.end();) it = it->is_array() && it->empty() ? o.erase(it) : std::next(it);
    // Normalised like the options, so both sides have the same number form. Only an equal value is
    // removed: a scale whose "min" differs from the default keeps it.
    const Json standard = zahl_normiert(standardwerte(qtype));
    for (const auto& [key, wert] : standard.items())
      if (const auto it = o.find(key); it != o.end() && *it == wert) o.erase(it);
    // Sorting by id makes the order of the choices irrelevant; likewise "correct" gives the same
    // text for ["b","a"] and ["a","b"].
    if (auto it = o.find("choices"); it != o.end() && it->is_array()) stabil_sortieren(*it, id_text);
    if (auto it = o.find("correct"); it != o.end() && it->is_array()) stabil_sortieren(*it, element_text);
  }
  // Stays empty for other types, so editing their body leaves the fingerprint as it was.
  Json gaps = Json::array();
  if (qtype == "cloze") {
    gaps.push_back(luecken(body_md));
    const Json i18n = zv::common::json::parse_or_null(i18n_json);
    if (i18n.is_object()) {
      // Variants come in the sorted order of their language codes, but only their gap lists are
      // recorded: primary gaps a and b and one variant with gap c give [["a","b"],["c"]].
      for (const auto& [lang, variant] : i18n.items()) {
        if (!variant.is_object()) continue;
        const auto body = variant.find("body_md");
        if (body == variant.end() || !body->is_string()) continue;
        const auto& text = body->get_ref<const std::string&>();
        // A blank body adds no list, so it counts the same as a variant without one.
        if (!common::text::is_blank(text)) gaps.push_back(luecken(text));
      }
    }
  }
  const Json fingerprint{{"luecken", std::move(gaps)}, {"o", std::move(o)}, {"qtype", std::string(qtype)}};
  return zv::common::json::dump(fingerprint);
}

bool gleich(const Fassung& a, const Fassung& b) {
  return fingerabdruck(a.qtype, a.options_json, a.body_md, a.i18n_json) ==
         fingerabdruck(b.qtype, b.options_json, b.body_md, b.i18n_json);
}

}  // namespace zv::question::wertung
