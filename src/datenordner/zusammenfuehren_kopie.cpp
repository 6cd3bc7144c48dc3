#include "datenordner/zusammenfuehren_kopie.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/papierkorb.hpp"
#include "store/sql.hpp"
#include "datenordner/zusammenfuehren_beispiele.hpp"
#include "datenordner/zusammenfuehren_werte.hpp"
#include "datenordner/zusammenfuehren_zeile.hpp"

namespace zv::datenordner::zusammenfuehren_kopie {
namespace {

using datenordner::zusammenfuehren_katalog::Bericht;
using datenordner::zusammenfuehren_katalog::Tabelle;
using datenordner::zusammenfuehren_katalog::Zahlen;
using datenordner::zusammenfuehren_werte::Wert;
namespace werte = zusammenfuehren_werte;

using IdMap = std::unordered_map<std::int64_t, std::int64_t>;
using Maske = std::vector<bool>;

// The taught content: its rows mean the same when their texts and settings agree, whenever and
// from wherever they came (a hand-over or an import stamps them anew and names its file as source).
const std::unordered_set<std::string> kInhalt = {"topics",         "scenarios", "questions",   "playlists",
                                                 "playlist_items", "courses",   "participants"};
const std::unordered_set<std::string> kStempel = {"created_at", "updated_at", "source"};

const std::unordered_set<std::string> kFluechtig = {"uid",          "skipped",      "archived",     "ended_at",
                                                    "opened_at",    "closed_at",    "used_json",    "sort_order",
                                                    "updated_at",   "revealed_at",  "next_node_id", "next_item_id",
                                                    "suspended_at", "suspend_json", "picked_count"};

struct Verweis {
  std::size_t spalte = 0;
  std::string ziel;
  std::int64_t wert = 0;
};

struct Nachtrag {
  std::string tabelle;
  std::string spalte;
  std::string ziel;
  std::int64_t zeile = 0;
  std::int64_t wert = 0;
};

struct Zeile {
  std::int64_t id = 0;
  std::vector<Wert> werte;
};

// The rows "main" held before a table's copy began, with one hash index per column mask: the
// lookups that an equality query "c1 IS ? AND c2 IS ? ... ORDER BY id" would answer.
class Bestand {
 public:
  Bestand(SQLite::Database& db, const Tabelle& t, std::int64_t vormax) {
    for (const auto& c : t.spalten) json_.push_back(c.ends_with("_json"));
    if (vormax <= 0) return;
    std::string q = "SELECT id";
    if (!t.spalten.empty()) q += ", " + werte::spaltenliste(t.spalten);
    q += " FROM main." + store::sql::quote_identifier(t.name) + " WHERE id <= ?1 ORDER BY id";
    auto st = store::sql::prepare(db, q, vormax);
    while (st.executeStep()) {
      Zeile z{st.getColumn(0).getInt64(), {}};
      z.werte.reserve(t.spalten.size());
      for (std::size_t i = 0; i < t.spalten.size(); ++i)
        z.werte.push_back(werte::lesen(st.getColumn(static_cast<int>(i + 1))));
      position_[z.id] = zeilen_.size();
      zeilen_.push_back(std::move(z));
    }
  }

  // Rows held outside the table (the trash's), looked up in the same way.
  Bestand(const Tabelle& t, std::vector<Zeile> zeilen) : zeilen_(std::move(zeilen)) {
    for (const auto& c : t.spalten) json_.push_back(c.ends_with("_json"));
    for (std::size_t i = 0; i < zeilen_.size(); ++i) position_[zeilen_[i].id] = i;
  }

  // The values of the row with this id, or none.
  const std::vector<Wert>* werte_von(std::int64_t id) const {
    const auto it = position_.find(id);
    return it == position_.end() ? nullptr : &zeilen_[it->second].werte;
  }

  // The ids of the rows equal to `werte` in the chosen columns, ascending.
  const std::vector<std::int64_t>& finden(const Maske& maske, const std::vector<Wert>& werte) {
    static const std::vector<std::int64_t> keine;
    if (zeilen_.empty()) return keine;
    auto& index = index_fuer(maske);
    const auto it = index.find(schluessel(maske, werte));
    return it == index.end() ? keine : it->second;
  }

 private:
  using Index = std::unordered_map<std::string, std::vector<std::int64_t>>;

