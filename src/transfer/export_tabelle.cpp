/*
 * Turns questions into rows of a spreadsheet and writes them as an XLSX workbook. ausgabe_von
 * picks the language version of a question and lets fill translate its options into cells, giving
 * no row when the sheet cannot express the question. schreibe then builds the question sheet and,
 * on request, the notes sheet inside a Mappe, which owns the library's workbook until it is saved.
 * Replacing the target file is left to mappe_ersetzen, which hands the writer a path to fill.
 * Failures of the library and the file system leave as an AppError built by xlsx_err.
 */
#include "transfer/export_tabelle.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/number_locale.hpp"
#include "question/formel.hpp"
#include "question/qlang.hpp"
#include "answers/charts.hpp"
#include "answers/ideas_chart.hpp"
#include "bank/questions.hpp"
#include "media/media.hpp"
#include "transfer/csv_datei.hpp"
#include "transfer/tabelle_vorlage.hpp"

namespace zv::transfer::export_tabelle {

namespace {

using nlohmann::json;

// Answers take the columns with index 3 to 14 (D to O), so the solution starts at 15 (P). Changing
// this number shifts what follows, and the fixed indexes in zeile as well as the two constants
// below must move with it.
constexpr std::size_t kAntwortSpalten = 12;
constexpr lxw_col_t kSpalteZeit = 19;  // T
constexpr lxw_col_t kSpalteTags = 20;  // U

struct TypName {
  std::string_view qtype, de, en;
};

// The table also decides what can be exported: a question type without an entry here gets no row
// from ausgabe_von.
constexpr std::array<TypName, 14> kTypNamen{{
    {"open", "Offen", "Open"},
    {"mc_single", "Einfachauswahl", "Single choice"},
    {"mc_multi", "Mehrfachauswahl", "Multiple select"},
    {"poll", "Abstimmung", "Poll"},
    {"poll_multi", "Abstimmung+", "Poll+"},
    {"numeric", "Zahl", "Numeric"},
    {"estimate", "Schätzung", "Estimate"},
    {"order", "Reihenfolge", "Order"},
    {"ranking", "Rangfolge", "Ranking"},
    {"budget", "Punktebudget", "Point budget"},
    {"ideas", "Ideenwand", "Idea wall"},
    {"formula", "Formel", "Formula"},
    {"scale", "Skala", "Scale"},
    {"wordcloud", "Wortwolke", "Word cloud"},
}};

// ---- reading the options ---------------------------------------------------------------------------

const json* member(const json& options, std::string_view key) {
  // A missing key and a value that is no object both give null, which the helpers below accept.
  // The pointer leads into options and is valid only as long as that object lives unchanged.
  if (!options.is_object()) return nullptr;
  const auto it = options.find(key);
  return it == options.end() ? nullptr : &*it;
}

std::string text_of(const json* value) { return value && value->is_string() ? value->get<std::string>() : ""; }

std::string text_member(const json& element, std::string_view key) { return text_of(member(element, key)); }

struct Element {
  std::string id, text;
};

// The elements of a list key; nothing when one of them shows an image, which the sheet cannot carry.
std::optional<std::vector<Element>> elemente(const json& options, std::string_view key) {
  // A missing key or one that is no list gives an empty vector, not nullopt, so the question still
  // gets its row, just without answers.
  std::vector<Element> out;
  const json* list = member(options, key);
  if (!list || !list->is_array()) return out;
  for (const auto& element : *list) {
    if (!text_member(element, "image").empty()) return std::nullopt;
    out.push_back({text_member(element, "id"), text_member(element, "text_md")});
  }
  return out;
}

// Entries that are not strings are dropped, and a missing list reads as an empty one.
std::vector<std::string> strings_of(const json& options, std::string_view key) {
  std::vector<std::string> out;
  if (const json* list = member(options, key); list && list->is_array())
    for (const auto& v : *list)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// {"Rom", "Roma"} becomes "Rom | Roma"; an empty list gives an empty text, for which zelle writes
// no cell.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += " | ";
    out += p;
  }
  return out;
}

std::vector<std::string> texte(const std::vector<Element>& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const auto& e : elements) out.push_back(e.text);
  return out;
}

