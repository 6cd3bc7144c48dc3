/*
 * Keeps one row per shared root that says who holds the baton, and a history of events beside it.
 * Reading goes through the full list, which joins each row with its local root and latest events;
 * the lookups by topic or by object search that list. The changing operations update or delete the
 * row first and then append to the history. The history outlives the row, so run numbers keep
 * rising after a sharing has ended. No transaction is opened here: a caller that needs row and
 * history to change together must hold one.
 */
#include "handover/stab.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/verlauf.hpp"
#include "store/sql.hpp"

namespace zv::handover::stab {

namespace sql = store::sql;

namespace {

// UNION drops ids already found, so even a cycle of parents ends the recursion. The start id is
// returned even if no such row exists. The table name goes into the SQL as text and must therefore
// be a fixed identifier.
std::vector<std::int64_t> ast(SQLite::Database& db, const std::string& table, std::int64_t id) {
  std::vector<std::int64_t> ids;
  sql::for_each_row(
      db,
      "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT t.id FROM " + table +
          " t JOIN sub ON t.parent_id = sub.id) SELECT id FROM sub",
      [&](const SQLite::Statement& st) { ids.push_back(sql::get<std::int64_t>(st.getColumn(0))); }, id);
  return ids;
}

}  // namespace

std::vector<VerlaufZeile> verlauf_von(SQLite::Database& db, std::string_view wurzel_uid, std::int64_t limit) {
  std::vector<VerlaufZeile> zeilen;
  // SQLite reads a negative LIMIT as no limit. The id settles the order of events stored with the
  // same time.
  sql::for_each_row(
      db,
      "SELECT zeit, ereignis, partner, lauf FROM staffelstab_verlauf WHERE wurzel_uid = ?1 "
      "ORDER BY zeit DESC, id DESC LIMIT CASE WHEN ?2 > 0 THEN ?2 ELSE -1 END",
      [&](const SQLite::Statement& st) {
        zeilen.push_back({sql::get<std::string>(st.getColumn(0)), sql::get<std::string>(st.getColumn(1)),
                          sql::get<std::string>(st.getColumn(2)), sql::get<std::int64_t>(st.getColumn(3))});
      },
      wurzel_uid, limit);
  return zeilen;
}

std::string jetzt(SQLite::Database& db) { return sql::one<std::string>(db, "SELECT datetime('now')"); }

std::optional<LokaleWurzel> wurzel_lokal(SQLite::Database& db, std::string_view art, std::string_view uid) {
  const std::string query = art == "topic" ? "SELECT id, name FROM topics WHERE uid = ?1"
                                           : "SELECT id, name FROM playlists WHERE uid = ?1 AND parent_id IS NULL";
  std::optional<LokaleWurzel> gefunden;
  sql::for_each_row(
      db, query,
      [&](const SQLite::Statement& st) {
        if (!gefunden)
          gefunden = LokaleWurzel{sql::get<std::int64_t>(st.getColumn(0)), sql::get<std::string>(st.getColumn(1))};
      },
      uid);
  return gefunden;
}

std::string uid_von(SQLite::Database& db, std::string_view art, std::int64_t id) {
  const std::string query =
      art == "topic" ? "SELECT uid FROM topics WHERE id = ?1" : "SELECT uid FROM playlists WHERE id = ?1";
  // The outer optional is empty for a missing row, the inner one for a NULL uid; both end in
  // not_found.
  const auto uid = sql::maybe_one<std::optional<std::string>>(db, query, id);
  if (!uid || !*uid) throw AppError::not_found();
  return **uid;
}

std::vector<StabEintrag> liste(SQLite::Database& db) {
  std::vector<StabEintrag> eintraege;
  std::vector<bool> gewechselt;
  sql::for_each_row(db,
                    "SELECT wurzel_uid, art, inhaber, partner, seit, lauf, stab_gewechselt FROM staffelstab "
                    "ORDER BY seit DESC",
                    [&](const SQLite::Statement& st) {
                      StabEintrag e;
                      e.wurzel_uid = sql::get<std::string>(st.getColumn(0));
                      e.art = sql::get<std::string>(st.getColumn(1));
                      e.inhaber = sql::get<std::string>(st.getColumn(2));
                      e.partner = sql::get<std::string>(st.getColumn(3));
                      e.seit = sql::get<std::string>(st.getColumn(4));
                      e.lauf = sql::get<std::int64_t>(st.getColumn(5));
                      // A root of which only a reading copy was given out stays hidden: its row
                      // says 'ich' and the baton never moved. A received reading copy shows
                      // because its holder is 'andere'.
                      e.sichtbar = sql::get<std::int64_t>(st.getColumn(6)) != 0 || e.inhaber == "andere";
                      eintraege.push_back(std::move(e));
                    });
  // Roots that no longer exist here stay in the list, with an empty lokal_id and an empty name.
  for (auto& e : eintraege) {
    if (const auto lokal = wurzel_lokal(db, e.art, e.wurzel_uid)) {
      e.lokal_id = lokal->id;
      e.name = lokal->name;
    }
    e.verlauf_kurz = verlauf_von(db, e.wurzel_uid, 3);
  }
  return eintraege;
}

std::optional<StabEintrag> fuer_thema(SQLite::Database& db, std::int64_t topic_id) {
  const auto eintraege = liste(db);
  if (eintraege.empty()) return std::nullopt;
  std::set<std::int64_t> besucht;
  std::int64_t aktuell = topic_id;
  // Climbs from the topic towards the top, so the nearest shared ancestor wins: with only topic 3
  // shared, its child 7 misses in the first pass and gets the entry of 3 in the second. The set of
  // visited ids ends the walk if the parents form a cycle.
  while (besucht.insert(aktuell).second) {
    const auto treffer = std::find_if(eintraege.begin(), eintraege.end(),
                                      [&](const StabEintrag& e) { return e.art == "topic" && e.lokal_id == aktuell; });
    if (treffer != eintraege.end()) return *treffer;
    const auto parent =
        sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT parent_id FROM topics WHERE id = ?1", aktuell);
    if (!parent || !*parent) return std::nullopt;
    aktuell = **parent;
  }
  return std::nullopt;
}

std::optional<StabEintrag> zustand(SQLite::Database& db, std::string_view art, std::int64_t id) {
  // A missing object throws here, so an empty result only means that the object is not shared.
  const auto uid = uid_von(db, art, id);
  for (auto& e : liste(db))
    if (e.wurzel_uid == uid) return std::move(e);
  return std::nullopt;
}

void zurueckholen(SQLite::Database& db, std::string_view art, std::int64_t id) {
  const auto uid = uid_von(db, art, id);
  // The run stays as it is, so the next hand-over still counts on from it. Without a row nothing
  // was shared: the call throws before a history entry is written.
  const int geaendert = sql::execute(db,
                                     "UPDATE staffelstab SET inhaber = 'ich', weitergegeben_am = NULL, "
                                     "seit = datetime('now'), stab_gewechselt = 1 WHERE wurzel_uid = ?1",
                                     uid);
  if (geaendert == 0) throw AppError::not_found();
  transfer::verlauf::verlauf_eintrag(db, uid, "zurueckgeholt", "", 0);
}

void beenden(SQLite::Database& db, std::string_view art, std::int64_t id) {
  const auto uid = uid_von(db, art, id);
  // The run must be read before the row is deleted, because the history entry carries it on for
  // letzter_lauf. Without a row the call does nothing.
  const auto lauf = sql::maybe_one<std::int64_t>(db, "SELECT lauf FROM staffelstab WHERE wurzel_uid = ?1", uid);
  if (!lauf) return;
  sql::execute(db, "DELETE FROM staffelstab WHERE wurzel_uid = ?1", uid);
  transfer::verlauf::verlauf_eintrag(db, uid, "beendet", "", *lauf);
}

std::int64_t letzter_lauf(SQLite::Database& db, std::string_view wurzel_uid) {
  // SQLite's max with several arguments yields NULL as soon as one of them is NULL, so each source
  // falls back to 0 by itself. After beenden the first is 0 and the history alone supplies the
  // run.
  return sql::one<std::int64_t>(db,
                                "SELECT max(coalesce((SELECT lauf FROM staffelstab WHERE wurzel_uid = ?1), 0), "
                                "coalesce((SELECT max(lauf) FROM staffelstab_verlauf WHERE wurzel_uid = ?1), 0))",
                                wurzel_uid);
}

std::int64_t naechster_lauf(SQLite::Database& db, std::string_view wurzel_uid) {
  // A run stored before packages were checked may stand at the top of the range.
  const std::int64_t letzter = letzter_lauf(db, wurzel_uid);
  // Checked before adding, so the result never exceeds kLaufHoechstens: the highest run that can
  // still be followed is one below it.
  if (letzter >= kLaufHoechstens) throw lauf_ungueltig(letzter);
  return letzter + 1;
}

void vermerken(SQLite::Database& db, std::string_view wurzel_uid, std::string_view art, std::string_view ereignis,
               std::string_view partner_roh, std::int64_t lauf) {
  const std::string partner(common::text::trim(partner_roh));
  // Read once, so that seit and weitergegeben_am are identical in a new hand-over.
  const std::string zeit = jetzt(db);
  if (ereignis == "weitergegeben" || ereignis == "uebernommen") {
    const std::string inhaber = ereignis == "weitergegeben" ? "andere" : "ich";
    // Both events move the baton and overwrite holder, partner and times. The CASE has no ELSE, so
    // a take-over clears the reference time. A stored run 5 survives an incoming 3.
    sql::execute(db,
                 "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, "
                 "stab_gewechselt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, CASE WHEN ?3 = 'andere' THEN ?5 END, 1) "
                 "ON CONFLICT(wurzel_uid) DO UPDATE SET inhaber = excluded.inhaber, partner = excluded.partner, "
                 "seit = excluded.seit, lauf = max(lauf, excluded.lauf), "
                 "weitergegeben_am = excluded.weitergegeben_am, stab_gewechselt = 1",
                 wurzel_uid, art, inhaber, partner, zeit, lauf);
  } else if (ereignis == "lesefassung") {
    // Giving out a reading copy leaves an existing row's holder, partner and times alone and can
    // only raise its run.
    sql::execute(db,
                 "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, "
                 "stab_gewechselt) VALUES (?1, ?2, 'ich', ?3, ?4, ?5, NULL, 0) "
                 "ON CONFLICT(wurzel_uid) DO UPDATE SET lauf = max(lauf, excluded.lauf)",
                 wurzel_uid, art, partner, zeit, lauf);
  } else if (ereignis == "lesefassung_erhalten") {
    // A first reading copy creates a row held by 'andere', with the time of receipt as reference
    // time. An existing row keeps its holder and reference time, so receiving a copy never takes
    // the baton away from here.
    sql::execute(db,
                 "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, "
                 "stab_gewechselt) VALUES (?1, ?2, 'andere', ?3, ?4, ?5, ?4, 0) "
                 "ON CONFLICT(wurzel_uid) DO UPDATE SET partner = excluded.partner, lauf = max(lauf, excluded.lauf)",
                 wurzel_uid, art, partner, zeit, lauf);
  } else {
    // An unknown event throws before anything has been written.
    throw AppError::invalid(std::string(ereignis));
  }
  transfer::verlauf::verlauf_eintrag(db, wurzel_uid, ereignis, partner, lauf);
}

std::vector<std::int64_t> topic_ast(SQLite::Database& db, std::int64_t topic_id) { return ast(db, "topics", topic_id); }

std::vector<std::int64_t> node_ast(SQLite::Database& db, std::int64_t playlist_id) {
  return ast(db, "playlists", playlist_id);
}

}  // namespace zv::handover::stab
