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
namespace zv::live {
class SessionManager;
}

namespace zv::commands::datenordner {

// Merges the database file at `pfad` into the open one after a safety copy beside it, completes
// the media from the folder "media" beside the file, and answers the merge report.
nlohmann::ordered_json bestand_zusammenfuehren(::zv::datenordner::Datenordner& ordner, store::Store& store,
                                               const std::string& pfad);

// Ends the live session as at exit, runs the final save and restarts the application.
[[noreturn]] void datenordner_neustart(live::SessionManager& mgr, store::Store& store,
                                       ::zv::datenordner::Datenordner& ordner);

// Stores the choice of folder for the next start, after the final save restarts into it.
// Refused during a live session, for a folder set by IT, and when the choice cannot be stored.
[[noreturn]] void datenordner_waehlen(live::SessionManager& mgr, store::Store& store,
                                      ::zv::datenordner::Datenordner& ordner, const std::string& pfad, bool einrichten);

// Stops using the teacher's folder once the final save succeeded, then restarts. Refused during a
// live session, for a folder set by IT or none, and while the folder is not connected.
[[noreturn]] void datenordner_verlassen(live::SessionManager& mgr, store::Store& store,
                                        ::zv::datenordner::Datenordner& ordner);

// Writes a backup of the whole stock below `ziel` and answers the new folder's path.
std::string bestand_sichern(::zv::datenordner::Datenordner& ordner, store::Store& store, const std::string& ziel);

void bind(Registry& registry);

}  // namespace zv::commands::datenordner
