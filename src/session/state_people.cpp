// Joining and participant identity: labels, rejoin codes, verified joins and moving a person's
// record from one device to another.
#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "session/state.hpp"
#include "courses/courses.hpp"

namespace zv::session::state {
namespace text = common::text;

namespace {

// Both words are needed whatever language is set: anon_label writes one of them, and anon_no must
// still recognise labels written under the other.
constexpr std::string_view word_de = "Teilnehmer";
constexpr std::string_view word_en = "Participant";

// Accented letters and their plain Latin spelling; every other letter or digit stays.
std::string_view folded(char32_t cp) {
  switch (cp) {
    case 0x00DF: return "ss";
    case 0x00E0:
    case 0x00E1:
    case 0x00E2:
    case 0x00E3:
    case 0x00E4:
    case 0x00E5:
    case 0x0105: return "a";
    case 0x00E7:
    case 0x0107:
    case 0x010D: return "c";
    case 0x00E8:
    case 0x00E9:
    case 0x00EA:
    case 0x00EB:
    case 0x0119:
    case 0x011B: return "e";
    case 0x00EC:
    case 0x00ED:
    case 0x00EE:
    case 0x00EF:
    case 0x0131: return "i";
    case 0x00F1:
    case 0x0144:
    case 0x0148: return "n";
    case 0x00F2:
    case 0x00F3:
    case 0x00F4:
    case 0x00F5:
    case 0x00F6:
    case 0x00F8:
    case 0x0151: return "o";
    case 0x00F9:
    case 0x00FA:
    case 0x00FB:
    case 0x00FC:
    case 0x016F:
    case 0x0171: return "u";
    case 0x00FD:
    case 0x00FF: return "y";
    case 0x010F:
    case 0x0111: return "d";
    case 0x011F: return "g";
    case 0x0142: return "l";
    case 0x0159: return "r";
    case 0x015B:
    case 0x015F:
    case 0x0161: return "s";
    case 0x0165: return "t";
    case 0x017A:
    case 0x017C:
    case 0x017E: return "z";
    default: return {};
  }
}

bool letter_or_digit(char32_t cp) { return text::is_alphabetic(cp) || text::is_numeric(cp); }

// Goes through the text once from left to right and does not look again at what it has inserted.
// The text to replace must not be empty: it would match everywhere without moving on, and the loop
// would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, from.size(), from) == 0) {
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  s = std::move(out);
}

// The pieces of a typed family name, split at every character that is neither letter nor digit.
std::vector<std::string> typed_pieces(std::string_view name) {
  // Starts with one open piece. A separator opens a new one only when the current piece has
  // content, so double separators leave no gaps; a last empty piece is dropped at the end.
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < name.size();) {
    const char32_t cp = text::next_code_point(name, i);
    if (letter_or_digit(cp)) {
      text::append_utf8(pieces.back(), cp);
    } else if (!pieces.back().empty()) {
      pieces.emplace_back();
    }
  }
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

// One typed word in both forms names_match needs: the normalised text to compare, and the length
// before normalising, which decides how strict the comparison is.
struct TypedWord {
  std::string normalized;
  std::size_t typed_length = 0;  // characters as typed
};

std::vector<TypedWord> typed_words(std::string_view family_name) {
  std::vector<TypedWord> words;
  // Composing comes before splitting; otherwise a separate combining mark, being neither letter
  // nor digit, would cut a name in two.
  for (const auto& piece : typed_pieces(text::nfc(text::without_invisible(family_name)))) {
    std::string joined;
    for (const auto& w : name_woerter(piece)) joined += w;
    // An empty word would be the beginning of every listed one.
    if (joined.empty()) continue;
    words.push_back({std::move(joined), text::code_points(piece)});
  }
  // Longest first, because names_match gives each typed word the first free listed word that fits.
  // For "Mei Meier" against "Meier Meiners", taking "mei" first would use up "meier" and leave
  // "meier" without a match.
  std::stable_sort(words.begin(), words.end(),
                   [](const TypedWord& a, const TypedWord& b) { return a.normalized.size() > b.normalized.size(); });
  return words;
}

// Every typed word needs its own listed word: equal for short ones, else a word it begins.
bool names_match(const std::vector<TypedWord>& typed, std::string_view listed_name) {
  if (typed.empty()) return false;
  const auto listed = name_woerter(listed_name);
  std::vector<bool> used(listed.size(), false);
  for (const auto& word : typed) {
    bool found = false;
    for (std::size_t k = 0; k < listed.size() && !found; ++k) {
      if (used[k]) continue;
      // The length as typed counts: "Mue" becomes "mu" but has three characters, so it may be the
      // beginning of "muller". "Li" has two and matches only the listed word "li".
      const bool fits = word.typed_length < 3 ? listed[k] == word.normalized : listed[k].starts_with(word.normalized);
      if (fits) used[k] = found = true;
    }
    if (!found) return false;
  }
  return true;
}

// Adds one second, so the wait given is never shorter than the real one: 1500 ms left give 2
// seconds. A time already past gives 1.
std::uint32_t seconds_until(std::uint64_t until_ms, std::uint64_t now_ms) {
  const std::uint64_t left = until_ms > now_ms ? until_ms - now_ms : 0;
  return static_cast<std::uint32_t>(left / 1000 + 1);
}

// The lock of one entry, if it still holds; an entry whose lock has passed starts afresh.
template <class Map, class Key>
std::optional<Locked> lock_of(Map& failures, const Key& key, std::uint64_t now_ms) {
  const auto it = failures.find(key);
  if (it == failures.end() || it->second.failures < failures_before_lock) return std::nullopt;
  if (it->second.locked_until_ms > now_ms) return Locked{seconds_until(it->second.locked_until_ms, now_ms)};
  failures.erase(it);
  return std::nullopt;
}

// Invented client ids must not grow a map without end: past its bound it keeps only live locks.
template <class Map>
void forget_unlocked(Map& failures, std::uint64_t now_ms) {
  if (failures.size() <= failure_entries_kept) return;
  std::erase_if(failures, [&](const auto& entry) { return entry.second.locked_until_ms <= now_ms; });
}

// Sources marked as relay have their own limit, apart from that of the other sources.
std::uint32_t source_failure_limit(std::string_view source) {
  return source.starts_with("relay:") ? relay_source_failures_before_lock : lan_source_failures_before_lock;
}

// The lock of a source: its window is full of failures; a passed window starts afresh.
std::optional<Locked> source_lock(common::KeyedMap<SourceFailures>& failures, const std::string& source,
                                  std::uint64_t now_ms) {
  if (source.empty()) return std::nullopt;  // in-process callers: only the device counts
  const auto it = failures.find(source);
  if (it == failures.end()) return std::nullopt;
  // The window runs from the first failure counted in it and is not extended by later ones, unlike
  // the lock of a device, which runs from the latest failure.
  const std::uint64_t window_end = it->second.window_start_ms + lock_ms;
  if (window_end <= now_ms) {
    failures.erase(it);
    return std::nullopt;
  }
  if (it->second.failures < source_failure_limit(source)) return std::nullopt;
  return Locked{seconds_until(window_end, now_ms)};
}

// Counts into the existing window or opens a new one now. It does not check whether an existing
// window has passed; source_lock has to be called first with the same time, as both callers do.
void count_source_failure(common::KeyedMap<SourceFailures>& failures, const std::string& source, std::uint64_t now_ms) {
  if (source.empty()) return;
  // Clearing up is only needed when a new source is about to add an entry to a map that is already
  // past its bound.
  if (!failures.contains(source) && failures.size() > failure_entries_kept)
    std::erase_if(failures, [&](const auto& entry) { return entry.second.window_start_ms + lock_ms <= now_ms; });
  const auto it = failures.try_emplace(source, SourceFailures{0, now_ms}).first;
  // Stops at the largest value, because wrapping round to zero would lift the lock.
  if (it->second.failures < std::numeric_limits<std::uint32_t>::max()) ++it->second.failures;
}

template <class Map, class Key>
void count_failure(Map& failures, const Key& key, std::uint64_t now_ms) {
  auto& entry = failures[key];
  if (entry.failures < std::numeric_limits<std::uint32_t>::max()) ++entry.failures;
  if (entry.failures >= failures_before_lock) entry.locked_until_ms = now_ms + lock_ms;
}

}  // namespace

