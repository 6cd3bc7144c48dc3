#pragma once
// The in-memory state of the one running live session (`SessionState`): its plan, phase,
// participants, groups, wall, pace votes and the teacher's switches. Plain data with methods; no
// input or output, no locks, no waiting. Owned by the session engine alone.
//
// Also the free functions over hotspot questions (the clicked point of an answer and the target
// regions of a question's options), used by the grading outside a session too.
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "common/keyed_hash.hpp"
#include "session/picker.hpp"
#include "session/protocol.hpp"
#include "session/qa.hpp"
#include "session/qa_changes.hpp"
#include "session/tempo.hpp"

namespace zv::session::state {

enum class Phase : std::uint8_t { Lobby = 0, Active = 1, Ended = 2 };
enum class ItemState : std::uint8_t { Pending = 0, Open = 1, Closed = 2, Revealed = 3 };
// Who a question view is built for: a participant's device, or the teacher's screens (cockpit,
// projector, previews), which see the same stripped options in a reproducible order.
enum class Form : std::uint8_t { Device = 0, Teacher = 1 };

// One item of the run's plan.
struct PlaylistItem {
  std::int64_t sq_id = 0;        // unique within the run
  std::int64_t question_id = 0;  // the stored question; both rounds of a peer-instruction pair share it
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string solution_md;
  nlohmann::json options;  // solutions included
  nlohmann::json i18n;     // per language {"title", "body_md", "solution_md", "options_json"}; null when none
  std::uint64_t round = 1;
  std::optional<std::int64_t> complex_id;
  std::optional<std::int64_t> playlist_item_id;  // the playlist entry the item came from
  std::optional<std::int64_t> deadline_ms;
  bool deadline_lock = false;
  ItemState state = ItemState::Pending;

