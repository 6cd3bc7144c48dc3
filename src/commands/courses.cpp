/*
 * Answers the teacher interface's calls about courses, participants and saved group sets, and
 * reads class lists from disk. bind ties each command name to a small handler; handlers that need
 * the database do their work inside Store::with, which passes them the connection, and results go
 * back as values or JSON. An import is built from separate commands: read_table_file turns a
 * spreadsheet or text file into plain text with warnings, csv_preview and csv_extract work on that
 * text, and participants_import_list writes the entries. Nothing is remembered here between these
 * steps, so each one gets its whole input as arguments. The Decode specialisations turn the JSON
 * of the column map and the entries into their C++ types.
 */
#include "commands/courses.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "commands/args.hpp"
#include "commands/bind.hpp"
#include "common/regular_file.hpp"
#include "common/csv.hpp"
#include "common/encoding.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "question/qlang.hpp"
#include "common/sheet_reader.hpp"
#include "courses/courses.hpp"
#include "courses/group_sets.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"
#include "transfer/export_tabelle.hpp"

namespace zv::commands {

// Only name_col is required. The braces fill ColumnMap by position, and the four optional columns
// share one type, so reordering the struct's members without reordering this list would still
// compile and silently swap columns.
template <>
struct Decode<zv::courses::ColumnMap> {
  static zv::courses::ColumnMap from(const nlohmann::json& v) {
    expect_object(v);
    return {field<std::uint64_t>(v, "name_col"), optional_field<std::uint64_t>(v, "name2_col"),
            optional_field<std::uint64_t>(v, "ref_col"), optional_field<std::uint64_t>(v, "email_col"),
            optional_field<std::uint64_t>(v, "note_col")};
  }
};

// An entry is an object with the record's keys, or an array of one to five elements in their order.
template <>
struct Decode<zv::courses::ImportEntry> {
  static zv::courses::ImportEntry from(const nlohmann::json& v) {
    // The short form carries meaning by position: ["A", "7", "m"] gives name "A", import_ref "7"
    // and email "m", while note and source stay empty. The row number has no place in it and can
    // be given only in the object form.
    if (v.is_array()) {
      // The upper limit also protects the index below: with five elements i ends at 4 and rest[3]
      // is the last of the four pointers. A further array element therefore needs both a new
      // pointer and a higher limit.
      if (v.empty() || v.size() > 5) invalid_value(v, "an array of one to five elements");
      zv::courses::ImportEntry e;
      e.name = Decode<std::string>::from(v[0]);
      // The order of these pointers is the order of the elements that callers send, so a new
      // member belongs at the end.
      std::optional<std::string>* rest[] = {&e.import_ref, &e.email, &e.note, &e.source};
      for (std::size_t i = 1; i < v.size(); ++i) *rest[i - 1] = Decode<std::optional<std::string>>::from(v[i]);
      return e;
    }
    if (!v.is_object()) invalid_type(v, "an import entry");
    // Filled by position like the column map; keep the order in step with the members of
    // ImportEntry, since neighbouring strings would be swapped without a compile error.
    return {field<std::string>(v, "name"),
            optional_field<std::string>(v, "import_ref"),
            optional_field<std::string>(v, "email"),
            optional_field<std::string>(v, "note"),
            optional_field<std::string>(v, "source"),
            optional_field<std::uint64_t>(v, "row")};
  }
};

}  // namespace zv::commands

