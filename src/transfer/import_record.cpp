/*
 * Turns what the format readers found into candidate questions, and holds the small text, number
 * and JSON helpers for that work. A candidate that breaks a rule is kept with its texts and an
 * error message, so one bad question does not end the import; the two room checks throw instead
 * and so stop the whole read. Things lost on the way are recorded as warnings on the question. At
 * the end the candidates are written as ordered JSON, with their images embedded.
 */
#include "transfer/import_record.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "question/cloze.hpp"
#include "question/options.hpp"
#include "question/text_limit.hpp"

namespace zv::transfer::import_record {

namespace text = common::text;
using common::i18n::tr;

namespace {

// Both limits count code points, not bytes, and include the ellipsis: a first line of 71 code
// points becomes 69 and "…".
constexpr std::size_t title_limit = 70;
constexpr std::size_t explain_limit = 300;
constexpr std::string_view ellipsis = "\u2026";

// The first `limit - 1` characters, trailing white space removed, and "…" when the text is longer.
std::string shorten(std::string_view s, std::size_t limit, bool trim_cut) {
  if (text::code_points(s) <= limit) return std::string(s);
  std::string_view head = text::first_code_points(s, limit - 1);
  if (trim_cut) head = text::trim(head);
  std::string out(head);
  out += ellipsis;
  return out;
}

}  // namespace

// Checks run before the fields are moved in, because the checks still read the arguments. The
// first failing check supplies the error, so a missing title is reported only when limits, options
// and gaps passed. Only AppError is caught; other exceptions reach the caller.
ParsedQuestion ParsedQuestion::build(std::string qtype, std::string title, std::string body_md,
                                     const nlohmann::json& options, std::string solution_md) {
  ParsedQuestion q;
  // With `replace`, invalid UTF-8 in an option becomes a replacement character; the default
  // handler would throw here, outside the try.
  q.options_json = options.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  try {
    question::text_limit::check_question(title, body_md, q.options_json, solution_md);
    question::options::validate_options(qtype, q.options_json);
    if (qtype == "cloze") question::cloze::validate_body(body_md);
    if (text::is_blank(title)) throw AppError::invalid(std::string(tr("Titel fehlt", "Title missing")));
    q.valid = true;
  } catch (const AppError& e) {
    q.error = e.message();
  }
  q.qtype = std::move(qtype);
  q.title = std::move(title);
  q.body_md = std::move(body_md);
  q.solution_md = std::move(solution_md);
  return q;
}

// A warning with the same code and the same parameters is kept once; the same code with other
// parameters is added.
void ParsedQuestion::warn(std::string_view code, std::vector<std::pair<std::string, std::string>> params) {
  ImportWarning w{std::string(code), std::move(params)};
  if (std::find(warnings.begin(), warnings.end(), w) == warnings.end()) warnings.push_back(std::move(w));
}

// To be called before a question is appended: a list already holding `max_questions` throws, so
// exactly that many fit.
void ensure_room(const std::vector<ParsedQuestion>& so_far) {
  if (so_far.size() < max_questions) return;
  throw AppError::invalid(
      fmt::format(fmt::runtime(tr("Die Datei enthält mehr als {} Fragen; bitte in kleineren Teilen importieren",
                                  "The file holds more than {} questions; please import it in smaller parts")),
                  max_questions));
}

void ensure_part_room(std::size_t so_far) {
  if (so_far < max_parts) return;
  throw AppError::invalid(
      fmt::format(fmt::runtime(tr("Eine Frage der Datei hat mehr als {} Antworten, Paare oder Lücken",
                                  "A question of the file has more than {} answers, pairs or gaps")),
                  max_parts));
}

// Rejects a question after it was built, keeping its texts and warnings; a later call replaces the
// earlier message.
void ParsedQuestion::refuse(std::string message) {
  valid = false;
  error = std::move(message);
}

ParsedQuestion ParsedQuestion::invalid(std::string title, std::string error) {
  ParsedQuestion q;
  q.qtype = "open";
  q.title = std::move(title);
  // An empty object keeps the field parseable as JSON even though the question has no options.
  q.options_json = "{}";
  q.error = std::move(error);
  return q;
}

nlohmann::ordered_json to_json(const ParsedQuestion& q) {
  nlohmann::ordered_json j;
  j["qtype"] = q.qtype;
  j["title"] = q.title;
  j["body_md"] = q.body_md;
  // Passed on as a string holding JSON, not as a nested object.
  j["options_json"] = q.options_json;
  j["solution_md"] = q.solution_md;
  j["valid"] = q.valid;
  j["error"] = q.error ? nlohmann::ordered_json(*q.error) : nlohmann::ordered_json(nullptr);
  j["time_budget_s"] = q.time_budget_s ? nlohmann::ordered_json(*q.time_budget_s) : nlohmann::ordered_json(nullptr);
  j["tags"] = q.tags;
  j["row"] = q.row ? nlohmann::ordered_json(*q.row) : nlohmann::ordered_json(nullptr);
  j["warnings"] = to_json(q.warnings);
  nlohmann::ordered_json media = nlohmann::ordered_json::object();
  // Each image becomes a data URI under the key "media/" plus its name.
  for (const auto& m : q.media)
    media["media/" + m.name] = "data:" + m.mime + ";base64," + common::base64::encode(m.data);
  j["media"] = std::move(media);
  return j;
}

nlohmann::ordered_json to_json(const std::vector<ImportWarning>& list) {
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  for (const auto& w : list) {
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    for (const auto& [k, v] : w.params) params[k] = v;
    warnings.push_back({{"code", w.code}, {"params", std::move(params)}});
  }
  return warnings;
}

nlohmann::ordered_json to_json(const std::vector<ParsedQuestion>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& q : list) a.push_back(to_json(q));
  return a;
}

