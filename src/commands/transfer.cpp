/*
 * Connects the export and import commands to the bundle code. An export builds a bundle from the
 * database, drops the notes unless they were asked for, writes the file with its media and returns
 * counts as JSON. An import goes the other way: a file or a JSON text is read into a bundle, the
 * bundle is written to the database, and the lift then runs over the result. Preview and check
 * only read their input and take no store.
 */
#include "commands/transfer.hpp"
#include "media/media.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include "archive/samples.hpp"
#include "commands/bind.hpp"
#include "commands/media.hpp"
#include "common/text.hpp"
#include "store/lift.hpp"
#include "store/store.hpp"
#include "transfer/export.hpp"
#include "transfer/export_playlists.hpp"
#include "transfer/import.hpp"
#include "transfer/notes.hpp"
#include "transfer/preview.hpp"
#include "transfer/zvx.hpp"

namespace zv::commands::transfer {
namespace tr = zv::transfer;
namespace fs = std::filesystem;

// Json(report) in export_with finds this overload by argument-dependent lookup. The ordered type
// keeps the keys in the order written here.
void to_json(nlohmann::ordered_json& j, const ExportReport& r) {
  j = nlohmann::ordered_json{{"topics", r.topics}, {"scenarios", r.scenarios},         {"questions", r.questions},
                             {"media", r.media},   {"missing_media", r.missing_media}, {"notes", r.notes}};
}

// Takes the bundle by value because stripping the notes changes it; callers move theirs in.
ExportReport schreibe_zvx(const app::App& app, tr::Bundle bundle, const fs::path& path, std::optional<bool> notes) {
  // A missing value compares unequal to true, so notes leave the database only on an explicit
  // true. Stripping comes before both the write and the count, so the reported number of notes
  // matches the file.
  if (notes != true) tr::strip_notes::bundle(bundle);
  const fs::path dir = zv::media::media_dir(app);
  const auto outcome = tr::zvx::write(path, bundle, dir);
  // The record counts come from the bundle itself, with an empty media argument. The media figures
  // in the report are taken from the outcome of the write instead, which knows which files were
  // missing.
  const auto counts = tr::preview(bundle, {});
  return {counts.topics, counts.scenarios, counts.questions, outcome.media, outcome.missing_media, counts.notes};
}

namespace {

using Json = nlohmann::ordered_json;

// Shared path of the export commands: `build` picks the records, the rest is the same for all of
// them. Only the building runs inside store.with; the file is written after that call has
// returned, from the bundle alone.
template <class Build>
Json export_with(const app::App& app, store::Store& store, const std::string& path, std::optional<bool> notes,
                 Build&& build) {
  tr::Bundle bundle = store.with([&](SQLite::Database& db) { return build(db); });
  return Json(schreibe_zvx(app, std::move(bundle), path, notes));
}

// The file name with its extension; none when the path ends without one.
std::optional<std::string> source_name(const std::string& path) {
  // A path such as "a/b.zvx" gives "b.zvx", while "a/b/" has an empty file name and gives none.
  const std::string name = fs::path(path).filename().string();
  if (name.empty()) return std::nullopt;
  return common::text::valid_utf8(name);
}

// The lift runs after the import's commit, as a whole or not at all. When it fails the command
// reports that failure although the imported records stay (the next start lifts again).
void lift_after_import(SQLite::Database& db) {
  // Without the commit below, the destructor rolls everything back, so an exception from the lift
  // leaves none of its changes behind.
  SQLite::Transaction transaction(db);
  store::lift::run(db);
  transaction.commit();
}

// Common end of both import commands. Import and lift run in the same store.with callback, on the
// same database, and the counts returned are those of the import; the lift adds nothing to them.
Json import_into(store::Store& store, const tr::Bundle& bundle, std::optional<std::int64_t> target,
                 const std::optional<std::string>& source, bool als_beispiel) {
  return store.with([&](SQLite::Database& db) {
    // Stays empty for an ordinary import. For an example it receives the counts, whose first topic
    // and first playlist ids tell als_beispiel_markieren what to mark.
    tr::BeforeCommit mark;
    if (als_beispiel)
      mark = [](SQLite::Database& d, const tr::ImportCounts& c) {
        zv::archive::samples::als_beispiel_markieren(d, c.first_topic_id, c.first_playlist_id);
      };
    const auto counts = tr::import_bundle(db, bundle, target, source, mark);
    lift_after_import(db);
    return Json(counts);
  });
}

// The path is taken as given by every file export. The optional `notes` reaches schreibe_zvx
// unchanged, so leaving it out means an export without notes.
void bind_exports(Registry& registry) {
  commands::bind(
      registry, "transfer_export_topic",
      [](app::App& app, store::Store& store, std::int64_t topic_id, std::string path, std::optional<bool> notes) {
        return export_with(app, store, path, notes,
                           [&](SQLite::Database& db) { return tr::export_topic(db, topic_id); });
      });
  commands::bind(registry, "transfer_export_all_topics",
                 [](app::App& app, store::Store& store, std::string path, std::optional<bool> notes) {
                   return export_with(app, store, path, notes,
                                      [](SQLite::Database& db) { return tr::export_all_topics(db); });
                 });
  commands::bind(registry, "transfer_export_questions",
                 [](app::App& app, store::Store& store, std::vector<std::int64_t> ids, std::string path,
                    std::optional<bool> notes) {
                   return export_with(app, store, path, notes,
                                      [&](SQLite::Database& db) { return tr::export_questions(db, ids); });
                 });
  commands::bind(registry, "transfer_export_course",
                 [](app::App& app, store::Store& store, std::int64_t course_id, std::string path) {
                   // Course exports offer no `notes` argument and pass nullopt, which strips any
                   // notes from the bundle.
                   return export_with(app, store, path, std::nullopt,
                                      [&](SQLite::Database& db) { return tr::export_course(db, course_id); });
                 });
  commands::bind(registry, "transfer_export_all_courses", [](app::App& app, store::Store& store, std::string path) {
    return export_with(app, store, path, std::nullopt, [](SQLite::Database& db) { return tr::export_all_courses(db); });
  });
  commands::bind(
      registry, "transfer_export_playlist",
      [](app::App& app, store::Store& store, std::int64_t playlist_id, std::string path, std::optional<bool> notes) {
        return export_with(app, store, path, notes,
                           [&](SQLite::Database& db) { return tr::export_playlists(db, {playlist_id}); });
      });
  commands::bind(registry, "transfer_export_all_playlists",
                 [](app::App& app, store::Store& store, std::string path, std::optional<bool> notes) {
                   return export_with(app, store, path, notes,
                                      [](SQLite::Database& db) { return tr::export_all_playlists(db); });
                 });
  // Counts only: it writes no file. Which of the optional ids matters depends on `what`, and
  // export_note_count decides that.
  commands::bind(registry, "transfer_export_note_count",
                 [](store::Store& store, std::string what, std::optional<std::int64_t> topic_id,
                    std::optional<std::vector<std::int64_t>> question_ids, std::optional<std::int64_t> playlist_id) {
                   return store.with([&](SQLite::Database& db) {
                     return tr::export_note_count(db, what, topic_id, question_ids, playlist_id);
                   });
                 });
}

// The two file commands start from zvx::read, the JSON import from zvx::read_json; both imports
// then meet in import_into.
void bind_imports(Registry& registry) {
  commands::bind(registry, "transfer_import_preview", [](std::string path) {
    // The media are listed by their names; no content is read.
    const auto read = tr::zvx::read(path);
    return Json(tr::preview(read.bundle, read.media));
  });
  commands::bind(registry, "transfer_import",
                 [](app::App& app, store::Store& store, std::string path, std::optional<std::int64_t> target) {
                   const auto read = tr::zvx::read(path);
                   // The media are stored before the records, so a failure here ends the command
                   // with the database unchanged.
                   tr::zvx::store_media(zv::media::media_dir(app), read);
                   return import_into(store, read.bundle, target, source_name(path), false);
                 });
  commands::bind(registry, "transfer_check_json", [](std::string text) { return Json(tr::check_json(text)); });
  commands::bind(
      registry, "transfer_import_json",
      [](store::Store& store, std::string text, std::optional<std::int64_t> target, std::optional<bool> als_beispiel) {
        // A bare text comes without a file, so no media are stored and no source name is passed
        // on. A missing als_beispiel counts as false.
        const auto bundle = tr::zvx::read_json(text);
        return import_into(store, bundle, target, std::nullopt, als_beispiel == true);
      });
}

}  // namespace

void bind(Registry& registry) {
  bind_exports(registry);
  bind_imports(registry);
}

}  // namespace zv::commands::transfer
