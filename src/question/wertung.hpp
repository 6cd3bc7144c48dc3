#pragma once
// The grading fingerprint of a question version: a canonical text of everything that decides how
// answers are graded, without what only changes the display. Two versions grade alike exactly when
// their fingerprints are equal.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zv::question::wertung {

struct Fassung {
  std::string qtype;
  std::string options_json;
  std::string body_md;
  std::string i18n_json;
};

// {"luecken":[[…],…],"o":{…},"qtype":"…"}, compact, keys sorted at every depth.
std::string fingerabdruck(std::string_view qtype, std::string_view options_json, std::string_view body_md,
                          std::string_view i18n_json);
bool gleich(const Fassung& a, const Fassung& b);

// A copy without the display-only keys (at every depth), numbers normalised.
nlohmann::json ohne_text(const nlohmann::json& value);
// A copy in which integral floating-point numbers below 9e15 in magnitude are integers.
nlohmann::json zahl_normiert(const nlohmann::json& value);
// The text of a choice's "id": the string itself, "undefined" when missing, else its compact JSON.
std::string id_text(const nlohmann::json& choice);
// The raw contents of the gaps of a cloze text, as the cloze grading cuts them.
std::vector<std::string> luecken(std::string_view body);

}  // namespace zv::question::wertung
