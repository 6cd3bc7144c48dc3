#pragma once
// Playlists: the tree of main playlists (kind "root"), sections ("section") and question blocks
// ("complex") in `playlists`, their items in `playlist_items`, and the session time booked to a
// node in `playlist_time_log`.
//
// The one ordering rule: the items of a node and its child nodes draw their `sort_order` from one
// sequence, the node's slots. Only the relative order counts (gaps allowed); on equal values items
// come before nodes, then lower ids first. Main playlists are ordered among themselves by
// `sort_order`, then `id`, independently of any slot sequence.
//
// Building blocks for operations on the tree (use them rather than new SQL for the same thing):
//  - slots: `slots_of`, `next_slot`, `next_sort`, `write_slots`, `place`;
//  - `in_reihenfolge`: runs a multi-statement reordering inside the savepoint "zv_reihenfolge";
//  - tree walks in SQL: `kSubtreeCte` (the node ?1 and its descendants as `sub(id)`) and `root_of`
//    (the main playlist of a node);
//  - the in-memory tree: `load_tree` / `playlist_tree` and `PlaylistTree::linear_items` (run order);
//  - nesting of question blocks: `chain_has_complex`, `subtree_has_complex`, `nested_complex_err`;
//  - translations: `merge_i18n`.
//
// Every function takes the store's writer connection (run inside `Store::with`). Failures are
// thrown: AppError (not_found, invalid) or SQLite::Exception (a database error; also a single-row
// read that finds no row). Nothing here opens a transaction unless its comment says so.
//
// The code: playlists.cpp (slots, tree walks, reading the tree), playlist_nodes.cpp (creating and
// editing nodes), playlist_items.cpp (adding content), playlist_runs.cpp (the live session's use).
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.hpp"

namespace zv::playlists {

using Id = std::int64_t;

// ---- Slots ------------------------------------------------------------------------------------

enum class SlotKind { Item, Node };

// One slot of a node: one of its items or one of its child nodes.
struct Slot {
  SlotKind kind = SlotKind::Item;
  Id id = 0;
  bool operator==(const Slot&) const = default;
};

// Not found when no node has this id.
void ensure_exists(SQLite::Database& db, Id node);
// The `sort_order` that appends a slot after every item and child node of the node (0 when empty).
std::int64_t next_slot(SQLite::Database& db, Id node);
// The `sort_order` of a new node: with a parent its next slot; without one a value before every
// main playlist (0 when there is none).
std::int64_t next_sort(SQLite::Database& db, std::optional<Id> parent);
// The node's slots in slot order.
std::vector<Slot> slots_of(SQLite::Database& db, Id node);
// Makes each listed slot a slot of `parent`, numbered 0, 1, 2 … in list order. No savepoint.
void write_slots(SQLite::Database& db, Id parent, const std::vector<Slot>& slots);
// Moves the slot to `position` among the parent's slots (clamped to first .. last) and renumbers
// the parent. The node it came from keeps its numbering, gap included. No savepoint.
void place(SQLite::Database& db, const Slot& slot, Id parent, std::int64_t position);
// `place` of an existing item into an existing node, atomically.
void playlist_item_place(SQLite::Database& db, Id item, Id parent, std::int64_t position);

// Runs f() inside "SAVEPOINT zv_reihenfolge": released on success; on failure rolled back (errors
// of the rollback ignored) and the first failure rethrown.
void in_reihenfolge(SQLite::Database& db, const std::function<void()>& f);

// ---- Tree walks -------------------------------------------------------------------------------

// "WITH RECURSIVE sub(id) AS (…)": the node bound as ?1 and all its descendants. Prefix a query
// with it and join on `sub`.
extern const std::string kSubtreeCte;
// The main playlist holding the node (the node itself for a main playlist). A node that does not
// exist fails with the database error of a missing row.
Id root_of(SQLite::Database& db, Id node);

// ---- Views ------------------------------------------------------------------------------------

struct PlaylistRoot {
  Id id = 0;
  std::string name;
  std::optional<std::string> semester;
  std::optional<Id> course_id;
  std::optional<std::string> course_name;
  std::optional<Id> topic_id;
  std::optional<std::string> topic_name;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::int64_t total = 0;
  std::int64_t used = 0;
  double time_s = 0;
  std::optional<std::int64_t> plan_s;
  bool is_sample = false;
  bool archived = false;
  std::string i18n_json;
  std::optional<std::string> topic_i18n_json;
  std::optional<std::string> course_i18n_json;
};

struct PlaylistNode {
  Id id = 0;
  std::optional<Id> parent_id;
  std::string kind;
  std::string name;
  std::optional<Id> topic_id;
  std::optional<std::string> preamble_md;
  std::optional<Id> scenario_id;
  std::optional<std::string> scenario_title;
  std::optional<std::string> scenario_md;
  std::string i18n_json;
  std::string scenario_i18n;
  bool has_en = false;
  bool skipped = false;
  std::int64_t pool_n = 0;
  std::int64_t sort_order = 0;
  std::string note;
  std::optional<Id> next_node_id;
  std::optional<Id> next_item_id;
};

struct PlaylistItemRow {
  Id id = 0;
  Id playlist_id = 0;
  Id question_id = 0;
  std::string title;
  std::string titles_json;
  std::string qtype;
  std::int64_t sort_order = 0;
  bool peer_instruction = false;
  std::int64_t priority = 2;
  bool archived = false;
  std::optional<std::int64_t> time_budget_s;
  std::string note;
  std::optional<Id> scenario_id;
  std::optional<std::uint32_t> score;
  std::optional<std::uint32_t> score_all;
  std::uint32_t score_runs = 0;
  std::optional<double> used_time_s;
  std::optional<double> used_time_avg_s;
  std::uint32_t time_runs = 0;
};

// A node's own items (not those of its descendants).
struct PlaylistProgress {
  Id id = 0;
  std::int64_t total = 0;
  std::int64_t used = 0;
  std::int64_t runs = 0;
  double time_s = 0;
};

struct PlaylistTree {
  // By parent (the top node first), then sort_order, then id.
  std::vector<PlaylistNode> nodes;
  // By node, then sort_order, then id.
  std::vector<PlaylistItemRow> items;
  // In no defined order.
  std::vector<PlaylistProgress> progress;

