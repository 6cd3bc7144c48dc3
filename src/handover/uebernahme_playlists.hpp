#pragma once
// Taking a package's playlist tree over in place: nodes matched by uid, created, updated or moved,
// and every node's items brought to the package's order, with items and child nodes sharing slots.
#include <cstdint>
#include <optional>
#include <vector>

#include "transfer/bundle.hpp"

namespace zv::handover::lauf {
struct Lauf;
}

namespace zv::handover::uebernahme_playlists {

// `oben`: the shared root, the top of the walk.
void nodes(lauf::Lauf& lauf, const transfer::PlaylistX& node, std::optional<std::int64_t> parent, std::int64_t slot,
           bool oben);
// `id`: the node's local id, -1 for one a preview would create.
void items(lauf::Lauf& lauf, const transfer::PlaylistX& node, std::int64_t id);

struct Slots {
  std::vector<std::int64_t> items;      // slot of item k
  std::vector<std::size_t> kinder;      // children in slot order (indexes into `children`)
  std::vector<std::int64_t> kind_slot;  // slot of each child in that order
};
// Items in order, each child after `after_items` of them (absent or too large: after all), stable.
Slots slots(const transfer::PlaylistX& node);

}  // namespace zv::handover::uebernahme_playlists