  static std::string maskentext(const Maske& m) {
    std::string s(m.size(), '0');
    for (std::size_t i = 0; i < m.size(); ++i)
      if (m[i]) s[i] = '1';
    return s;
  }
  // JSON columns compare by their value, so that the order of keys does not tell two rows apart.
  std::string schluessel(const Maske& maske, const std::vector<Wert>& werte) const {
    std::string s;
    for (std::size_t i = 0; i < maske.size(); ++i)
      if (maske[i]) werte::inhalt_an_schluessel(s, werte[i], json_[i]);
    return s;
  }
  Index& index_fuer(const Maske& maske) {
    auto [it, neu] = indizes_.try_emplace(maskentext(maske));
    if (neu)
      for (const auto& z : zeilen_) it->second[schluessel(maske, z.werte)].push_back(z.id);
    return it->second;
  }

  std::vector<bool> json_;
  std::vector<Zeile> zeilen_;
  std::unordered_map<std::int64_t, std::size_t> position_;
  std::unordered_map<std::string, Index> indizes_;
};

class Kopie {
 public:
  explicit Kopie(SQLite::Database& db) : db_(db) {
    katalog_ = datenordner::zusammenfuehren_katalog::tabellen(db);
    for (const auto& t : katalog_) im_katalog_.insert(t.name);
    store::sql::for_each_row(db, "SELECT name FROM zweit.sqlite_master WHERE type = 'table'",
                             [&](const SQLite::Statement& st) { in_zweit_.insert(st.getColumn(0).getString()); });
    umfang_main_ = datenordner::zusammenfuehren_beispiele::beispiel_umfang(db, "main");
    umfang_zweit_ = datenordner::zusammenfuehren_beispiele::beispiel_umfang(db, "zweit");
    herkunft_main_ = herkunft_lesen("main");
    if (in_zweit_.contains(kHerkunft)) herkunft_zweit_ = herkunft_lesen("zweit");
    papierkorb_ = store::papierkorb::eintraege(db);
    herkunft_schreiben_ =
        std::make_unique<SQLite::Statement>(db, std::string("INSERT OR REPLACE INTO main.") + kHerkunft +
                                                    " (tabelle, uid, herkunft_uid) VALUES (?1, ?2, ?3)");
  }

  Bericht laufen() {
    Bericht bericht;
    for (const auto pos : datenordner::zusammenfuehren_katalog::reihenfolge(katalog_)) {
      const Tabelle& t = katalog_[pos];
      if (!in_zweit_.contains(t.name)) continue;
      bericht.tabellen[t.name] = tabelle_kopieren(t);
      kopiert_.insert(t.name);
    }
    nachtragen();
    return bericht;
  }

 private:
  // State of the table being copied.
  struct Lauf {
    explicit Lauf(const Tabelle& tabelle) : t(tabelle) {}
    const Tabelle& t;
    std::int64_t vormax = 0;
    std::unordered_set<std::int64_t> eingehend;
    std::unordered_set<std::int64_t> beansprucht;
    std::optional<std::int64_t> versatz;
    const std::unordered_set<std::int64_t>* umfang_main = nullptr;
    const std::unordered_set<std::int64_t>* umfang_zweit = nullptr;
    std::vector<bool> baum;       // per column: a tree column
    std::vector<bool> fluechtig;  // per column: volatile
    std::vector<bool> stempel;    // per column: a stamp of the taught content, never compared
    std::optional<std::size_t> uid_spalte;
    std::optional<Bestand> bestand;
    std::optional<Bestand> papierkorb;               // the table's rows in the trash, read when first asked for
    std::unordered_set<std::int64_t> vor_loeschung;  // of those: rows here as a deletion found them
    std::unique_ptr<SQLite::Statement> einfuegen;
    std::unique_ptr<SQLite::Statement> uid_zaehlen;
    Zahlen zahlen;
  };

  // Per table: uid of a row a merge appended under a renewed uid -> the uid it first came with.
  using Herkunft = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
  static constexpr const char* kHerkunft = "zusammenfuehren_herkunft";

  Herkunft herkunft_lesen(const std::string& schema) {
    Herkunft h;
    store::sql::for_each_row(
        db_, "SELECT tabelle, uid, herkunft_uid FROM " + schema + "." + kHerkunft, [&](const SQLite::Statement& st) {
          h[st.getColumn(0).getString()][st.getColumn(1).getString()] = st.getColumn(2).getString();
        });
    return h;
  }

