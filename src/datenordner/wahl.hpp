#pragma once
// Which data folder this run mirrors into: fixed by the IT through ZENTAVIO_DATA_DIR, or the
// teacher's choice kept in "datenordner-wahl.json"; and turning a picked folder into that choice.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace zv::datenordner {

enum class Quelle { it, eigen };

namespace wahl {

// ZENTAVIO_DATA_DIR, trimmed, with %NAME% references expanded; none when unset or empty.
std::optional<std::filesystem::path> ordner_aus_umgebung();
// The environment wins; otherwise the Wahl file's folder (not blank).
std::optional<std::pair<std::filesystem::path, Quelle>> ordner_bestimmen(const std::filesystem::path& arbeit);
// The folder a picked path stands for, or the refusal (interface language).
std::expected<std::filesystem::path, std::string> wahl_ziel(const std::filesystem::path& arbeit,
                                                            const std::filesystem::path& gewaehlt);
// Stores the choice for the next start; the folder, or the refusal or the system's text.
std::expected<std::filesystem::path, std::string> waehlen(const std::filesystem::path& arbeit,
                                                          const std::filesystem::path& gewaehlt, bool einrichten);

}  // namespace wahl
}  // namespace zv::datenordner
