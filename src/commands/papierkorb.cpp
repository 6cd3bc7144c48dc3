/*
 * Binds the trash commands to store::papierkorb. Each handler does its database work inside a
 * single store.with call and returns the result, if there is one, from there. The two commands
 * that remove entries for good also run a course clean-up afterwards.
 */
#include "commands/papierkorb.hpp"

#include "commands/bind.hpp"
#include "courses/courses.hpp"
#include "store/papierkorb.hpp"
#include "store/store.hpp"

namespace zv::commands::papierkorb {

namespace pk = store::papierkorb;

void bind(Registry& reg) {
  commands::bind(reg, "papierkorb_list", [](store::Store& store) {
    return store.with([](SQLite::Database& db) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const auto& e : pk::liste(db)) list.push_back(pk::to_json(e));
      return list;
    });
  });
  commands::bind(reg, "papierkorb_restore", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) { pk::wiederherstellen(db, id); });
  });
  commands::bind(reg, "papierkorb_delete", [](store::Store& store, std::int64_t id) {
    store.with([&](SQLite::Database& db) {
      pk::eintrag_loeschen(db, id);
      // Runs after the entry is gone, so the clean-up sees the trash without it. Restoring an
      // entry does not call it.
      zv::courses::uebernommene_kurse_aufraeumen(db);
    });
  });
  commands::bind(reg, "papierkorb_empty", [](store::Store& store) {
    store.with([](SQLite::Database& db) {
      // Same order as for a single entry: empty first, then clean up.
      pk::leeren(db);
      zv::courses::uebernommene_kurse_aufraeumen(db);
    });
  });
  commands::bind(reg, "papierkorb_frist", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return pk::frist_tage(db); });
  });
  commands::bind(reg, "papierkorb_frist_set", [](store::Store& store, std::int64_t tage) {
    // The reply is what frist_setzen returns, not an echo of tage.
    return store.with([&](SQLite::Database& db) { return pk::frist_setzen(db, tage); });
  });
}

}  // namespace zv::commands::papierkorb
