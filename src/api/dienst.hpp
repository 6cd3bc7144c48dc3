#pragma once
// The one object that holds the local HTTP API's state for the whole run: the access settings,
// the counters of the key check, the last service error and the one-time key of the teacher's
// browser view. Created at start-up and shared by everything that serves or steers the API.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/zugang.hpp"

namespace zv::store {
class Store;
}
namespace zv::app {
class App;
}

namespace zv::api {

// The running server; defined by the server (api/server.hpp).
struct Lauf;

// How the server runs: fixed in the program, changed by tests (a free port, a fake clock, short steps).
struct Betrieb {
  std::vector<std::uint16_t> ports = {8716, 8717, 8718, 8719};
  std::function<std::int64_t()> uhr = [] { return jetzt(); };
  // A connection that sends nothing for this long is closed.
  std::chrono::milliseconds leerlauf{30'000};
  // A new connection's first request comes within this or the connection is closed.
  std::chrono::milliseconds erste_anfrage{10'000};
  // Connections one address holds open at once; the teacher's tools open a few each.
  std::uint32_t offen_je_adresse = 32;
  // The teacher's own computer name, accepted as Host with im_netz; none = the system's name.
  std::optional<std::string> rechnername;
};

// A one-time key and the second from which it no longer counts.
struct Einmal {
  std::string schluessel;
  std::int64_t bis = 0;
};

class Dienst {
 public:
  Dienst(std::filesystem::path data_dir, Zugang zugang);

  Betrieb betrieb;

  const std::filesystem::path& datenverzeichnis() const noexcept { return data_dir_; }
  // "zentavio.db" in the data directory, opened read-only by every table request.
  const std::filesystem::path& datenbank() const noexcept { return db_path_; }

  // A copy taken under the read lock.
  Zugang zugang() const;
  // Changes the settings under the write lock and gives the changed copy (for saving without a lock).
  template <class F>
  Zugang zugang_aendern(F&& f) {
    std::unique_lock lock(zugang_mutex_);
    f(zugang_);
    return zugang_;
  }

  // One successful key check at second `now`.
  void zugriff_zaehlen(std::int64_t now) noexcept;
  std::uint64_t abrufe() const noexcept { return abrufe_.load(); }
  // 0 while nobody got in since start.
  std::int64_t letzter_zugriff() const noexcept { return letzter_zugriff_.load(); }

  std::optional<std::string> fehler() const;
  void fehler_setzen(std::optional<std::string> fehler);

  // Replaces the one-time key.
  void einmal_setzen(std::string schluessel, std::int64_t bis);
  // Runs f(slot) with the slot locked, so that checking and using up a key is one step.
  template <class F>
  auto mit_einmal(F&& f) {
    std::lock_guard lock(einmal_mutex_);
    return f(einmal_);
  }

  // Runs f(slot) with the running-server slot locked.
  template <class F>
  auto mit_lauf(F&& f) {
    std::lock_guard lock(lauf_mutex_);
    return f(lauf_);
  }
  // Held for a whole reconcile or stop, so that two never interleave.
  std::mutex& abgleich_mutex() noexcept { return abgleich_mutex_; }

 private:
  const std::filesystem::path data_dir_;
  const std::filesystem::path db_path_;
  mutable std::shared_mutex zugang_mutex_;
  Zugang zugang_;
  std::atomic<std::uint64_t> abrufe_{0};
  std::atomic<std::int64_t> letzter_zugriff_{0};
  mutable std::mutex fehler_mutex_;
  std::optional<std::string> fehler_;
  std::mutex einmal_mutex_;
  std::optional<Einmal> einmal_;
  std::mutex lauf_mutex_;
  std::shared_ptr<Lauf> lauf_;
  std::mutex abgleich_mutex_;
};

// What every request of the API server is handed.
struct Zustand {
  app::App* app = nullptr;
  std::shared_ptr<Dienst> dienst;
  std::string rechnername;  // this computer's name, for the Host check with im_netz
};

// The service of a start: the settings loaded on the store's connection, everything else fresh.
std::shared_ptr<Dienst> erstellen(const std::filesystem::path& data_dir, store::Store& store);

}  // namespace zv::api
