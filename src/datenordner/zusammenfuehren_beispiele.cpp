/*
 * Finds sample content that exists twice in a merged database and reduces it to one row each.
 * beispiel_umfang lists the ids that belong to samples; a Runde then compares rows table by table
 * and records which copy gives way to which row. A match in one table makes the rows that refer to
 * it comparable, so matches spread from the sample roots to their dependants. Afterwards
 * references move to the rows that stay, copies that are still needed are spared, and the others
 * are deleted. The rounds repeat until one deletes nothing.
 */
#include "datenordner/zusammenfuehren_beispiele.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "store/papierkorb.hpp"
#include "archive/samples.hpp"
#include "store/sql.hpp"
#include "datenordner/zusammenfuehren_katalog.hpp"
#include "datenordner/zusammenfuehren_werte.hpp"

namespace zv::datenordner::zusammenfuehren_beispiele {
namespace {

using datenordner::zusammenfuehren_katalog::Tabelle;
using datenordner::zusammenfuehren_werte::Wert;
namespace werte = zusammenfuehren_werte;

// Duplicate id -> id of the row that stays in its place.
using Ersatz = std::unordered_map<std::int64_t, std::int64_t>;
using Ids = std::unordered_set<std::int64_t>;

// Columns left out when a row of the sample scope is compared, so two copies still match if they
// differ only here. A name applies to each table that has such a column. Adding one makes more
// rows count as equal, and thus more rows get deleted.
const std::unordered_set<std::string> kIgnoriert = {"uid",          "skipped",      "archived",     "ended_at",
                                                    "sort_order",   "updated_at",   "opened_at",    "closed_at",
                                                    "used_json",    "revealed_at",  "next_node_id", "next_item_id",
                                                    "suspended_at", "suspend_json", "picked_count"};

// `werte` runs parallel to Tabelle::spalten; the id stands apart because it must not take part in
// the comparison.
struct Zeile {
  std::int64_t id = 0;
  std::vector<Wert> werte;
};

// A row during matching. `umgelenkt` means that at least one of its references was read as
// pointing to the row that stays, `wurzel` that it is the top of a sample. Only a row with one of
// these two marks can be declared a copy.
struct Kandidat {
  std::string schluessel;
  std::int64_t id = 0;
  bool umgelenkt = false;
  bool wurzel = false;
};

std::vector<Zeile> zeilen_lesen(SQLite::Database& db, const Tabelle& t) {
  std::string q = "SELECT id";
  if (!t.spalten.empty()) q += ", " + werte::spaltenliste(t.spalten);
  // The order by id carries through to the queues in tabelle_pruefen, which therefore offer the
  // smallest id first.
  q += " FROM main." + store::sql::quote_identifier(t.name) + " ORDER BY id";
  std::vector<Zeile> zeilen;
  SQLite::Statement st(db, q);
  while (st.executeStep()) {
    Zeile z{st.getColumn(0).getInt64(), {}};
    z.werte.reserve(t.spalten.size());
    for (std::size_t i = 0; i < t.spalten.size(); ++i)
      z.werte.push_back(werte::lesen(st.getColumn(static_cast<int>(i + 1))));
    zeilen.push_back(std::move(z));
  }
  return zeilen;
}

// One round of matching and deleting. Catalogue and sample scope are read at construction and not
// refreshed, so an object serves for a single call of laufen().
class Runde {
 public:
  explicit Runde(SQLite::Database& db) : db_(db) {
    katalog_ = datenordner::zusammenfuehren_katalog::tabellen(db);
    ordnung_ = datenordner::zusammenfuehren_katalog::reihenfolge(katalog_);
    umfang_ = beispiel_umfang(db, "main");
  }

  std::uint64_t laufen() {
    // Every match starts at a sample root: without one no row can be a copy.
    if (!wurzeln_vorhanden()) return 0;
    // tabelle_pruefen looks up the pairs of the tables a row refers to, so those tables must come
    // earlier in ordnung_. sample_sets is skipped because its rows are removed separately, along
    // with the copies they mark.
    for (const auto pos : ordnung_) {
      const Tabelle& t = katalog_[pos];
      if (!t.hat_id || t.name == "sample_sets") continue;
      auto ersatz = tabelle_pruefen(t);
      if (!ersatz.empty()) ersatz_[t.name] = std::move(ersatz);
    }
    if (anzahl() == 0) return 0;
    // festhalten can take a copy off the list. That row then stays, so its own references have to
    // be moved as well, which may show further copies to keep. The repetition ends because each
    // further pass has removed at least one pair.
    umlenken();
    while (festhalten()) umlenken();
    const auto n = anzahl();
    if (n == 0) return 0;
    markierungen_entfernen();
    loeschen();
    return n;
  }

