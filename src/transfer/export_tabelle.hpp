#pragma once
// The question spreadsheet as an XLSX workbook: one row per question in the columns the spreadsheet
// import reads back, German or English by the "lang" argument ("en" exactly gives English).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/error.hpp"

namespace zv::bank::questions {
struct QuestionFull;
}

namespace zv::transfer::export_tabelle {

// One sheet row; an empty text leaves its cell empty.
struct Ausgabe {
  std::string typ;                     // A
  std::string titel;                   // B
  std::string frage;                   // C
  std::vector<std::string> antworten;  // D … O, the first twelve
  std::string loesung;                 // P
  std::string toleranz;                // Q
  std::string einheit;                 // R
  std::string musterloesung;           // S
  std::optional<std::int64_t> zeit;    // T, a number cell
  std::string schlagwoerter;           // U
  bool operator==(const Ausgabe&) const = default;
};

struct ExportStats {
  std::uint64_t written = 0;
  std::vector<std::string> skipped;  // titles of the questions without a row, in request order
};
// {"written": n, "skipped": [titles]}, keys in this order.
void to_json(nlohmann::ordered_json& j, const ExportStats& stats);

// English exactly for "en"; "EN", "de" and "" are German.
bool ist_englisch(std::string_view lang);

// The workbook's sheet names: the questions, and the notes that explain the columns.
const char* fragenblatt_name(bool en);
const char* hinweisblatt_name(bool en);
// Whether a sheet left unread beside the one read is the notes sheet this program writes beside
// its question sheet, of the same language: nothing of the teacher's is left out there.
bool ist_eigenes_hinweisblatt(std::string_view gelesen, std::string_view ungelesen);

// The type name written in column A, or nothing for a type the sheet cannot carry.
std::optional<std::string_view> typ_name(std::string_view qtype, bool en);

// The shortest text that reads back as the same double, positional, without exponent; German
// texts take a decimal comma.
std::string zahl_text(double value, bool en);

// The question as one row, or nothing when the sheet cannot express it (its type, an image in a
// list, formula variables, scale statements). Options that do not read as JSON count as null.
std::optional<Ausgabe> ausgabe_von(const bank::questions::QuestionFull& question, std::string_view lang);

// Writes the workbook: the question sheet with the rows in order and, with `mit_hinweisen`, the
// notes sheet after it. Nothing reaches the disk before the final save, which replaces a file at
// path. Any refusal of the writer throws xlsx_err.
void schreibe(const std::string& path, std::string_view lang, const std::vector<Ausgabe>& rows, bool mit_hinweisen);

// Writes a workbook to `path` through a temporary file beside it, which replaces the file only
// once the workbook is complete and on disk: a full disk or a failing write leaves an earlier file
// as it was and no part of the new one. `fill` writes the whole workbook to the path it is given.
// A link is followed to its file, a folder refused, a device or a pipe written to directly. A
// failing file step becomes `xlsx_err`. The spreadsheet library formats numbers with printf, so
// `fill` runs with the "C" number locale on its thread, whatever the process locale is.
void mappe_ersetzen(const std::string& path, const std::function<void(const std::string& temp)>& fill);

// "XLSX konnte nicht geschrieben werden: <cause>" / "Could not write XLSX: <cause>" in the
// interface language, code invalid.
AppError xlsx_err(std::string_view cause);
// The spreadsheet library's refusal (an `lxw_error`) in the program's own words.
AppError xlsx_err(int writer_error);

}  // namespace zv::transfer::export_tabelle