  // --- What devices and screens see of the item (device_items.cpp) ---
  // The options without what gives the answer away; "items" shuffled anew for devices, in a
  // reproducible order (never the correct one) on the teacher's screens.
  nlohmann::json public_options(Form form) const;
  // The translations with cloze bodies masked; without solutions also no "solution_md" and no
  // choice explanations. Null when there are none.
  nlohmann::json i18n_masked(bool with_solutions) const;
  // A solution text (any character counts) or an explanation, in the base texts or a translation.
  bool has_solution() const;
  protocol::QuestionOpen to_open(std::uint64_t now_ms, Form form, std::string_view lang) const;
};

// One question block as devices and the cockpit show it.
struct ComplexInfo {
  std::string title;
  std::string preamble;
  nlohmann::json i18n;
};

struct Grade {
  std::optional<std::int64_t> grade;  // whole percentage
  std::string comment;
};

struct Participant {
  std::string client_id;  // equal to the key in the participant map
  std::string label;
  std::optional<std::int64_t> participant_id;
  std::string short_code;
  bool connected = true;
  std::optional<std::uint64_t> left_ms;
  bool guest = false;
  std::uint32_t picked_count = 0;
  std::unordered_map<std::int64_t, nlohmann::json> answers;
  std::unordered_map<std::int64_t, nlohmann::json> excluded_answers;
  std::unordered_map<std::int64_t, Grade> grades;
  std::unordered_map<std::int64_t, std::string> idea_groups;
};

// "plenum" and every client id beginning with "group-" stand for the plenum and groups.
bool is_person(std::string_view client_id);
// A group's record: its key begins with "group-".
bool is_group_key(std::string_view key);

struct Group {
  std::string slot;  // "group-r{round}-g{n}" or "group-free-{letter}"
  std::string name;
  std::vector<std::string> member_ids;
  std::vector<std::string> member_labels;  // parallel to member_ids; may be shorter
  std::optional<std::string> letter;       // free groups only
};

struct GroupPhase {
  std::vector<Group> groups;
  std::map<std::int64_t, std::vector<std::string>> task_of;  // sq_id -> slots
  std::uint64_t round = 1;
  std::uint64_t rounds_total = 1;
};

namespace handout_an {
struct Alle {};
struct Gruppen {
  std::vector<std::string> slots;
};
struct Personen {
  std::vector<std::string> client_ids;
};
}  // namespace handout_an
using HandoutAn = std::variant<handout_an::Alle, handout_an::Gruppen, handout_an::Personen>;

struct Handout {
  HandoutAn an;
  protocol::FilesMsg msg;
  std::uint64_t sent_ms = 0;
  std::uint64_t empfaenger = 0;
};

// One confidence level with its count and share of right answers.
struct ConfidenceStat {
  std::string level;
  std::uint64_t n = 0;
  std::optional<double> p;
};

struct CourseCode {
  std::int64_t participant_id = 0;
  std::string name;
};

struct RosterEntry {
  std::string name;
  std::int64_t participant_id = 0;
  std::string student_id;
};

struct VerifyFailure {
  std::uint32_t failures = 0;
  std::uint64_t locked_until_ms = 0;
};

// Failed tries from one source within its window.
struct SourceFailures {
  std::uint32_t failures = 0;
  std::uint64_t window_start_ms = 0;
};

struct Podium {
  nlohmann::json view;  // the public podium as shown
  bool names = false;
};

// The persons ranked by right answers over the questions that count for scores.
struct RanglisteRow {
  std::string client_id;
  std::uint32_t place = 1;  // equal right counts share a place; the next place skips
  std::uint32_t right = 0;
};
struct Rangliste {
  std::vector<RanglisteRow> rows;  // most right first, ties by client id in byte order
  std::uint32_t graded = 0;        // questions that count
  // {"place", "total", "right", "graded"} of the client's row; null when it has none.
  nlohmann::json mine(std::string_view client_id) const;
  // Row positions in client-id order, so that every device's own row is found in log time.
  std::vector<std::uint32_t> by_client;
};

// A person's balance after one item: right answers so far and the verdict on this item (2 when
// the item does not count).
struct Bilanz {
  std::string client_id;
  std::uint32_t right = 0;
  std::uint8_t urteil = 2;
  std::uint32_t graded = 0;
};

// --- Participants, groups, stations and handouts: types ------------------------------------------

// The anonymous label of a number ("Teilnehmer 3" / "Participant 3" by the interface language).
std::string anon_label(std::uint32_t number);
// The number of an anonymous label in either language; none for "Teilnehmer 07" or "Gast 3".
std::optional<std::uint32_t> anon_no(std::string_view label);
// The words by which names are compared: lower case, accents folded, "ae"/"oe"/"ue" as one letter.
std::vector<std::string> name_woerter(std::string_view name);

// Outcomes of a rejoin code and of a verified join.
struct Rebound {
  std::string old_client_id;
  bool was_connected = false;
};
struct NotFound {};
struct Busy {};  // the code belongs to a record whose device is connected
struct Locked {
  std::uint32_t seconds = 0;  // to wait before trying again
};
struct Verified {
  std::string name;
  std::int64_t participant_id = 0;
};
struct NotVerified {};
using RejoinResult = std::variant<Rebound, CourseCode, NotFound, Busy, Locked>;
using VerifyResult = std::variant<Verified, NotVerified, Locked>;

// Failed tries that lock a device for a while.
inline constexpr std::uint32_t failures_before_lock = 5;
inline constexpr std::uint64_t lock_ms = 60000;
// Failed verified joins or rejoin codes that lock a source (peer address, the relay's digest of
// the browser's address, or a relay connection of a relay that sends no digest) for the rest of
// its 60 s window: enough for a class behind one address to mistype, few enough to stop guessing
// with invented client ids.
inline constexpr std::uint32_t lan_source_failures_before_lock = 100;
inline constexpr std::uint32_t relay_source_failures_before_lock = 5;
// Wrong student ids typed with a listed person's family name: a burst of guesses, then one a
// minute. Past it only sources without failures of their own may try that person, so a
// guesser gets no further while the person herself still verifies.
inline constexpr double person_guesses = 20;
inline constexpr double person_guesses_per_min = 1;
// Past this many entries a failure map forgets those no longer locked.
inline constexpr std::size_t failure_entries_kept = 10000;
inline constexpr std::size_t rejected_new_kept = 10000;

// The result of a teacher's move of a member.
struct MemberMove {
  std::uint64_t round = 1;
  std::string member_id;
  std::optional<std::size_t> target;  // index of the target group
};

struct StationQuestion {
  std::int64_t sq_id = 0;
  std::string title;
};

// The cockpit's view of one question block run as a station.
struct StationView {
  std::int64_t complex_id = 0;
  std::string title;
  nlohmann::json i18n;
  std::vector<std::string> slots;
  std::vector<std::string> group_names;
  std::vector<StationQuestion> questions;
  std::vector<std::int64_t> answered;
  std::optional<std::int64_t> deadline_ms;
};
nlohmann::json to_json(const StationView& view);

struct ClosedStation {
  std::int64_t complex_id = 0;
  std::vector<std::int64_t> sq_ids;  // the questions closed, in plan order
};

// A station assignment: the block and the index of the group that works on it.
struct StationAssignment {
  std::int64_t complex_id = 0;
  std::size_t group = 0;
};

// The suspend form of handouts: {"msg", "an", "sent_ms", "empfaenger"}, the rule "Alle" or
// {"Gruppen": [...]} / {"Personen": [...]}.
nlohmann::json to_json(const HandoutAn& an);
nlohmann::json to_json(const Handout& handout);
// Also reads {"Alle": null} and a handout as the array [msg, an, sent_ms, empfaenger]; none when any
// handout lacks a field or has one of the wrong type.
std::optional<std::vector<Handout>> handouts_from_json(const nlohmann::json& list);

// -------------------------------------------------------------------------------------------------

// The refusals of the session state; the text is what the teacher sees.
class SessionError : public std::exception {
 public:
  enum class Code : std::uint8_t {
    UnknownQuestion = 0,
    OtherQuestionOpen = 1,
    TransitionNotAllowed = 2,
    QuestionNotOpen = 3,
    SessionEnded = 4,
    StationsNeedGroupPhase = 5,
    InvalidAnswer = 6,
    // A teacher's change the store could not take yet; it stands and is written once it can be.
    HeldBack = 7,
    // A teacher's change the database refused; it stands in the session only.
    NotStored = 8,
  };
  explicit SessionError(Code code) : code_(code) {}
  Code code() const noexcept { return code_; }
  const char* what() const noexcept override;
  friend bool operator==(const SessionError& a, const SessionError& b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

class SessionState {
 public:
  // The initial record for a fresh run.
  SessionState(std::string join_code, std::vector<PlaylistItem> items);

  // Closes what is open and ends the run.
  void end();
  // Inserts items right after the current position of the plan, never inside a started block.
  void insert_items_next(std::vector<PlaylistItem> new_items);

  PlaylistItem* item(std::int64_t sq_id);
  const PlaylistItem* item(std::int64_t sq_id) const;

  // --- Result charts (result_chart.cpp) ---
  // The teacher's chart of the first item with this id, {"kind": "none"} when there is none.
  nlohmann::json chart_for(std::int64_t sq_id) const;
  // The devices' chart: a word cloud without hidden terms, cut to "max_terms".
  nlohmann::json chart_public(std::int64_t sq_id) const;
  // While kept, `chart_public` computes each question's chart once and hands out that copy: a
  // wave of joins then costs the same in any room. Only the engine keeps them, and only across
  // commands that change no chart (a join that moves no record, a leave); `forget_kept_charts`
  // drops them before any other.
  void keep_charts(bool on) const { kept_charts_.on = on; }
  void forget_kept_charts() const { kept_charts_.charts.clear(); }
  // Hides or shows a word-cloud term by its term key.
  std::expected<void, SessionError> set_term_hidden(std::int64_t sq_id, std::string_view term, bool hidden);
  // Records of any kind that hold a counted (not excluded) answer to the item.
  std::uint64_t answer_count(std::int64_t sq_id) const;
  // --- end of result charts ---

  // --- Answers (state_answers.cpp) ---
  // Stores a device's answer under a participant-map key (a client id or a group's slot) when its
  // item is open and the payload passes the checks of the item's type; a new submit replaces the
  // old answer whole, drops its exclusion and grade, keeps its cluster name and carries idea
  // groups over by idea text.
  std::expected<void, SessionError> record_answer(const std::string& key, std::int64_t sq_id, nlohmann::json payload);
  // --- end of answers ---

  // --- Device state sync (sync.cpp) ---
  // Everything a device shows at this moment, for a joining or resyncing device.
  protocol::StateSync state_sync_for(const std::string& client_id, std::uint64_t now_ms) const;
  // The answers of the device's group, each with the label of the member who gave it, by sq_id.
  std::vector<protocol::GroupAnswer> group_answers_for(const std::string& client_id) const;
  // The wall as the device sees it with its own items and votes; null while off and empty.
  nlohmann::json qa_for(const std::string& client_id) const;
  nlohmann::json qa_public_for(const std::string& client_id) const;
  // A whole view of the wall went to the device: a device that takes changes holds it now.
  void qa_whole_sent(const std::string& client_id, const nlohmann::json& view);
  // The device's join: with `takes_changes` it holds the view of its state from now on, without
  // it gets whole views.
  void qa_joined(const std::string& client_id, bool takes_changes, const nlohmann::json& view);
  // --- end of device state sync ---

  // --- Judgements and counting (state_judgements.cpp) ---
  // The keys an answer of this client may be stored under: its current group's slot, former
  // groups' slots in byte order, then the client id.
  std::vector<std::string> antwort_plaetze(const std::string& client_id) const;
  // These three answer the key under which the judged answer is stored.
  std::expected<std::string, SessionError> set_answer_excluded(const std::string& client_id, std::int64_t sq_id,
                                                               bool excluded);
  std::expected<std::string, SessionError> set_answer_grade(const std::string& client_id, std::int64_t sq_id,
                                                            std::optional<std::uint64_t> grade,
                                                            std::string_view comment);
  std::expected<std::string, SessionError> set_answer_cluster(const std::string& client_id, std::int64_t sq_id,
                                                              std::string_view name);
  // Renames a cluster wherever its name is exactly `old_name`; answers the keys changed.
  std::expected<std::vector<std::string>, SessionError> rename_cluster(std::int64_t sq_id, std::string_view old_name,
                                                                       std::string_view new_name);
  // Whether the item counts for personal scores.
  bool zaehlt(const PlaylistItem& item) const;
  // 1 right, 0 wrong, 2 no verdict, for the record's counted answer.
  std::uint8_t urteil_gezaehlt(const std::string& key, const PlaylistItem& item) const;
  std::vector<ConfidenceStat> confidence_for(std::int64_t sq_id) const;
  // --- end of judgements and counting ---

  // --- Idea wall groups (state_ideas.cpp) ---
  enum class Placing : std::uint8_t { Set, NotHere, Refused };
  // Puts one idea of the answer stored under `key` into the group `name` (already normalised; ""
  // takes it out); refused when the answer has no idea of that index.
  Placing idee_zuordnen_am_platz(const std::string& key, std::int64_t sq_id, std::size_t index,
                                 const std::string& name);
  // Groups an idea of the client's answer, found at its answer places; answers the place.
  std::expected<std::string, SessionError> set_idea_group(const std::string& client_id, std::int64_t sq_id,
                                                          std::size_t index, std::string_view name);
  // Groups the ideas named by their idea keys (never the plenum's); answers the keys changed.
  std::expected<std::vector<std::string>, SessionError> set_idea_group_by_keys(std::int64_t sq_id,
                                                                               const std::vector<std::string>& keys,
                                                                               std::string_view name);
  // Declares a group, also one no idea is in yet.
  std::expected<void, SessionError> add_idea_group(std::int64_t sq_id, std::string_view name);
  // Renames a group in every stored group list and among the declared names; answers the keys changed.
  std::expected<std::vector<std::string>, SessionError> rename_idea_group(std::int64_t sq_id, std::string_view old_name,
                                                                          std::string_view new_name);
  // --- end of idea wall groups ---

  // --- Podium, balances and picking (state_podium.cpp) ---
  Rangliste rangliste() const;
  // {"places": at most 9 of the rows on places 1 to 3 with a right answer, "more": the rest of them,
  //  "graded", "total"}; labels only when names are shown.
  nlohmann::json podium_public_aus(const Rangliste& ranking, bool names) const;
  nlohmann::json podium_public(bool names) const;
  nlohmann::json podium_mine(std::string_view client_id) const;
  // One entry per person, by client id.
  std::vector<Bilanz> bilanzen(const PlaylistItem& item) const;
  // A connected device chosen at random, preferring those picked less often (only among those that
  // answered the open question, when asked); counts the pick.
  std::optional<std::string> pick(bool only_answered, const picker::RandomSource& random);
  // --- end of podium ---

  // --- Question items as devices see them (device_items.cpp) ---
  // Whether a question assigned as a group task is the task of this device's group.
  bool question_visible_for(std::string_view client_id, std::int64_t sq_id) const;
  // The one open question outside any block.
  std::optional<protocol::QuestionOpen> active_open_with(std::uint64_t now_ms, Form form) const;
  // The open block when every open item lies in it and no stations are open.
  std::optional<protocol::UnitOpen> active_unit_open_with(std::uint64_t now_ms, Form form) const;
  // The open block or station as this device sees it, always in the device form.
  std::optional<protocol::UnitOpen> active_unit_open_for(std::string_view client_id, std::uint64_t now_ms) const;
  // The closed single question still standing on the teacher's screens.
  std::optional<protocol::QuestionOpen> closed_standing_teacher(std::uint64_t now_ms) const;
  // The item's choice explanations {id: text}; null when there are none.
  nlohmann::json explain_of(std::int64_t sq_id) const;
  // {lang: {"solution_md"?, "explain"?}} of the translations; null when none has either.
  nlohmann::json solution_i18n(std::int64_t sq_id) const;
  // The reveal a device receives; solution, translations and explanations only once sent.
  protocol::Reveal reveal_sync(const PlaylistItem& item) const;
  // Whether the reveal of this item currently stands on the devices.
  bool reveal_on_devices(std::int64_t sq_id) const;
  // Every revealed item but "info" with its full reveal, in plan order.
  std::vector<protocol::FollowupItem> followup_items(std::uint64_t now_ms) const;
  // --- end of question items ---

  // --- Suspend snapshot (suspend_hints.cpp) ---
  // What only memory holds of the run, as the twenty keys of the suspend snapshot; changes nothing.
  nlohmann::json suspend_hints() const;

  // Run and plan
  std::string join_code;
  std::optional<std::int64_t> run_id;
  std::vector<PlaylistItem> items;
  std::unordered_map<std::int64_t, ComplexInfo> complexes;
  std::string question_lang = "de";
  Phase phase = Phase::Lobby;

  // Question flow
  std::optional<std::int64_t> standing;
  std::optional<std::int64_t> last_closed;
  std::optional<std::int64_t> last_revealed;
  bool dismissed = false;
  bool deadline_lock = false;
  bool paused = false;
  std::unordered_map<std::int64_t, std::uint64_t> parked_deadlines;
  std::unordered_set<std::int64_t> solution_sent;
  std::unordered_set<std::int64_t> excluded_questions;
  std::unordered_map<std::int64_t, std::unordered_set<std::string>> hidden_terms;
  std::unordered_map<std::int64_t, std::vector<std::string>> idea_group_names;
  bool review = false;
  bool beamer_only = false;
  std::uint32_t followup_days = 0;

  // Groups, stations and handouts
  std::optional<GroupPhase> group_phase;
  bool free_grouping = false;
  common::KeyedMap<std::vector<std::string>> former_groups;
  std::map<std::pair<std::string, std::int64_t>, std::string> group_answer_by;
  std::vector<std::int64_t> station_ids;
  std::vector<std::int64_t> standing_station_ids;
  std::vector<Handout> handouts;

  // Participants and joining
  common::KeyedMap<Participant> participants;
  std::uint32_t next_participant_no = 1;
  common::KeyedSet removed_clients;
  std::unordered_map<std::string, CourseCode> course_codes;
  std::vector<RosterEntry> verified_roster;
  common::KeyedMap<VerifyFailure> verify_failures;
  bool join_closed = false;
  bool allow_guests = false;
  // Named mode with a course list that admits no guests: a new device needs a course participant.
  bool list_only = false;
  bool name_required = false;
  bool anonymous = false;
  bool verified = false;
  std::uint64_t max_devices = 500;
  std::uint32_t rejected_devices = 0;
  // New devices refused by their address's budget of new identities, each device once (past
  // `rejected_new_kept` remembered, every refusal counts).
  std::uint32_t rejected_new_devices = 0;
  common::KeyedSet rejected_new_ids;
  // Saving answers: the last answer the store writer handled was lost, or its queue is too full to
  // take more; and how many answers of this session were not saved (the engine's view), and how
  // many of the teacher's changes were finally not saved after being held back.
  bool store_failing = false;
  bool writer_congested = false;
  std::uint64_t answers_not_saved = 0;
  std::uint64_t changes_not_saved = 0;

  // Live features
  qa::QaWall qa;
  // What each device that takes the wall's changes holds of it; devices without an entry get
  // whole views. Lives only in memory: a device that comes back joins and gets a whole view.
  std::unordered_map<std::string, qa_changes::Held> qa_held;
  tempo::Tempo tempo;
  std::optional<Podium> podium;

  // --- Participants, groups, stations and handouts (state_people.cpp, state_groups.cpp,
  // state_handouts.cpp) -------------------------------------------------------------------------

  // Joins a device under a new record, or welcomes a known one back; returns its label.
  std::string join_as(const std::string& client_id, const std::optional<std::string>& name,
                      std::optional<std::int64_t> participant_id);
  // Moves a person's record to this device by its rejoin code, throttled per device and per source.
  RejoinResult rejoin_by_code(std::string_view code, const std::string& client_id, std::uint64_t now_ms,
                              const std::string& source = {});
  // Checks a typed family name and student id against the course list, throttled per device and
  // per source (the address or relay connection the join came through). Failures cost the one who
  // makes them: the persons they name stay free to verify.
  VerifyResult verify_person(const std::string& client_id, std::string_view family_name, std::string_view student_id,
                             std::uint64_t now_ms, const std::string& source = {});
  std::optional<Rebound> rebind_person(std::int64_t participant_id, const std::string& client_id);
  std::optional<std::string> take_over(std::int64_t participant_id, const std::string& client_id);
  bool take_over_too_soon(std::int64_t participant_id, std::uint64_t now_ms) const;
  bool join_closed_for(const std::string& client_id, std::optional<std::int64_t> participant_id) const;
  bool name_taken(const std::string& client_id, std::string_view name) const;
  void mark_guest(const std::string& client_id, bool guest);
  std::expected<std::string, SessionError> remove_participant(const std::string& client_id);
  void restore_next_participant_no();
  // In the map and neither the plenum nor a group.
  bool is_person(const std::string& client_id) const;
  // The label, or the client id itself for an unknown one.
  std::string label_of(const std::string& client_id) const;
  void mitglied_umbenennen(const std::string& old_id, const std::string& new_id);

  // The device's group: the first group of the phase that lists the client id.
  const Group* group_of(std::string_view client_id) const;
  void set_group_phase(std::optional<GroupPhase> next);
  void set_free_grouping(bool on);
  std::optional<std::string> free_group_create(const std::string& client_id);
  bool free_group_join(const std::string& client_id, std::string_view letter, bool force);
  bool free_group_leave(const std::string& client_id);
  std::optional<MemberMove> move_member_to_slot(const std::optional<std::string>& client_id, const std::string& label,
                                                const std::optional<std::string>& slot);
  std::optional<protocol::GroupHint> rebind_group_member(const std::string& client_id, const std::string& label);
  std::expected<void, SessionError> open_unit(std::int64_t complex_id, std::optional<std::int64_t> deadline_ms);
  std::expected<void, SessionError> open_stations(const std::vector<StationAssignment>& assignments,
                                                  std::optional<std::int64_t> deadline_ms);
  std::expected<std::vector<ClosedStation>, SessionError> close_stations();
  std::vector<StationView> standing_station_views() const;
  std::optional<StationView> station_view(std::int64_t complex_id) const;

  // Stores a handout; returns the message and its recipients sorted by byte order.
  std::pair<protocol::FilesMsg, std::vector<std::string>> add_handout(std::string text,
                                                                      std::vector<protocol::FileItem> files,
                                                                      HandoutAn rule, std::uint64_t now_ms);
  bool handout_fuer(const Handout& handout, std::string_view client_id) const;
  nlohmann::json handouts_cockpit() const;

  // Failed verified joins per source, failed rejoin codes per device and per source, and the
  // guesses left at each listed person (participant id).
  common::KeyedMap<SourceFailures> source_failures;
  common::KeyedMap<VerifyFailure> code_failures;
  common::KeyedMap<SourceFailures> code_source_failures;
  struct Guesses {
    double left = 0;
    std::uint64_t at_ms = 0;
  };
  std::map<std::int64_t, Guesses> guesses_at_person;
  // Past a person's guesses, the guesses at them by sources that never failed (a guesser opening a
  // connection per guess is such a source each time): while they last the person herself still
  // verifies from a connection of her own, and no number of connections guesses faster than both.
  std::map<std::int64_t, Guesses> fresh_guesses_at_person;
  // Guesses at the absent records' rejoin codes: a wrong code is a guess at each of them, so every
  // record's budget is this one, whichever sources guess (the person guesses' burst and pace).
  // Past it a source that failed may not take a record; one that never failed may, while the
  // second budget lasts, which the failures of such sources spend: one guesser never keeps the
  // pupil herself out, and no number of sources guesses faster than both budgets.
  Guesses code_guesses{person_guesses, 0};
  Guesses fresh_code_guesses{person_guesses, 0};
  // -----------------------------------------------------------------------------------------------

  // The keys of the group records ("group-..."), without a walk over the room.
  const std::vector<std::string>& group_keys() const { return room_index().group_keys; }

 private:
  // What a join would otherwise find by walking every record: the short codes in use (records' and
  // the course's) and the group records' keys. `join_as` and `remove_participant` keep it; it is
  // taken anew when the numbers of records it was taken at no longer match (records placed or
  // dropped directly). Short codes and keys are never changed in place outside those two.
  struct RoomIndex {
    std::unordered_set<std::string> codes;
    std::vector<std::string> group_keys;
    // The keys of the records by their label in lower case.
    std::unordered_map<std::string, std::vector<std::string>> by_name;
    std::size_t participants = 0;
    std::size_t course_codes = 0;
    bool taken = false;
  };
  // The state belongs to one task at a time (the engine's), so the lazily taken index needs no lock.
  RoomIndex& room_index() const;
  bool room_index_fresh() const;
  void note_room_size() const;
  // After the record under `key` is gone: its code is free unless another still holds it.
  void forget_record(const std::string& key, const Participant& record);
  // Moves the record under `old_id` to `client_id`; whether its device was connected.
  bool move_record(const std::string& old_id, const std::string& client_id);
  mutable RoomIndex room_index_;
  // A state copied or moved starts without them: what changes it later never meets old charts.
  struct KeptCharts {
    KeptCharts() = default;
    KeptCharts(const KeptCharts&) noexcept {}
    KeptCharts(KeptCharts&&) noexcept {}
    KeptCharts& operator=(const KeptCharts&) noexcept {
      reset();
      return *this;
    }
    KeptCharts& operator=(KeptCharts&&) noexcept {
      reset();
      return *this;
    }
    KeptCharts& reset() noexcept {
      charts.clear();
      on = false;
      return *this;
    }
    std::unordered_map<std::int64_t, nlohmann::json> charts;
    bool on = false;
  };
  mutable KeptCharts kept_charts_;
};

}  // namespace zv::session::state