 private:
  bool wurzeln_vorhanden() const {
    for (const auto* t : {"topics", "courses", "playlists"})
      if (const auto it = umfang_.find(t); it != umfang_.end() && !it->second.empty()) return true;
    return false;
  }

  std::uint64_t anzahl() const {
    std::uint64_t n = 0;
    for (const auto& [name, e] : ersatz_) n += e.size();
    return n;
  }

  const Ersatz* ersatz_von(const std::string& tabelle) const {
    const auto it = ersatz_.find(tabelle);
    return it == ersatz_.end() ? nullptr : &it->second;
  }

  Ersatz tabelle_pruefen(const Tabelle& t) {
    const auto zeilen = zeilen_lesen(db_, t);
    static const Ids leer;
    const auto u = umfang_.find(t.name);
    const Ids& umfang = u == umfang_.end() ? leer : u->second;
    // A row named here is not declared a copy, but it can still be the one that stays.
    const auto geschuetzt_liste = store::papierkorb::bezuege_auf(db_, t.name);
    const Ids geschuetzt(geschuetzt_liste.begin(), geschuetzt_liste.end());
    const bool wurzeltabelle = t.name == "topics" || t.name == "courses" || t.name == "playlists";
    std::optional<std::size_t> eltern;
    for (std::size_t i = 0; i < t.spalten.size(); ++i)
      if (t.spalten[i] == "parent_id") eltern = i;
    // Parallel to the columns: the table a column refers to, or null for a plain value.
    std::vector<const std::string*> ziele;
    for (const auto& c : t.spalten) {
      const auto f = t.fremd.find(c);
      ziele.push_back(f == t.fremd.end() ? nullptr : &f->second);
    }

    Ersatz eigene;
    Ids benutzt;
    // Each pass reaches one level deeper in a table that refers to itself. Say topics 1 and 11 are
    // equal roots, with 2 below 1 and 12 below 11. The first pass pairs 11 with 1; in the second
    // the parent of 12 reads as 1, its key equals that of 2, and 12 is paired with 2. A pass
    // without a match ends the loop.
    for (;;) {
      std::vector<Kandidat> kandidaten;
      for (const auto& z : zeilen) {
        if (eigene.contains(z.id)) continue;
        const bool im_umfang = umfang.contains(z.id);
        Kandidat k;
        k.id = z.id;
        for (std::size_t i = 0; i < t.spalten.size(); ++i) {
          // Rows outside the sample scope have to agree in every listed column, these included.
          if (im_umfang && kIgnoriert.contains(t.spalten[i])) continue;
          Wert w = z.werte[i];
          if (ziele[i] != nullptr && werte::ist_zahl(w)) {
            // References within the same table use the pairs found so far in this call, since
            // ersatz_ receives them only when the table is finished.
            const Ersatz* map = *ziele[i] == t.name ? &eigene : ersatz_von(*ziele[i]);
            if (map != nullptr)
              if (const auto it = map->find(werte::zahl(w)); it != map->end()) {
                w = it->second;
                k.umgelenkt = true;
              }
          }
          werte::an_schluessel(k.schluessel, w, false);
        }
        // A root is a sample row of one of the three root tables without a parent, or in a table
        // that has no parent column.
        k.wurzel = im_umfang && wurzeltabelle && (!eltern || std::holds_alternative<std::monostate>(z.werte[*eltern]));
        kandidaten.push_back(std::move(k));
      }
      std::unordered_map<std::string, std::deque<std::int64_t>> gruppen;
      // Only rows whose references needed no replacement can stay, and each takes just one copy
      // per round. Two equal questions under one topic thus remain two: their two copies pair with
      // one each.
      for (const auto& k : kandidaten)
        if (!k.umgelenkt && !benutzt.contains(k.id)) gruppen[k.schluessel].push_back(k.id);

      bool getroffen = false;
      for (const auto& k : kandidaten) {
        // Rows that merely look alike are not enough: without being a root or hanging below a
        // matched row, a row is left alone.
        if (!(k.umgelenkt || k.wurzel) || geschuetzt.contains(k.id) || benutzt.contains(k.id) || eigene.contains(k.id))
          continue;
        const auto g = gruppen.find(k.schluessel);
        if (g == gruppen.end()) continue;
        auto& schlange = g->second;
        // A row already recorded as a copy never serves as the row that stays: no chains.
        std::optional<std::int64_t> partner;
        for (auto it = schlange.begin(); it != schlange.end(); ++it) {
          if (eigene.contains(*it)) continue;
          if (*it == k.id) {
            if (!k.umgelenkt) break;
            continue;
          }
          // Between two roots only the one with the larger id becomes the copy, so 11 gives way to
          // 1 and not the other way round. A redirected row may also pair with a larger id,
          // because its parent already decides which side stays.
          if (!k.umgelenkt && *it > k.id) break;
          partner = *it;
          schlange.erase(it);
          break;
        }
        if (!partner) continue;
        eigene[k.id] = *partner;
        // Blocks the partner from taking a second copy in this round and from becoming a copy
        // itself in a later pass.
        benutzt.insert(*partner);
        getroffen = true;
      }
      if (!getroffen) break;
    }
    return eigene;
  }

