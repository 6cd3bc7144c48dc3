#include "commands/papierkorb.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "commands/bind.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"

namespace zv::commands::papierkorb {

namespace trash = store::papierkorb;

void bind(Registry& registry) {
  commands::bind(registry, "papierkorb_list", [](store::Store& store) {
    return store.with([](SQLite::Database& db) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& e : trash::liste(db)) list.push_back(trash::to_json(e));
      return list;
    });
  });
  commands::bind(registry, "papierkorb_restore", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) { trash::wiederherstellen(db, id); });
  });
  commands::bind(registry, "papierkorb_delete", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) {
      SQLite::Statement del(db, "DELETE FROM papierkorb WHERE id = ?1");
      del.bind(1, id);
      del.exec();
      trash::uebernommene_kurse_aufraeumen(db);
    });
  });
  commands::bind(registry, "papierkorb_empty", [](store::Store& store) {
    store.with([](SQLite::Database& db) {
      db.exec("DELETE FROM papierkorb");
      trash::uebernommene_kurse_aufraeumen(db);
    });
  });
  commands::bind(registry, "papierkorb_frist", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return trash::frist_tage(db); });
  });
  commands::bind(registry, "papierkorb_frist_set", [](store::Store& store, std::int64_t tage) {
    return store.with([&](SQLite::Database& db) { return trash::frist_setzen(db, tage); });
  });
}

}  // namespace zv::commands::papierkorb
