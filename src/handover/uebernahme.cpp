/*
 * Takes a package over into the existing local tree, or plays the same run through as a preview.
 * Both entry points open a transaction, run the lift, build the run with its inventory and then
 * execute the steps. The preview never commits and hands back only its findings. The real
 * take-over refuses an outdated package, records the event after the steps and commits last, so an
 * exception on the way rolls everything back.
 */
#include "handover/uebernahme.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "handover/stab.hpp"
#include "handover/uebernahme_entfernen.hpp"
#include "handover/uebernahme_playlists.hpp"
#include "handover/uebernahme_themen.hpp"
#include "transfer/verlauf.hpp"
#include "store/lift.hpp"
#include "store/papierkorb.hpp"
#include "transfer/bundle.hpp"
#include "transfer/import.hpp"

namespace zv::handover::uebernahme {

using lauf::Lauf;

std::optional<Erkannt> erkennen(SQLite::Database& db, const transfer::Bundle& bundle) {
  if (!bundle.staffelstab) return std::nullopt;
  const auto& block = *bundle.staffelstab;
  // The kind is checked here because wurzel_lokal treats everything other than "topic" as a
  // playlist.
  if (!transfer::uid_gueltig(block.wurzel) || (block.art != "topic" && block.art != "playlist")) return std::nullopt;
  const auto wurzel = stab::wurzel_lokal(db, block.art, block.wurzel);
  if (!wurzel) return std::nullopt;
  return Erkannt{block.art, wurzel->id, wurzel->name};
}

Lauf lauf_anlegen(SQLite::Database& db, const transfer::Bundle& bundle,
                  const uebernahme_satz::Entscheidungen& entscheidungen, bool schreiben,
                  const std::optional<std::string>& datei) {
  // All checks of the package throw before the inventory is read or a step runs.
  transfer::check_head(bundle);
  transfer::check_uids_unique(bundle);
  if (!bundle.staffelstab)
    throw AppError::invalid(std::string(tr("Das ist kein Staffelstab-Paket", "This is not a baton package")));
  if (!stab::lauf_im_bereich(bundle.staffelstab->lauf)) throw stab::lauf_ungueltig(bundle.staffelstab->lauf);
  const auto erkannt = erkennen(db, bundle);
  if (!erkannt)
    throw AppError::invalid(
        std::string(tr("Das Thema oder die Playlist dieses Pakets gibt es hier nicht — bitte gewöhnlich importieren",
                       "This package's topic or playlist does not exist here — please import it the usual way")));
  const auto& block = *bundle.staffelstab;
  Lauf l(db, bundle, entscheidungen, schreiben);
  l.art = erkannt->art;
  l.wurzel_id = erkannt->id;
  // Must be read before the first step writes: the removal later compares this earlier state with
  // what the run has seen.
  l.bestand = lokal::bestand_lesen(db, l.art, l.wurzel_id, block.wurzel);
  auto& v = l.vorschau;
  v.wurzel_uid = block.wurzel;
  v.art = l.art;
  v.lokal_id = l.wurzel_id;
  v.name = erkannt->name;
  v.von_name = transfer::verlauf::absender_anzeige(db, block);
  v.gesendet = block.gesendet;
  v.lauf = block.lauf;
  v.stab = block.stab;
  // Without a time of handing away there is no reference for telling which local rows changed
  // since.
  v.vorgabe_behalten = !l.bestand.weitergegeben_am;
  // An equal run counts as outdated too: if run 4 is known here, package 4 is old and package 5 is
  // new. The history is asked as well, since the row is gone once a sharing has ended.
  v.veraltet = block.lauf <= std::max(l.bestand.lauf, stab::letzter_lauf(db, block.wurzel));
  l.absender = transfer::verlauf::absender(db, block);
  l.datei = datei;
  l.ergebnis.lokal_id = l.wurzel_id;
  l.ergebnis.art = l.art;
  return l;
}

void mit_papierkorb(Lauf& l, void (*step)(Lauf&)) {
  // A preview removes nothing, so the step only counts and needs no trash entry.
  if (!l.schreiben) return step(l);
  const std::string titel = std::string(tr("Übernahme", "Takeover")) + ": " + l.vorschau.name;
  store::papierkorb::mit_papierkorb(l.conn, "uebernahme", titel, [&](SQLite::Database&) { step(l); });
}

void laufen(Lauf& l) {
  if (l.art == "topic") {
    uebernahme_themen::topics(l, l.bundle.topics, std::nullopt, false);
    // Removal comes last because it goes by the sets of uids seen during the run; with these still
    // empty, every inventory row but the root would be a candidate.
    mit_papierkorb(l, uebernahme_entfernen::entfernen);
    return;
  }
  // Topics come before the nodes. For a playlist only nodes are removed afterwards; topics,
  // questions and scenarios missing from the package stay.
  uebernahme_themen::topics(l, l.bundle.topics, std::nullopt, true);
  const auto& wurzel = l.bundle.staffelstab->wurzel;
  const auto root = std::find_if(l.bundle.playlists.begin(), l.bundle.playlists.end(),
                                 [&](const transfer::PlaylistX& p) { return p.uid == wurzel; });
  if (root == l.bundle.playlists.end())
    throw AppError::invalid(std::string(
        tr("Das Paket enthält die genannte Playlist nicht", "The package does not contain the named playlist")));
  uebernahme_playlists::nodes(l, *root, std::nullopt, 0, true);
  mit_papierkorb(l, uebernahme_entfernen::nodes_entfernen);
}

uebernahme_satz::Vorschau vorschau(SQLite::Database& db, const transfer::Bundle& bundle) {
  // Never committed: the transaction's end rolls back everything, lift included.
  SQLite::Transaction transaktion(db);
  store::lift::run(db);
  const uebernahme_satz::Entscheidungen keine;
  Lauf l = lauf_anlegen(db, bundle, keine, false, std::nullopt);
  laufen(l);
  // The return value is copied before the transaction's destructor rolls back, so the findings
  // survive.
  return l.vorschau;
}

uebernahme_satz::Ergebnis uebernehmen(SQLite::Database& db, const transfer::Bundle& bundle,
                                      const uebernahme_satz::Entscheidungen& entscheidungen,
                                      const std::optional<std::string>& datei) {
  SQLite::Transaction transaktion(db);
  store::lift::run(db);
  Lauf l = lauf_anlegen(db, bundle, entscheidungen, true, datei);
  // Only the real run refuses; the preview passes the flag on to its caller. Nothing of the
  // package has been written yet.
  if (l.vorschau.veraltet)
    throw AppError::invalid(
        std::string(tr("Dieses Paket ist nicht neuer als das zuletzt übernommene — es wurde nicht übernommen",
                       "This package is not newer than the last one taken over — it was not taken over")));
  laufen(l);
  const auto& block = *bundle.staffelstab;
  // With the baton the holder becomes 'ich'; a reading copy leaves an existing holder unchanged.
  // The recorded run makes a second take-over of the same package count as outdated.
  stab::vermerken(db, block.wurzel, block.art, block.stab ? "uebernommen" : "lesefassung_erhalten", l.absender,
                  block.lauf);
  store::lift::run(db);
  transaktion.commit();
  return l.ergebnis;
}

}  // namespace zv::handover::uebernahme