// Only the first line counts, so a text that starts with a line break gives an empty title.
std::string title_from(std::string_view s) {
  std::string_view line = s.substr(0, s.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return shorten(text::trim(line), title_limit, false);
}

nlohmann::json choices_json(const std::vector<std::pair<std::string, std::string>>& choices,
                            const std::vector<std::string>& correct) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, text_md] : choices) list.push_back({{"id", id}, {"text_md", text_md}});
  return {{"choices", std::move(list)}, {"correct", correct}};
}

// Explanations belong to choices by position; surplus ones are dropped and blank ones add no key.
// Options without a "choices" array come back unchanged.
nlohmann::json with_explains(nlohmann::json options, const std::vector<std::string>& explains) {
  if (!options.is_object()) return options;
  auto it = options.find("choices");
  if (it == options.end() || !it->is_array()) return options;
  const std::size_t n = std::min(it->size(), explains.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view e = text::trim(explains[i]);
    if (e.empty()) continue;
    (*it)[i]["explain"] = shorten(e, explain_limit, true);
  }
  return options;
}

// The whole text must be a number: "3,14" stops at the comma and gives nothing.
std::optional<double> parse_decimal(std::string_view s) {
  // from_chars takes no leading plus, so it is removed here; without the second check "+-3" would
  // read as -3.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-') || s.starts_with('+')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // An out-of-range magnitude is still a number: it reads as infinity or zero.
  if (ec == std::errc::result_out_of_range && end == s.data() + s.size()) {
    // The whole text matched, so a character surely follows the "e". "1e-999" gives 0, "-1e999"
    // negative infinity.
    return s.find_first_of("eE") != std::string_view::npos && s[s.find_first_of("eE") + 1] == '-'
               ? 0.0
               : (s.starts_with('-') ? -HUGE_VAL : HUGE_VAL);
  }
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Measures the trimmed text just as `with_explains` does, so the warning agrees with the cut.
// Several long explanations give a single warning.
void warn_shortened_explains(ParsedQuestion& q, const std::vector<std::string>& explains) {
  const bool cut = std::any_of(explains.begin(), explains.end(),
                               [](const std::string& e) { return text::code_points(text::trim(e)) > explain_limit; });
  if (cut) q.warn(warning::feedback_cut, {{"limit", std::to_string(explain_limit)}});
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ", ") + t;
  return out;
}

std::string no_right_number() {
  return std::string(tr("Die Zahlenfrage nennt keine richtige Zahl", "The numeric question names no right number"));
}

std::string unreadable_number(std::string_view written) {
  return std::string(tr("Die Zahl „", "The number “")) + std::string(written) +
         std::string(tr("“ ist nicht lesbar (Dezimalzahlen mit Punkt schreiben, etwa 3.14)",
                        "” cannot be read (write decimals with a point, as in 3.14)"));
}

// JSON has no infinity or NaN, and `parse_decimal` can return infinity for a huge number.
nlohmann::json finite_or_null(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

// Positions count from 0: 0 gives "a", and 2 gives 97 + 2 = 99, "c".
std::string letter_id(std::size_t position) {
  std::string id;
  text::append_utf8(id, static_cast<char32_t>(97 + position));
  return id;
}

}  // namespace zv::transfer::import_record

namespace zv::transfer::import_record {

// Turns CRLF and a lone CR into one LF each: "a\r\nb\rc" becomes "a\nb\nc". The result is never
// longer than the input, so the reserved space suffices.
std::string normalize_line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  for (std::size_t cr; (cr = s.find('\r', pos)) != std::string_view::npos; pos = cr + 1) {
    out.append(s, pos, cr - pos);
    out += '\n';
    // Steps over the LF of a CRLF pair, which would otherwise be copied as a second line break.
    if (cr + 1 < s.size() && s[cr + 1] == '\n') ++cr;
  }
  out.append(s, pos);
  return out;
}

}  // namespace zv::transfer::import_record
