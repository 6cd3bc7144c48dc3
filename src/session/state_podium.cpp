// The ranking behind the podium, the balances after a question and the weighted random pick.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "session/picker.hpp"
#include "session/state.hpp"

namespace zv::session::state {
namespace {

using nlohmann::json;

// The podium lists at most this many rows; further qualified ones only raise "more".
constexpr std::size_t kPodiumShown = 9;
constexpr std::uint32_t kPodiumPlaces = 3;
constexpr std::uint8_t kRight = 1;
// Stands in for the verdict when the asked item is not among the counted ones.
constexpr std::uint8_t kNoVerdict = 2;

// The pointers lead into s.items, so they hold only as long as that list is not changed.
std::vector<const PlaylistItem*> counted_items(const SessionState& s) {
  std::vector<const PlaylistItem*> counted;
  for (const auto& item : s.items)
    if (s.zaehlt(item)) counted.push_back(&item);
  return counted;
}

// Sorting makes the result independent of the order in which participants are stored; rangliste
// relies on it for the order among equals.
std::vector<std::string> persons_by_id(const SessionState& s) {
  std::vector<std::string> ids;
  for (const auto& [key, record] : s.participants)
    if (s.is_person(key)) ids.push_back(key);
  std::ranges::sort(ids);
  return ids;
}

std::uint32_t right_of(const SessionState& s, const std::string& key, const std::vector<const PlaylistItem*>& counted) {
  std::uint32_t right = 0;
  for (const PlaylistItem* item : counted)
    if (s.urteil_gezaehlt(key, *item) == kRight) ++right;
  return right;
}

}  // namespace

// by_client lists row indices in order of client_id, which allows a binary search. When its size
// differs from that of rows it cannot be a full index, and the rows are scanned one by one
// instead. An id without a row gives JSON null.
json Rangliste::mine(std::string_view client_id) const {
  const RanglisteRow* row = nullptr;
  if (by_client.size() == rows.size()) {
    const auto at = std::ranges::lower_bound(by_client, client_id, {},
                                             [&](std::uint32_t i) -> std::string_view { return rows[i].client_id; });
    if (at != by_client.end() && rows[*at].client_id == client_id) row = &rows[*at];
  } else if (const auto it = std::ranges::find(rows, client_id, &RanglisteRow::client_id); it != rows.end()) {
    row = &*it;
  }
  if (!row) return nullptr;
  return {{"place", row->place}, {"total", rows.size()}, {"right", row->right}, {"graded", graded}};
}

Rangliste SessionState::rangliste() const {
  const auto counted = counted_items(*this);
  Rangliste ranking;
  ranking.graded = static_cast<std::uint32_t>(counted.size());
  for (auto& id : persons_by_id(*this)) {
    // Computed before the push, which moves the id away.
    const std::uint32_t right = right_of(*this, id, counted);
    ranking.rows.push_back({std::move(id), 1, right});
  }
  // Highest count first; being stable, the sort leaves equals in the id order that persons_by_id
  // gave them.
  std::ranges::stable_sort(ranking.rows, std::ranges::greater{}, &RanglisteRow::right);
  for (std::size_t i = 1; i < ranking.rows.size(); ++i) {
    auto& row = ranking.rows[i];
    const auto& before = ranking.rows[i - 1];
    // Equals share a place, and the next lower count takes its position in the list: 5, 5 and 3
    // right give places 1, 1 and 3.
    row.place = row.right == before.right ? before.place : static_cast<std::uint32_t>(i + 1);
  }
  // Built last, because the indices refer to the final positions of the rows; reordering the rows
  // afterwards would break the search in mine.
  ranking.by_client.resize(ranking.rows.size());
  for (std::uint32_t i = 0; i < ranking.by_client.size(); ++i) ranking.by_client[i] = i;
  std::ranges::sort(ranking.by_client, {},
                    [&](std::uint32_t i) -> const std::string& { return ranking.rows[i].client_id; });
  return ranking;
}

json SessionState::podium_public_aus(const Rangliste& ranking, bool names) const {
  json places = json::array();
  std::size_t qualified = 0;
  for (const auto& row : ranking.rows) {
    // Nobody without a right answer gets on the podium, even though everyone has place 1 when all
    // have none.
    if (row.place > kPodiumPlaces || row.right == 0) continue;
    // Counting goes on past the limit: with 11 qualified, 9 are listed and "more" is 2.
    if (++qualified > kPodiumShown) continue;
    places.push_back({{"place", row.place}, {"label", names ? label_of(row.client_id) : ""}, {"right", row.right}});
  }
  return {{"places", std::move(places)},
          {"more", qualified > kPodiumShown ? qualified - kPodiumShown : 0},
          {"graded", ranking.graded},
          {"total", ranking.rows.size()}};
}

json SessionState::podium_public(bool names) const { return podium_public_aus(rangliste(), names); }

json SessionState::podium_mine(std::string_view client_id) const { return rangliste().mine(client_id); }

std::vector<Bilanz> SessionState::bilanzen(const PlaylistItem& item) const {
  const auto counted = counted_items(*this);
  // Compared by sq_id and not by address, so a copy of the item is recognised too.
  const bool item_counts = std::ranges::any_of(counted, [&](const PlaylistItem* c) { return c->sq_id == item.sq_id; });
  const auto graded = static_cast<std::uint32_t>(counted.size());
  std::vector<Bilanz> list;
  for (auto& id : persons_by_id(*this)) {
    const std::uint32_t right = right_of(*this, id, counted);
    const std::uint8_t urteil = item_counts ? urteil_gezaehlt(id, item) : kNoVerdict;
    list.push_back({std::move(id), right, urteil, graded});
  }
  return list;
}

std::optional<std::string> SessionState::pick(bool only_answered, const picker::RandomSource& random) {
  const auto open = std::ranges::find(items, ItemState::Open, &PlaylistItem::state);
  // Further down, open is dereferenced only when only_answered is set, so this return keeps the
  // end iterator from being used there.
  if (only_answered && open == items.end()) return std::nullopt;
  std::vector<std::pair<const std::string*, Participant*>> candidates;
  for (auto& [key, record] : participants) {
    if (!record.connected) continue;
    if (only_answered && !record.answers.contains(open->sq_id)) continue;
    candidates.emplace_back(&key, &record);
  }
  // A fixed order, so that the same draw picks the same device.
  std::ranges::sort(candidates, {}, [](const auto& c) -> const std::string& { return *c.first; });
  // Kept in the order of candidates, so that the chosen index fits both lists.
  std::vector<std::uint32_t> counts;
  for (const auto& c : candidates) counts.push_back(c.second->picked_count);
  const auto chosen = picker::weighted_pick(counts, random);
  if (!chosen) return std::nullopt;
  const auto& [key, record] = candidates[*chosen];
  ++record->picked_count;  // wraps at 2^32
  return *key;
}

}  // namespace zv::session::state
