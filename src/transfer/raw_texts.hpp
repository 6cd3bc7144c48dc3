#pragma once
// The texts of the raw-data tables that stand for stored JSON: a question's options and solution in
// one cell, topic paths, and the languages named items are translated into. Pure functions that
// take any JSON shape: a missing key or a value of another kind gives the empty or default text.
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zv::transfer::raw_texts {

// The options as one line: choice or item labels "id: text" joined with " | ", and what else the
// type shows (unit, budget points, variables, ideas per person, the scale range, the grid axes).
std::string options_text(std::string_view qtype, const nlohmann::json& options);
// The solution as one line; `body` is read for cloze gaps only. Empty for types without one.
// Numbers carry the interface language's decimal separator, as the fixed words follow it.
std::string solution_text(std::string_view qtype, const nlohmann::json& options, std::string_view body);

// The shortest decimal text that reads back as the value, never with an exponent, "." as point.
std::string number_text(double value);

// Every topic of the store by id, filled once per export.
class Themen {
 public:
  struct Eintrag {
    std::optional<std::int64_t> parent;
    std::string name;
    std::shared_ptr<const nlohmann::json> i18n;  // the parsed variants; null when none
  };
  // (name, variants) from the outermost known ancestor down to the topic.
  using Kette = std::vector<std::pair<const std::string*, const nlohmann::json*>>;

  // Longest chain a damaged parent cycle can yield.
  static constexpr std::size_t max_kette = 65;

  void add(std::int64_t id, std::optional<std::int64_t> parent, std::string name, nlohmann::json i18n);

  Kette kette(std::int64_t id) const;
  // Names joined with " › "; none for an unknown topic.
  std::optional<std::string> pfad(std::int64_t id) const;
  // The same with each translated name in `lang`; none when no topic of the chain is translated.
  std::optional<std::string> pfad_lang(std::int64_t id, std::string_view lang) const;

 private:
  std::unordered_map<std::int64_t, Eintrag> eintraege_;
};

// Appends the languages of `i18n` (a topic's or playlist's variants) whose "name" is set and differs
// from `base_name`, in key order; never "en" and never a language already listed.
void sprachen_sammeln(std::vector<std::string>& sprachen, const nlohmann::json& i18n, std::string_view base_name);

// An answer object's member as trimmed text; empty when it is no string.
std::string feld(const nlohmann::json& answer, std::string_view key);
// What one uploaded-file entry shows: "gelöscht"/"deleted", or its name; none otherwise.
std::optional<std::string> upload_name(const nlohmann::json& entry);

}  // namespace zv::transfer::raw_texts
