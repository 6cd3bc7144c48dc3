#pragma once
// The data folder: the program always works on the local working copy and mirrors it into a
// shared folder (network or synced cloud folder) with a version stamp ("stand.json") and a lock
// ("sperre.json"). `Datenordner` is the one object of a run: prepared before the store opens,
// then shared by the background rhythm, the commands and the exit.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "datenordner/akten.hpp"
#include "datenordner/wahl.hpp"
#include "datenordner/zusammenfuehren_katalog.hpp"

namespace zv::store {
class Store;
}

namespace zv::datenordner {

enum class Lage { aus, verbunden, unerreichbar, leer, unvollstaendig, gesperrt, konflikt, zwei_staende };

std::string_view lage_text(Lage l);
std::string_view quelle_text(Quelle q);

struct Status {
  Lage lage = Lage::aus;
  std::optional<std::string> ordner;
  std::optional<Quelle> quelle;
  std::string arbeit;
  std::optional<akten::Sperre> sperre;
  std::optional<std::uint64_t> gesichert;
  std::optional<std::string> konfliktkopie;
  std::optional<std::string> fehler;
};

nlohmann::ordered_json status_json(const Status& s);

// The rhythm of the background thread: a look every `blick`, a save attempt every `sichern`.
struct Rhythmus {
  std::chrono::milliseconds blick{std::chrono::seconds(30)};
  std::chrono::milliseconds sichern{std::chrono::seconds(300)};
};

inline constexpr std::uint64_t kSperreGueltigSekunden = 900;
// Clocks of two computers may differ by this much; a lock renewed further ahead of this clock was
// not renewed by a running program and counts as stale.
inline constexpr std::uint64_t kUhrAbweichungSekunden = 300;
// Whether a foreign lock last renewed at `zuletzt` still holds at `jetzt` (0: the clock is unknown).
bool sperre_frisch(std::uint64_t zuletzt, std::uint64_t jetzt);

class Datenordner {
 public:
  using Ergebnis = std::expected<void, std::string>;

  Datenordner(std::filesystem::path arbeit, std::string rechner, std::string benutzer,
              std::optional<std::filesystem::path> ordner);
  ~Datenordner();
  Datenordner(const Datenordner&) = delete;
  Datenordner& operator=(const Datenordner&) = delete;

  // Decides the situation at start and prepares the working copy; never fails.
  static std::unique_ptr<Datenordner> vorbereiten(const std::optional<std::filesystem::path>& ordner,
                                                  std::optional<Quelle> quelle, const std::filesystem::path& arbeit);
  static std::unique_ptr<Datenordner> vorbereiten_als(const std::optional<std::filesystem::path>& ordner,
                                                      const std::filesystem::path& arbeit, std::string rechner,
                                                      std::string benutzer);
  // After the store opened: the baseline of change detection.
  void gestartet(store::Store& store);
  // Finishes a set-up the teacher asked for at the last choice.
  void nach_start(store::Store& store);

  // Sets an empty folder up: readme (in `sprache`, else the interface language), then a forced save.
  std::expected<Status, std::string> einrichten(store::Store& store, std::optional<std::string> sprache = std::nullopt);
  // Takes a foreign live lock over; the working copy is already the folder's version.
  std::expected<Status, std::string> uebernehmen();
  // Connects the working copy to the folder's current version (own lock, whatever lock was
  // there) and saves it over the folder's database.
  std::expected<Status, std::string> anschliessen(const std::filesystem::path& ordner, store::Store& store);
  // The folder, when two versions wait for a decision and the folder holds its database.
  std::optional<std::filesystem::path> entscheidbar() const;
  // Merges the folder's version into the working copy (after a safety copy), then connects.
  std::expected<std::pair<Status, datenordner::zusammenfuehren_katalog::Bericht>, std::string> zusammenfuehren(
      store::Store& store);
  // Keeps this computer's version: the folder's database is kept as a replacement copy, then
  // the working copy is connected and saved over it.
  std::expected<Status, std::string> diesen_stand_nehmen(store::Store& store);
  // Prepares the next start to take the folder's version; the caller restarts. From here on no
  // change mark reaches the Lokal file and no final save runs.
  Ergebnis ordner_stand_nehmen();
  // Stops using a folder the teacher chose: the choice and the Lokal file go. The caller has run
  // the final save and restarts.
  Ergebnis verlassen();

