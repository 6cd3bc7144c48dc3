#pragma once
// Saving the participants' files of a session (or of one of its questions) into a new folder of
// the teacher's choosing: one subfolder per question, one for the files of messages, each file
// named after its participant and its own name. Never writes outside that new folder and never
// overwrites anything: every folder and file is created exclusively, taking "Name (2)" and so on.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace SQLite {
class Database;
}

namespace zv::media::upload_ablage {

struct Gespeichert {
  std::string ordner;  // the main folder; "" when there was nothing to save
  std::uint64_t dateien = 0;
  std::uint64_t fehlend = 0;
};

// {"ordner","dateien","fehlend"} in this order.
nlohmann::ordered_json to_json(const Gespeichert& g);

// A safe file or folder name of at most `max` characters (one more for a reserved device name,
// which gets a leading "_"): control characters and / \ : * ? " < > | become "_", white space
// and "." are trimmed from both ends, nothing left gives "_".
std::string dateiname(std::string_view text, std::size_t max);

// "<prefix> – <stem>.<ext>": the name's own extension (as written) when it matches the
// reference's (jpeg for jpg too), else the whole name and the reference's extension.
std::string zielname(std::string_view prefix, std::string_view name, std::string_view ref);

// The highest counter tried before a name counts as taken for good.
inline constexpr int kMaxZaehler = 9999;

// The name for counter n: the name itself for 1, else "stem (n).suffix", the counter before the
// last "." unless that is the first character.
std::string mit_zaehler(std::string_view name, int n);

// The first folder/mit_zaehler(name, n) at which nothing exists, a dangling link included;
// std::system_error (file exists) when all up to kMaxZaehler are taken.
std::filesystem::path frei(const std::filesystem::path& folder, std::string_view name);

// Saves the files below `ziel` (missing parents are created). AppError not_found for an unknown
// session, io ("<main folder>: <system text>") for any folder or copy failure; database failures
// throw. Files whose media file does not resolve count as "fehlend". The anonymous labels and the
// messages' folder follow the interface language; `lang` picks the question titles' language.
Gespeichert speichern(SQLite::Database& db, const std::filesystem::path& media_folder,
                      const std::filesystem::path& ziel, std::int64_t session_id,
                      std::optional<std::int64_t> session_question_id, bool anonym,
                      const std::optional<std::string>& lang);

}  // namespace zv::media::upload_ablage
