/*
 * Reduces a wall view to hashes and compares those a device holds with those of its new view, so
 * that only the difference goes out. `held_of` records the state after a whole view; each later
 * `Round::changes` starts from that record and replaces it when it returns a message. Item texts
 * are cached by id, so a `Round` fits one unchanged state of the wall.
 */
#include "session/qa_changes.hpp"

#include <algorithm>
#include <functional>
#include <string>

namespace zv::session::qa_changes {
namespace {

using nlohmann::json;

std::uint64_t fingerprint(const json& value) { return std::hash<std::string>{}(value.dump()); }

// One item's place in a digest: XOR-ed together, so that the order of the items does not count.
std::uint64_t mixed(std::uint64_t id, std::uint64_t fingerprint) {
  // The id is mixed in because two equal fingerprints would otherwise cancel to 0 in the XOR.
  std::uint64_t x = fingerprint ^ (id * 0x9E3779B97F4A7C15ULL);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::uint64_t digest_of(const Held& held) {
  // The head takes id 2^64-1, which no 32-bit item id can reach.
  std::uint64_t d = mixed(~std::uint64_t{0}, held.head);
  for (const auto& [id, f] : held.items) d ^= mixed(id, f);
  return d;
}

// Must give the same fields and values as `QaWall::view_head`: `changes` compares the two hashes,
// and a difference would send a message although nothing changed.
json head_of(const json& view) {
  return {{"enabled", view.value("enabled", false)},
          {"all_allowed", view.value("all_allowed", false)},
          {"attach_allowed", view.value("attach_allowed", false)}};
}

}  // namespace

bool announced(const std::vector<std::string>& caps) { return std::ranges::find(caps, cap) != caps.end(); }

Held held_of(const json& view) {
  Held held;
  if (!view.is_object()) return held;
  held.head = fingerprint(head_of(view));
  if (const auto items = view.find("items"); items != view.end() && items->is_array())
    for (const auto& item : *items)
      if (const auto id = item.find("id"); id != item.end() && id->is_number_unsigned())
        held.items.emplace(id->get<std::uint32_t>(), fingerprint(item));
  held.digest = digest_of(held);
  return held;
}

Round::Round(const qa::QaWall& wall) : head_(wall.view_head()), head_fingerprint_(fingerprint(head_)) {}

const Round::Text& Round::text_of(const qa::QaItem& item) {
  auto [it, fresh] = texts_.try_emplace(item.id);
  if (fresh) {
    it->second.value = qa::QaWall::device_item(item);
    it->second.fingerprint = fingerprint(it->second.value);
  }
  return it->second;
}

std::optional<json> Round::changes(Held& held, const std::vector<const qa::QaItem*>& items) {
  Held now;
  now.head = head_fingerprint_;
  now.items.reserve(items.size());
  json changed = json::array();
  for (const qa::QaItem* item : items) {
    const auto& text = text_of(*item);
    now.items.emplace(item->id, text.fingerprint);
    const auto had = held.items.find(item->id);
    if (had == held.items.end() || had->second != text.fingerprint) changed.push_back(text.value);
  }
  std::vector<std::uint32_t> gone;
  for (const auto& [id, f] : held.items)
    if (!now.items.contains(id)) gone.push_back(id);
  // Holding {1: a, 2: b} and now listing {2: c, 3: d} gives changed [2, 3] and gone [1]. A new
  // order alone sends nothing.
  if (changed.empty() && gone.empty() && held.head == now.head) return std::nullopt;
  std::sort(gone.begin(), gone.end());
  now.digest = digest_of(now);
  held = std::move(now);
  json message = head_;
  message["changes"] = true;
  message["changed"] = std::move(changed);
  message["gone"] = gone;
  return message;
}

}  // namespace zv::session::qa_changes
