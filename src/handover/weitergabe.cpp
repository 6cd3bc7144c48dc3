/*
 * Builds the package that hands a topic or playlist tree to a partner, and records the handover in
 * a separate call. Building exports the tree, looks up the root's name and uid, runs its refusals
 * on them and only then fills in the handover block. The run number it returns also stands in that
 * block, and recording takes such a number as an argument.
 */
#include "handover/weitergabe.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "handover/stab.hpp"
#include "store/sql.hpp"
#include "transfer/export.hpp"
#include "transfer/export_playlists.hpp"

namespace zv::handover::weitergabe {

namespace sql = store::sql;

namespace {

// A root without a row passes, as does one whose `inhaber` is anything but "andere", so a first
// handover needs no entry. `stab` plays no part: a "lesefassung" is refused as well.
void stab_muss_hier_sein(SQLite::Database& db, const std::string& uid) {
  struct Zeile {
    std::string inhaber, partner;
  };
  std::optional<Zeile> zeile;
  sql::for_each_row(
      db, "SELECT inhaber, partner FROM staffelstab WHERE wurzel_uid = ?1",
      [&](const SQLite::Statement& st) {
        zeile = Zeile{sql::get<std::string>(st.getColumn(0)), sql::get<std::string>(st.getColumn(1))};
      },
      uid);
  if (!zeile || zeile->inhaber != "andere") return;
  throw AppError::invalid(std::string(tr("Der Staffelstab liegt bei ", "The baton is with ")) + zeile->partner +
                          std::string(tr(" — holen Sie ihn zuerst zurück, bevor Sie weitergeben.",
                                         " — take it back before handing over.")));
}

// Climbs `parent_id` and gathers the ids above the topic: 7 below 4 below 1 gives {1, 4}. A
// missing row, a null parent or an id met before ends the climb, so a cycle cannot loop forever.
std::set<std::int64_t> vorfahren(SQLite::Database& db, std::int64_t topic_id) {
  std::set<std::int64_t> gesammelt;
  std::int64_t aktuell = topic_id;
  for (;;) {
    const auto parent =
        sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT parent_id FROM topics WHERE id = ?1", aktuell);
    if (!parent || !*parent || !gesammelt.insert(**parent).second) return gesammelt;
    aktuell = **parent;
  }
}

// A topic inside another shared topic tree, or one holding such a tree, would be handed over twice.
void keine_ueberschneidung(SQLite::Database& db, std::int64_t topic_id, const std::string& uid) {
  const auto ast = stab::topic_ast(db, topic_id);
  const std::set<std::int64_t> zweig(ast.begin(), ast.end());
  const auto oben = vorfahren(db, topic_id);
  for (const auto& e : stab::liste(db)) {
    // Skipped are entries that are no topics, this root itself, so its tree can be handed over
    // again, and entries without a local id to compare. For topic 4 with parent 1 and child 7, a
    // shared root at 7 is found in `zweig` and one at 1 in `oben`.
    if (e.art != "topic" || e.wurzel_uid == uid || !e.lokal_id) continue;
    if (!zweig.contains(*e.lokal_id) && !oben.contains(*e.lokal_id)) continue;
    throw AppError::invalid(
        std::string(tr("Überschneidet sich mit dem geteilten Thema", "Overlaps with the shared topic")) + " „" +
        e.name + "“" +
        std::string(
            tr(" — geben Sie den ganzen geteilten Ast weiter.", " — hand over the whole shared branch instead.")));
  }
}

}  // namespace

Weitergabe weitergabe_bauen(SQLite::Database& db, std::string_view art, std::int64_t id, std::string_view partner,
                            bool stab, std::string_view von, std::string_view von_name) {
  Weitergabe w;
  if (art == "topic")
    w.bundle = transfer::export_topic(db, id);
  else if (art == "playlist")
    w.bundle = transfer::export_playlists(db, {id});
  else
    throw AppError::invalid("art");
  // `art` is one of the two accepted words by now, so the second query can only mean a playlist.
  const auto name = sql::maybe_one<std::string>(
      db, art == "topic" ? "SELECT name FROM topics WHERE id = ?1" : "SELECT name FROM playlists WHERE id = ?1", id);
  if (!name) throw AppError::not_found();
  w.name = *name;
  w.uid = stab::uid_von(db, art, id);
  stab_muss_hier_sein(db, w.uid);
  if (art == "topic") keine_ueberschneidung(db, id, w.uid);
  w.lauf = stab::naechster_lauf(db, w.uid);
  w.bundle.version = 3;
  w.bundle.staffelstab = transfer::StaffelstabX{
      .wurzel = w.uid,
      .art = std::string(art),
      .von = std::string(von),
      .von_name = std::string(common::text::trim(von_name)),
      .an = std::string(common::text::trim(partner)),
      .stab = stab,
      .lauf = w.lauf,
      .gesendet = sql::one<std::string>(db, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ','now')"),
  };
  return w;
}

void weitergabe_vermerken(SQLite::Database& db, std::string_view art, std::string_view uid, std::string_view partner,
                          bool stab, std::int64_t lauf) {
  // Rolls back on destruction if `stab::vermerken` throws before the commit. SQLite does not nest
  // BEGIN, so `db` must have no transaction open here.
  SQLite::Transaction transaktion(db);
  stab::vermerken(db, uid, art, stab ? "weitergegeben" : "lesefassung", partner, lauf);
  transaktion.commit();
}

}  // namespace zv::handover::weitergabe
