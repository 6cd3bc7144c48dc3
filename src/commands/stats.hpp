#pragma once
// The statistics commands.
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "commands/registry.hpp"

namespace zv::datenordner {
class Datenordner;
}
namespace zv::store {
class Store;
}
namespace zv::stats::muster {
struct Umreihung;
}

namespace zv::commands::stats {
void bind(Registry& registry);

// A safety copy of the whole database in the working folder (the three newest kept), then the
// new choice orders, all or nothing; nothing at all for an empty list.
nlohmann::ordered_json questions_reorder_choices(::zv::datenordner::Datenordner& ordner, store::Store& store,
                                                 const std::vector<zv::stats::muster::Umreihung>& aenderungen);
}  // namespace zv::commands::stats