  // Excludes rows that are about to be deleted: their references need no moving and must not keep
  // other copies alive. A table without an id column has no such rows.
  std::string bedingung_ohne_eigene(const Tabelle& t) const {
    const Ersatz* eigene = t.hat_id ? ersatz_von(t.name) : nullptr;
    if (eigene == nullptr || eigene->empty()) return "";
    Ids ids;
    for (const auto& [dup, bleibt] : *eigene) ids.insert(dup);
    return " AND id NOT IN (" + werte::id_liste(ids) + ")";
  }

  void umlenken() {
    for (const auto& t : katalog_) {
      const auto ausser = bedingung_ohne_eigene(t);
      for (const auto& [spalte, ziel] : t.fremd) {
        const Ersatz* ersatz = ersatz_von(ziel);
        if (ersatz == nullptr || ersatz->empty()) continue;
        const auto c = store::sql::quote_identifier(spalte);
        // OR IGNORE leaves a row as it is when the new reference would break a uniqueness rule,
        // instead of failing the whole step. festhalten finds these rows by their old reference.
        SQLite::Statement st(db_, "UPDATE OR IGNORE main." + store::sql::quote_identifier(t.name) + " SET " + c +
                                      " = ?1 WHERE " + c + " = ?2" + ausser);
        for (const auto& [dup, bleibt] : *ersatz) {
          st.bind(1, bleibt);
          st.bind(2, dup);
          st.exec();
          st.reset();
        }
      }
    }
  }

  // A row that still points at a copy (its redirection would have broken a uniqueness rule)
  // would lose it, or be deleted along with it: such a copy stays. True when one was kept.
  bool festhalten() {
    bool geaendert = false;
    for (const auto& t : katalog_) {
      const auto ausser = bedingung_ohne_eigene(t);
      for (const auto& [spalte, ziel] : t.fremd) {
        const auto it = ersatz_.find(ziel);
        if (it == ersatz_.end() || it->second.empty()) continue;
        Ids dups;
        for (const auto& [dup, bleibt] : it->second) dups.insert(dup);
        const auto c = store::sql::quote_identifier(spalte);
        std::vector<std::int64_t> bleiben;
        store::sql::for_each_row(db_,
                                 "SELECT DISTINCT " + c + " FROM main." + store::sql::quote_identifier(t.name) +
                                     " WHERE " + c + " IN (" + werte::id_liste(dups) + ")" + ausser,
                                 [&](const SQLite::Statement& st) { bleiben.push_back(st.getColumn(0).getInt64()); });
        // Dropping the pair is all it takes to keep a copy, since deletion works from the same
        // map. If 11 and 12 are listed and a row still names 11, only 12 goes.
        for (const auto id : bleiben) geaendert |= it->second.erase(id) > 0;
      }
    }
    return geaendert;
  }

  void markierungen_entfernen() {
    static constexpr std::pair<const char*, const char*> kMarken[] = {
        {"topic", "topics"}, {"course", "courses"}, {"playlist", "playlists"}};
    for (const auto& [entity, tabelle] : kMarken) {
      const Ersatz* e = ersatz_von(tabelle);
      if (e == nullptr || e->empty()) continue;
      Ids ids;
      for (const auto& [dup, bleibt] : *e) ids.insert(dup);
      // Marks name their row by kind and id together. Matching the id alone would let the removal
      // of topic 5 also take the mark of course 5.
      store::sql::execute(
          db_, "DELETE FROM main.sample_sets WHERE entity = ?1 AND entity_id IN (" + werte::id_liste(ids) + ")",
          std::string_view(entity));
    }
  }

  void loeschen() {
    // Backwards through the order, so referring rows go before the rows they refer to. The other
    // way round, enforced foreign keys could reject a delete or pull further rows along.
    for (auto it = ordnung_.rbegin(); it != ordnung_.rend(); ++it) {
      const Tabelle& t = katalog_[*it];
      const Ersatz* e = ersatz_von(t.name);
      if (e == nullptr || e->empty()) continue;
      Ids ids;
      for (const auto& [dup, bleibt] : *e) ids.insert(dup);
      db_.exec("DELETE FROM main." + store::sql::quote_identifier(t.name) + " WHERE id IN (" + werte::id_liste(ids) +
               ")");
    }
  }

