#include "commands/stats.hpp"

#include "commands/bind.hpp"
#include "store/stats.hpp"
#include "store/store.hpp"

namespace zv::commands::stats {

void bind(Registry& registry) {
  commands::bind(registry, "stats_mindestgroesse", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return store::stats::mindestgroesse(db); });
  });
  commands::bind(registry, "stats_mindestgroesse_set", [](store::Store& store, std::int64_t n) {
    return store.with([&](SQLite::Database& db) { return store::stats::mindestgroesse_setzen(db, n); });
  });
}

}  // namespace zv::commands::stats
