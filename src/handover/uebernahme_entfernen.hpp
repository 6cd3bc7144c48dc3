#pragma once
// Removing the local objects of the shared tree that a newer package no longer holds: deleted when
// nothing uses them any more, archived otherwise; those made here after the reference time are
// offered as conflicts and kept by default.
namespace zv::handover::lauf {
struct Lauf;
}

namespace zv::handover::uebernahme_entfernen {

// Questions, then scenarios, then topics deepest first (topic packages).
void entfernen(lauf::Lauf& lauf);
// Playlist nodes, each with its subtree (playlist packages).
void nodes_entfernen(lauf::Lauf& lauf);

}  // namespace zv::handover::uebernahme_entfernen