  // The forced save (own lock held for the run).
  Ergebnis sichern(store::Store& store);
  // The save protocol; the caller holds the save lock.
  Ergebnis sichern_ohne_sperre(store::Store& store, bool erzwingen);
  // The periodic save attempt.
  void takt(store::Store& store);
  // Marks the Lokal file when the store changed since the baseline.
  void vormerken(store::Store& store);
  // The final save at exit; runs once per process.
  void beenden(store::Store& store);
  // Marks the Lokal file of `arbeit` as holding unsaved changes.
  void ungesichert_merken(const std::filesystem::path& arbeit);
  // Writes this instance's lock file.
  Ergebnis sperre_setzen(const std::filesystem::path& ordner, std::optional<std::uint64_t> seit);

  // Starts the background thread (look, then every tenth look a save attempt). It ends when the
  // final save has begun or the object is destroyed.
  void hintergrund_starten(std::shared_ptr<store::Store> store, Rhythmus rhythmus = {});

  Status status() const;
  void ungesichert_offen_setzen() { ungesichert_offen_.exchange(true); }
  bool ungesichert_offen() const { return ungesichert_offen_.load(); }
  bool beendet() const { return beendet_.load(); }

  const std::filesystem::path& arbeit() const { return arbeit_; }
  const std::string& rechner() const { return rechner_; }
  const std::string& benutzer() const { return benutzer_; }
  const std::optional<std::filesystem::path>& ordner() const { return ordner_; }
  // Where a save copies the database before it takes the folder's database's place.
  std::filesystem::path neue_kopie() const;

 private:
  Lage lage() const;
  void status_setzen(Status s);
  std::int64_t zaehler(store::Store& store);
  bool geaendert_seit_basis(std::int64_t zaehler);
  Ergebnis sichern_nach(store::Store& store, const std::filesystem::path& ziel);
  // Steps of the save protocol up to the Lokal file; the save time when a copy was made.
  std::expected<std::optional<std::uint64_t>, std::string> protokoll(store::Store& store, bool erzwingen);
  Ergebnis konflikt_kopie(store::Store& store);
  // The conflict result of a save: the copy beside the folder's database, then "Konflikt".
  std::unexpected<std::string> konflikt(store::Store& store);
  // Whether a lock names another computer or user.
  bool fremd(const std::optional<akten::Sperre>& sperre) const;
  bool fremd_gesperrt(const std::filesystem::path& ordner) const;
  Ergebnis lokal_schreiben(const akten::Lokal& l);
  // `ungesichert_merken` with the record's lock held.
  void ungesichert_vermerken(const std::filesystem::path& arbeit);
  // Runs a last change of the Lokal file; afterwards no change mark rewrites it in this run.
  Ergebnis lokal_festschreiben(const std::function<Ergebnis()>& aenderung);
  void hintergrund_anhalten();
  void vorbereitung(Status& s);
  bool zwei_staende_pruefen(bool ungesichert_hier);
  void uebernehmen_oder_behalten(Status& s);
  Ergebnis arbeitskopie_ersetzen(const std::optional<akten::Stand>& stand);
  Ergebnis arbeitskopie_beiseite();
  // The folder saved to is gone (or there but without this copy's database and version record).
  bool ordner_weg(const akten::Lokal& L) const;

  std::filesystem::path arbeit_;
  std::string rechner_;
  std::string benutzer_;
  std::optional<std::filesystem::path> ordner_;
  mutable std::mutex status_mutex_;
  Status status_;
  std::mutex basis_mutex_;
  std::optional<std::int64_t> aenderungen_basis_;
  std::mutex sichern_mutex_;
  std::atomic<bool> beendet_{false};
  std::atomic<bool> ungesichert_offen_{false};
  // The folder went away while connected (under status_mutex_): shown as unreachable, and saving
  // goes on once it is back.
  bool verschwunden_ = false;
  // Around every read-modify-write of the Lokal file: taken after the save lock; inside it only the
  // baseline's lock and the store's own.
  std::mutex lokal_mutex_;
  bool lokal_fest_ = false;  // under lokal_mutex_

  std::mutex schlaf_mutex_;
  std::condition_variable schlaf_;
  bool aufhoeren_ = false;
  std::thread hintergrund_;
};

}  // namespace zv::datenordner