bool nonempty_array(const json& options, std::string_view key) {
  const json* v = member(options, key);
  return v && v->is_array() && !v->empty();
}

// Both integer forms of the JSON library are accepted, so 5 passes whether it is held as signed or
// unsigned. A negative number or a fraction counts as absent and the caller's default applies.
std::optional<std::uint64_t> non_negative_integer(const json& options, std::string_view key) {
  const json* v = member(options, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<double> number_of(const json& options, std::string_view key) {
  const json* v = member(options, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Fills the type's own cells; false when the question has no row.
bool fill(Ausgabe& row, std::string_view qtype, const json& options, bool en) {
  if (qtype == "open") {
    row.loesung = joined(strings_of(options, "accept"));
  } else if (qtype == "mc_single" || qtype == "mc_multi" || qtype == "poll" || qtype == "poll_multi") {
    // The star in front of an answer marks it as correct. With choices a "Paris" and b "Rom" and
    // correct ["a"], the cells read "*Paris" and "Rom". A poll without a correct list gets no
    // stars.
    const auto correct = strings_of(options, "correct");
    const auto choices = elemente(options, "choices");
    if (!choices) return false;
    for (const auto& c : *choices) {
      const bool marked = std::find(correct.begin(), correct.end(), c.id) != correct.end();
      row.antworten.push_back(marked ? "*" + c.text : c.text);
    }
  } else if (qtype == "numeric") {
    // A missing answer is written as 0, whereas an estimate without a reference leaves its cell
    // empty. A tolerance of zero is left out.
    row.loesung = zahl_text(number_of(options, "answer").value_or(0), en);
    if (const auto tolerance = number_of(options, "tolerance"); tolerance && *tolerance > 0)
      row.toleranz = zahl_text(*tolerance, en);
    row.einheit = text_of(member(options, "unit"));
  } else if (qtype == "estimate") {
    if (const auto reference = number_of(options, "reference")) row.loesung = zahl_text(*reference, en);
    row.einheit = text_of(member(options, "unit"));
  } else if (qtype == "order") {
    const auto items = elemente(options, "items");
    if (!items) return false;
    // The answers stand in their solved order, not in the stored order of the items. Items a
    // "Eins", b "Zwei" with correct_order ["b", "a"] give "Zwei", "Eins". An id without a matching
    // item is skipped.
    for (const auto& id : strings_of(options, "correct_order")) {
      const auto it = std::find_if(items->begin(), items->end(), [&](const Element& e) { return e.id == id; });
      if (it != items->end()) row.antworten.push_back(it->text);
    }
  } else if (qtype == "ranking" || qtype == "budget") {
    const auto items = elemente(options, "items");
    if (!items) return false;
    // There is no correct order to show here, so the items keep the order they are stored in.
    row.antworten = texte(*items);
    if (qtype == "budget") row.loesung = std::to_string(answers::charts::budget_total(options));
  } else if (qtype == "ideas") {
    row.loesung = std::to_string(answers::charts::ideas_limits(options).max_ideas);
  } else if (qtype == "formula") {
    // The sheet has no column for variables, so a formula that uses them gets no row; the same
    // goes for the statements of a scale below.
    if (nonempty_array(options, "variables")) return false;
    row.loesung = joined(question::formel::loesungen(options));
  } else if (qtype == "scale") {
    if (nonempty_array(options, "statements")) return false;
    const auto [min, max] = answers::charts::scale_range(options);
    // A range from 1 to 5 becomes "1-5". Both labels are always stored, even when empty, so that
    // the upper one stays in the second answer column.
    row.loesung = std::to_string(min) + "-" + std::to_string(max);
    row.antworten = {text_of(member(options, "label_min")), text_of(member(options, "label_max"))};
  } else if (qtype == "wordcloud") {
    // Three words stand in when the limit is missing or is no non-negative integer.
    row.loesung = std::to_string(non_negative_integer(options, "max_words").value_or(3));
  }
  return true;
}

// ---- writing ---------------------------------------------------------------------------------------

// The library's own texts are English and name its internals ("Zip generic error ZIP_ERRNO"); the
// teacher is told the cause, in the interface language.
std::string_view writer_text(lxw_error error) {
  // Temporary file, creation and ZIP failures share one message, as the remedy is the same for all
  // of them. Codes not listed, such as an overlong string, fall back to the library's own text.
  switch (error) {
    case LXW_ERROR_MEMORY_MALLOC_FAILED: return common::i18n::tr("Nicht genug Arbeitsspeicher", "Not enough memory");
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_PARAMETER_ERROR:
    case LXW_ERROR_ZIP_BAD_ZIP_FILE:
    case LXW_ERROR_ZIP_INTERNAL_ERROR:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      return common::i18n::tr("Die Datei ließ sich nicht schreiben (Speicherplatz und Zielordner prüfen)",
                              "The file could not be written (check the free space and the folder)");
    default: return lxw_strerror(error);
  }
}

// A title cut for an error message without splitting a character.
std::string kurz(std::string_view text) {
  constexpr std::size_t limit = 80;
  if (text.size() <= limit) return std::string(text);
  // The limit counts bytes, so the cut may fall inside a UTF-8 character. If a two-byte "ü" fills
  // bytes 79 and 80, byte 80 is a continuation byte and the end moves back to 79, dropping the
  // letter whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "…";
}

// Works for a single letter only, so for indexes 0 to 25; the last column in use is 20, "U".
std::string spalten_name(lxw_col_t col) { return std::string(1, static_cast<char>('A' + col)); }

// Owns the workbook until it is saved; an unsaved workbook is freed without touching the disk.
// Rows go out as they are written (constant memory): the library's table of shared strings
// crashes when an allocation inside it fails, and a large bank would need it all in memory. So
// rows are written top to bottom and a column's format is set before its cells.
class Mappe {
 public:
  explicit Mappe(const std::string& path) : book_(neue_mappe(path)) {
    if (!book_) throw xlsx_err(writer_text(LXW_ERROR_MEMORY_MALLOC_FAILED));
    kopf_ = neues_format();
    format_set_bold(kopf_);
    format_set_bg_color(kopf_, 0xE0F2F1);
    umbruch_ = neues_format();
    format_set_text_wrap(umbruch_);
  }
  Mappe(const Mappe&) = delete;
  Mappe& operator=(const Mappe&) = delete;
  ~Mappe() {
    // After speichern the pointer is null and nothing is left to free.
    if (book_) lxw_workbook_free(book_);
  }

  // The sheet belongs to the workbook: callers must not free it or use it after speichern.
  lxw_worksheet* blatt(const char* name) {
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name);
    if (!sheet) throw xlsx_err(writer_text(LXW_ERROR_PARAMETER_VALIDATION));
    return sheet;
  }
  lxw_format* kopf() const { return kopf_; }
  lxw_format* umbruch() const { return umbruch_; }

  // The only step that writes the file; the library frees the workbook whatever the outcome.
  void speichern() {
    // The pointer is given up before closing. Otherwise the destructor would free the workbook a
    // second time, also when pruefe throws because the close failed.
    lxw_workbook* book = std::exchange(book_, nullptr);
    pruefe(workbook_close(book));
  }

  static void pruefe(lxw_error error) {
    if (error != LXW_NO_ERROR) throw xlsx_err(writer_text(error));
  }

 private:
  // The library frees a half-built sheet wrongly when an allocation fails while it sets one up
  // and crashes, so a workbook starts only when its set-up surely fits into memory.
  static lxw_workbook* neue_mappe(const std::string& path) {
    // Eight MiB are requested and released at once as a test. If that fails, the null result makes
    // the constructor report a lack of memory before the library starts its own set-up.
    constexpr std::size_t kEinrichtung = std::size_t{8} << 20;
    void* probe = std::calloc(1, kEinrichtung);
    if (!probe) return nullptr;
    std::free(probe);
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    return workbook_new_opt(path.c_str(), &options);
  }

  lxw_format* neues_format() {
    lxw_format* format = workbook_add_format(book_);
    if (!format) throw xlsx_err(writer_text(LXW_ERROR_MEMORY_MALLOC_FAILED));
    return format;
  }

  lxw_workbook* book_;
  lxw_format* kopf_ = nullptr;
  lxw_format* umbruch_ = nullptr;
};

// A text cell, written only for a non-empty text; a refusal names the row and the column.
void zelle(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& text, std::string_view titel,
           lxw_format* format = nullptr) {
  // Leaving out empty cells also keeps their formats from being written. The title serves the
  // error message alone, and the row there is counted from 1 as in a spreadsheet: index 4 is
  // reported as "row 5".
  if (text.empty()) return;
  const lxw_error error = worksheet_write_string(sheet, row, col, text.c_str(), format);
  if (error == LXW_NO_ERROR) return;
  const auto lang = common::i18n::locale();
  throw xlsx_err(std::string(writer_text(error)) + " (" + std::string(common::i18n::tr_in(lang, "Zeile ", "row ")) +
                 std::to_string(row + 1) + " " + std::string(common::i18n::tr_in(lang, "„", "“")) + kurz(titel) +
                 std::string(common::i18n::tr_in(lang, "“", "”")) + ", " +
                 std::string(common::i18n::tr_in(lang, "Spalte ", "column ")) + spalten_name(col) + ")");
}

// Three headings, twelve answers and six more make 21 columns, A to U. The order has to match the
// indexes in zeile, as nothing else ties a heading to its cells.
std::vector<std::string> kopfzeile(bool en) {
  std::vector<std::string> out{en ? "Type" : "Typ", en ? "Title" : "Titel", en ? "Question" : "Frage"};
  for (std::size_t n = 1; n <= kAntwortSpalten; ++n) out.push_back((en ? "Answer " : "Antwort ") + std::to_string(n));
  for (const char* h : {en ? "Solution" : "Lösung", en ? "Tolerance" : "Toleranz", en ? "Unit" : "Einheit",
                        en ? "Model answer" : "Musterlösung", en ? "Time" : "Zeit", en ? "Tags" : "Schlagwörter"})
    out.emplace_back(h);
  return out;
}

void zeile(lxw_worksheet* sheet, lxw_row_t r, const Ausgabe& row) {
  zelle(sheet, r, 0, row.typ, row.titel);
  zelle(sheet, r, 1, row.titel, row.titel);
  zelle(sheet, r, 2, row.frage, row.titel);
  // The upper bound keeps a thirteenth answer from running into the solution column.
  for (std::size_t i = 0; i < row.antworten.size() && i < kAntwortSpalten; ++i)
    zelle(sheet, r, static_cast<lxw_col_t>(3 + i), row.antworten[i], row.titel);
  zelle(sheet, r, 15, row.loesung, row.titel);
  zelle(sheet, r, 16, row.toleranz, row.titel);
  zelle(sheet, r, 17, row.einheit, row.titel);
  zelle(sheet, r, 18, row.musterloesung, row.titel);
  // The time goes out as a number cell, unlike the other columns, which hold text even for numeric
  // solutions. An unset time leaves the cell empty, while a time of 0 would be written.
  if (row.zeit) Mappe::pruefe(worksheet_write_number(sheet, r, kSpalteZeit, static_cast<double>(*row.zeit), nullptr));
  zelle(sheet, r, kSpalteTags, row.schlagwoerter, row.titel);
}

void fragenblatt(Mappe& mappe, bool en, const std::vector<Ausgabe>& rows) {
  lxw_worksheet* sheet = mappe.blatt(fragenblatt_name(en));
  Mappe::pruefe(worksheet_set_column(sheet, 0, 0, 16, nullptr));
  Mappe::pruefe(worksheet_set_column(sheet, 1, 1, 28, nullptr));
  Mappe::pruefe(worksheet_set_column(sheet, 2, 2, 48, mappe.umbruch()));
  // With twelve answers this sets the width of columns 3 to 14.
  Mappe::pruefe(worksheet_set_column(sheet, 3, 3 + kAntwortSpalten - 1, 22, nullptr));
  // Keeps the heading row in view while the questions scroll.
  worksheet_freeze_panes(sheet, 1, 0);
  const auto header = kopfzeile(en);
  for (std::size_t c = 0; c < header.size(); ++c)
    zelle(sheet, 0, static_cast<lxw_col_t>(c), header[c], "", mappe.kopf());
  // Row 0 holds the headings, so question i lands in row i + 1. The rows must go out in this
  // rising order.
  for (std::size_t i = 0; i < rows.size(); ++i) zeile(sheet, static_cast<lxw_row_t>(i + 1), rows[i]);
}

// The first pair of hints serves as the heading and takes the heading format; the others are
// plain. This sheet is begun after the question sheet has been written in full.
void hinweisblatt(Mappe& mappe, std::string_view lang) {
  lxw_worksheet* sheet = mappe.blatt(hinweisblatt_name(ist_englisch(lang)));
  Mappe::pruefe(worksheet_set_column(sheet, 0, 0, 22, nullptr));
  Mappe::pruefe(worksheet_set_column(sheet, 1, 1, 110, mappe.umbruch()));
  const auto pairs = tabelle_vorlage::hinweise(lang);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    lxw_format* format = k == 0 ? mappe.kopf() : nullptr;
    const auto row = static_cast<lxw_row_t>(k);
    zelle(sheet, row, 0, std::string(pairs[k].first), "", format);
    zelle(sheet, row, 1, std::string(pairs[k].second), "", format);
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ExportStats& stats) {
  j = nlohmann::ordered_json{{"written", stats.written}, {"skipped", stats.skipped}};
}

// An exact match: every other value, "en-US" included, selects German.
bool ist_englisch(std::string_view lang) { return lang == "en"; }

const char* fragenblatt_name(bool en) { return en ? "Questions" : "Fragen"; }
const char* hinweisblatt_name(bool en) { return en ? "Notes" : "Hinweise"; }

// Both names must belong to the same language. "Fragen" with "Hinweise" matches, "Fragen" with
// "Notes" does not.
bool ist_eigenes_hinweisblatt(std::string_view gelesen, std::string_view ungelesen) {
  for (const bool en : {false, true})
    if (gelesen == fragenblatt_name(en) && ungelesen == hinweisblatt_name(en)) return true;
  return false;
}

// The returned view points into the constant table, so it stays valid for the whole run.
std::optional<std::string_view> typ_name(std::string_view qtype, bool en) {
  for (const auto& t : kTypNamen)
    if (t.qtype == qtype) return en ? t.en : t.de;
  return std::nullopt;
}

// Writes the shortest digits that read back as the same double, without an exponent or grouping.
// Thus 9.81 gives "9.81" in English and "9,81" in German, and a point in the text can only be the
// decimal one.
std::string zahl_text(double value, bool en) {
  // Fixed notation of a double needs at most 309 integer digits and 1074 fraction digits.
  std::array<char, 1100> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string out(buffer.data(), result.ptr);
  if (!en)
    for (char& c : out)
      if (c == '.') c = ',';
  return out;
}

// No row comes back in two cases: the type has no name in the table, or fill finds content that
// the sheet cannot hold, such as an image among the choices.
std::optional<Ausgabe> ausgabe_von(const bank::questions::QuestionFull& question, std::string_view lang) {
  const bool en = ist_englisch(lang);
  const auto name = typ_name(question.meta.qtype, en);
  if (!name) return std::nullopt;
  // The sheet's language version of the texts where the question has one, its own texts elsewhere.
  const auto texte = question::qlang::overlay_stored(en ? "en" : "de", question.meta.title, question.body_md,
                                                     question.solution_md, question.options_json, question.i18n_json);
  Ausgabe row;
  row.typ = std::string(*name);
  row.titel = texte.title;
  row.frage = texte.body_md;
  row.musterloesung = texte.solution_md;
  row.zeit = question.meta.time_budget_s;
  row.schlagwoerter = question.meta.tags;
  // If this is not an object, member finds no keys and the readers here return their empty results
  // instead of throwing.
  const json options = common::json::parse_or_null(texte.options_json);
  if (!fill(row, question.meta.qtype, options, en)) return std::nullopt;
  return row;
}

void schreibe(const std::string& path, std::string_view lang, const std::vector<Ausgabe>& rows, bool mit_hinweisen) {
  // The library takes a C string: a NUL inside would silently name another file.
  if (path.find('\0') != std::string::npos)
    throw xlsx_err(common::i18n::tr("Der Pfad enthält ein NUL-Zeichen", "The path contains a NUL character"));
  mappe_ersetzen(path, [&](const std::string& temp) {
    Mappe mappe(temp);
    fragenblatt(mappe, ist_englisch(lang), rows);
    if (mit_hinweisen) hinweisblatt(mappe, lang);
    // Has to be the last step, since a Mappe destroyed without it discards what was built. An
    // exception from one of the sheets therefore ends without a finished workbook at the temporary
    // path.
    mappe.speichern();
  });
}

void mappe_ersetzen(const std::string& path, const std::function<void(const std::string& temp)>& fill) {
  namespace fs = std::filesystem;
  // A German process locale would make the library write "9,81", which a spreadsheet reads as 9.
  const common::number_locale::CNumbers c_numbers;
  std::error_code ec;
  fs::path target(path);
  // A link is followed to its file. A folder is refused; a device or a pipe is written to as it
  // is, never replaced by a file.
  if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // From here on the path names the real file, so the link itself is not what gets written.
    target = fs::canonical(target, ec);
    if (ec) throw xlsx_err(common::i18n::tr("Die Verknüpfung führt zu keiner Datei", "The link leads to no file"));
  }
  // Taken before the write, because the old file's permissions are needed after the new content
  // exists. For a new file the status says that nothing is there, and no permissions are copied.
  const fs::file_status there = fs::status(target, ec);
  if (fs::is_directory(there)) throw xlsx_err(common::i18n::tr("Der Pfad ist ein Ordner", "The path is a folder"));
  if (fs::exists(there) && !fs::is_regular_file(there)) return fill(target.string());
  try {
    media::write_via_temp(target, [&](const fs::path& temp) {
      // The callback must have finished and closed its file when it returns, as the permissions
      // are set straight afterwards.
      fill(temp.string());
      // A replaced file keeps who may read it.
      if (fs::exists(there)) fs::permissions(temp, there.permissions(), ec);
    });
  } catch (const std::system_error& e) {
    // Only the generic and system categories carry operating system error numbers that
    // schreib_ursache can be asked about. The same number in another category would mean something
    // else, so there the error's own message is used.
    throw xlsx_err(e.code().category() == std::generic_category() || e.code().category() == std::system_category()
                       ? csv_datei::schreib_ursache(e.code().value())
                       : e.code().message());
  }
}

AppError xlsx_err(int writer_error) { return xlsx_err(writer_text(static_cast<lxw_error>(writer_error))); }

// Returns the error for the caller to throw, and puts the same introduction in the interface
// language before each cause.
AppError xlsx_err(std::string_view cause) {
  const auto lang = common::i18n::locale();
  return AppError::invalid(
      std::string(common::i18n::tr_in(lang, "XLSX konnte nicht geschrieben werden", "Could not write XLSX")) + ": " +
      std::string(cause));
}

}  // namespace zv::transfer::export_tabelle
