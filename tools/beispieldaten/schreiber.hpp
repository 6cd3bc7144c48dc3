#pragma once
// Writing the sample files from authored sets. Every text of a set is {"de": …, "en": …}; an
// edition takes its base texts from one language and keeps the other as the language variant.
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zv::tools::beispieldaten {

struct Satz {
  std::string name;       // "einstieg", "fragetypen"
  nlohmann::json inhalt;  // the authored source
  std::string stand;      // first 16 hex digits of the SHA-256 of the source file
};

// Authored image name ("tafel.svg") -> stored reference ("media/<sha256>.svg").
using Bilder = std::map<std::string, std::string>;

// The text of `lang` in every {"de","en"} pair and "@bild:NAME" replaced by its reference.
nlohmann::json sprache(const nlohmann::json& wert, std::string_view lang, const Bilder& bilder);

// A set read from its source file.
Satz satz_lesen(const std::filesystem::path& datei);
// Copies the images of `quelle` into `ziel` under their content names.
Bilder bilder_schreiben(const std::filesystem::path& quelle, const std::filesystem::path& ziel);

// One edition of the sets as a new, compacted file at `ziel` (replaced when present); throws on
// authored content that the program would refuse (unknown keys, invalid question options).
void datenbank_schreiben(const std::vector<Satz>& saetze, const Bilder& bilder, std::string_view lang,
                         const std::filesystem::path& ziel);

// The whole build: both editions and the images from the source folder.
void erzeugen(const std::filesystem::path& quelle, const std::filesystem::path& ziel);

}  // namespace zv::tools::beispieldaten