std::string anon_label(std::uint32_t number) {
  std::string label(common::i18n::tr(word_de, word_en));
  label += ' ';
  label += std::to_string(number);
  return label;
}

// Reads the number back from a label of the form anon_label writes, in either language.
// "Teilnehmer 12" gives 12; "Teilnehmer 012", "Teilnehmer 12a" and numbers too large for 32 bits
// give none.
std::optional<std::uint32_t> anon_no(std::string_view label) {
  const auto blank = label.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const auto word = label.substr(0, blank);
  if (word != word_de && word != word_en) return std::nullopt;
  const auto digits = label.substr(blank + 1);
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (digits != std::to_string(number)) return std::nullopt;  // no leading zeros
  return number;
}

// Turns a name into plain lower-case words in which different spellings meet: "Müller" and
// "Mueller" both become "muller". The result is for comparing only, and both sides must go through
// here, since the shortening also changes names that never had an umlaut, such as "Bauer" to
// "baur".
std::vector<std::string> name_woerter(std::string_view name) {
  // One normal form: a course list keeps names as imported ("Mu\u0308ller", "Schu\u200Bmann").
  const std::string lower = text::to_lower(text::nfc(text::without_invisible(name)));
  std::string plain;
  plain.reserve(lower.size());
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t cp = text::next_code_point(lower, i);
    if (const auto latin = folded(cp); !latin.empty()) {
      plain += latin;
    } else if (letter_or_digit(cp)) {
      text::append_utf8(plain, cp);
    } else {
      // Every other character becomes a blank, so hyphens and apostrophes separate words.
      plain += ' ';
    }
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < plain.size()) {
    // The last word has no blank after it; find then gives npos and the end of the text is used
    // instead.
    const auto end = std::min(plain.find(' ', start), plain.size());
    if (end > start) {
      std::string word = plain.substr(start, end - start);
      // Comes after the folding, so that "ae" typed for "ä" ends at the same "a" as the folded
      // letter.
      replace_all(word, "ae", "a");
      replace_all(word, "oe", "o");
      replace_all(word, "ue", "u");
      words.push_back(std::move(word));
    }
    start = end + 1;
  }
  return words;
}

