/*
 * Decides between local and incoming state during a take-over, and merges notes. Preview and real
 * run pass through the same methods and both collect conflicts in `vorschau`, but notiz writes
 * only when `schreiben` is set.
 */
#include "handover/lauf.hpp"

#include <SQLiteCpp/Database.h>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "playlists/playlist_views.hpp"
#include "bank/question_notes.hpp"
#include "store/sql.hpp"

namespace zv::handover::lauf {

namespace text = common::text;

bool Lauf::behalten(const std::string& uid) const {
  const auto it = entscheidungen.lokal.find(uid);
  // Without a decision the preset applies; any decision other than "behalten" takes the incoming
  // state.
  if (it == entscheidungen.lokal.end()) return vorschau.vorgabe_behalten;
  return it->second == "behalten";
}

void Lauf::lokal_konflikt(std::string_view uid, std::string_view art_, std::string_view titel, std::string_view lage) {
  vorschau.lokal.push_back({std::string(uid), std::string(art_), std::string(titel), std::string(lage)});
}

bool Lauf::lokal_neu(const std::string& uid, std::string_view art_, std::string_view titel,
                     std::string_view created_at) {
  // Times are compared as text. An object made at or before the reference time is not kept and
  // raises no conflict; without that time each object counts as new.
  if (bestand.weitergegeben_am && created_at <= std::string_view(*bestand.weitergegeben_am)) return false;
  lokal_konflikt(uid, art_, titel, "neu");
  const auto it = entscheidungen.lokal.find(uid);
  // Undecided means keep here, whatever the preset says.
  return it == entscheidungen.lokal.end() || it->second != "eingehend";
}

void Lauf::notiz(NotizArt art_, std::int64_t id, std::string_view note) {
  const std::string eingehend(text::trim(note));
  if (!schreiben || eingehend.empty()) return;
  const char* tabelle = art_ == NotizArt::Topic ? "topics" : art_ == NotizArt::Question ? "questions" : "playlists";
  const std::string hier(text::trim(store::sql::one<std::string>(
      conn, std::string("SELECT coalesce(note, '') FROM ") + tabelle + " WHERE id = ?1", id)));
  // Already contained: taking over the same note again must not append it twice.
  if (hier.find(eingehend) != std::string::npos) return;
  std::string neu = eingehend;
  // An incoming note that contains the local one replaces it; otherwise "A" here and "B" incoming
  // give "A", a line naming the sender, then "B".
  if (!hier.empty() && eingehend.find(hier) == std::string::npos)
    neu =
        hier + "\n\n— " + std::string(tr("von", "from")) + " " + std::string(text::trim(absender)) + ":\n" + eingehend;
  if (art_ == NotizArt::Node)
    playlists::playlist_views::note_set(conn, id, neu);
  else
    bank::question_notes::note_set(conn, art_ == NotizArt::Topic, id, neu);
}

}  // namespace zv::handover::lauf
