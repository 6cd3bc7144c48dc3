/*
 * Builds the content of the question template: example rows that show how each kind of question is
 * filled in, and the notes that explain the columns. beispiele starts each row with beispiel,
 * which sets type, title and question in one language, and then adds the fields that type uses.
 * vorlage passes those rows to export_tabelle::schreibe, so the template goes through the same
 * writer and row type as an export. The examples and the notes describe the same cell conventions
 * and have to be changed together.
 */
#include "transfer/tabelle_vorlage.hpp"

namespace zv::transfer::tabelle_vorlage {

namespace {

using export_tabelle::Ausgabe;

// One example in both languages; the type name comes from the export's own table.
Ausgabe beispiel(std::string_view qtype, bool en, std::string_view titel_de, std::string_view titel_en,
                 std::string_view frage_de, std::string_view frage_en) {
  Ausgabe row;
  // The result is dereferenced unchecked, so qtype must be one that typ_name knows; a new example
  // needs its type in that table first.
  row.typ = std::string(*export_tabelle::typ_name(qtype, en));
  row.titel = std::string(en ? titel_en : titel_de);
  row.frage = std::string(en ? frage_en : frage_de);
  return row;
}

}  // namespace

std::vector<Ausgabe> beispiele(std::string_view lang) {
  const bool en = export_tabelle::ist_englisch(lang);
  std::vector<Ausgabe> rows;

  // The reference points into the vector and is valid only until the next emplace_back, which may
  // move the rows. Every field of this example must be set before the next one is added; the same
  // holds for g and skala below.
  auto& ohm =
      rows.emplace_back(beispiel("mc_single", en, "Ohmsches Gesetz", "Ohm's law",
                                 "Wie groß ist R bei U = 10 V und I = 2 A?", "What is R for U = 10 V and I = 2 A?"));
  // The asterisk marks the right answer: 10 V / 2 A = 5 Ω. The wrong ones come from multiplying
  // (20) and from dividing the wrong way round (0.2).
  ohm.antworten = {"*5 Ω", "20 Ω", "0.2 Ω"};
  // A raw literal, so the TeX backslashes stand as they are; the single dollar signs make it an
  // inline formula.
  ohm.musterloesung = R"($R = U / I = 5\,\Omega$)";
  ohm.zeit = 60;
  ohm.schlagwoerter = en ? "electrical engineering" : "elektrotechnik";

  // Several asterisks are what sets this apart from the single choice above; 9 = 3 × 3 is the
  // wrong answer that looks prime.
  rows.emplace_back(beispiel("mc_multi", en, "Primzahlen", "Prime numbers", "Welche Zahlen sind Primzahlen?",
                             "Which numbers are prime?"))
      .antworten = {"*2", "*3", "4", "*5", "9"};

  // No answer carries an asterisk, since a poll has no right one. Both branches spell out the
  // vector type because a conditional expression cannot take bare brace lists.
  rows.emplace_back(beispiel("poll", en, "Tempo", "Pace", "Wie ist das Tempo?", "How is the pace?")).antworten =
      en ? std::vector<std::string>{"Too fast", "Just right", "Too slow"}
         : std::vector<std::string>{"Zu schnell", "Passt", "Zu langsam"};

  // An open question leaves the answer columns empty and puts the accepted variants into the
  // solution, separated by "|".
  rows.emplace_back(beispiel("open", en, "Gesetz benennen", "Name the law",
                             "Welches Gesetz verbindet Spannung, Strom und Widerstand?",
                             "Which law links voltage, current and resistance?"))
      .loesung = en ? "Ohm's law | Ohms law" : "Ohmsches Gesetz | Ohm'sches Gesetz";

  auto& g = rows.emplace_back(beispiel("numeric", en, "Erdbeschleunigung", "Gravity",
                                       "Wie groß ist die Erdbeschleunigung?", "Acceleration due to gravity?"));
  // Numbers go through the export's own zahl_text with the language flag instead of being fixed
  // strings. With the tolerance below, values from 9.76 to 9.86 fall within the allowed deviation.
  g.loesung = export_tabelle::zahl_text(9.81, en);
  g.toleranz = export_tabelle::zahl_text(0.05, en);
  g.einheit = "m/s²";

  // The sequence written here is itself the solution, so the answers must stay in their right
  // order and need no asterisk.
  rows.emplace_back(beispiel("order", en, "Phasen", "Phases", "Bringen Sie die Phasen in die richtige Reihenfolge.",
                             "Put the phases in order."))
      .antworten = en ? std::vector<std::string>{"Planning", "Implementation", "Test"}
                      : std::vector<std::string>{"Planung", "Umsetzung", "Test"};

  auto& skala = rows.emplace_back(
      beispiel("scale", en, "Sicherheit", "Confidence", "Wie sicher fühlen Sie sich?", "How confident do you feel?"));
  // For a scale the first two answers are the labels of its ends, not options to choose from; the
  // range stands in the solution.
  skala.antworten = en ? std::vector<std::string>{"not at all", "very"} : std::vector<std::string>{"gar nicht", "sehr"};
  skala.loesung = "1-5";

  // Here the solution cell holds the number of terms per person, for which the notes allow 1 to 5.
  rows.emplace_back(
          beispiel("wordcloud", en, "Assoziationen", "Associations", "Woran denken Sie?", "What comes to mind?"))
      .loesung = "3";

  // Unlike "order", the sequence of these answers is no solution; they are just the elements to be
  // ranked.
  rows.emplace_back(beispiel("ranking", en, "Themen", "Topics", "Welches Thema sollen wir vertiefen?",
                             "Which topic should we go deeper into?"))
      .antworten = {"Routing", "Switching", "WLAN"};
  return rows;
}

// The views point at string literals, so they stay valid after the return; text built at run time
// could not be returned this way. Both languages list the same rows in the same order, and a
// change to one needs its counterpart in the other.
std::vector<std::pair<std::string_view, std::string_view>> hinweise(std::string_view lang) {
  if (export_tabelle::ist_englisch(lang))
    return {
        {"Column", "Meaning"},
        {"Type",
         "Single choice, Multiple select, Poll, Poll+, Open, Numeric, Estimate, Order, Ranking, Point budget, Scale, "
         "Word cloud. Empty: answers with * become single or multiple choice, answers without * a poll, no answers an "
         "open question."},
        {"Title", "Short title; empty: the first line of the question."},
        {"Question", "Question text; Markdown and formulas ($…$) are allowed."},
        {"Answer 1 … 12",
         "Answer options. A * in front marks a correct answer (choice). Order: the correct order. Ranking/point "
         "budget: "
         "the elements. Scale: Answer 1 and 2 label the ends."},
        {"Solution",
         "Numeric: the correct number. Estimate: reference value. Open: accepted answers separated by |. Scale: range "
         "such as 1-5. Point budget: points per person (default 100). Word cloud: terms per person (1–5)."},
        {"Tolerance", "Numeric: allowed deviation (comma or period)."},
        {"Unit", "Numeric and estimate: unit, e.g. V or m/s."},
        {"Model answer", "Shown after the reveal on request."},
        {"Time", "Planned duration in seconds."},
        {"Tags", "Tags, separated by commas."},
        {"Not in the table",
         "Matching, gap text, image questions, notices, images and language versions — use the ZentaVio export (.zvx) "
         "for those."},
    };
  // Any language not taken as English ends up here, so German is the fallback.
  return {
      {"Spalte", "Bedeutung"},
      {"Typ",
       "Einfachauswahl, Mehrfachauswahl, Abstimmung, Abstimmung+, Offen, Zahl, Schätzung, Reihenfolge, Rangfolge, "
       "Punktebudget, Skala, Wortwolke. Leer: Antworten mit * ergeben Einfach- oder Mehrfachauswahl, Antworten ohne * "
       "eine Abstimmung, keine Antworten eine offene Frage."},
      {"Titel", "Kurzer Titel; leer: die erste Zeile der Frage."},
      {"Frage", "Fragetext; Markdown und Formeln ($…$) sind erlaubt."},
      {"Antwort 1 … 12",
       "Antwortoptionen. Ein * davor markiert eine richtige Antwort (Auswahl). Reihenfolge: die richtige Reihenfolge. "
       "Rangfolge/Punktebudget: die Elemente. Skala: Antwort 1 und 2 beschriften die Enden."},
      {"Lösung",
       "Zahl: die richtige Zahl. Schätzung: Referenzwert. Offen: Lösungsvarianten, getrennt durch |. Skala: Spannweite "
       "wie 1-5. Punktebudget: Punkte je Person (Vorgabe 100). Wortwolke: Begriffe je Person (1–5)."},
      {"Toleranz", "Zahl: erlaubte Abweichung (Komma oder Punkt)."},
      {"Einheit", "Zahl und Schätzung: Einheit, etwa V oder m/s."},
      {"Musterlösung", "Erscheint nach dem Auflösen auf Zuruf."},
      {"Zeit", "Vorgesehene Dauer in Sekunden."},
      {"Schlagwörter", "Schlagwörter, durch Komma getrennt."},
      {"Nicht in der Tabelle",
       "Zuordnung, Lückentext, Bildfragen, Mitteilungen, Bilder und Sprachfassungen — dafür den ZentaVio-Export (.zvx) "
       "nehmen."},
  };
}

// The same lang goes to the writer and to the examples; different values would mix the languages
// within one workbook.
void vorlage(const std::string& path, std::string_view lang) {
  export_tabelle::schreibe(path, lang, beispiele(lang), true);
}

}  // namespace zv::transfer::tabelle_vorlage