  // The items of the main playlist `root` in run order: its slot order applied depth first,
  // skipped subtrees left out. Empty when `root` is not among the nodes.
  std::vector<std::reference_wrapper<const PlaylistItemRow>> linear_items(Id root) const;
  // The node with this id, or nullptr.
  const PlaylistNode* node(Id id) const;
};

struct ItemScore {
  std::uint32_t score = 0;      // most recent scored run, percent
  std::uint32_t score_all = 0;  // mean of the runs' means, percent
  std::uint32_t runs = 0;
};
struct ItemTimes {
  double last_s = 0;  // most recent timed run
  double mean_s = 0;
  std::uint32_t runs = 0;
};

std::vector<PlaylistRoot> playlist_roots(SQLite::Database& db);
// The node's subtree with every item's scores and times and every node's progress.
PlaylistTree playlist_tree(SQLite::Database& db, Id node);
// The same subtree without scores, times and progress: what the run order needs.
PlaylistTree tree_structure(SQLite::Database& db, Id node);
// Items of the subtree with at least one scored run. The participant "plenum", excluded runs and
// excluded answers do not count; a teacher's grade overrides the automatic score.
std::unordered_map<Id, ItemScore> item_scores(SQLite::Database& db, Id node);
// Items of the subtree with at least one run of positive length.
std::unordered_map<Id, ItemTimes> item_used_times(SQLite::Database& db, Id node);
// Whether the translations hold a non-blank English name.
bool hat_en(std::string_view i18n_json);

nlohmann::ordered_json to_json(const PlaylistRoot& r);
nlohmann::ordered_json to_json(const PlaylistNode& n);
nlohmann::ordered_json to_json(const PlaylistItemRow& i);
nlohmann::ordered_json to_json(const PlaylistProgress& p);
nlohmann::ordered_json to_json(const PlaylistTree& t);

// ---- Creating and editing nodes ---------------------------------------------------------------

// A section at the end of `parent`, or without parent a main playlist before all others.
Id playlist_create(SQLite::Database& db, std::optional<Id> parent, std::string_view name);
void playlist_rename(SQLite::Database& db, Id node, std::string_view name, std::string_view i18n_json);
// The translations a rename without them passes on: the stored English name alone, else "{}".
// Not found when no node has this id.
std::string kept_english_name(SQLite::Database& db, Id node);
// The node's name as the title of its trash entry; "" when there is none.
std::string playlist_trash_title(SQLite::Database& db, Id node);
// Replaces the translations of the fields by those of `incoming` (the complete set of them): a
// language that `incoming` leaves out or gives blank loses the field; other fields stay.
void merge_i18n(SQLite::Database& db, Id node, std::string_view incoming, const std::vector<std::string>& fields);
// Course, topic and semester of a main playlist; absent values clear them.
void playlist_set_meta(SQLite::Database& db, Id node, std::optional<Id> course, std::optional<Id> topic,
                       std::optional<std::string> semester);
void playlist_set_pool(SQLite::Database& db, Id section, std::int64_t n);
// A skipped node and its subtree are left out of the run order.
void playlist_set_skipped(SQLite::Database& db, Id node, bool skipped);
// Only a main playlist can be archived; not found for any other node.
void playlist_set_archived(SQLite::Database& db, Id root, bool archived);
// Turns a node below a main playlist into a question block (or back into a section).
void playlist_set_complex(SQLite::Database& db, Id node, bool complex, std::optional<std::string> preamble_md,
                          std::optional<Id> scenario, std::string_view i18n_json);
// Whether the node or any node above it is a question block; false without a node.
bool chain_has_complex(SQLite::Database& db, std::optional<Id> node);
// Whether the node or any node below it is a question block.
bool subtree_has_complex(SQLite::Database& db, Id node);
AppError nested_complex_err();

// ---- Adding content ---------------------------------------------------------------------------

Id playlist_append_question(SQLite::Database& db, Id node, Id question);
// Appends the questions that the node does not hold yet (directly), in list order.
void playlist_add_questions(SQLite::Database& db, Id node, const std::vector<Id>& questions);
// A section for the topic at the end of `parent`: its questions, with `bundle` its scenarios as
// blocks, then its non-archived subtopics as subsections. Returns the section.
Id include_topic_rec(SQLite::Database& db, Id parent, Id topic, bool bundle);
// Whether including the topic with bundling would make a question block: a non-archived question
// with a scenario in the topic or one of its non-archived subtopics.
bool topic_has_scenario_questions(SQLite::Database& db, Id topic);
// A question block for the scenario at the end of `parent`, holding the scenario's non-archived
// questions (only those of `topic` when given). Returns the block.
Id scenario_complex_node(SQLite::Database& db, Id parent, Id scenario, std::optional<Id> topic);

// ---- Live sessions ----------------------------------------------------------------------------

// The resume marker of a main playlist; node and item must lie in its tree. Neither clears it.
void playlist_set_next(SQLite::Database& db, Id root, std::optional<Id> node, std::optional<Id> item);
// Clears the resume marker of the node's main playlist; a missing node changes nothing.
void playlist_clear_next(SQLite::Database& db, Id node);
// Opens a time-log row for the session on the node unless the session has one open already.
void time_open(SQLite::Database& db, Id node, Id session);
// Closes every open time-log row of the session.
void time_close(SQLite::Database& db, Id session);
// Start-up repair: ends every open row at its session's last activity, never before its start.
void time_close_orphans(SQLite::Database& db);
// Items of the subtree opened in any session; in no defined order.
std::vector<Id> used_item_ids(SQLite::Database& db, Id node);

struct NextEntries {
  Id node_id = 0;
  std::string node_name;
  std::vector<Id> question_ids;
  std::vector<Id> item_ids;
  std::vector<Id> pi_question_ids;
};
nlohmann::ordered_json to_json(const NextEntries& e);
// The next run of open items of the session's main playlist; none for a missing session, a session
// without node, or when nothing is open.
std::optional<NextEntries> next_open_entries(SQLite::Database& db, Id session);

// The texts of the question block holding a run item.
struct ItemComplex {
  std::string title;
  std::string preamble_md;
  nlohmann::json i18n;  // null, or {lang: {"title"?, "preamble_md"?}} where the language differs
  Id item_id = 0;
  Id complex_id = 0;
};
// One record per item lying in a question block, texts in `lang` (empty: base texts).
std::vector<ItemComplex> complex_meta(SQLite::Database& db, const std::vector<Id>& items, std::string_view lang);
// The base records with `i18n` filled for every language used in any node or scenario.
std::vector<ItemComplex> complex_meta_all(SQLite::Database& db, const std::vector<Id>& items);
// The direct child of the node's main playlist named `name` or one of `further` (first name that
// hits, lowest id); without one a new section named `name`.
Id instant_question_node(SQLite::Database& db, Id node, std::string_view name, const std::vector<std::string>& further);

}  // namespace zv::playlists