namespace zv::commands::courses {

namespace sc = zv::courses;
namespace gs = zv::courses::group_sets;

namespace {

// The language variants of a course may name only "name" and "description".
void validate_variants(const std::optional<std::string>& i18n_json) {
  // Absent variants pass without a check. Both callers run this before they enter the store, so
  // variants it refuses cost no database access.
  if (i18n_json) question::qlang::validate_fields(*i18n_json, {"name", "description"});
}

AppError unreadable(std::string_view why) {
  return AppError::invalid(fmt::format("{}: {}", tr("Datei nicht lesbar", "Cannot read file"), why));
}

// Answers the complete content or throws; there is no partial result. The size limit is handed to
// read_all, and its error tells an oversized file apart from other failures, which bring their own
// text.
std::string read_whole_file(const std::filesystem::path& path) {
  auto bytes = common::regular_file::read_all(path, tabellen_datei_max_bytes);
  if (bytes) return std::move(*bytes);
  // The limit is 20 << 20 = 20,971,520 bytes, which is 20 MiB. The figure in the message is
  // written out by hand, so it has to change together with tabellen_datei_max_bytes.
  if (bytes.error().too_large)
    throw unreadable(tr("die Datei ist größer als 20 MiB", "the file is larger than 20 MiB"));
  throw unreadable(bytes.error().text());
}

// Changes only the letters A to Z and does not depend on the locale; bytes of UTF-8 characters
// outside ASCII lie outside that range and stay as they are.
std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The range as CSV text. Each cell's text is moved out of the range as it is written, so that the
// sheet's text is not held twice.
std::string csv_text(common::sheet_reader::Range& range) {
  common::csv::Writer writer({.delimiter = ';', .quote = '"', .terminator = "\n"});
  // One buffer serves all rows. Its size is the range's width, and the inner loop overwrites every
  // field, so each record has the same number of fields and nothing of the previous row remains.
  std::vector<std::string> fields(range.cols());
  for (std::uint32_t r = 0; r < range.rows(); ++r) {
    for (std::uint32_t c = 0; c < range.cols(); ++c) fields[c] = range.at(r, c).take_text();
    writer.write_record(fields);
  }
  return writer.take();
}

// The first sheet that can be read and holds a cell, written as CSV text; the sheets after it
// that hold cells, and those that cannot be read, are named as not read.
TableFile first_filled_sheet_as_csv(std::string_view content, bool opendocument) {
  // The workbook is opened inside the try block but used after it, which is why it sits in an
  // optional. A failure to open becomes an "invalid" error; opendocument affects only the wording
  // of messages, here and below.
  std::optional<common::sheet_reader::Workbook> book;
  try {
    book.emplace(common::sheet_reader::Workbook::open(content));
  } catch (const common::sheet_reader::Error& e) {
    throw AppError::invalid(
        fmt::format("{}: {}",
                    opendocument ? tr("ODS-Datei konnte nicht gelesen werden", "Could not read ODS file")
                                 : tr("Excel-Datei konnte nicht gelesen werden", "Could not read Excel file"),
                    e.what()));
  }
  // Why the first unreadable sheet could not be read, told when no sheet could.
  std::string first_failure;
  // Doubles as the loop's state: while it is empty, sheets are read in full; once it is set, later
  // sheets are only checked for content. With sheets A empty, B unreadable, C and D filled, A is
  // passed over silently, B is noted as not read, C gives the text and D is noted too, unless it
  // is the hint sheet exempted below.
  std::optional<TableFile> file;
  std::vector<std::string> not_read;
  std::string read_name;
  for (std::size_t i = 0; i < book->sheet_names().size(); ++i) {
    if (file) {
      // Only whether it holds a cell, as far as its first one; one that cannot be read is named too.
      bool filled = true;
      try {
        filled = book->holds_cells(i);
      } catch (const common::sheet_reader::Error&) {
      }
      // A sheet that ist_eigenes_hinweisblatt recognises, from the name of the sheet read and its
      // own, is left out of the warning even if it holds cells. read_name is already set here
      // because it is assigned together with file.
      if (filled && !::zv::transfer::export_tabelle::ist_eigenes_hinweisblatt(read_name, book->sheet_names()[i]))
        not_read.push_back(book->sheet_names()[i]);
      continue;
    }
    common::sheet_reader::Range range;
    try {
      range = book->range(i);
    } catch (const common::sheet_reader::Error& e) {
      if (first_failure.empty()) first_failure = e.what();
      not_read.push_back(book->sheet_names()[i]);
      continue;
    }
    // An empty sheet is neither a failure nor worth a warning, so the search just goes on.
    if (range.empty()) continue;
    // From here on the cells' text has been moved out of the range, so the range must not be
    // written a second time.
    file.emplace(TableFile{csv_text(range), {}});
    read_name = book->sheet_names()[i];
    // Concerns only the sheet that was read. count is the full number and first may list fewer
    // cells: with a count of 12 and 10 cells listed, the text ends in ", …" and the parameter
    // count still says "12".
    if (const auto& uncomputed = range.uncomputed(); uncomputed.count != 0) {
      std::string cells = ::zv::transfer::import_record::joined(uncomputed.first);
      if (uncomputed.count > uncomputed.first.size()) cells += ", …";
      file->warnings.push_back({std::string(::zv::transfer::import_record::warning::formulas),
                                {{"cells", std::move(cells)}, {"count", std::to_string(uncomputed.count)}}});
    }
  }
  // Without a filled sheet the call fails, and the names gathered in not_read are dropped; only
  // the first failure's text is added in brackets. If every sheet was readable but empty, the
  // message stands without an addition.
  if (!file) {
    std::string message(
        opendocument ? tr("Die ODS-Datei enthält kein befülltes Blatt", "The ODS file contains no filled sheet")
                     : tr("Die Excel-Datei enthält kein befülltes Blatt", "The Excel file contains no filled sheet"));
    if (!first_failure.empty()) message += " (" + first_failure + ")";
    throw AppError::invalid(message);
  }
  if (!not_read.empty())
    file->warnings.push_back({std::string(::zv::transfer::import_record::warning::sheets),
                              {{"sheets", ::zv::transfer::import_record::joined(not_read)}}});
  // Moves the table out of the optional; returning *file plainly would copy the whole text.
  return std::move(*file);
}

// A text file in whichever of the usual encodings it is written.
TableFile decoded_text(std::string_view content) {
  // Decoding gives a text even when no encoding fits. That case is not an error: the text is
  // returned with a warning naming the encoding it was read as, so the user can judge the result.
  common::encoding::Decoded decoded = common::encoding::decode(content);
  TableFile file{std::move(decoded.text), {}};
  if (!decoded.fits)
    file.warnings.push_back({std::string(::zv::transfer::import_record::warning::encoding),
                             {{"reading", std::string(common::encoding::name(decoded.encoding))}}});
  return file;
}

}  // namespace

// Checks the variants first, then passes on what the database function returns through
// Store::with.
std::int64_t course_create(store::Store& store, const std::string& name, const std::string& semester,
                           const std::string& description, const std::optional<std::string>& purge_after,
                           const std::optional<std::string>& i18n_json) {
  validate_variants(i18n_json);
  return store.with(
      [&](SQLite::Database& db) { return sc::course_create(db, name, semester, description, purge_after, i18n_json); });
}

void course_update(store::Store& store, std::int64_t id, const std::string& name, const std::string& semester,
                   const std::string& description, const std::optional<std::string>& purge_after,
                   const std::optional<std::string>& i18n_json) {
  validate_variants(i18n_json);
  store.with(
      [&](SQLite::Database& db) { sc::course_update(db, id, name, semester, description, purge_after, i18n_json); });
}

// The title is fetched while the course still exists, since the trash entry needs it. The deletion
// itself is handed to mit_papierkorb as a callback and uses the connection it is given; calling
// sc::course_delete directly would bypass the trash. Everything happens within one Store::with
// call.
void course_delete(store::Store& store, std::int64_t id) {
  store.with([&](SQLite::Database& db) {
    const auto title = sc::course_trash_title(db, id);
    store::papierkorb::mit_papierkorb(db, "course", title,
                                      [&](SQLite::Database& conn) { sc::course_delete(conn, id); });
  });
}

std::int64_t participant_add(store::Store& store, std::int64_t course_id, const std::string& name,
                             const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                             const std::optional<std::string>& note) {
  return store.with(
      [&](SQLite::Database& db) { return sc::participant_add(db, course_id, name, import_ref, email, note); });
}

void participant_update(store::Store& store, std::int64_t id, const std::string& name,
                        const std::optional<std::string>& import_ref, const std::optional<std::string>& email,
                        const std::optional<std::string>& note) {
  store.with([&](SQLite::Database& db) { sc::participant_update(db, id, name, import_ref, email, note); });
}

void participant_delete(store::Store& store, std::int64_t id) {
  store.with([&](SQLite::Database& db) { sc::participant_delete(db, id); });
}

// Found by nlohmann's conversion through its name and namespace, which is what lets the
// read_table_file command build its JSON straight from a TableFile. ordered_json keeps the order
// of insertion, so "text" comes before "warnings".
void to_json(nlohmann::ordered_json& j, const TableFile& file) {
  j = nlohmann::ordered_json::object();
  j["text"] = file.text;
  j["warnings"] = ::zv::transfer::import_record::to_json(file.warnings);
}

// The extension decides only between workbook and text: "Liste.XLSX" yields ".XLSX", is lowered to
// ".xlsx" and goes to the workbook reader, while ".csv" or no extension at all is decoded as text.
// content stays alive in this function because both readers receive only a view of it.
TableFile read_table_file(const std::filesystem::path& path) {
  const std::string content = read_whole_file(path);
  const auto extension = lower_ascii(path.extension().string());
  if (extension == ".xlsx" || extension == ".xls" || extension == ".ods")
    return first_filled_sheet_as_csv(content, extension == ".ods");
  return decoded_text(content);
}

// Command names and argument types form the contract with the interface, so changing either
// changes what callers must send. A handler asks for the Store only if it needs the database;
// reading a file and the two csv commands do without it.
void bind(Registry& reg) {
  using store::Store;
  using OptText = std::optional<std::string>;

  // Courses
  commands::bind(reg, "course_list", [](Store& s) {
    // The list is turned into JSON inside the callback, while the connection is still held; the
    // other list commands do the same.
    return s.with([](SQLite::Database& db) { return nlohmann::ordered_json(sc::course_list(db)); });
  });
  commands::bind(reg, "course_create",
                 [](Store& s, const std::string& name, const std::string& semester, const std::string& description,
                    const OptText& purge_after, const OptText& i18n_json) {
                   return course_create(s, name, semester, description, purge_after, i18n_json);
                 });
  commands::bind(reg, "course_update",
                 [](Store& s, std::int64_t id, const std::string& name, const std::string& semester,
                    const std::string& description, const OptText& purge_after, const OptText& i18n_json) {
                   course_update(s, id, name, semester, description, purge_after, i18n_json);
                 });
  commands::bind(reg, "course_move", [](Store& s, std::int64_t id, std::int64_t position) {
    s.with([&](SQLite::Database& db) { sc::course_move(db, id, position); });
  });
  commands::bind(reg, "course_duplicate", [](Store& s, std::int64_t id, const OptText& new_name) {
    return s.with([&](SQLite::Database& db) { return sc::course_duplicate(db, id, new_name); });
  });
  commands::bind(reg, "course_delete", [](Store& s, std::int64_t id) { course_delete(s, id); });
  commands::bind(reg, "course_set_archived", [](Store& s, std::int64_t id, bool archived) {
    s.with([&](SQLite::Database& db) { sc::course_set_archived(db, id, archived); });
  });

  // Participants
  commands::bind(reg, "participant_list", [](Store& s, std::int64_t course_id) {
    return s.with([&](SQLite::Database& db) { return nlohmann::ordered_json(sc::participant_list(db, course_id)); });
  });
  commands::bind(
      reg, "participant_add",
      [](Store& s, std::int64_t course_id, const std::string& name, const OptText& import_ref, const OptText& email,
         const OptText& note) { return participant_add(s, course_id, name, import_ref, email, note); });
  commands::bind(reg, "participant_update",
                 [](Store& s, std::int64_t id, const std::string& name, const OptText& import_ref, const OptText& email,
                    const OptText& note) { participant_update(s, id, name, import_ref, email, note); });
  commands::bind(reg, "participant_delete", [](Store& s, std::int64_t id) { participant_delete(s, id); });

  // Import from tables
  commands::bind(reg, "read_table_file",
                 [](const std::string& path) { return nlohmann::ordered_json(read_table_file(path)); });
  commands::bind(reg, "csv_preview",
                 [](const std::string& text) { return nlohmann::ordered_json(sc::csv_preview(text)); });
  commands::bind(reg, "csv_extract", [](const std::string& text, const sc::ColumnMap& map) {
    return nlohmann::ordered_json(sc::csv_extract(text, map));
  });
  // All entries go through a single Store::with call. Here the JSON is built only after that call
  // has returned, from the result it hands back.
  commands::bind(reg, "participants_import_list",
                 [](Store& s, std::int64_t course_id, const std::vector<sc::ImportEntry>& entries) {
                   return nlohmann::ordered_json(s.with(
                       [&](SQLite::Database& db) { return sc::participants_import_list(db, course_id, entries); }));
                 });

  // Retention and purge
  commands::bind(reg, "courses_due_for_purge", [](Store& s) {
    return s.with([](SQLite::Database& db) { return nlohmann::ordered_json(sc::courses_due_for_purge(db)); });
  });
  commands::bind(reg, "course_purge_preview", [](Store& s, std::int64_t course_id) {
    return s.with([&](SQLite::Database& db) { return nlohmann::ordered_json(sc::purge_preview(db, course_id)); });
  });
  // Unlike course_delete, this handler does not go through mit_papierkorb, so it makes no trash
  // entry of its own.
  commands::bind(reg, "course_purge", [](Store& s, std::int64_t course_id) {
    s.with([&](SQLite::Database& db) { sc::course_purge(db, course_id); });
  });
  commands::bind(reg, "course_snooze_purge", [](Store& s, std::int64_t course_id, std::int64_t days) {
    s.with([&](SQLite::Database& db) { sc::course_snooze_purge(db, course_id, days); });
  });

  // Saved group sets
  commands::bind(reg, "course_group_sets", [](Store& s, std::int64_t course_id) {
    return s.with([&](SQLite::Database& db) { return nlohmann::ordered_json(gs::list(db, course_id)); });
  });
  // Renaming and deleting address a group set by its own id, whereas the listing above takes the
  // id of the course.
  commands::bind(reg, "course_group_set_rename", [](Store& s, std::int64_t id, const std::string& name) {
    s.with([&](SQLite::Database& db) { gs::rename(db, id, name); });
  });
  commands::bind(reg, "course_group_set_delete",
                 [](Store& s, std::int64_t id) { s.with([&](SQLite::Database& db) { gs::remove(db, id); }); });
}

}  // namespace zv::commands::courses