  // The uid a row first came with: its own unless a merge renewed it.
  static const std::string& wurzel(const Herkunft& h, const std::string& tabelle, const std::string& uid) {
    const auto t = h.find(tabelle);
    if (t == h.end()) return uid;
    const auto it = t->second.find(uid);
    return it == t->second.end() ? uid : it->second;
  }

  static const std::unordered_set<std::int64_t>* umfang_von(const datenordner::zusammenfuehren_beispiele::Umfang& u,
                                                            const std::string& tabelle) {
    const auto it = u.find(tabelle);
    return it == u.end() ? nullptr : &it->second;
  }

  Zahlen tabelle_kopieren(const Tabelle& t) {
    Lauf lauf(t);
    const auto name = store::sql::quote_identifier(t.name);
    if (t.hat_id) lauf.vormax = store::sql::one<std::int64_t>(db_, "SELECT coalesce(max(id), 0) FROM main." + name);
    vormax_[t.name] = lauf.vormax;
    lauf.umfang_main = umfang_von(umfang_main_, t.name);
    lauf.umfang_zweit = umfang_von(umfang_zweit_, t.name);
    for (const auto& c : t.spalten) {
      const auto f = t.fremd.find(c);
      lauf.baum.push_back(f != t.fremd.end() && f->second == t.name && !c.starts_with("next_"));
      lauf.fluechtig.push_back(kFluechtig.contains(c));
      lauf.stempel.push_back(kInhalt.contains(t.name) && kStempel.contains(c));
      if (c == "uid" && !lauf.uid_spalte) lauf.uid_spalte = lauf.baum.size() - 1;
    }

    auto zeilen = lesen(t);
    for (const auto& z : zeilen) lauf.eingehend.insert(z.id);
    if (std::find(lauf.baum.begin(), lauf.baum.end(), true) != lauf.baum.end())
      zeilen = baumordnung(lauf, std::move(zeilen));

    if (t.hat_id && !zeilen.empty()) lauf.bestand.emplace(db_, t, lauf.vormax);
    std::string q = std::string("INSERT ") + (t.hat_id ? "" : "OR IGNORE ") + "INTO main." + name + " (" +
                    werte::spaltenliste(t.spalten) + ") VALUES (";
    for (std::size_t i = 0; i < t.spalten.size(); ++i) q += i == 0 ? "?" : ", ?";
    q += ")";
    lauf.einfuegen = std::make_unique<SQLite::Statement>(db_, q);
    if (lauf.uid_spalte)
      lauf.uid_zaehlen =
          std::make_unique<SQLite::Statement>(db_, "SELECT count(*) FROM main." + name + " WHERE uid = ?1");

    auto& ids = id_maps_[t.name];
    for (auto& z : zeilen) zeile_kopieren(lauf, ids, z);
    return lauf.zahlen;
  }

  std::vector<Zeile> lesen(const Tabelle& t) {
    std::string q = "SELECT ";
    if (t.hat_id) q += t.spalten.empty() ? "id" : "id, ";
    q += werte::spaltenliste(t.spalten) + " FROM zweit." + store::sql::quote_identifier(t.name);
    if (t.hat_id) q += " ORDER BY id";
    std::vector<Zeile> zeilen;
    SQLite::Statement st(db_, q);
    const int erste = t.hat_id ? 1 : 0;
    while (st.executeStep()) {
      Zeile z;
      if (t.hat_id) z.id = st.getColumn(0).getInt64();
      z.werte.reserve(t.spalten.size());
      for (std::size_t i = 0; i < t.spalten.size(); ++i)
        z.werte.push_back(werte::lesen(st.getColumn(erste + static_cast<int>(i))));
      zeilen.push_back(std::move(z));
    }
    return zeilen;
  }

  // Parents before children: passes that take every row whose tree references are ready.
  static std::vector<Zeile> baumordnung(const Lauf& lauf, std::vector<Zeile> rest) {
    std::vector<Zeile> geordnet;
    std::unordered_set<std::int64_t> genommen;
    geordnet.reserve(rest.size());
    while (!rest.empty()) {
      std::vector<Zeile> bleibt;
      std::vector<std::int64_t> diese;
      for (auto& z : rest) {
        bool bereit = true;
        for (std::size_t i = 0; i < z.werte.size() && bereit; ++i) {
          if (!lauf.baum[i] || !werte::ist_zahl(z.werte[i])) continue;
          const auto v = werte::zahl(z.werte[i]);
          if (lauf.eingehend.contains(v) && !genommen.contains(v)) bereit = false;
        }
        if (bereit) {
          diese.push_back(z.id);
          geordnet.push_back(std::move(z));
        } else {
          bleibt.push_back(std::move(z));
        }
      }
      if (diese.empty()) {
        for (auto& z : bleibt) geordnet.push_back(std::move(z));
        break;
      }
      genommen.insert(diese.begin(), diese.end());
      rest = std::move(bleibt);
    }
    return geordnet;
  }

