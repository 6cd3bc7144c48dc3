#pragma once
// What the teacher set for the local HTTP API: the switches, the digest and expiry of the one
// current key, and the output options of the tables. Kept in "api-zugang.json" in the application
// data directory; the key itself is never stored, only its SHA-256 digest.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/raw_schutz.hpp"

namespace SQLite {
class Database;
}

namespace zv::api {

using transfer::raw_schutz::Rundung;

struct Zugang {
  bool aktiv = false;
  bool im_netz = false;
  std::optional<std::string> hash;          // 64 lower-case hexadecimal characters
  std::optional<std::int64_t> gueltig_bis;  // Unix seconds
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  Rundung rundung = Rundung::Keine;

  bool operator==(const Zugang&) const = default;
};

// The part of the settings the teacher interface sends: switches and output options.
struct Wahl {
  bool aktiv = false;
  bool im_netz = false;
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  Rundung rundung = Rundung::Keine;
};

inline constexpr std::string_view datei_name = "api-zugang.json";
inline constexpr std::string_view alter_schluessel = "api.zugang";
inline constexpr std::string_view schluessel_marke = "zv_";

// Whole seconds since the Unix epoch; 0 for a clock before it.
std::int64_t jetzt();
// Whether "ZENTAVIO_API_SPERRE" locks the API: set to anything but blanks or a single "0".
bool gesperrt();

// A new key: the marker and 32 random bytes in URL-safe Base64 without padding (46 characters).
std::string neuer_schluessel();
// SHA-256 of the text's bytes as lower-case hexadecimal.
std::string hash_von(std::string_view text);
// Equal texts, compared in constant time for texts of equal length.
bool gleich(std::string_view a, std::string_view b) noexcept;

// The settings from a document's text, or none when it does not read as the record (not JSON, a
// member of the wrong kind or given twice, an unknown rounding). Missing members take defaults,
// members of other names are ignored.
std::optional<Zugang> aus_text(std::string_view text);
// The document as written to the file: nine members, two-blank indentation, no final line break.
std::string als_text(const Zugang& zugang);

// The settings to use from start on; never fails. Moves an older copy out of the settings table
// once: the row goes only when the file was written.
Zugang laden(const std::filesystem::path& data_dir, SQLite::Database& db) noexcept;
// Writes the file through "api-zugang.json.neu" (mode 0600); an "io" AppError on failure.
void speichern(const std::filesystem::path& data_dir, const Zugang& zugang);

// The server is to run: switched on, a key with an expiry, and not locked. A key past its expiry
// keeps the server and its port: its requests get the 401 of the expired key, not a port that
// vanished, and a new key is served on the same port.
bool soll_laufen(const Zugang& zugang);
// A key is stored and has no expiry or has reached it.
bool abgelaufen(const Zugang& zugang, std::int64_t now);
// The expiry of a key issued now for that many days of 24 hours.
std::int64_t gueltig_bis_nach(std::int64_t now, std::int64_t tage);

// The teacher's choice from the text of its JSON object: the five switches required,
// `mindestgroesse` and `rundung` optional, other members ignored, none given twice; a refusal
// carries the reader's description.
std::expected<Wahl, std::string> wahl_lesen(std::string_view json_text);
void anwenden(Zugang& zugang, const Wahl& wahl);
// "keine", "stunde" or "tag".
std::string_view rundung_name(Rundung r);

}  // namespace zv::api
