#pragma once
// The data folder's commands for the teacher interface.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "commands/registry.hpp"

namespace zv::datenordner {
class Datenordner;
}
namespace zv::store {
class Store;
}

namespace zv::commands::datenordner {

// Merges the database file at `pfad` into the open one after a safety copy beside it, completes
// the media from the folder "media" beside the file, and answers the merge report.
nlohmann::ordered_json bestand_zusammenfuehren(::zv::datenordner::Datenordner& ordner, store::Store& store,
                                               const std::string& pfad);

void bind(Registry& registry);

}  // namespace zv::commands::datenordner