  std::optional<std::string> ziel_von(const Tabelle& t, const std::vector<Wert>& werte, std::size_t i) const {
    const auto& spalte = t.spalten[i];
    if (t.name == "sample_sets" && spalte == "entity_id") {
      for (std::size_t k = 0; k < t.spalten.size(); ++k) {
        if (t.spalten[k] != "entity" || !std::holds_alternative<std::string>(werte[k])) continue;
        const auto& e = std::get<std::string>(werte[k]);
        if (e == "topic") return "topics";
        if (e == "course") return "courses";
        if (e == "playlist") return "playlists";
      }
      return std::nullopt;
    }
    const auto f = t.fremd.find(spalte);
    if (f == t.fremd.end()) return std::nullopt;
    return f->second;
  }

  std::optional<std::int64_t> papierkorb_id(const std::string& tabelle, std::int64_t eingehend) const {
    const auto korb = im_papierkorb_.find(tabelle);
    if (korb == im_papierkorb_.end()) return std::nullopt;
    const auto it = korb->second.find(eingehend);
    if (it == korb->second.end()) return std::nullopt;
    return it->second;
  }

  // Rewrites the references of the row; false when the row must be left out. A reference to a row
  // found in the trash names that row, for comparing with the trash's rows; `im_korb` lists them.
  bool verweise_aufloesen(Lauf& lauf, const IdMap& eigene, Zeile& z, Maske& maske, std::vector<Verweis>& spaeter,
                          std::vector<std::size_t>& im_korb) {
    const Tabelle& t = lauf.t;
    for (std::size_t i = 0; i < t.spalten.size(); ++i) {
      const auto ziel = ziel_von(t, z.werte, i);
      if (!ziel || !werte::ist_zahl(z.werte[i])) continue;
      const auto v = werte::zahl(z.werte[i]);
      enum { ersetzt, aufschieben, offen } ergebnis = offen;
      const IdMap* map = nullptr;
      if (*ziel != t.name) {
        if (kopiert_.contains(*ziel))
          map = &id_maps_[*ziel];
        else if (im_katalog_.contains(*ziel))
          ergebnis = aufschieben;
      } else if (eigene.contains(v)) {
        map = &eigene;
      } else if (!lauf.baum[i] && lauf.eingehend.contains(v)) {
        ergebnis = aufschieben;
      }
      if (map != nullptr) {
        const auto it = map->find(v);
        if (it != map->end()) {
          z.werte[i] = it->second;
          ergebnis = ersetzt;
        }
      }
      if (ergebnis != ersetzt) {
        if (const auto weg = papierkorb_id(*ziel, v)) {
          z.werte[i] = *weg;
          im_korb.push_back(i);
          continue;
        }
      }
      if (ergebnis == aufschieben) {
        z.werte[i] = std::monostate{};
        maske[i] = false;
        spaeter.push_back({i, *ziel, v});
      } else if (ergebnis == offen) {
        if (t.pflicht.contains(t.spalten[i])) return false;
        z.werte[i] = std::monostate{};
      }
    }
    return true;
  }

  std::optional<std::int64_t> beispiel_treffer(Lauf& lauf, const Zeile& z, const Maske& maske) {
    if (lauf.umfang_zweit == nullptr || !lauf.umfang_zweit->contains(z.id)) return std::nullopt;
    Maske gewaehlt = maske;
    for (std::size_t i = 0; i < gewaehlt.size(); ++i)
      if (lauf.fluechtig[i]) gewaehlt[i] = false;
    std::optional<std::int64_t> erster;
    for (const auto id : lauf.bestand->finden(gewaehlt, z.werte)) {
      if (lauf.umfang_main == nullptr || !lauf.umfang_main->contains(id) || lauf.beansprucht.contains(id)) continue;
      if (lauf.versatz && id == z.id + *lauf.versatz) return id;
      if (!erster) erster = id;
    }
    return erster;
  }

