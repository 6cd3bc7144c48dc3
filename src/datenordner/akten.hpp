#pragma once
// The small JSON records of the data folder and the working directory, read leniently (a missing
// or malformed file simply counts as absent) and written pretty-printed under ".neu" first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace zv::datenordner::akten {

// "datenordner-wahl.json": the teacher's choice of folder.
struct Wahl {
  std::string ordner;
  bool einrichten = false;
  // The interface language when the folder was chosen: the set-up after the restart writes its
  // readme in it, before the page has said its language again.
  std::optional<std::string> sprache;
};

// "datenordner.json": what the working copy corresponds to.
struct Lokal {
  std::string ordner;
  std::optional<std::string> stand;
  bool ungesichert = false;
};

// "stand.json": the version of the folder's database.
struct Stand {
  std::string id;
  std::string rechner;
  std::uint64_t zeit = 0;
  std::uint64_t groesse = 0;
};

// "sperre.json": who works with the folder.
struct Sperre {
  std::string rechner;
  std::string benutzer;
  std::uint64_t seit = 0;
  std::uint64_t zuletzt = 0;
};

inline constexpr const char* kWahlDatei = "datenordner-wahl.json";
inline constexpr const char* kLokalDatei = "datenordner.json";
inline constexpr const char* kStandDatei = "stand.json";
inline constexpr const char* kSperreDatei = "sperre.json";

// Absent on any failure: unreadable file, bad JSON, a repeated key, a wrong type, a missing
// required key. A leading byte order mark is dropped; unknown keys are ignored; the record may
// also be a JSON array of its values in key order.
template <class T>
std::optional<T> lies_json(const std::filesystem::path& datei);
template <>
std::optional<Wahl> lies_json<Wahl>(const std::filesystem::path& datei);
template <>
std::optional<Lokal> lies_json<Lokal>(const std::filesystem::path& datei);
template <>
std::optional<Stand> lies_json<Stand>(const std::filesystem::path& datei);
template <>
std::optional<Sperre> lies_json<Sperre>(const std::filesystem::path& datei);

// Writes "<name>.json.neu" and renames it over the target; the error is the system's text and
// leaves the target unchanged.
std::expected<void, std::string> schreib_json(const std::filesystem::path& datei, const Wahl& r);
std::expected<void, std::string> schreib_json(const std::filesystem::path& datei, const Lokal& r);
std::expected<void, std::string> schreib_json(const std::filesystem::path& datei, const Stand& r);
std::expected<void, std::string> schreib_json(const std::filesystem::path& datei, const Sperre& r);

// The lock as the status shows it.
nlohmann::ordered_json sperre_json(const Sperre& s);

}  // namespace zv::datenordner::akten
