#pragma once
// Taking a colleague's newer package of a shared tree over in place: recognising it, the preview
// (the whole run in a transaction that is always rolled back) and the real take-over.
#include <cstdint>
#include <optional>
#include <string>

#include "handover/lauf.hpp"
#include "handover/uebernahme_satz.hpp"

namespace SQLite {
class Database;
}
namespace zv::transfer {
struct Bundle;
}

namespace zv::handover::uebernahme {

struct Erkannt {
  std::string art;  // "topic" or "playlist"
  std::int64_t id = 0;
  std::string name;
};

// The package's root exists here (a topic at any depth, or a top-level playlist).
std::optional<Erkannt> erkennen(SQLite::Database& db, const transfer::Bundle& bundle);

// Builds the run and its inventory; runs none of its steps.
lauf::Lauf lauf_anlegen(SQLite::Database& db, const transfer::Bundle& bundle,
                        const uebernahme_satz::Entscheidungen& entscheidungen, bool schreiben,
                        const std::optional<std::string>& datei);
// Runs the steps in their order.
void laufen(lauf::Lauf& lauf);
// A removal step, in a real run as one trash entry of kind "uebernahme".
void mit_papierkorb(lauf::Lauf& lauf, void (*step)(lauf::Lauf&));

// Both open their own transaction: the connection must not be inside one.
uebernahme_satz::Vorschau vorschau(SQLite::Database& db, const transfer::Bundle& bundle);
uebernahme_satz::Ergebnis uebernehmen(SQLite::Database& db, const transfer::Bundle& bundle,
                                      const uebernahme_satz::Entscheidungen& entscheidungen,
                                      const std::optional<std::string>& datei);

}  // namespace zv::handover::uebernahme
