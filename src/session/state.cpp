/*
 * Implements the session's basic plan handling: looking up items, inserting new ones behind the
 * running position and closing everything at the end, plus the error texts and the key tests.
 * Items live in one vector in plan order, and their states alone tell how far the run has got.
 */
#include "session/state.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace zv::session::state {

bool is_group_key(std::string_view key) { return key.starts_with("group-"); }
// Tests the text only, so an id with no record also counts as a person.
bool is_person(std::string_view client_id) { return client_id != "plenum" && !is_group_key(client_id); }

const char* SessionError::what() const noexcept {
  switch (code_) {
    case Code::UnknownQuestion: return "Unbekannte Frage";
    case Code::OtherQuestionOpen: return "Es ist bereits eine andere Frage geöffnet";
    case Code::TransitionNotAllowed: return "Übergang im aktuellen Status nicht erlaubt";
    case Code::QuestionNotOpen: return "Die Frage ist nicht (mehr) geöffnet";
    case Code::SessionEnded: return "Die Session ist beendet";
    case Code::StationsNeedGroupPhase: return "Stationen brauchen eine aktive Gruppenphase";
    case Code::InvalidAnswer: return "Die Antwort ist ungültig oder zu lang";
    case Code::HeldBack:
      return "Noch nicht gespeichert (Speicherplatz oder Datenträger prüfen); die Änderung gilt und wird gespeichert, "
             "sobald es wieder geht";
    case Code::NotStored: return "Die Änderung gilt in dieser Session, wurde aber nicht gespeichert";
  }
  // Reached only by a value outside the enum; a new code needs its own case above.
  return "";
}

SessionState::SessionState(std::string code, std::vector<PlaylistItem> plan)
    : join_code(std::move(code)), items(std::move(plan)) {}

PlaylistItem* SessionState::item(std::int64_t sq_id) {
  return const_cast<PlaylistItem*>(std::as_const(*this).item(sq_id));
}
const PlaylistItem* SessionState::item(std::int64_t sq_id) const {
  for (const auto& i : items)
    if (i.sq_id == sq_id) return &i;
  return nullptr;
}

void SessionState::end() {
  for (auto& i : items) {
    if (i.state != ItemState::Open) continue;
    i.state = ItemState::Closed;
    i.deadline_ms.reset();
    // If several items were open, the last in plan order stays standing; if none was, the old
    // value remains.
    standing = i.sq_id;
  }
  station_ids.clear();
  last_closed.reset();
  qa.shown.reset();
  phase = Phase::Ended;
}

void SessionState::insert_items_next(std::vector<PlaylistItem> new_items) {
  std::size_t at = 0;
  // Searches backwards for the last item that is no longer pending; if all are pending, the
  // insertion point stays 0.
  for (std::size_t i = items.size(); i-- > 0;) {
    if (items[i].state == ItemState::Pending) continue;
    // Never split a started block: go past its last item.
    while (i + 1 < items.size() && items[i].complex_id && items[i + 1].complex_id == items[i].complex_id) ++i;
    // With a closed item, an open and a pending one of the same block, then a pending single, i
    // moves from 1 to 2 and the new items go in at 3.
    at = i + 1;
    break;
  }
  // Inserting can move the stored items, so pointers obtained from item() must be fetched again
  // afterwards.
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(new_items.begin()),
               std::make_move_iterator(new_items.end()));
}

}  // namespace zv::session::state
