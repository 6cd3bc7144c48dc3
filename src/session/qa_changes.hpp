#pragma once
// The wall's views sent as changes: a page that announces "qa_changes" in its join gets the whole
// view with its state (and whenever else a whole view goes to it), and afterwards only what
// differs from what it holds: {"changes": true, "enabled", "all_allowed", "attach_allowed",
// "changed": [items new or changed, as in a view], "gone": [ids no longer listed]}. The page keeps
// the items in the wall's order (answered last, then net votes, most first, then id). Nothing
// goes out while a device's view stays as it holds it. Pages without the word get whole views.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "session/qa.hpp"

namespace zv::session::qa_changes {

inline constexpr std::string_view cap = "qa_changes";
// Whether a join's capabilities name it.
bool announced(const std::vector<std::string>& caps);

// What a device holds of the wall: a fingerprint of each listed item's text and of the head.
struct Held {
  std::unordered_map<std::uint32_t, std::uint64_t> items;
  std::uint64_t head = 0;
  // Of the items and the head together, the same for two devices that hold the same.
  std::uint64_t digest = 0;
};

// What a device holds after the whole view (as `QaWall::public_for` builds it) was sent to it.
Held held_of(const nlohmann::json& view);

// One fan-out of the wall: each listed item's text is built once for all devices.
class Round {
 public:
  explicit Round(const qa::QaWall& wall);

  // The change message from what `held` holds to the view listing `items`, or none when the view
  // is what it holds; `held` then holds the view.
  std::optional<nlohmann::json> changes(Held& held, const std::vector<const qa::QaItem*>& items);

 private:
  struct Text {
    nlohmann::json value;
    std::uint64_t fingerprint = 0;
  };
  const Text& text_of(const qa::QaItem& item);

  nlohmann::json head_;
  std::uint64_t head_fingerprint_ = 0;
  std::unordered_map<std::uint32_t, Text> texts_;
};

}  // namespace zv::session::qa_changes
