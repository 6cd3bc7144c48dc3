/*
 * Keeps a wall of questions from devices: it takes questions in, counts votes, applies the
 * teacher's actions, and builds the JSON views and the suspend form. A question passes through
 * ask_impl, which sets its first status. After that cast changes its votes and act its status,
 * while visible_to decides which devices get to see it. The views share the order made by sorted,
 * and takt holds the per-device times behind the ask gap and the vote window. The one mutex here
 * guards the replaceable upload check, not the wall, so a wall's methods do no locking of their
 * own.
 */
#include "session/qa.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"

namespace zv::session::qa {
namespace {

using nlohmann::json;
namespace text = zv::common::text;

// Counted in code points after normalize has run, so an umlaut counts once and runs of spaces
// count as one.
constexpr std::size_t max_text = 280;
constexpr std::size_t max_tag = 30;
// Items waiting or open count against their author and the wall; an item the teacher has answered
// or hidden gives its place back.
constexpr std::size_t max_items_per_device = 10;
// The wall's bounds: what it shows at once, what it keeps in all (answered and hidden items too,
// which the cockpit lists), and the items a device's view lists (the top of the wall's order; the
// device's own items it knows by their ids from its own list).
constexpr std::size_t max_items_on_wall = 1000;
constexpr std::size_t max_items_kept = 10000;
constexpr std::size_t max_items_in_view = 100;
constexpr std::uint64_t ask_gap_ms = 3000;
// A sliding window: a vote stops counting once it is 10000 ms old, so a device at the limit gets
// its places back one by one.
constexpr std::uint64_t vote_window_ms = 10000;
constexpr std::size_t votes_per_window = 10;
// In bytes, 10 * 1024 * 1024; a file of exactly this size is still accepted.
constexpr std::uint64_t max_file_size = 10485760;

// The index of a word is the number of its enumerator. The casts in to_string, code and the *_from
// functions rely on this, so these four tables must change together with their enums. The words
// are also what the suspend form stores, so renaming one makes stored walls unreadable.
constexpr std::array<std::string_view, 4> status_words = {"pending", "open", "answered", "hidden"};
constexpr std::array<std::string_view, 3> reach_words = {"teacher", "all", "group"};
constexpr std::array<std::string_view, 7> action_words = {"approve", "answer",   "reopen", "hide",
                                                          "show",    "showfile", "unshow"};
constexpr std::array<std::string_view, 13> refusal_codes = {
    "qa_disabled",       "qa_empty",     "qa_too_long",     "qa_too_many", "qa_unknown",
    "qa_not_open",       "qa_too_fast",  "qa_all_disabled", "qa_no_group", "qa_attach_disabled",
    "qa_attach_invalid", "qa_wall_full", "qa_not_person"};

// Answered and hidden items do not count, so answering a question lets its author ask another.
bool holds_place(const QaItem& item) { return item.status == QaStatus::Pending || item.status == QaStatus::Open; }

// With whole set, a word must equal the entry; otherwise it is enough that the word begins with
// it. So "shitstorm" passes although "shit" is listed, while "trottelig" is caught by "trottel".
struct Word {
  std::string_view text;
  bool whole;
};
// Entries must be in lower case, because they are compared with lowercased text. The array size
// must equal the number of entries: a slot left over would hold an empty prefix, which matches
// every word.
constexpr std::array<Word, 32> offensive_words = {{
    {"arsch", false},   {"wichser", false},  {"fotze", true},       {"hurensohn", false}, {"hure", true},
    {"huren", false},   {"schlampe", false}, {"missgeburt", false}, {"fick", true},       {"ficken", false},
    {"scheiß", false},  {"scheiss", false},  {"kacke", true},       {"idiot", true},      {"vollidiot", false},
    {"depp", true},     {"trottel", false},  {"wixer", false},      {"penner", false},    {"schwuchtel", false},
    {"kanake", false},  {"fuck", false},     {"shit", true},        {"bitch", false},     {"asshole", false},
    {"bastard", false}, {"cunt", false},     {"moron", false},      {"retard", false},    {"slut", false},
    {"whore", false},   {"wanker", false},
}};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& words, std::string_view s) {
  const auto it = std::find(words.begin(), words.end(), s);
  if (it == words.end()) return std::nullopt;
  return static_cast<std::size_t>(it - words.begin());
}

// Guards the function object returned by upload_check, for the swap in set_upload_known as well as
// for the call.
std::mutex upload_check_mutex;
bool known_to_the_register(const json& entry) { return media::upload::bekannt(entry); }
// A local static, so the check exists before its first use even during static initialisation.
// Callers must hold upload_check_mutex for as long as they use the reference.
UploadKnown& upload_check() {
  static UploadKnown check = known_to_the_register;
  return check;
}
// The lock is held while the check runs, so checks run one at a time, and a check must not call
// set_upload_known or it would lock the same mutex twice.
bool upload_known(const json& entry) {
  std::lock_guard lock(upload_check_mutex);
  return upload_check()(entry);
}

// The extension after the first "." of an upload reference.
std::string_view ref_extension(std::string_view ref) {
  // "abc.png" gives "png", but "abc.tar.png" gives "tar.png", which is on neither extension list.
  // A reference without a dot gives an empty extension.
  const auto dot = ref.find('.');
  return dot == std::string_view::npos ? std::string_view{} : ref.substr(dot + 1);
}

// No file, a value that is no object and a "ref" that is missing or no string all give nullopt, so
// callers can compare two results without further checks.
std::optional<std::string> file_ref(const std::optional<json>& file) {
  if (!file || !file->is_object()) return std::nullopt;
  const auto it = file->find("ref");
  if (it == file->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Form and registration are checked first, then the extension and the size. Extensions compare
// exactly, so "PNG" is refused.
bool attachment_ok(const json& file) {
  if (!media::upload::gueltig(file) || !upload_known(file)) return false;
  const auto ref = file.find("ref");
  if (ref == file.end() || !ref->is_string()) return false;
  static constexpr std::array<std::string_view, 5> allowed = {"jpg", "png", "gif", "pdf", "webp"};
  const auto ext = ref_extension(ref->get_ref<const std::string&>());
  if (std::find(allowed.begin(), allowed.end(), ext) == allowed.end()) return false;
  const auto size = file.find("size");
  if (size == file.end() || !size->is_number_integer()) return false;
  // The library stores integers as signed or unsigned, depending on how the value was made, so
  // both are read in their own type. Sizes 1 to 10485760 pass; 0, negative numbers and floats such
  // as 5.0 do not.
  if (size->is_number_unsigned()) {
    const auto n = size->get<std::uint64_t>();
    return n >= 1 && n <= max_file_size;
  }
  const auto n = size->get<std::int64_t>();
  return n >= 1 && static_cast<std::uint64_t>(n) <= max_file_size;
}

// Letters and digits make up a word and anything else ends it, so "depp!" is compared as "depp".
bool is_word_char(char32_t cp) { return text::is_alphabetic(cp) || text::is_numeric(cp); }

// Expects one lowercased word without punctuation, as anstoessig cuts them.
bool matches(std::string_view word) {
  return std::any_of(offensive_words.begin(), offensive_words.end(),
                     [&](const Word& w) { return w.whole ? word == w.text : word.starts_with(w.text); });
}

json id_list(const std::vector<std::uint32_t>& ids) { return json(ids); }

}  // namespace

std::string_view to_string(QaStatus s) { return status_words[static_cast<std::size_t>(s)]; }
std::string_view to_string(QaReach r) { return reach_words[static_cast<std::size_t>(r)]; }
std::string_view code(QaRefusal r) { return refusal_codes[static_cast<std::size_t>(r)]; }

// The comparison is exact, case included; an unknown word gives nullopt and never a default
// status.
std::optional<QaStatus> status_from(std::string_view s) {
  const auto i = index_of(status_words, s);
  return i ? std::optional(static_cast<QaStatus>(*i)) : std::nullopt;
}
std::optional<QaReach> reach_from(std::string_view s) {
  const auto i = index_of(reach_words, s);
  return i ? std::optional(static_cast<QaReach>(*i)) : std::nullopt;
}
std::optional<QaAction> action_from(std::string_view s) {
  const auto i = index_of(action_words, s);
  return i ? std::optional(static_cast<QaAction>(*i)) : std::nullopt;
}

// An empty function puts the register's own check back. The setting holds for the whole process,
// not for one wall.
void set_upload_known(UploadKnown check) {
  std::lock_guard lock(upload_check_mutex);
  upload_check() = check ? std::move(check) : UploadKnown(known_to_the_register);
}

// Trims both ends and turns each inner run of white space, line breaks included, into one space: "
// a \n b " becomes "a b". Duplicate detection and the length limits work on this form.
std::string normalize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  bool pending_space = false;
  while (i < s.size()) {
    const std::size_t from = i;
    const char32_t cp = text::next_code_point(s, i);
    if (text::is_white_space(cp)) {
      // The space is only noted here and written before the next visible character. Leading space
      // is dropped because out is still empty, trailing space because no character follows it.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    // Copies the source bytes of the character instead of encoding it again, so the text between
    // the spaces stays byte for byte the same.
    out.append(s.data() + from, i - from);
  }
  return out;
}

// Cuts the lowercased text into words and looks each one up. For "Du Depp!" it compares "du", then
// "depp", and returns true at the "!".
bool anstoessig(std::string_view s) {
  const std::string lower = text::to_lower(s);
  const std::string_view all(lower);
  std::size_t i = 0;
  std::size_t word_start = std::string_view::npos;
  while (true) {
    const std::size_t from = i;
    if (i < all.size() && is_word_char(text::next_code_point(all, i))) {
      if (word_start == std::string_view::npos) word_start = from;
      continue;
    }
    // A word ends at the first character outside it or at the end of the text. The loop therefore
    // makes one more round with from at the end, so that a last word without punctuation is
    // compared too.
    if (word_start != std::string_view::npos) {
      if (matches(all.substr(word_start, from - word_start))) return true;
      word_start = std::string_view::npos;
    }
    if (from >= all.size()) break;
  }
  return false;
}

std::int64_t QaItem::net_votes() const {
  // Both sizes are unsigned and must be cast before the subtraction: 1 up and 3 down give -2, not
  // a huge number.
  return static_cast<std::int64_t>(voters.size()) - static_cast<std::int64_t>(downvoters.size());
}

// Devices get a path, name, mime and size, and no other keys of the stored file. An absent file
// and one marked "deleted": true both give null; a missing name, mime or size becomes null by
// itself.
json QaItem::file_for_devices() const {
  if (!file || !file->is_object()) return nullptr;
  const auto deleted = file->find("deleted");
  if (deleted != file->end() && deleted->is_boolean() && deleted->get<bool>()) return nullptr;
  const auto copy = [&](const char* key) {
    const auto it = file->find(key);
    return it == file->end() ? json(nullptr) : *it;
  };
  const auto ref = file_ref(file);
  return {
      {"path", "datei/" + ref.value_or("")}, {"name", copy("name")}, {"mime", copy("mime")}, {"size", copy("size")}};
}

// The pointer leads into items, so use it before items are added or removed.
const QaItem* QaWall::find(std::uint32_t id) const {
  const auto it = std::find_if(items.begin(), items.end(), [&](const QaItem& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}
// Casting const away is allowed because this overload runs on a wall that is not const.
QaItem* QaWall::find(std::uint32_t id) { return const_cast<QaItem*>(std::as_const(*this).find(id)); }

// Refusals that depend on settings come first, then those about the text, then the limits. Until
// the ask gap has been passed, neither the items nor the device's last ask time change.
std::expected<std::uint32_t, QaRefusal> QaWall::ask_impl(std::string_view client_id, std::string_view label,
                                                         std::string_view raw_text, QaReach reach,
                                                         const std::optional<GroupRef>& group,
                                                         const std::optional<json>& file, std::uint64_t now_ms) {
  if (!enabled) return std::unexpected(QaRefusal::Disabled);
  if (file) {
    if (!attach_allowed) return std::unexpected(QaRefusal::AttachDisabled);
    if (!attachment_ok(*file)) return std::unexpected(QaRefusal::AttachInvalid);
  }
  if (reach == QaReach::All && !all_allowed) return std::unexpected(QaRefusal::AllDisabled);
  if (reach == QaReach::Group && !group) return std::unexpected(QaRefusal::NoGroup);

  std::string normalized = normalize(raw_text);
  // A file alone is enough; an empty text is refused just when nothing is attached.
  if (normalized.empty() && !file) return std::unexpected(QaRefusal::Empty);
  if (text::code_points(normalized) > max_text) return std::unexpected(QaRefusal::TooLong);

  const auto ref = file_ref(file);
  const bool has_file = file.has_value();
  // The same question sent again while the first is pending or open returns the first one's id.
  // This comes before the limits, so a device that repeats a send gets its id even inside the ask
  // gap or at its tenth item.
  for (const auto& item : items) {
    if (item.client_id == client_id && item.text == normalized && item.reach == reach &&
        item.file.has_value() == has_file && file_ref(item.file) == ref &&
        (item.status == QaStatus::Pending || item.status == QaStatus::Open))
      return item.id;
  }

  const auto own = std::count_if(items.begin(), items.end(),
                                 [&](const QaItem& i) { return i.client_id == client_id && holds_place(i); });
  if (static_cast<std::size_t>(own) >= max_items_per_device) return std::unexpected(QaRefusal::TooMany);
  // Two bounds: 1000 items that hold a place, and 10000 items in all. Answering or hiding helps
  // against the first but not the second.
  if (static_cast<std::size_t>(std::count_if(items.begin(), items.end(), holds_place)) >= max_items_on_wall ||
      items.size() >= max_items_kept)
    return std::unexpected(QaRefusal::WallFull);

  Takt& timing = takt[std::string(client_id)];
  // The order test keeps the unsigned subtraction from wrapping when the clock has gone back; in
  // that case the question is let through. With a last ask at 5000, one at 7999 is too fast and
  // one at 8000 is accepted.
  if (timing.last_ask_ms && *timing.last_ask_ms <= now_ms && now_ms - *timing.last_ask_ms < ask_gap_ms)
    return std::unexpected(QaRefusal::TooFast);
  timing.last_ask_ms = now_ms;

  // next_id holds the last id given out, so it is raised before use.
  ++next_id;
  const bool offensive = anstoessig(normalized);
  QaItem item;
  item.id = next_id;
  item.client_id = std::string(client_id);
  item.label = std::string(label);
  item.text = std::move(normalized);
  // Offensive text is marked only where other devices could see it; a question to the teacher
  // alone carries no flag.
  item.flagged = reach != QaReach::Teacher && offensive;
  // A question to the teacher opens at once, even on a moderated wall. Others open only without
  // moderation and without an offensive word; otherwise they wait as pending.
  item.status = reach == QaReach::Teacher || (!moderated && !offensive) ? QaStatus::Open : QaStatus::Pending;
  item.at_ms = now_ms;
  item.reach = reach;
  if (reach == QaReach::Group) {
    // group has a value here, because reach Group without one was refused above. Slot and name are
    // copied, so the item keeps the group it was asked in.
    item.group_slot = group->slot;
    item.group_name = group->name;
  }
  item.file = file;
  items.push_back(std::move(item));
  return next_id;
}

bool QaWall::hidden_by_votes(const QaItem& item) const {
  // Zero switches hiding off. With hide_below 3, 2 up and 5 down give a net of -3 and hide the
  // item, while a net of -2 does not.
  return hide_below > 0 && -item.net_votes() >= static_cast<std::int64_t>(hide_below);
}

// Pending and hidden items are visible to nobody here, not even their author, who finds them
// through mine. Down-votes do not hide an item from its author, but a group item still needs the
// matching group slot.
bool QaWall::visible_to(const QaItem& item, std::string_view viewer,
                        const std::optional<std::string>& viewer_group) const {
  if (item.status != QaStatus::Open && item.status != QaStatus::Answered) return false;
  const bool author = item.client_id == viewer;
  if (hidden_by_votes(item) && !author) return false;
  switch (item.reach) {
    case QaReach::All: return true;
    case QaReach::Group: return viewer_group && item.group_slot && *viewer_group == *item.group_slot;
    case QaReach::Teacher: return author;
  }
  return false;
}

// Finds the authors for whom visible_to can differ from what others in the same group get: those
// with teacher-only items or items voted below the limit. The views point into the items'
// client_id strings and are valid only while those stay unchanged.
std::set<std::string_view> QaWall::authors_with_own_view() const {
  std::set<std::string_view> out;
  for (const auto& item : items) {
    if (item.status != QaStatus::Open && item.status != QaStatus::Answered) continue;
    if (item.reach == QaReach::Teacher || hidden_by_votes(item)) out.insert(item.client_id);
  }
  return out;
}

// The shared path of vote and downvote: up picks the set of voters, set says whether to enter or
// withdraw. True means a vote changed; false means there was nothing to do, which is not a
// refusal.
std::expected<bool, QaRefusal> QaWall::cast(std::string_view client_id, std::uint32_t item_id, bool set, bool up,
                                            std::uint64_t now_ms, const std::optional<std::string>& viewer_group) {
  if (!enabled) return std::unexpected(QaRefusal::Disabled);
  QaItem* item = find(item_id);
  if (!item) return std::unexpected(QaRefusal::Unknown);
  if (item->status != QaStatus::Open || item->reach == QaReach::Teacher) return std::unexpected(QaRefusal::NotOpen);
  // Items of another group (or hidden by down-votes) are not the device's to vote on.
  if (!visible_to(*item, client_id, viewer_group)) return std::unexpected(QaRefusal::NotOpen);
  // Authors cannot vote on their own items; the attempt ends quietly and uses nothing of the vote
  // window.
  if (item->client_id == client_id) return false;

  auto& same = up ? item->voters : item->downvoters;
  auto& other = up ? item->downvoters : item->voters;
  const std::string id(client_id);
  // Entering a vote that is there or withdrawing one that is not changes nothing. It returns
  // before the window is touched, so repeated messages cost no votes.
  if (set == same.contains(id)) return false;

  auto& times = takt[id].action_times_ms;
  // Besides times of 10000 ms or more ago, times ahead of now are dropped, so a clock that went
  // back cannot block the device and the subtraction cannot wrap.
  std::erase_if(times, [&](std::uint64_t t) { return t > now_ms || now_ms - t >= vote_window_ms; });
  // Votes in both directions and withdrawals share these ten places.
  if (times.size() >= votes_per_window) return std::unexpected(QaRefusal::TooFast);
  times.push_back(now_ms);

  if (set) {
    same.insert(id);
    // Entering a vote takes back the opposite one, so switching from up to down is a single
    // action. Withdrawing leaves the other set alone.
    other.erase(id);
  } else {
    same.erase(id);
  }
  return true;
}

std::expected<bool, QaRefusal> QaWall::vote(std::string_view client_id, std::uint32_t item_id, bool up,
                                            std::uint64_t now_ms, const std::optional<std::string>& viewer_group) {
  return cast(client_id, item_id, up, true, now_ms, viewer_group);
}

std::expected<bool, QaRefusal> QaWall::downvote(std::string_view client_id, std::uint32_t item_id, bool down,
                                                std::uint64_t now_ms, const std::optional<std::string>& viewer_group) {
  return cast(client_id, item_id, down, false, now_ms, viewer_group);
}

// An empty or blank tag is accepted and clears the present one. A tag over 30 code points is
// refused before the item is looked up.
std::expected<void, QaRefusal> QaWall::set_tag(std::uint32_t item_id, std::string_view tag) {
  std::string normalized = normalize(tag);
  if (text::code_points(normalized) > max_tag) return std::unexpected(QaRefusal::TooLong);
  QaItem* item = find(item_id);
  if (!item) return std::unexpected(QaRefusal::Unknown);
  item->tag = std::move(normalized);
  return {};
}

// No action depends on the item's earlier status, apart from the opening done when it is shown. An
// answered item can be hidden and a hidden one approved directly.
std::expected<void, QaRefusal> QaWall::act(std::uint32_t item_id, QaAction action) {
  QaItem* item = find(item_id);
  if (!item) return std::unexpected(QaRefusal::Unknown);
  // Takes the item off display only if it is the one displayed, so acting on another item leaves
  // the display alone.
  const auto clear_if_shown = [&] {
    if (shown == item_id) shown.reset();
  };
  switch (action) {
    case QaAction::Approve:
    case QaAction::Reopen:
      item->status = QaStatus::Open;
      clear_if_shown();
      break;
    case QaAction::Answer:
      item->status = QaStatus::Answered;
      clear_if_shown();
      break;
    case QaAction::Hide:
      item->status = QaStatus::Hidden;
      clear_if_shown();
      break;
    // Only images can be shown as a file. A missing file or a pdf is refused before anything
    // changes; otherwise the case goes on as Show.
    case QaAction::ShowFile: {
      static constexpr std::array<std::string_view, 4> images = {"jpg", "png", "gif", "webp"};
      const auto ref = file_ref(item->file);
      if (!ref || std::find(images.begin(), images.end(), ref_extension(*ref)) == images.end())
        return std::unexpected(QaRefusal::Unknown);
      [[fallthrough]];
    }
    case QaAction::Show:
      // Showing a pending or hidden item also opens it, which makes it visible to devices; an
      // answered item stays answered.
      if (item->status == QaStatus::Pending || item->status == QaStatus::Hidden) item->status = QaStatus::Open;
      shown = item_id;
      shown_file = action == QaAction::ShowFile;
      break;
    case QaAction::Unshow: clear_if_shown(); break;
  }
  return {};
}

// Moves everything kept under one device id to another: ask and vote times, authorship and votes.
void QaWall::rebind(const std::string& old_id, const std::string& new_id) {
  if (old_id == new_id) return;
  if (auto node = takt.extract(old_id)) {
    node.key() = new_id;
    // Inserting a node does not replace an existing key, so the entry of new_id has to go first.
    // The old id's times win; if it has none, those of new_id stay.
    takt.erase(new_id);
    takt.insert(std::move(node));
  }
  for (auto& item : items) {
    if (item.client_id == old_id) item.client_id = new_id;
    if (item.voters.erase(old_id)) item.voters.insert(new_id);
    if (item.downvoters.erase(old_id)) item.downvoters.insert(new_id);
    // The move can turn a vote into one on the device's own item, for example when new_id had
    // voted on a question by old_id. Such votes are removed, in line with cast.
    item.voters.erase(item.client_id);
    item.downvoters.erase(item.client_id);
  }
}

// Orders by status in enum order, then by net votes from high to low, then by id, so the older of
// two equal questions comes first. The pointers lead into items and must not outlive a change to
// it.
std::vector<const QaItem*> QaWall::sorted() const {
  std::vector<const QaItem*> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(&item);
  std::stable_sort(out.begin(), out.end(), [](const QaItem* a, const QaItem* b) {
    if (a->status != b->status) return a->status < b->status;
    if (a->net_votes() != b->net_votes()) return a->net_votes() > b->net_votes();
    return a->id < b->id;
  });
  return out;
}

// Sorts anew for one device; the overload that takes an order lets a caller sort once and build
// many views from it.
json QaWall::public_for(std::string_view client_id, const std::optional<std::string>& group_slot) const {
  return public_for(client_id, group_slot, sorted());
}

// The limit of 100 counts items the device can see, not items passed over. Since order is walked
// from the top, the ones left out are the lowest ranked.
std::vector<const QaItem*> QaWall::view_items(std::string_view client_id, const std::optional<std::string>& group_slot,
                                              const std::vector<const QaItem*>& order) const {
  std::vector<const QaItem*> list;
  for (const QaItem* item : order) {
    if (list.size() >= max_items_in_view) break;
    if (visible_to(*item, client_id, group_slot)) list.push_back(item);
  }
  return list;
}

// Leaves out client_id, flag and exact status, which only the cockpit view carries. The label is
// null on teacher-only items, which no device but the author's receives.
json QaWall::device_item(const QaItem& item) {
  return {{"id", item.id},
          {"text", item.text},
          {"votes", item.voters.size()},
          {"down", item.downvoters.size()},
          {"tag", item.tag},
          {"answered", item.status == QaStatus::Answered},
          {"reach", to_string(item.reach)},
          {"label", item.reach == QaReach::Teacher ? json(nullptr) : json(item.label)},
          {"group", item.group_name ? json(*item.group_name) : json(nullptr)},
          {"file", item.file_for_devices()}};
}

json QaWall::view_head() const {
  return {{"enabled", enabled}, {"all_allowed", all_allowed}, {"attach_allowed", attach_allowed}};
}

json QaWall::public_for(std::string_view client_id, const std::optional<std::string>& group_slot,
                        const std::vector<const QaItem*>& order) const {
  // Starts as an array so that a view without items gives [] and not null.
  json list = json::array();
  for (const QaItem* item : view_items(client_id, group_slot, order)) list.push_back(device_item(*item));
  json view = view_head();
  view["items"] = std::move(list);
  return view;
}

// Lists the device's own items in any status, which is how an author learns that a question is
// pending or hidden. The vote lists let a page mark its votes without other devices' ids being
// sent.
json QaWall::mine(std::string_view client_id) const {
  json own = json::array();
  std::vector<std::uint32_t> voted, downvoted;
  const std::string id(client_id);
  for (const auto& item : items) {
    if (item.client_id == client_id) own.push_back({{"id", item.id}, {"status", to_string(item.status)}});
    if (item.voters.contains(id)) voted.push_back(item.id);
    if (item.downvoters.contains(id)) downvoted.push_back(item.id);
  }
  return {{"own", std::move(own)}, {"voted", id_list(voted)}, {"downvoted", id_list(downvoted)}};
}

// The full view: all items without a limit, with client ids, flags and the stored file object as
// it is.
json QaWall::cockpit() const {
  json list = json::array();
  for (const QaItem* item : sorted()) {
    list.push_back({{"id", item->id},
                    {"client_id", item->client_id},
                    {"text", item->text},
                    {"label", item->label},
                    {"votes", item->voters.size()},
                    {"down", item->downvoters.size()},
                    {"tag", item->tag},
                    {"flagged", item->flagged},
                    {"below", hidden_by_votes(*item)},
                    {"status", to_string(item->status)},
                    {"at_ms", item->at_ms},
                    {"reach", to_string(item->reach)},
                    {"group", item->group_name ? json(*item->group_name) : json(nullptr)},
                    {"file", item->file ? *item->file : json(nullptr)}});
  }
  // act can clear shown and leave shown_file set, so shown_file is reported only while an item is
  // shown.
  return {{"enabled", enabled},
          {"moderated", moderated},
          {"all_allowed", all_allowed},
          {"attach_allowed", attach_allowed},
          {"shown", shown ? json(*shown) : json(nullptr)},
          {"shown_file", shown.has_value() && shown_file},
          {"hide_below", hide_below},
          {"items", std::move(list)}};
}

// --- suspend form ------------------------------------------------------------------------------

namespace {

// A plain array, in the set's own order, so equal sets give equal text.
nlohmann::ordered_json sorted_ids(const std::set<std::string>& ids) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& id : ids) out.push_back(id);  // std::set keeps byte order
  return out;
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

// The stored form of an item before its words are checked: status and reach are still text and
// voters are lists. reach starts as "all", a word reach_from knows, so an item that leaves it
// unset still converts.
struct ItemWire {
  std::uint32_t id = 0;
  std::string client_id, label, text;
  std::vector<std::string> voters;
  std::string status;
  std::uint64_t at_ms = 0;
  std::string reach = "all";
  std::optional<std::string> group_slot, group_name;
  std::optional<json> file;
  std::vector<std::string> downvoters;
  std::string tag;
  bool flagged = false;
};

struct WallWire {
  bool enabled = false, moderated = false, all_allowed = false, attach_allowed = false;
  std::uint32_t hide_below = 0;
  std::vector<ItemWire> items;
  std::uint32_t next_id = 0;
  std::optional<std::uint32_t> shown;
  bool shown_file = false;
};

// Built once, on first use. A member added to the stored form later belongs under field and not
// required, so that walls stored before it can still be read.
const common::json::Record<ItemWire>& item_record() {
  static const auto r = common::json::Record<ItemWire>("struct QaItem")
                            .required("id", &ItemWire::id)
                            .required("client_id", &ItemWire::client_id)
                            .required("label", &ItemWire::label)
                            .required("text", &ItemWire::text)
                            .required("voters", &ItemWire::voters)
                            .required("status", &ItemWire::status)
                            .required("at_ms", &ItemWire::at_ms)
                            .field("reach", &ItemWire::reach)
                            .field("group_slot", &ItemWire::group_slot)
                            .field("group_name", &ItemWire::group_name)
                            .field("file", &ItemWire::file)
                            .field("downvoters", &ItemWire::downvoters)
                            .field("tag", &ItemWire::tag)
                            .field("flagged", &ItemWire::flagged)
                            .skip_unknown();
  return r;
}

// Lets the generic JSON code find the item layout by its tag type when it reads the elements of
// WallWire::items.
[[maybe_unused]] const common::json::Record<ItemWire>& record_of(common::json::Tag<ItemWire>) { return item_record(); }

const common::json::Record<WallWire>& wall_record() {
  static const auto r = common::json::Record<WallWire>("struct QaWall")
                            .required("enabled", &WallWire::enabled)
                            .required("moderated", &WallWire::moderated)
                            .field("all_allowed", &WallWire::all_allowed)
                            .field("attach_allowed", &WallWire::attach_allowed)
                            .field("hide_below", &WallWire::hide_below)
                            .required("items", &WallWire::items)
                            .required("next_id", &WallWire::next_id)
                            .field("shown", &WallWire::shown)
                            .field("shown_file", &WallWire::shown_file)
                            .skip_unknown();
  return r;
}

// All or nothing: a single item with an unknown status or reach, or a file that is no object,
// rejects the whole wall. takt is not part of the stored form, so ask gaps and vote windows start
// afresh.
std::optional<QaWall> from_wire(WallWire&& w) {
  QaWall wall;
  wall.enabled = w.enabled;
  wall.moderated = w.moderated;
  wall.all_allowed = w.all_allowed;
  wall.attach_allowed = w.attach_allowed;
  wall.hide_below = w.hide_below;
  wall.next_id = w.next_id;
  wall.shown = w.shown;
  wall.shown_file = w.shown_file;
  for (auto& i : w.items) {
    const auto status = status_from(i.status);
    const auto reach = reach_from(i.reach);
    if (!status || !reach) return std::nullopt;
    if (i.file && !i.file->is_object()) return std::nullopt;
    QaItem item;
    item.id = i.id;
    item.client_id = std::move(i.client_id);
    item.label = std::move(i.label);
    item.text = std::move(i.text);
    // Filling a set drops ids listed twice, so one device counts as one vote.
    item.voters = {i.voters.begin(), i.voters.end()};
    item.status = *status;
    item.at_ms = i.at_ms;
    item.reach = *reach;
    item.group_slot = std::move(i.group_slot);
    item.group_name = std::move(i.group_name);
    item.file = std::move(i.file);
    item.downvoters = {i.downvoters.begin(), i.downvoters.end()};
    item.tag = std::move(i.tag);
    item.flagged = i.flagged;
    wall.items.push_back(std::move(item));
  }
  return wall;
}

}  // namespace

// Keys appear in the order they are assigned here, because ordered_json keeps insertion order.
// Keep names and types in step with item_record and wall_record, which read this form back.
nlohmann::ordered_json to_suspend_json(const QaWall& wall) {
  auto items = nlohmann::ordered_json::array();
  for (const auto& item : wall.items) {
    nlohmann::ordered_json o;
    o["id"] = item.id;
    o["client_id"] = item.client_id;
    o["label"] = item.label;
    o["text"] = item.text;
    o["voters"] = sorted_ids(item.voters);
    o["status"] = to_string(item.status);
    o["at_ms"] = item.at_ms;
    o["reach"] = to_string(item.reach);
    o["group_slot"] = optional_text(item.group_slot);
    o["group_name"] = optional_text(item.group_name);
    // Without a file the key is left out, unlike group_slot and group_name, which are written as
    // null. Dump and parse turn the json value into an ordered_json one.
    if (item.file) o["file"] = nlohmann::ordered_json::parse(common::json::dump(*item.file));
    o["downvoters"] = sorted_ids(item.downvoters);
    o["tag"] = item.tag;
    o["flagged"] = item.flagged;
    items.push_back(std::move(o));
  }
  nlohmann::ordered_json out;
  out["enabled"] = wall.enabled;
  out["moderated"] = wall.moderated;
  out["all_allowed"] = wall.all_allowed;
  out["attach_allowed"] = wall.attach_allowed;
  out["hide_below"] = wall.hide_below;
  out["items"] = std::move(items);
  out["next_id"] = wall.next_id;
  out["shown"] = wall.shown ? nlohmann::ordered_json(*wall.shown) : nlohmann::ordered_json(nullptr);
  out["shown_file"] = wall.shown_file;
  return out;
}

// Gives nullopt both for text the record cannot read and for content from_wire rejects; the caller
// cannot tell the two apart.
std::optional<QaWall> from_suspend_json(std::string_view text) {
  auto wire = wall_record().read(text);
  if (!wire) return std::nullopt;
  return from_wire(std::move(*wire));
}

// The same reading for a value that is already parsed, such as a wall inside a larger document.
std::optional<QaWall> from_suspend_json(const json& value) {
  auto wire = wall_record().read_value(value);
  if (!wire) return std::nullopt;
  return from_wire(std::move(*wire));
}

}  // namespace zv::session::qa
