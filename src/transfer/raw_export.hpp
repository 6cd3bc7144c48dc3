#pragma once
// Writing the raw-data tables out: one table as the CSV text a spreadsheet opens, or all three as
// one XLSX workbook; either from tables already built, or row by row while the export is built, so
// that no table is held whole.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::transfer::raw_export {

// Most data rows a worksheet takes below its header row.
inline constexpr std::size_t kMaxSheetRows = 1'048'575;
inline constexpr std::size_t kMaxSheetColumns = 16'384;
// Longest text a workbook cell holds, in characters.
inline constexpr std::size_t kMaxCellChars = 32'767;
// What a drawing too long for a cell shows in the workbook; the CSV keeps it whole.
inline constexpr std::string_view kSketchTooLong = "(Skizze zu groß für XLSX — siehe CSV)";

// A failure of the CSV writer: AppError "invalid", "CSV konnte nicht geschrieben werden" /
// "Could not write CSV", ": ", the cause.
AppError csv_err(std::string_view cause);

// The table as CSV: a byte-order mark, the header, then one record per row; ";" between fields,
// CR LF after every record, a field quoted only when it holds ";", a quote, CR or LF. Numbers use
// the interface's decimal separator. A text a spreadsheet would run as a formula ("=", "+", "-",
// "@", tab or CR first, and no plain number) gets a leading apostrophe.
std::string table_csv(const raw_data::Table& table);

// The three tables as sheets "Antworten", "Fragen", "Sessions": bold frozen header row, column
// widths from the contents, texts always as strings, numbers as numbers. A table too large for a
// sheet is refused before the file is created. Every failure is AppError "invalid",
// "XLSX konnte nicht geschrieben werden" / "Could not write XLSX", ": ", the cause.
void write_xlsx(const raw_data::RawData& data, const std::string& path);

// The export of the scope written to `path` as its rows are made, protected on the way: the
// workbook when the path names an XLSX file, else the CSV of the answers table through
// csv_datei::schreibe_csv. Only one session question's rows are held at a time. Answers how many
// answer rows were written. Failures as `raw_data::Builder`, `write_xlsx` and `schreibe_csv` give them.
std::size_t export_file(SQLite::Database& db, const raw_data::Scope& scope, bool anonymize,
                        const raw_data::Exporter& exporter, const raw_schutz::Schutz& schutz, const std::string& path);

// Whether the file name's extension (after its last dot, a leading dot alone being none) is
// "xlsx" in any case.
bool is_xlsx_path(std::string_view path);

}  // namespace zv::transfer::raw_export
