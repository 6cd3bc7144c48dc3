/*
 * Binds the one command that creates the exit ticket from its template in the given language and
 * returns the bank's result.
 */
#include "commands/vorlagen.hpp"

#include "commands/bind.hpp"
#include "store/store.hpp"
#include "bank/vorlagen.hpp"

namespace zv::commands::vorlagen {

void bind(Registry& registry) {
  commands::bind(registry, "vorlage_abschluss_ticket", [](store::Store& store, const std::string& lang) {
    return store.with([&](SQLite::Database& db) { return zv::bank::vorlagen::abschluss_ticket(db, lang); });
  });
}

}  // namespace zv::commands::vorlagen