// Asks for more than the free function of the same name: the id must also have a record here.
bool SessionState::is_person(const std::string& client_id) const {
  return participants.contains(client_id) && state::is_person(client_id);
}

std::string SessionState::label_of(const std::string& client_id) const {
  const auto it = participants.find(client_id);
  return it == participants.end() ? client_id : it->second.label;
}

// Returns the label in use. A client that already has a record is merely marked as connected: the
// name and participant id passed in are ignored then, so a repeated join cannot rename anybody.
std::string SessionState::join_as(const std::string& client_id, const std::optional<std::string>& name,
                                  std::optional<std::int64_t> participant_id) {
  if (const auto it = participants.find(client_id); it != participants.end()) {
    it->second.connected = true;
    return it->second.label;
  }
  std::string label = name ? std::string(text::trim(*name)) : std::string();
  // The counter moves on only when a label is really made up, so people with names use no numbers.
  if (label.empty()) label = anon_label(next_participant_no++);

  // Somebody known from the course keeps the course's code, so the same code works in the room as
  // well.
  std::optional<std::string> code;
  if (participant_id)
    for (const auto& [course_code, entry] : course_codes)
      if (entry.participant_id == *participant_id) {
        code = course_code;
        break;
      }
  // The index is fetched before the record goes in and is then extended by hand. Fetched later, it
  // would be rebuilt with the new record already in it, and the lines below would enter that one
  // twice.
  auto& index = room_index();
  if (!code) {
    try {
      code = courses::neue_kennung_in(index.codes);
    } catch (const AppError&) {
      // Leaves an empty string as the code, which rejoin_by_code skips.
      code.emplace();  // every code is taken: this person cannot rejoin by code
    }
  }
  index.codes.insert(*code);
  if (is_group_key(client_id)) index.group_keys.push_back(client_id);
  index.by_name[text::to_lower(label)].push_back(client_id);
  Participant record;
  record.client_id = client_id;
  record.label = label;
  record.participant_id = participant_id;
  record.short_code = std::move(*code);
  record.connected = true;
  participants.insert_or_assign(client_id, std::move(record));
  // Records the new sizes so that the index extended above still passes as fresh.
  note_room_size();
  return label;
}