  SQLite::Database& db_;
  std::vector<Tabelle> katalog_;
  // Positions in katalog_, not table names, so katalog_ must not be reordered after construction.
  std::vector<std::size_t> ordnung_;
  Umfang umfang_;
  // Table name to the copies found there. Matching fills it, festhalten shrinks it, and whatever
  // is left at the end is deleted.
  std::unordered_map<std::string, Ersatz> ersatz_;
};

}  // namespace

Umfang beispiel_umfang(SQLite::Database& db, std::string_view schema) {
  // Has to come first: the queries below read the aw_ selections for this schema.
  archive::samples::auswahl_anlegen(db, schema, std::nullopt);
  const std::string s(schema);
  const std::vector<std::pair<std::string, std::string>> abfragen = {
      {"topics", "SELECT id FROM aw_topics"},
      {"courses", "SELECT id FROM aw_courses"},
      {"playlists", "SELECT id FROM aw_playlists"},
      {"sessions", "SELECT id FROM aw_sessions"},
      {"scenarios", fmt::format("SELECT id FROM {}.scenarios WHERE topic_id IN (SELECT id FROM aw_topics)", s)},
      {"questions", fmt::format("SELECT id FROM {0}.questions WHERE topic_id IN (SELECT id FROM aw_topics)"
                                " OR (topic_id IS NULL AND id IN (SELECT question_id FROM {0}.session_questions"
                                " WHERE session_id IN (SELECT id FROM aw_sessions)))",
                                s)},
      {"participants", fmt::format("SELECT id FROM {}.participants WHERE course_id IN (SELECT id FROM aw_courses)", s)},
      {"course_group_sets",
       fmt::format("SELECT id FROM {}.course_group_sets WHERE course_id IN (SELECT id FROM aw_courses)", s)},
      {"playlist_items",
       fmt::format("SELECT id FROM {}.playlist_items WHERE playlist_id IN (SELECT id FROM aw_playlists)", s)},
      {"playlist_time_log",
       fmt::format("SELECT id FROM {}.playlist_time_log WHERE playlist_id IN (SELECT id FROM aw_playlists)", s)},
      {"session_participants",
       fmt::format("SELECT id FROM {}.session_participants WHERE session_id IN (SELECT id FROM aw_sessions)", s)},
      {"session_questions",
       fmt::format("SELECT id FROM {}.session_questions WHERE session_id IN (SELECT id FROM aw_sessions)", s)},
      {"session_groups",
       fmt::format("SELECT id FROM {}.session_groups WHERE session_id IN (SELECT id FROM aw_sessions)", s)},
      {"session_qa", fmt::format("SELECT id FROM {}.session_qa WHERE session_id IN (SELECT id FROM aw_sessions)", s)},
  };
  // A table the schema lacks has no rows in the scope.
  std::unordered_set<std::string> vorhanden;
  store::sql::for_each_row(db, "SELECT name FROM " + s + ".sqlite_master WHERE type = 'table'",
                           [&](const SQLite::Statement& st) { vorhanden.insert(st.getColumn(0).getString()); });
  Umfang umfang;
  for (const auto& [tabelle, abfrage] : abfragen) {
    // The entry is created before the check, so a listed table that the schema lacks still
    // appears, with an empty set.
    auto& ids = umfang[tabelle];
    // The query for questions also reads session_questions, since a question without a topic
    // belongs to the samples through a sample session. It can only run when both tables exist.
    if (!vorhanden.contains(tabelle) || (tabelle == "questions" && !vorhanden.contains("session_questions"))) continue;
    store::sql::for_each_row(db, abfrage, [&](const SQLite::Statement& st) { ids.insert(st.getColumn(0).getInt64()); });
  }
  return umfang;
}

std::uint64_t beispiele_entdoppeln(SQLite::Database& db) {
  // One round pairs each copy with one row that stays; a third copy of the same content finds
  // its partner in the next round, once the second is gone.
  std::uint64_t gesamt = 0;
  for (;;) {
    // A new object each time, because the deletions make the old scope and pairs outdated. With
    // equal roots 1, 11 and 21 the first round removes 11, the second 21, and the third finds
    // nothing and ends the loop with a total of 2.
    const auto n = Runde(db).laufen();
    if (n == 0) return gesamt;
    gesamt += n;
  }
}

}  // namespace zv::datenordner::zusammenfuehren_beispiele