  // A row that an earlier merge brought in under a renewed uid: equal but for the uid, and both
  // uids go back to the same first one.
  std::optional<std::int64_t> fassung_treffer(const Lauf& lauf, Bestand& bestand, const Zeile& z, const Maske& maske) {
    if (!lauf.uid_spalte || !maske[*lauf.uid_spalte]) return std::nullopt;
    const auto* uid = std::get_if<std::string>(&z.werte[*lauf.uid_spalte]);
    if (uid == nullptr) return std::nullopt;
    const auto& gesucht = wurzel(herkunft_zweit_, lauf.t.name, *uid);
    Maske ohne_uid = maske;
    ohne_uid[*lauf.uid_spalte] = false;
    for (const auto id : bestand.finden(ohne_uid, z.werte)) {
      const auto* werte = bestand.werte_von(id);
      const auto* hier = werte ? std::get_if<std::string>(&(*werte)[*lauf.uid_spalte]) : nullptr;
      if (hier != nullptr && wurzel(herkunft_main_, lauf.t.name, *hier) == gesucht) return id;
    }
    return std::nullopt;
  }

  std::optional<std::int64_t> treffer(Lauf& lauf, const Zeile& z, const Maske& maske) {
    if (auto id = beispiel_treffer(lauf, z, maske)) return id;
    const auto& ids = lauf.bestand->finden(maske, z.werte);
    if (!ids.empty()) return ids.front();
    const auto id = fassung_treffer(lauf, *lauf.bestand, z, maske);
    if (id) fassungen_[lauf.t.name].insert(*id);
    return id;
  }

  // A row deleted here that the trash still holds is present: brought in again, it would stand
  // twice once the teacher restores it.
  std::optional<std::int64_t> im_papierkorb(Lauf& lauf, const Zeile& z, const Maske& maske) {
    if (papierkorb_.empty()) return std::nullopt;
    if (!lauf.papierkorb) lauf.papierkorb.emplace(lauf.t, papierkorb_zeilen(lauf));
    const auto& ids = lauf.papierkorb->finden(maske, z.werte);
    if (!ids.empty()) return ids.front();
    return fassung_treffer(lauf, *lauf.papierkorb, z, maske);
  }

  // The table's rows as the trash holds them: those deleted, with the values they had, and those a
  // deletion changed (a reference cleared, a name kept), as they were before it.
  std::vector<Zeile> papierkorb_zeilen(Lauf& lauf) {
    const Tabelle& t = lauf.t;
    std::vector<Zeile> zeilen;
    // Through SQL, so that a value reads back with the storage class it was stored with.
    SQLite::Statement zurueck(db_, "SELECT ?1");
    const auto lesen = [&](const store::papierkorb::Json& v) {
      store::papierkorb::binde_sql_wert(zurueck, 1, v);
      zurueck.executeStep();
      auto w = werte::lesen(zurueck.getColumn(0));
      zurueck.reset();
      return w;
    };
    for (const auto& eintrag : papierkorb_) {
      const auto tabelle = eintrag.inhalt.tabellen.find(t.name);
      if (tabelle == eintrag.inhalt.tabellen.end()) continue;
      const auto& spalten = tabelle->second.spalten;
      for (const auto& geloescht : tabelle->second.geloescht) {
        Zeile z{geloescht.rowid, {}};
        for (const auto& c : t.spalten) {
          const auto p = static_cast<std::size_t>(std::find(spalten.begin(), spalten.end(), c) - spalten.begin());
          z.werte.push_back(p < geloescht.werte.size() ? lesen(geloescht.werte[p]) : Wert{});
        }
        zeilen.push_back(std::move(z));
      }
      for (const auto& geaendert : tabelle->second.geaendert) {
        const auto* jetzt = lauf.bestand->werte_von(geaendert.rowid);
        if (jetzt == nullptr) continue;
        Zeile z{geaendert.rowid, *jetzt};
        for (std::size_t i = 0; i < t.spalten.size(); ++i)
          if (const auto c = geaendert.spalten.find(t.spalten[i]); c != geaendert.spalten.end())
            z.werte[i] = lesen(c->second.first);
        lauf.vor_loeschung.insert(z.id);
        zeilen.push_back(std::move(z));
      }
    }
    return zeilen;
  }