// Compares sizes only. A change that leaves both sizes the same, such as a new label or key, is
// not noticed here; such code must update the index itself or clear "taken", as move_record does.
bool SessionState::room_index_fresh() const {
  const auto& index = room_index_;
  return index.taken && index.participants == participants.size() && index.course_codes == course_codes.size();
}

// Gives the lookup tables for codes, group keys and lower-case labels, rebuilt from the records
// when they are out of date. The reference points to the shared index, which a later call may
// refill.
SessionState::RoomIndex& SessionState::room_index() const {
  auto& index = room_index_;
  if (room_index_fresh()) return index;
  index.codes.clear();
  index.group_keys.clear();
  index.by_name.clear();
  for (const auto& [key, record] : participants) {
    index.codes.insert(record.short_code);
    if (is_group_key(key)) index.group_keys.push_back(key);
    index.by_name[text::to_lower(record.label)].push_back(key);
  }
  for (const auto& [course_code, entry] : course_codes) index.codes.insert(course_code);
  index.taken = true;
  note_room_size();
  return index;
}

// Must be called after the index has been brought in line with the records, since it is what
// declares the index current.
void SessionState::note_room_size() const {
  room_index_.participants = participants.size();
  room_index_.course_codes = course_codes.size();
}

// Puts the record of old_id under client_id, replacing a record already there, and returns whether
// the old device was still connected. The record of old_id must exist. old_id must be a copy, not
// a reference to the map's key, which goes away with the node. Group members and questions are
// renamed by the callers.
bool SessionState::move_record(const std::string& old_id, const std::string& client_id) {
  // Asked before the extract, which changes the number of records and would make a current index
  // look stale.
  const bool index_current = room_index_fresh();
  auto node = participants.extract(old_id);
  Participant record = std::move(node.mapped());
  const bool was_connected = record.connected;
  record.client_id = client_id;
  record.connected = true;
  // Looked up while the record still has its label; the next line moves it away.
  auto& named = room_index_.by_name[text::to_lower(record.label)];
  participants.insert_or_assign(client_id, std::move(record));
  // Taking another's key leaves one record less: the index is taken anew then.
  if (!index_current || participants.size() != room_index_.participants) {
    room_index_.taken = false;
    return was_connected;
  }
  std::replace(named.begin(), named.end(), old_id, client_id);
  return was_connected;
}

namespace {

// The guesses left at a listed person or at the absent records' codes now, refilled since they were last counted.
double guesses_left(SessionState::Guesses& g, std::uint64_t now_ms) {
  const double elapsed_min = now_ms > g.at_ms ? static_cast<double>(now_ms - g.at_ms) / 60000.0 : 0.0;
  g.left = std::min(person_guesses, g.left + elapsed_min * person_guesses_per_min);
  g.at_ms = std::max(g.at_ms, now_ms);
  return g.left;
}

}  // namespace

