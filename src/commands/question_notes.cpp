/*
 * Passes a question's note, time budget, acknowledged hints and note view between the command
 * arguments and the bank, with one store access per command.
 */
#include "commands/question_notes.hpp"

#include "commands/bind.hpp"
#include "bank/question_notes.hpp"
#include "store/store.hpp"

namespace zv::commands::question_notes {

namespace qn = zv::bank::question_notes;

void question_hinweise_ok_set(store::Store& store, std::int64_t id, const std::vector<std::string>& arten) {
  store.with([&](SQLite::Database& db) { qn::hinweise_ok_set(db, id, arten); });
}

void bind(Registry& registry) {
  commands::bind(registry, "question_note_set", [](store::Store& store, std::int64_t id, const std::string& note) {
    // The note is passed on as given, blank text included, whereas question_create skips the call
    // for a blank note.
    store.with([&](SQLite::Database& db) { qn::note_set(db, false, id, note); });
  });
  commands::bind(registry, "question_time_budget_set",
                 [](store::Store& store, std::int64_t id, std::optional<std::int64_t> seconds) {
                   // An absent value is handed on as none and not replaced by a default number
                   // here.
                   store.with([&](SQLite::Database& db) { qn::time_budget_set(db, id, seconds); });
                 });
  commands::bind(registry, "question_hinweise_ok_set", &question_hinweise_ok_set);
  commands::bind(registry, "question_merk",
                 [](store::Store& store, std::int64_t id, std::optional<std::int64_t> playlist_item_id) {
                   // The item id may be none, matching the optional key playlistItemId in the
                   // registry table.
                   return store.with([&](SQLite::Database& db) { return qn::merk_get(db, id, playlist_item_id); });
                 });
}

}  // namespace zv::commands::question_notes
