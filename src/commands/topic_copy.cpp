/*
 * Binds duplicating a topic, reporting its usage and deleting it with everything the deep delete
 * covers. Each command runs inside one store.with call; the delete is additionally wrapped by the
 * papierkorb helper.
 */
#include "commands/topic_copy.hpp"

#include "commands/bind.hpp"
#include "store/papierkorb.hpp"
#include "bank/questions.hpp"
#include "store/store.hpp"
#include "bank/topic_copy.hpp"

namespace zv::commands::topic_copy {

namespace tc = zv::bank::topic_copy;

void bind(Registry& registry) {
  commands::bind(registry, "topic_duplicate",
                 [](store::Store& store, std::int64_t id, const std::optional<std::string>& new_name) {
                   return store.with([&](SQLite::Database& db) { return tc::topic_duplicate(db, id, new_name); });
                 });
  commands::bind(registry, "topic_usage", [](store::Store& store, std::int64_t id) {
    return store.with([&](SQLite::Database& db) { return tc::topic_usage(db, id); });
  });
  commands::bind(registry, "topic_delete_deep", [](store::Store& store, std::int64_t id) {
    return store.with([&](SQLite::Database& db) {
      // Read before the deletion, since the title is taken from the database by the topic's id.
      const std::string titel = zv::bank::questions::topic_trash_title(db, id);
      // The helper gets the deletion as a callback and decides when it runs; the callback works on
      // the connection it is handed.
      return store::papierkorb::mit_papierkorb(db, "topic", titel,
                                               [&](SQLite::Database& d) { return tc::topic_delete_deep(d, id); });
    });
  });
}

}  // namespace zv::commands::topic_copy
