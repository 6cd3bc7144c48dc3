#pragma once
// The cells of an answer row that depend on the question and the stored payload alone.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/raw_data.hpp"

namespace zv::transfer::raw_data {

// A question's title and options in one language.
struct Fassung {
  std::string title;
  nlohmann::json options;
};

struct Frage {
  std::int64_t id = 0;
  std::string qtype;
  std::optional<std::int64_t> topic_id;
  nlohmann::json options;  // base options, parsed once
  std::string grading_body;
  nlohmann::json i18n;                            // filled by the question query
  std::vector<std::optional<Fassung>> fassungen;  // per language of LANGS
  bool any_fassung = false;
};

bool is_choice_type(std::string_view qtype);
// The variant's "name" when it is a non-blank string.
Cell translated_name(const nlohmann::json& i18n, std::string_view lang);
Cell konfidenz(const nlohmann::json& payload);
Cell dateien(const nlohmann::json& payload);
Cell antwortgruppe(std::string_view qtype, const std::optional<std::string>& cluster);
Cell skizze(const nlohmann::json& payload);
Cell antwort_zahl(std::string_view qtype, const nlohmann::json& payload);
// The ids of the choices in the order the participants of the session saw them; empty unshuffled.
Cell reihenfolge(const Frage& frage, std::optional<std::int64_t> sq_shuffle, std::uint64_t saat);
// The payload without its sender members, and whether any went.
bool drop_sender_members(nlohmann::json& payload);
// The answer in one language, for the types whose text depends on the language.
Cell antwort_in(std::string_view qtype, const nlohmann::json& options, const nlohmann::json& payload);

}  // namespace zv::transfer::raw_data
