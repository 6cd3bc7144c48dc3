#include "datenordner/zusammenfuehren_katalog.hpp"

#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "store/sql.hpp"

namespace zv::datenordner::zusammenfuehren_katalog {
namespace {

// sample_sets.entity_id points at one of these, without a declared foreign key.
const std::vector<std::string> kMarkierte = {"topics", "courses", "playlists"};

struct Offen {
  int alle = 0;
  int pflicht = 0;
};

Offen offene_bezuege(const Tabelle& t, const std::unordered_set<std::string>& alle,
                     const std::unordered_set<std::string>& fertig) {
  const auto zaehlt = [&](const std::string& ziel) {
    return ziel != t.name && alle.contains(ziel) && !fertig.contains(ziel);
  };
  Offen o;
  for (const auto& [spalte, ziel] : t.fremd) {
    if (!zaehlt(ziel)) continue;
    ++o.alle;
    if (t.pflicht.contains(spalte)) ++o.pflicht;
  }
  if (t.name == "sample_sets")
    for (const auto& ziel : kMarkierte)
      if (zaehlt(ziel)) ++o.alle;
  return o;
}

}  // namespace

nlohmann::ordered_json bericht_json(const Bericht& b) {
  nlohmann::ordered_json tabellen = nlohmann::ordered_json::object();
  for (const auto& [name, z] : b.tabellen)
    tabellen[name] = {{"neu", z.neu}, {"gleich", z.gleich}, {"uebersprungen", z.uebersprungen}};
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tabellen"] = std::move(tabellen);
  j["entdoppelt"] = b.entdoppelt;
  if (b.medien_fehler) j["medien_fehler"] = *b.medien_fehler;
  return j;
}

std::vector<Tabelle> tabellen(SQLite::Database& db) {
  std::vector<Tabelle> liste;
  store::sql::for_each_row(db,
                           "SELECT name FROM main.sqlite_master WHERE type = 'table'"
                           " AND name NOT LIKE 'sqlite_%' AND name NOT LIKE 'questions_fts%'"
                           " AND name NOT IN ('sample_stand', 'papierkorb', 'einstellungen', 'staffelstab',"
                           " 'staffelstab_verlauf', 'zusammenfuehren_herkunft', 'datei_kennung')"
                           " AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name",
                           [&](const SQLite::Statement& st) {
                             Tabelle t;
                             t.name = st.getColumn(0).getString();
                             liste.push_back(std::move(t));
                           });
  for (auto& t : liste) {
    const auto name = store::sql::quote_identifier(t.name);
    store::sql::for_each_row(db, "PRAGMA main.table_info(" + name + ")", [&](const SQLite::Statement& st) {
      const auto spalte = st.getColumn(1).getString();
      if (spalte == "id" && st.getColumn(5).getInt64() == 1) {
        t.hat_id = true;
        return;
      }
      t.spalten.push_back(spalte);
      if (st.getColumn(3).getInt64() != 0) t.pflicht.insert(spalte);
    });
    store::sql::for_each_row(db, "PRAGMA main.foreign_key_list(" + name + ")", [&](const SQLite::Statement& st) {
      t.fremd[st.getColumn(3).getString()] = st.getColumn(2).getString();
    });
  }
  return liste;
}

std::vector<std::size_t> reihenfolge(const std::vector<Tabelle>& liste) {
  std::unordered_set<std::string> alle, fertig;
  for (const auto& t : liste) alle.insert(t.name);
  std::vector<std::size_t> rest(liste.size()), ergebnis;
  for (std::size_t i = 0; i < rest.size(); ++i) rest[i] = i;
  while (!rest.empty()) {
    std::size_t wahl = 0;
    bool frei = false;
    for (std::size_t k = 0; k < rest.size() && !frei; ++k)
      if (offene_bezuege(liste[rest[k]], alle, fertig).alle == 0) {
        wahl = k;
        frei = true;
      }
    if (!frei) {
      Offen bestes = offene_bezuege(liste[rest[0]], alle, fertig);
      for (std::size_t k = 1; k < rest.size(); ++k) {
        const Offen o = offene_bezuege(liste[rest[k]], alle, fertig);
        if (o.pflicht < bestes.pflicht || (o.pflicht == bestes.pflicht && o.alle < bestes.alle)) {
          bestes = o;
          wahl = k;
        }
      }
    }
    const std::size_t pos = rest[wahl];
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(wahl));
    fertig.insert(liste[pos].name);
    ergebnis.push_back(pos);
  }
  return ergebnis;
}

}  // namespace zv::datenordner::zusammenfuehren_katalog
