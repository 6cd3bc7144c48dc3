/*
 * Holds the fixed column names of the three raw data sheets, each list built on its first call and
 * handed out by reference afterwards. The header builders copy a list and append the columns per
 * language to the copy, so the shared list stays as it is. Cells carry no name and meet their
 * column by position alone. A name added, removed or moved here therefore needs the same change
 * where the rows are filled.
 */
#include "transfer/raw_columns.hpp"

namespace zv::transfer::raw_columns {

// The 40 columns that stand before the language columns of an answer row. Two kinds of code depend
// on their places: the standings' columns are looked up by name, while the payload is read back by
// the fixed index 23, "antwort_roh".
const std::vector<std::string>& antworten() {
  static const std::vector<std::string> names = {"nutzer_id",
                                                 "nutzer",
                                                 "session_id",
                                                 "session_start_utc",
                                                 "kurs_id",
                                                 "kurs",
                                                 "semester",
                                                 "playlist_id",
                                                 "playlist",
                                                 "beitrittsmodus",
                                                 "teilnehmer_id",
                                                 "teilnehmer",
                                                 "gruppe",
                                                 "session_frage_id",
                                                 "frage_nr",
                                                 "runde",
                                                 "frage_id",
                                                 "fragetyp",
                                                 "frage_titel",
                                                 "thema_id",
                                                 "thema",
                                                 "antwort",
                                                 "antwort_zahl",
                                                 "antwort_roh",
                                                 "korrekt",
                                                 "punkte",
                                                 "dauer_s",
                                                 "gesendet_am_utc",
                                                 "ausgeschlossen",
                                                 "wertung_hand",
                                                 "kommentar",
                                                 "skizze_svg",
                                                 "optionen_reihenfolge",
                                                 "datei",
                                                 "bilanz_richtig",
                                                 "bilanz_gewertet",
                                                 "antwortgruppe",
                                                 "konfidenz",
                                                 "segment",
                                                 "fragensprache"};
  return names;
}

// Nineteen columns, counted from 0: the row builder writes the topic path at index 9 and reads the
// type back at index 3. English has its four columns in this fixed part, before "mischen"; further
// languages are appended after the last one.
const std::vector<std::string>& fragen() {
  static const std::vector<std::string> names = {"nutzer_id",
                                                 "nutzer",
                                                 "frage_id",
                                                 "fragetyp",
                                                 "titel",
                                                 "text",
                                                 "optionen",
                                                 "loesung",
                                                 "thema_id",
                                                 "thema",
                                                 "vorgesehene_dauer_s",
                                                 "schwierigkeit",
                                                 "tags",
                                                 "titel_en",
                                                 "text_en",
                                                 "optionen_en",
                                                 "loesung_en",
                                                 "mischen",
                                                 "alles_oder_nichts"};
  return names;
}

// Fourteen columns, filled in one go per session; "teilnehmende" and "fragen" hold counts, not
// names. The playlist names per language follow after "fragensprache".
const std::vector<std::string>& sessions() {
  static const std::vector<std::string> names = {
      "nutzer_id", "nutzer",      "session_id", "start_utc",      "ende_utc",     "kurs_id", "kurs",
      "semester",  "playlist_id", "playlist",   "beitrittsmodus", "teilnehmende", "fragen",  "fragensprache"};
  return names;
}

}  // namespace zv::transfer::raw_columns
