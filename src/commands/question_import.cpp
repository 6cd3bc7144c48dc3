/*
 * Turns import text into question candidates for two commands: one returns them as JSON, the other
 * writes them into the bank. Nothing is carried from preview to commit, so the commit parses its
 * own text again. Both parse as "de" when no language is given.
 */
#include "commands/question_import.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include "commands/bind.hpp"
#include "media/media.hpp"
#include "store/store.hpp"
#include "transfer/import_commit.hpp"
#include "transfer/import_parse.hpp"

namespace zv::commands::question_import {

void bind(Registry& reg) {
  commands::bind(reg, "import_preview", [](std::string format, std::string text, std::optional<std::string> lang) {
    return zv::transfer::import_record::to_json(zv::transfer::import_parse::parse(format, text, lang.value_or("de")));
  });
  commands::bind(reg, "import_commit",
                 [](app::App& app, store::Store& store, std::optional<std::int64_t> topic_id, std::string format,
                    std::string text, std::optional<std::string> source, std::optional<std::string> lang) {
                   // Parsed before the store is locked: a large text must not stall other store access.
                   const auto candidates = zv::transfer::import_parse::parse(format, text, lang.value_or("de"));
                   // Media of an invalid candidate do not count: if the sole candidate with media
                   // is invalid, images is false and commit receives an empty path.
                   const bool images = std::any_of(candidates.begin(), candidates.end(),
                                                   [](const auto& c) { return c.valid && !c.media.empty(); });
                   const auto media_dir = images ? zv::media::media_dir(app) : std::filesystem::path();
                   // The commit runs inside store.with, while its result is turned into JSON after
                   // with has returned.
                   return zv::transfer::import_commit::to_json(store.with([&](SQLite::Database& db) {
                     return zv::transfer::import_commit::commit(db, candidates, topic_id, source, media_dir,
                                                                lang.value_or("de"));
                   }));
                 });
}

}  // namespace zv::commands::question_import
