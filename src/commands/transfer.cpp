#include "commands/transfer.hpp"

#include <SQLiteCpp/Database.h>

#include "commands/bind.hpp"
#include "store/store.hpp"
#include "transfer/notes.hpp"
#include "transfer/preview.hpp"

namespace zv::commands::transfer {

void bind(Registry& registry) {
  commands::bind(registry, "transfer_check_json", [](std::string text) {
    return nlohmann::ordered_json(zv::transfer::check_json(text));
  });
  commands::bind(registry, "transfer_export_note_count",
                 [](store::Store& store, std::string what, std::optional<std::int64_t> topic_id,
                    std::optional<std::vector<std::int64_t>> question_ids, std::optional<std::int64_t> playlist_id) {
                   return store.with([&](SQLite::Database& db) {
                     return zv::transfer::export_note_count(db, what, topic_id, question_ids, playlist_id);
                   });
                 });
}

}  // namespace zv::commands::transfer
