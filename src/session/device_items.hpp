#pragma once
// What a device and the teacher's screens see of a session item: the pieces shared by the item
// and state views (declared in state.hpp), and the block text built from the playlist store.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "session/state.hpp"

namespace zv::playlists {
struct ItemComplex;
}

namespace zv::session::device_items {

// Reshuffles of the teacher order before it gives up looking for one that differs from the correct
// order (ids may repeat, so a differing order need not exist).
inline constexpr int max_reshuffles = 100;

// {id: explain} of every object choice with a string "id" and a string "explain" that is not blank;
// a later choice with the same id wins. An empty object when there is none.
nlohmann::json explanation_map(const nlohmann::json& options);

// The teacher order of "items": shuffled with the seeded generator from `seed`, reshuffled with
// seed + 1, + 2, ... while the ids still read as `correct_order`.
void teacher_order(nlohmann::json& items, const nlohmann::json& correct_order, std::uint64_t seed);

// The block's name, text and per-language overlay as the session keeps them.
state::ComplexInfo complex_info(const playlists::ItemComplex& block);

}  // namespace zv::session::device_items
