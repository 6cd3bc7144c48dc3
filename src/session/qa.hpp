#pragma once
// The audience's question-and-answer wall: posts to the teacher, to everybody or to the own group,
// up- and down-votes, the teacher's moderation, and the three views (device, own items, teacher).
// Plain data, owned by the session engine alone; every operation takes the time as an argument.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/keyed_hash.hpp"

namespace zv::session::qa {

enum class QaStatus : std::uint8_t { Pending = 0, Open = 1, Answered = 2, Hidden = 3 };
enum class QaReach : std::uint8_t { Teacher = 0, All = 1, Group = 2 };
enum class QaAction : std::uint8_t { Approve, Answer, Reopen, Hide, Show, ShowFile, Unshow };

enum class QaRefusal : std::uint8_t {
  Disabled = 0,
  Empty = 1,
  TooLong = 2,
  TooMany = 3,
  Unknown = 4,
  NotOpen = 5,
  TooFast = 6,
  AllDisabled = 7,
  NoGroup = 8,
  AttachDisabled = 9,
  AttachInvalid = 10,
  WallFull = 11,   // the wall holds its most items waiting or open (or kept in all)
  NotPerson = 12,  // a group's device or the plenum
};

std::string_view to_string(QaStatus s);
std::string_view to_string(QaReach r);
// The refusal's code as devices receive it, e.g. "qa_too_fast".
std::string_view code(QaRefusal r);
std::optional<QaStatus> status_from(std::string_view s);
std::optional<QaReach> reach_from(std::string_view s);
std::optional<QaAction> action_from(std::string_view s);

struct QaItem {
  std::uint32_t id = 0;
  std::string client_id;
  std::string label;
  std::string text;
  std::set<std::string> voters;
  QaStatus status = QaStatus::Open;
  std::uint64_t at_ms = 0;
  QaReach reach = QaReach::All;
  std::optional<std::string> group_slot;
  std::optional<std::string> group_name;
  std::optional<nlohmann::json> file;
  std::set<std::string> downvoters;
  std::string tag;
  bool flagged = false;

  std::int64_t net_votes() const;
  // The attached file as devices may see it: {"path": "datei/" + ref, "name", "mime", "size"} or null.
  nlohmann::json file_for_devices() const;
};

// Per-device timing; lives only in memory.
struct Takt {
  std::optional<std::uint64_t> last_ask_ms;
  std::vector<std::uint64_t> action_times_ms;
};

// The group a device belongs to in the current group phase.
struct GroupRef {
  std::string slot;
  std::string name;
};

struct QaWall {
  bool enabled = false;
  bool moderated = false;
  bool all_allowed = false;
  bool attach_allowed = false;
  std::uint32_t hide_below = 0;
  std::vector<QaItem> items;
  std::uint32_t next_id = 0;
  std::optional<std::uint32_t> shown;
  bool shown_file = false;
  common::KeyedMap<Takt> takt;

  // A device's post. Returns the new item's id, or the id of the same post still pending or open.
  std::expected<std::uint32_t, QaRefusal> ask_impl(std::string_view client_id, std::string_view label,
                                                   std::string_view raw_text, QaReach reach,
                                                   const std::optional<GroupRef>& group,
                                                   const std::optional<nlohmann::json>& file, std::uint64_t now_ms);
  // Sets (true) or withdraws (false) a device's up-vote; whether anything changed. A device votes
  // only on items its own view shows: `viewer_group` is the slot of its group, if any.
  std::expected<bool, QaRefusal> vote(std::string_view client_id, std::uint32_t item_id, bool up, std::uint64_t now_ms,
                                      const std::optional<std::string>& viewer_group = {});
  std::expected<bool, QaRefusal> downvote(std::string_view client_id, std::uint32_t item_id, bool down,
                                          std::uint64_t now_ms, const std::optional<std::string>& viewer_group = {});
  std::expected<void, QaRefusal> set_tag(std::uint32_t item_id, std::string_view tag);
  std::expected<void, QaRefusal> act(std::uint32_t item_id, QaAction action);
  // Moves a person's items, votes and timing to a new client id.
  void rebind(const std::string& old_id, const std::string& new_id);

  // Whether the device with this group slot sees the item (the rule behind `public_for`).
  bool visible_to(const QaItem& item, std::string_view viewer, const std::optional<std::string>& viewer_group) const;

  // {"enabled", "all_allowed", "attach_allowed", "items"} as the device sees them.
  nlohmann::json public_for(std::string_view client_id, const std::optional<std::string>& group_slot) const;
  // The items in the wall's order: status, then net votes (most first), then id.
  std::vector<const QaItem*> sorted() const;
  // The same with the wall's order (`sorted`) computed once for many devices.
  nlohmann::json public_for(std::string_view client_id, const std::optional<std::string>& group_slot,
                            const std::vector<const QaItem*>& order) const;
  // The items that view lists, in that order.
  std::vector<const QaItem*> view_items(std::string_view client_id, const std::optional<std::string>& group_slot,
                                        const std::vector<const QaItem*>& order) const;
  // The view's fields besides its items: {"enabled", "all_allowed", "attach_allowed"}.
  nlohmann::json view_head() const;
  // One item of the view as every device that lists it sees it.
  static nlohmann::json device_item(const QaItem& item);
  // The devices whose view differs from that of a device without a group and without items of its
  // own: the authors of shown items only they see (to the teacher, or voted below the line).
  std::set<std::string_view> authors_with_own_view() const;
  // {"own": [{"id", "status"}], "voted": [ids], "downvoted": [ids]}.
  nlohmann::json mine(std::string_view client_id) const;
  // The teacher's view with every item.
  nlohmann::json cockpit() const;

  const QaItem* find(std::uint32_t id) const;
  QaItem* find(std::uint32_t id);

 private:
  std::expected<bool, QaRefusal> cast(std::string_view client_id, std::uint32_t item_id, bool set, bool up,
                                      std::uint64_t now_ms, const std::optional<std::string>& viewer_group);
  bool hidden_by_votes(const QaItem& item) const;
};

// The suspend form (key "qa"): fields in declared order, sets ascending, absent file left out.
nlohmann::ordered_json to_suspend_json(const QaWall& wall);
// Reads the suspend form; none when a key is missing, repeated or of the wrong type.
std::optional<QaWall> from_suspend_json(std::string_view text);
std::optional<QaWall> from_suspend_json(const nlohmann::json& value);

// Whether the text contains one of the offensive words (whole words or word beginnings).
bool anstoessig(std::string_view text);

// Runs of Unicode white space become one space; none at the ends.
std::string normalize(std::string_view text);

// Whether an upload reference is one stored on this computer: the process's upload register
// (media::upload::bekannt) unless a test puts another check here; nullptr restores the register.
using UploadKnown = std::function<bool(const nlohmann::json& entry)>;
void set_upload_known(UploadKnown check);

}  // namespace zv::session::qa