// Looks for the code among the records in the room first, then among the course codes. A match in
// the room moves the record to this client; a course code only returns its entry and leaves the
// joining to the caller.
RejoinResult SessionState::rejoin_by_code(std::string_view code, const std::string& client_id, std::uint64_t now_ms,
                                          const std::string& source) {
  if (auto locked = lock_of(code_failures, client_id, now_ms)) return *locked;
  if (auto locked = source_lock(code_source_failures, source, now_ms)) return *locked;

  const std::string wanted = courses::kennung_norm(code);
  if (wanted.empty()) return NotFound{};
  // Asked after the two lock checks, which drop entries whose time has passed, and before this
  // attempt is counted, so it speaks of earlier failures only.
  const bool failed_before = source.empty() ? code_failures.contains(client_id) : code_source_failures.contains(source);
  bool own_code = false;
  for (auto& [key, record] : participants) {
    if (record.short_code.empty() || record.short_code != wanted || !state::is_person(key)) continue;
    if (key == client_id) {
      // The client's own code is not a failed guess, but the search goes on, as a course code may
      // still match.
      own_code = true;
      continue;
    }
    // A code never takes a record away from a device that holds it now.
    if (record.connected) return Busy{};
    // Past the records' guesses a right code may be a lucky guess: from a source that failed, or
    // once the sources that never failed have spent theirs too, it waits.
    if (guesses_left(code_guesses, now_ms) < 1.0 && (failed_before || guesses_left(fresh_code_guesses, now_ms) < 1.0))
      return Locked{static_cast<std::uint32_t>((1.0 - code_guesses.left) * 60.0 / person_guesses_per_min) + 1};
    // A copy is needed because move_record takes the entry out of the map that is being gone
    // through. For the same reason the loop must not go on afterwards.
    const std::string old_id = key;
    const bool was_connected = move_record(old_id, client_id);
    mitglied_umbenennen(old_id, client_id);
    qa.rebind(old_id, client_id);
    return Rebound{old_id, was_connected};
  }
  if (const auto it = course_codes.find(wanted); it != course_codes.end()) return it->second;
  if (own_code) return NotFound{};

  count_failure(code_failures, client_id, now_ms);
  forget_unlocked(code_failures, now_ms);
  count_source_failure(code_source_failures, source, now_ms);
  // Runs before the shared guesses are reduced, so the reserve for sources without failures pays
  // only when the shared ones were already spent before this attempt.
  if (guesses_left(code_guesses, now_ms) < 1.0 && !failed_before)
    fresh_code_guesses.left = std::max(0.0, guesses_left(fresh_code_guesses, now_ms) - 1.0);
  code_guesses.left = std::max(0.0, guesses_left(code_guesses, now_ms) - 1.0);
  return NotFound{};
}

// Compares family name and student id with the verified roster. Success needs both in the same
// entry and ends the failure count of this device, not that of the source. A failure counts
// against the device, the source and each person whose name matched.
VerifyResult SessionState::verify_person(const std::string& client_id, std::string_view family_name,
                                         std::string_view student_id, std::uint64_t now_ms, const std::string& source) {
  if (auto locked = lock_of(verify_failures, client_id, now_ms)) return *locked;
  if (auto locked = source_lock(source_failures, source, now_ms)) return *locked;

  const std::string wanted = courses::kennung_norm(student_id);
  const auto typed = typed_words(family_name);
  // Whoever failed before (this source, or this device when there is no source) may not go on
  // guessing at a person whose guesses are spent.
  const bool failed_before = source.empty() ? verify_failures.contains(client_id) : source_failures.contains(source);
  const auto guesses_at = [&](std::map<std::int64_t, Guesses>& at, std::int64_t pid) -> Guesses& {
    // A person not asked for before starts with the full number of guesses.
    return at.try_emplace(pid, Guesses{person_guesses, now_ms}).first->second;
  };
  std::vector<std::int64_t> named;
  for (const auto& entry : verified_roster) {
    if (!names_match(typed, entry.name)) continue;
    if (!wanted.empty() && courses::kennung_norm(entry.student_id) == wanted) {
      auto& g = guesses_at(guesses_at_person, entry.participant_id);
      // Even the right details wait here once the guesses at this person are spent, and this
      // answer uses up nothing further.
      if (guesses_left(g, now_ms) < 1.0 &&
          (failed_before || guesses_left(guesses_at(fresh_guesses_at_person, entry.participant_id), now_ms) < 1.0))
        return Locked{static_cast<std::uint32_t>((1.0 - g.left) * 60.0 / person_guesses_per_min) + 1};
      verify_failures.erase(client_id);
      return Verified{entry.name, entry.participant_id};
    }
    // Only remembered for now: a later entry with the same name may have the right id, and then
    // nobody is charged.
    named.push_back(entry.participant_id);
  }
  // Somebody who types a name that is not listed lowers no person's guesses; the device and the
  // source are still counted below.
  for (const auto pid : named) {
    auto& g = guesses_at(guesses_at_person, pid);
    // The reserve is charged before the person's own guesses are lowered, so the attempt that uses
    // up the last of those does not also cost the reserve.
    if (guesses_left(g, now_ms) < 1.0 && !failed_before) {
      auto& fresh = guesses_at(fresh_guesses_at_person, pid);
      fresh.left = std::max(0.0, guesses_left(fresh, now_ms) - 1.0);
    }
    g.left = std::max(0.0, guesses_left(g, now_ms) - 1.0);
  }

  count_failure(verify_failures, client_id, now_ms);
  forget_unlocked(verify_failures, now_ms);
  count_source_failure(source_failures, source, now_ms);
  return NotVerified{};
}

