/*
 * Binds the topic tree commands to calls on the question bank, each running inside one store.with
 * callback that supplies the database. Creating and renaming go through the two public functions,
 * which check the name variants, write the topic and then store the variants. The other commands
 * are short lambdas that pass their arguments straight on.
 */
#include "commands/topics.hpp"

#include "commands/bind.hpp"
#include "question/qlang.hpp"
#include "bank/question_notes.hpp"
#include "bank/questions.hpp"
#include "store/store.hpp"

namespace zv::commands::topics {
namespace {

// Relies on validate_fields to throw for JSON it refuses: nothing is returned here, so only an
// exception stops the writes that follow.
void check_variants(const std::optional<std::string>& i18n_json) {
  if (i18n_json) question::qlang::validate_fields(*i18n_json, {"name"});
}

// Without i18n_json this step writes nothing, so a rename that leaves it out does not touch the
// stored variants here.
void store_variants(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& i18n_json) {
  if (i18n_json) zv::bank::questions::topic_set_i18n(db, id, *i18n_json);
}

}  // namespace

std::int64_t topic_create(store::Store& store, std::optional<std::int64_t> parent_id, const std::string& name,
                          const std::optional<std::string>& i18n_json) {
  return store.with([&](SQLite::Database& db) {
    check_variants(i18n_json);
    // The variants are stored under the id this call returns, so the topic has to be created
    // first.
    const std::int64_t id = zv::bank::questions::topic_create(db, parent_id, name);
    store_variants(db, id, i18n_json);
    return id;
  });
}

void topic_rename(store::Store& store, std::int64_t id, const std::string& name,
                  const std::optional<std::string>& i18n_json) {
  store.with([&](SQLite::Database& db) {
    check_variants(i18n_json);
    zv::bank::questions::topic_rename(db, id, name);
    store_variants(db, id, i18n_json);
  });
}

void bind(Registry& registry) {
  commands::bind(registry, "topics_tree", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return zv::bank::questions::topics_list(db); });
  });
  commands::bind(registry, "topic_create", &topic_create);
  commands::bind(registry, "topic_rename", &topic_rename);
  commands::bind(
      registry, "topic_move",
      [](store::Store& store, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position) {
        store.with([&](SQLite::Database& db) { zv::bank::questions::topic_move(db, id, parent_id, position); });
      });
  commands::bind(registry, "topic_archive", [](store::Store& store, std::int64_t id, bool archived) {
    store.with([&](SQLite::Database& db) { zv::bank::questions::topic_set_archived(db, id, archived); });
  });
  commands::bind(registry, "topic_note_set", [](store::Store& store, std::int64_t id, const std::string& note) {
    store.with([&](SQLite::Database& db) { zv::bank::question_notes::note_set(db, true, id, note); });
  });
}

}  // namespace zv::commands::topics
