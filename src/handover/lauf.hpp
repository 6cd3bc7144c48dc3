#pragma once
// One take-over run, preview or real: its state, and the rules every step shares (keep decisions,
// local conflicts, notes).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "handover/lokal.hpp"
#include "handover/uebernahme_satz.hpp"

namespace SQLite {
class Database;
}
namespace zv::transfer {
struct Bundle;
}

namespace zv::handover::lauf {

using uebernahme_satz::Entscheidungen;
using uebernahme_satz::Ergebnis;
using uebernahme_satz::Vorschau;

// In a preview, the id of a scenario, question or node that only the real run would create.
inline constexpr std::int64_t kVorschauNeu = -1;
// In a preview, the id of a topic that only the real run would create: unlike "no topic" (-1) it
// differs from every local topic, so that the preview moves what the real run moves.
inline constexpr std::int64_t kNeuesThema = -2;

enum class NotizArt { Topic, Question, Node };

struct Lauf {
  Lauf(SQLite::Database& c, const transfer::Bundle& b, const Entscheidungen& e, bool s)
      : conn(c), bundle(b), entscheidungen(e), schreiben(s) {}

  SQLite::Database& conn;
  const transfer::Bundle& bundle;
  const Entscheidungen& entscheidungen;
  bool schreiben = false;
  std::string art;
  std::int64_t wurzel_id = 0;
  Vorschau vorschau;
  Ergebnis ergebnis;
  lokal::Bestand bestand;
  std::string absender;
  std::optional<std::string> datei;
  std::optional<std::int64_t> auffang_thema;
  std::string auffang_name;
  std::set<std::string> topics_gesehen, scenarios_gesehen, questions_gesehen, nodes_gesehen;
  std::map<std::string, std::int64_t> szenario_schluessel;
  std::map<std::string, std::int64_t> fragen_schluessel;

  // True: keep the local state of a changed object (the decision, else `vorgabe_behalten`).
  bool behalten(const std::string& uid) const;
  void lokal_konflikt(std::string_view uid, std::string_view art, std::string_view titel, std::string_view lage);
  // For an object the package no longer holds: true = keep it (made here after the reference time,
  // and not decided "eingehend").
  bool lokal_neu(const std::string& uid, std::string_view art, std::string_view titel, std::string_view created_at);
  // Merges the package's note into the local one (real run only).
  void notiz(NotizArt art, std::int64_t id, std::string_view note);
};

}  // namespace zv::handover::lauf
