#pragma once
// Whether a row of the other database may come in by a merge: what this program's readers would
// refuse (a question whose options do not read, a planned time out of range, text that should be
// JSON and is not, a date of a year past 9999) is left out and counted as skipped, so that no
// merged row breaks an export or a view later.
#include <string>
#include <vector>

#include "datenordner/zusammenfuehren_katalog.hpp"
#include "datenordner/zusammenfuehren_werte.hpp"

namespace zv::datenordner::zusammenfuehren_zeile {

bool annehmbar(const zusammenfuehren_katalog::Tabelle& t, const std::vector<zusammenfuehren_werte::Wert>& werte);

}  // namespace zv::datenordner::zusammenfuehren_zeile