// Moves the first other record of this person to the client, whether or not the old device is
// still connected; the result says which it was. Gives nothing when there is no other record.
std::optional<Rebound> SessionState::rebind_person(std::int64_t participant_id, const std::string& client_id) {
  for (const auto& [key, record] : participants) {
    if (record.participant_id != participant_id || key == client_id) continue;
    const std::string old_id = key;
    const bool was_connected = move_record(old_id, client_id);
    mitglied_umbenennen(old_id, client_id);
    qa.rebind(old_id, client_id);
    return Rebound{old_id, was_connected};
  }
  return std::nullopt;
}

namespace {

// Finds a record of this person whose device is gone. Records without a participant id never
// match, as an empty optional equals no number.
const Participant* left_record(const common::KeyedMap<Participant>& map, std::int64_t participant_id) {
  for (const auto& [key, record] : map)
    if (!record.connected && record.participant_id == participant_id && is_person(key)) return &record;
  return nullptr;
}

}  // namespace

// Unlike rebind_person it takes only a record whose device has left, and only when the client has
// none yet, so nothing is overwritten. Returns the old id.
std::optional<std::string> SessionState::take_over(std::int64_t participant_id, const std::string& client_id) {
  if (participants.empty() || participants.contains(client_id)) return std::nullopt;
  const Participant* record = left_record(participants, participant_id);
  if (!record) return std::nullopt;
  // Copied before the move, after which the pointer into the map no longer holds.
  const std::string old_id = record->client_id;
  move_record(old_id, client_id);
  mitglied_umbenennen(old_id, client_id);
  qa.rebind(old_id, client_id);
  return old_id;
}

bool SessionState::take_over_too_soon(std::int64_t participant_id, std::uint64_t now_ms) const {
  const Participant* record = left_record(participants, participant_id);
  if (!record || !record->left_ms) return false;
  // If the clock has gone back behind the time of leaving, no time counts as passed, so the answer
  // is still "too soon" instead of a huge difference.
  const std::uint64_t since = now_ms > *record->left_ms ? now_ms - *record->left_ms : 0;
  // A device that left at 10000 ms blocks a takeover up to 39999 and no longer at 40000.
  return since < 30000;
}

// A closed room still lets in clients that have a record and persons already present under another
// device; newcomers are turned away.
bool SessionState::join_closed_for(const std::string& client_id, std::optional<std::int64_t> participant_id) const {
  if (!join_closed) return false;
  if (participants.empty()) return true;
  if (participants.contains(client_id)) return false;
  if (participant_id)
    for (const auto& [key, record] : participants)
      if (record.participant_id == participant_id && state::is_person(key)) return false;
  return true;
}