  std::optional<std::int64_t> erkennen(Lauf& lauf, const Zeile& z, const Maske& maske) {
    if (auto id = treffer(lauf, z, maske)) return id;
    Maske locker = maske;
    bool gelockert = false;
    for (std::size_t i = 0; i < lauf.t.spalten.size(); ++i) {
      const auto f = lauf.t.fremd.find(lauf.t.spalten[i]);
      if (!locker[i] || f == lauf.t.fremd.end() || (f->second != "questions" && f->second != "scenarios")) continue;
      if (!werte::ist_zahl(z.werte[i])) continue;
      // A version this merge inserted, or one an earlier merge appended and this one found again.
      const auto m = vormax_.find(f->second);
      const auto fassung = fassungen_.find(f->second);
      if (werte::zahl(z.werte[i]) > (m == vormax_.end() ? 0 : m->second) ||
          (fassung != fassungen_.end() && fassung->second.contains(werte::zahl(z.werte[i])))) {
        locker[i] = false;
        gelockert = true;
      }
    }
    if (gelockert) return treffer(lauf, z, locker);
    return std::nullopt;
  }

  static void beendet_ankommen(const Tabelle& t, std::vector<Wert>& werte) {
    const auto pos = [&](const char* name) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < t.spalten.size(); ++i)
        if (t.spalten[i] == name) return i;
      return std::nullopt;
    };
    const auto unterbrochen = pos("suspended_at"), zustand = pos("suspend_json"), ende = pos("ended_at"),
               beginn = pos("started_at");
    if (!unterbrochen || !zustand || !ende || !beginn) return;
    const auto leer = [](const Wert& w) { return std::holds_alternative<std::monostate>(w); };
    if (!leer(werte[*unterbrochen])) {
      if (leer(werte[*ende])) werte[*ende] = werte[*unterbrochen];
      werte[*unterbrochen] = std::monostate{};
      werte[*zustand] = std::monostate{};
    }
    if (leer(werte[*ende])) werte[*ende] = werte[*beginn];
  }

  void zeile_kopieren(Lauf& lauf, IdMap& ids, Zeile& z) {
    const Tabelle& t = lauf.t;
    Maske maske(t.spalten.size(), true);
    for (std::size_t i = 0; i < maske.size(); ++i)
      if (lauf.stempel[i]) maske[i] = false;
    std::vector<Verweis> spaeter;
    std::vector<std::size_t> im_korb;
    if (!verweise_aufloesen(lauf, ids, z, maske, spaeter, im_korb)) {
      ++lauf.zahlen.uebersprungen;
      return;
    }
    std::optional<std::int64_t> gefunden;
    if (t.hat_id && im_korb.empty()) gefunden = erkennen(lauf, z, maske);
    if (t.hat_id && !gefunden) {
      if (const auto weg = im_papierkorb(lauf, z, maske)) {
        if (lauf.vor_loeschung.contains(*weg)) {
          gefunden = weg;  // the row is here, as the deletion left it
        } else {
          im_papierkorb_[t.name][z.id] = *weg;
          ++lauf.zahlen.gleich;
          return;
        }
      }
    }
    // What a row in the trash is referred to by here: nothing, as its deletion left it.
    for (const auto i : gefunden ? std::vector<std::size_t>{} : im_korb) {
      if (t.pflicht.contains(t.spalten[i])) {
        ++lauf.zahlen.uebersprungen;
        return;
      }
      z.werte[i] = std::monostate{};
    }
    if (t.hat_id && !gefunden && !im_korb.empty()) gefunden = erkennen(lauf, z, maske);
    if (t.hat_id) {
      if (gefunden) {
        ids[z.id] = *gefunden;
        lauf.beansprucht.insert(*gefunden);
        if (lauf.umfang_zweit != nullptr && lauf.umfang_zweit->contains(z.id)) lauf.versatz = *gefunden - z.id;
        ++lauf.zahlen.gleich;
        return;
      }
    }
    // A row the readers here would refuse stays out, like a row whose required reference is gone.
    if (!datenordner::zusammenfuehren_zeile::annehmbar(t, z.werte)) {
      ++lauf.zahlen.uebersprungen;
      return;
    }
    if (t.name == "sessions") beendet_ankommen(t, z.werte);
    std::optional<std::string> uid_dort;
    if (lauf.uid_spalte && std::holds_alternative<std::string>(z.werte[*lauf.uid_spalte])) {
      uid_dort = std::get<std::string>(z.werte[*lauf.uid_spalte]);
      auto& st = *lauf.uid_zaehlen;
      st.reset();
      werte::binden(st, 1, z.werte[*lauf.uid_spalte]);
      if (st.executeStep() && st.getColumn(0).getInt64() > 0) z.werte[*lauf.uid_spalte] = std::monostate{};
      st.reset();
    }
    auto& ein = *lauf.einfuegen;
    ein.clearBindings();
    for (std::size_t i = 0; i < z.werte.size(); ++i) werte::binden(ein, static_cast<int>(i + 1), z.werte[i]);
    int geaendert = 0;
    try {
      geaendert = ein.exec();
    } catch (const SQLite::Exception& e) {
      ein.tryReset();
      if ((e.getErrorCode() & 0xff) != SQLITE_CONSTRAINT) throw;
      ++lauf.zahlen.uebersprungen;
      return;
    }
    ein.tryReset();
    if (geaendert == 0) {
      ++lauf.zahlen.gleich;
      return;
    }
    ++lauf.zahlen.neu;
    if (!t.hat_id) return;
    const auto neu = db_.getLastInsertRowid();
    ids[z.id] = neu;
    for (const auto& v : spaeter) nachtraege_.push_back({t.name, t.spalten[v.spalte], v.ziel, neu, v.wert});
    if (uid_dort) herkunft_merken(t, neu, *uid_dort, std::holds_alternative<std::monostate>(z.werte[*lauf.uid_spalte]));
  }

