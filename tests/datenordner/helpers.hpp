#pragma once
// Two computers with their own data directories and one shared folder, for the data-folder tests.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "datenordner/akten.hpp"
#include "datenordner/datenordner.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::datenordner::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("zv-dn-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one scope (unset when `wert` is none) and restores it.
class Umgebung {
 public:
  Umgebung(const char* name, std::optional<std::string> wert) : name_(name) {
    if (const char* alt = std::getenv(name)) alt_ = alt;
    if (wert)
      setenv(name, wert->c_str(), 1);
    else
      unsetenv(name);
  }
  ~Umgebung() {
    if (alt_)
      setenv(name_, alt_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> alt_;
};

inline std::string lesen(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void schreiben(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::set<std::string> themen_in(const fs::path& db) {
  std::set<std::string> out;
  SQLite::Database d(db.string(), SQLite::OPEN_READONLY);
  SQLite::Statement st(d, "SELECT name FROM topics");
  while (st.executeStep()) out.insert(st.getColumn(0).getString());
  return out;
}

inline std::string integritaet(const fs::path& db) {
  SQLite::Database d(db.string(), SQLite::OPEN_READONLY);
  return store::sql::one<std::string>(d, "PRAGMA integrity_check");
}

// One computer: its data directory, names, and a run (data folder object and open store).
struct Rechner {
  Rechner(fs::path arbeit_, std::string name_) : arbeit(std::move(arbeit_)), name(std::move(name_)) {}
  fs::path arbeit;
  std::string name;
  std::string benutzer = "lehrer";
  std::unique_ptr<Datenordner> d;
  std::shared_ptr<store::Store> store;

  // The start-up's data-folder steps around opening the store.
  void start(const std::optional<fs::path>& ordner) {
    d = Datenordner::vorbereiten_als(ordner, arbeit, name, benutzer);
    store = std::make_shared<store::Store>(store::Store::open(arbeit / "zentavio.db"));
    d->gestartet(*store);
    if (d->status().lage != Lage::aus && store->neu_oder_migriert()) {
      d->ungesichert_merken(arbeit);
      d->ungesichert_offen_setzen();
    }
  }
  void ende() {
    d->beenden(*store);
    store->abschliessen();
    store.reset();
    d.reset();
  }
  std::int64_t thema(const std::string& titel, bool beispiel = false) {
    return store->with([&](SQLite::Database& db) {
      const auto id = bank::questions::topic_create(db, std::nullopt, titel);
      if (beispiel) store::sql::prepare(db, "UPDATE topics SET is_sample = 1 WHERE id = ?1", id).exec();
      return id;
    });
  }
  std::set<std::string> themen() {
    if (store)
      return store->with([](SQLite::Database& db) {
        std::set<std::string> out;
        SQLite::Statement st(db, "SELECT name FROM topics");
        while (st.executeStep()) out.insert(st.getColumn(0).getString());
        return out;
      });
    return themen_in(arbeit / "zentavio.db");
  }
  // A working copy of its own, made and closed without any data folder.
  void arbeitskopie(const std::set<std::string>& eigene, const std::set<std::string>& beispiele = {}) {
    start(std::nullopt);
    for (const auto& t : eigene) thema(t);
    for (const auto& t : beispiele) thema(t, true);
    ende();
  }
  Lage lage() const { return d->status().lage; }
  std::optional<akten::Lokal> lokal() const { return akten::lies_json<akten::Lokal>(arbeit / akten::kLokalDatei); }
};

// Computers "A" and "B" and the shared folder ".../geteilt/ZentaVio" (its parent exists).
struct Welt {
  TempDir tmp;
  fs::path F = tmp.path() / "geteilt" / "ZentaVio";
  Rechner a{tmp.path() / "A", "A"};
  Rechner b{tmp.path() / "B", "B"};
  Welt() {
    fs::create_directories(F.parent_path());
    fs::create_directories(a.arbeit);
    fs::create_directories(b.arbeit);
  }
  // A sets the folder up with its own topics and exits.
  void a_richtet_ein(const std::set<std::string>& themen) {
    a.start(F);
    for (const auto& t : themen) a.thema(t);
    auto r = a.d->einrichten(*a.store);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(r->lage, Lage::verbunden);
    a.ende();
  }
  // B starts on the folder, adds a topic and saves it there at its exit.
  void b_sichert_thema(const std::string& titel) {
    b.start(F);
    b.thema(titel);
    b.ende();
  }
  std::optional<akten::Stand> stand() const { return akten::lies_json<akten::Stand>(F / akten::kStandDatei); }
  std::optional<akten::Sperre> sperre() const { return akten::lies_json<akten::Sperre>(F / akten::kSperreDatei); }
};

// Files of a folder whose names begin with `praefix`.
inline std::set<std::string> dateien_mit(const fs::path& ordner, std::string_view praefix) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(ordner, ec))
    if (e.path().filename().native().starts_with(praefix)) out.insert(e.path().filename().native());
  return out;
}

}  // namespace zv::datenordner::testing