// A name is taken only while another person with it is connected, so the name of a device that has
// left can be used again. Comparison ignores case and outer blanks; an empty name is never taken.
bool SessionState::name_taken(const std::string& client_id, std::string_view name) const {
  const std::string wanted = text::to_lower(text::trim(name));
  if (wanted.empty()) return false;
  const auto& named = room_index().by_name;
  const auto keys = named.find(wanted);
  if (keys == named.end()) return false;
  return std::ranges::any_of(keys->second, [&](const std::string& key) {
    const auto it = participants.find(key);
    if (it == participants.end()) return false;
    const auto& record = it->second;
    return record.connected && record.client_id != client_id && state::is_person(record.client_id);
  });
}

void SessionState::mark_guest(const std::string& client_id, bool guest) {
  if (const auto it = participants.find(client_id); it != participants.end()) it->second.guest = guest;
}

// Removes a person everywhere it is listed here and returns the label it had. Group records and
// unknown ids are refused before anything changes.
std::expected<std::string, SessionError> SessionState::remove_participant(const std::string& client_id) {
  const auto refused = std::unexpected(SessionError(SessionError::Code::TransitionNotAllowed));
  if (!state::is_person(client_id)) return refused;
  // The node keeps the record alive after it has left the map. forget_record needs it that way,
  // since it expects one record less than the index knows.
  auto node = participants.extract(client_id);
  if (!node) return refused;
  forget_record(client_id, node.mapped());
  removed_clients.insert(client_id);
  tempo.votes.erase(client_id);
  if (group_phase)
    for (auto& group : group_phase->groups) {
      const auto at = std::find(group.member_ids.begin(), group.member_ids.end(), client_id);
      if (at == group.member_ids.end()) continue;
      const auto index = static_cast<std::size_t>(at - group.member_ids.begin());
      group.member_ids.erase(at);
      // Labels run parallel to the ids, so the same position goes from both. The check allows for
      // a label list that is shorter than the list of ids.
      if (index < group.member_labels.size())
        group.member_labels.erase(group.member_labels.begin() + static_cast<std::ptrdiff_t>(index));
    }
  for (auto& [slot, members] : former_groups) std::erase(members, client_id);
  return std::move(node.mapped().label);
}

// Takes one removed record out of the index without a full rebuild. To be called after the record
// has left the map.
void SessionState::forget_record(const std::string& key, const Participant& record) {
  // Kept only when it was up to date before the record went; else it is taken anew when needed.
  if (!room_index_.taken || room_index_.participants != participants.size() + 1 ||
      room_index_.course_codes != course_codes.size()) {
    room_index_.taken = false;
    return;
  }
  const auto& code = record.short_code;
  // A code can be shared with the course list or another record; it is released for new codes only
  // when nobody uses it any more.
  const bool still_used = course_codes.contains(code) || std::ranges::any_of(participants, [&](const auto& entry) {
                            return entry.second.short_code == code;
                          });
  if (!still_used) room_index_.codes.erase(code);
  if (const auto named = room_index_.by_name.find(text::to_lower(record.label)); named != room_index_.by_name.end())
    std::erase(named->second, key);
  note_room_size();
}

// Continues numbering after the highest anonymous label among the records, so a new label does not
// repeat one in use: "Teilnehmer 3" and "Participant 7" give 8. Without such labels it starts at
// 1.
void SessionState::restore_next_participant_no() {
  std::optional<std::uint32_t> highest;
  for (const auto& [key, record] : participants)
    if (const auto n = anon_no(record.label); n && (!highest || *n > *highest)) highest = n;
  next_participant_no = highest ? *highest + 1 : 1;
}

// Replaces the id in its place, so the labels that run parallel to the group members still fit.
// Former groups are changed too, because antwort_plaetze looks there for the person's earlier
// answers.
void SessionState::mitglied_umbenennen(const std::string& old_id, const std::string& new_id) {
  if (group_phase)
    for (auto& group : group_phase->groups)
      std::replace(group.member_ids.begin(), group.member_ids.end(), old_id, new_id);
  for (auto& [slot, members] : former_groups) std::replace(members.begin(), members.end(), old_id, new_id);
}

}  // namespace zv::session::state
