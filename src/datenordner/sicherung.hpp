#pragma once
// Backups of the whole stock: the open database, the media files and a readme, in a new dated
// folder below a folder of the teacher's choice. Independent of the data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zv::store {
class Store;
}

namespace zv::datenordner::sicherung {

// "ZentaVio-Sicherung-YYYY-MM-DD" for the UTC day of the unix seconds given.
std::string ordnername(std::uint64_t sekunden);

// Writes the backup below `ziel` (created with its parents) and answers the new folder, or the
// cause of the first failing step in the interface language; a failed backup leaves nothing.
std::expected<std::filesystem::path, std::string> bestand_sichern(store::Store& store,
                                                                  const std::filesystem::path& arbeit,
                                                                  const std::filesystem::path& ziel);

}  // namespace zv::datenordner::sicherung
