#pragma once
// The exchange folder: its setting, the packages that wait there for this installation (with a
// cache of package heads) and filing a handled package into "erledigt".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/bundle.hpp"

namespace SQLite {
class Database;
}
namespace zv::store {
class Store;
}

namespace zv::handover::austausch {

// The folder as stored, when it names an existing directory (a link to one counts).
std::optional<std::string> austausch_ordner(SQLite::Database& db);
// Stores the trimmed path; none or a blank path removes the setting. Does not look at the disk.
void austausch_ordner_setzen(SQLite::Database& db, const std::optional<std::string>& pfad);

struct Kopf {
  transfer::StaffelstabX block;
  std::optional<std::string> eigener_name;  // the last entry of the bundle's source_path
};

// What reading a file's head gave: its head, or none for a file that is no package, or the
// reader's refusal (a file too large, of too many records, damaged) to show beside the file.
struct Gelesen {
  std::optional<Kopf> kopf;
  std::optional<std::string> fehler;
};

// Package heads by path, modification time and size. A file that is no package, or cannot be read,
// is remembered as such, so an unchanged folder reads no file twice.
class KopfCache {
 public:
  using Leser = std::function<transfer::Bundle(const std::filesystem::path&)>;
  KopfCache();
  explicit KopfCache(Leser leser);

  Gelesen kopf(const std::filesystem::path& pfad, std::optional<std::filesystem::file_time_type> zeit,
               std::uintmax_t groesse);
  // Files read so far.
  std::size_t gelesen() const;

 private:
  struct Eintrag {
    std::optional<std::filesystem::file_time_type> zeit;
    std::uintmax_t groesse = 0;
    Gelesen gelesen;
  };
  mutable std::mutex mutex_;
  Leser leser_;
  std::map<std::filesystem::path, Eintrag> eintraege_;
  std::size_t gelesen_ = 0;
};

// The one cache of the process.
KopfCache& kopf_cache();

struct Paket {
  std::string pfad;
  std::string datei;
  std::string name;
  std::string art;
  std::string von_name;
  std::string gesendet;
  std::int64_t lauf = 0;
  bool stab = false;
  bool bekannt = false;
  bool veraltet = false;
  std::optional<std::string> fehler;  // why the file cannot be taken over; then only pfad and datei are set
};

// The packages in the folder that others wrote, newest first, then the files the reader refused,
// each with its reason. Files changed less than 5 s ago are left for a later call; files that are no
// package and packages whose store lookup fails are left out.
std::vector<Paket> pakete(store::Store& store, const std::filesystem::path& ordner, std::string_view eigene_id,
                          KopfCache& cache);

// Moves a file lying directly in the exchange folder into its "erledigt" (replacing a file of that
// name) and answers the new path; any other path is answered unchanged and nothing moves.
// Throws AppError io when the folder cannot be made or the file not moved.
std::string erledigt_ablegen(const std::optional<std::string>& ordner, const std::string& pfad);

}  // namespace zv::handover::austausch