  // Records the first uid of an inserted row whose uid was renewed here or earlier.
  void herkunft_merken(const Tabelle& t, std::int64_t id, const std::string& uid_dort, bool erneuert) {
    const std::string erste = wurzel(herkunft_zweit_, t.name, uid_dort);
    std::string uid_hier = uid_dort;
    if (erneuert)
      uid_hier = store::sql::one<std::string>(
          db_, "SELECT uid FROM main." + store::sql::quote_identifier(t.name) + " WHERE id = ?1", id);
    if (uid_hier == erste) return;
    auto& st = *herkunft_schreiben_;
    st.bind(1, t.name);
    st.bind(2, uid_hier);
    st.bind(3, erste);
    st.exec();
    st.reset();
  }

  void nachtragen() {
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> anweisungen;
    for (const auto& n : nachtraege_) {
      const auto map = id_maps_.find(n.ziel);
      if (map == id_maps_.end()) continue;
      const auto it = map->second.find(n.wert);
      if (it == map->second.end()) continue;
      auto& st = anweisungen[n.tabelle + '\x1f' + n.spalte];
      if (!st)
        st = std::make_unique<SQLite::Statement>(db_, "UPDATE main." + store::sql::quote_identifier(n.tabelle) +
                                                          " SET " + store::sql::quote_identifier(n.spalte) +
                                                          " = ?1 WHERE id = ?2");
      st->bind(1, it->second);
      st->bind(2, n.zeile);
      st->exec();
      st->reset();
    }
  }

  SQLite::Database& db_;
  std::vector<Tabelle> katalog_;
  std::unordered_set<std::string> im_katalog_;
  std::unordered_set<std::string> in_zweit_;
  datenordner::zusammenfuehren_beispiele::Umfang umfang_main_;
  datenordner::zusammenfuehren_beispiele::Umfang umfang_zweit_;
  std::unordered_set<std::string> kopiert_;
  std::unordered_map<std::string, IdMap> id_maps_;
  std::unordered_map<std::string, std::int64_t> vormax_;
  Herkunft herkunft_main_;
  Herkunft herkunft_zweit_;
  std::unique_ptr<SQLite::Statement> herkunft_schreiben_;
  // Per table: rows of "main" found again as a version an earlier merge appended.
  std::unordered_map<std::string, std::unordered_set<std::int64_t>> fassungen_;
  std::vector<Nachtrag> nachtraege_;
  std::vector<store::papierkorb::Geladen> papierkorb_;
  // Per table: incoming id -> rowid of the row in the trash it equals.
  std::unordered_map<std::string, IdMap> im_papierkorb_;
};

}  // namespace

Bericht uebernehmen(SQLite::Database& db) { return Kopie(db).laufen(); }

}  // namespace zv::datenordner::zusammenfuehren_kopie
