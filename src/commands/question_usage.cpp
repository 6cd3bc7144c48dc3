/*
 * Routes commands on a question's usage, removal, archiving, scenario and order to the bank, with
 * one store access per command. Deletion differs from the others in that it goes through the
 * trash.
 */
#include "commands/question_usage.hpp"

#include "commands/bind.hpp"
#include "store/papierkorb.hpp"
#include "bank/questions.hpp"
#include "bank/question_usage.hpp"
#include "store/store.hpp"

namespace zv::commands::question_usage {

namespace qu = zv::bank::question_usage;

void bind(Registry& registry) {
  commands::bind(registry, "question_usage", [](store::Store& store, std::int64_t id) {
    return store.with([&](SQLite::Database& db) { return qu::question_usage(db, id); });
  });
  commands::bind(registry, "question_delete", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) {
      // The title is read before the deletion, because afterwards the question could no longer be
      // looked up for it.
      const std::string titel = zv::bank::questions::question_trash_title(db, id);
      // The deletion is passed as a callback that uses the connection it is given, so
      // mit_papierkorb decides when it runs relative to the trash entry.
      store::papierkorb::mit_papierkorb(db, "question", titel,
                                        [&](SQLite::Database& d) { qu::question_delete(d, id); });
    });
  });
  commands::bind(registry, "question_archive", [](store::Store& store, std::int64_t id, bool archived) {
    store.with([&](SQLite::Database& db) { qu::question_archive(db, id, archived); });
  });
  commands::bind(
      registry, "questions_set_scenario",
      [](store::Store& store, const std::vector<std::int64_t>& ids, std::optional<std::int64_t> scenario_id) {
        return store.with([&](SQLite::Database& db) { return qu::questions_set_scenario(db, ids, scenario_id); });
      });
  commands::bind(registry, "question_swap_order", [](store::Store& store, std::int64_t a, std::int64_t b) {
    store.with([&](SQLite::Database& db) { qu::question_swap_order(db, a, b); });
  });
}

}  // namespace zv::commands::question_usage
