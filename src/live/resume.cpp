/*
 * Rebuilds a suspended session from its database rows and the JSON snapshot kept in the session's
 * row, then launches it again. The plan rows are read first, because blocks, answers and groups
 * need the numbers they yield; participants follow, since answers and groups look them up by
 * database row. The snapshot is read leniently: a part that is missing or of another form falls
 * back to the tables or a default. session_resume() takes the suspension marks off the row before
 * the launch and writes them back when a later step fails.
 */
#include "live/resume.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shell/zweitfenster.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "question/mischen.hpp"
#include "session/qa.hpp"
#include "session/suspend_hints.hpp"
#include "archive/archive.hpp"
#include "playlists/playlists.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::live::resume {

namespace {

using nlohmann::json;
namespace state = session::state;
namespace sql = store::sql;
using OptInt = std::optional<std::int64_t>;
using OptText = std::optional<std::string>;

std::string tr_now(std::string_view de, std::string_view en) {
  return std::string(common::i18n::tr_in(common::i18n::locale(), de, en));
}

// --- reading the snapshot: a key of another type counts as missing ---

const json* member(const json& object, const char* key) {
  // A null or non-object value simply has no members, so lookups can be made on an unreadable
  // snapshot without testing it first.
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer leads into the caller's JSON and is valid only while that value lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

// A JSON number without fraction that fits a signed 64-bit value.
OptInt integer_of(const json* v) {
  if (!v) return std::nullopt;
  // The unsigned test has to come first: is_number_integer() is also true for unsigned values, and
  // one above the signed maximum would turn negative in the conversion. A number such as 1.0 is a
  // float and counts as missing.
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Without fraction and without sign.
std::optional<std::uint64_t> non_negative_of(const json* v) {
  // Tests the stored kind, not the value: what the JSON holds as a signed integer counts as
  // missing, which shuts out negatives without a comparison.
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

bool flag_of(const json* v, bool fallback) { return v && v->is_boolean() ? v->get<bool>() : fallback; }

OptText text_of(const json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::vector<std::int64_t> integers_in(const json* v) {
  std::vector<std::int64_t> out;
  if (!v || !v->is_array()) return out;
  // Elements that are no fitting integer are skipped one by one; order and duplicates of the
  // others stay.
  for (const auto& e : *v)
    if (const auto n = integer_of(&e)) out.push_back(*n);
  return out;
}

std::vector<std::string> texts_in(const json& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

OptInt decimal_key(const std::string& key) {
  if (key.empty()) return std::nullopt;
  const json parsed = common::json::parse_or_null(key);
  // The number is written back and compared with the key, so only the plain decimal form passes:
  // "7" does, while "07" and " 7" do not. A value above the signed range fails here too, since it
  // comes back as another text.
  if (!parsed.is_number_integer() || std::to_string(parsed.get<std::int64_t>()) != key) return std::nullopt;
  return integer_of(&parsed);
}

// --- the plan rows ---

struct PlanRow {
  std::int64_t id = 0, question_id = 0, round = 1, sort_order = 0;
  // Times stay text as the database holds them, and later() and state_of() compare them as
  // strings. That gives the order in time only while they share one format that sorts by text.
  OptText opened, closed, revealed;
  OptInt playlist_item_id, group_id;
};

// The order by sort_order and then id is relied on twice: sq_numbers() lets the earlier row keep a
// contested number, and read_plan() recognises a pair of rounds by looking at the next row.
std::vector<PlanRow> plan_rows(SQLite::Database& db, std::int64_t session_id) {
  std::vector<PlanRow> rows;
  sql::for_each_row(
      db,
      "SELECT id, question_id, round, opened_at, closed_at, revealed_at,\n"
      "       playlist_item_id, group_id, sort_order\n"
      "  FROM session_questions WHERE session_id = ?1\n"
      " ORDER BY sort_order, id",
      [&](const SQLite::Statement& r) {
        PlanRow row;
        row.id = sql::get<std::int64_t>(r.getColumn(0));
        row.question_id = sql::get<std::int64_t>(r.getColumn(1));
        // A NULL round counts as the first round, and further down a NULL sort_order as 0.
        row.round = sql::get<OptInt>(r.getColumn(2)).value_or(1);
        row.opened = sql::get<OptText>(r.getColumn(3));
        row.closed = sql::get<OptText>(r.getColumn(4));
        row.revealed = sql::get<OptText>(r.getColumn(5));
        row.playlist_item_id = sql::get<OptInt>(r.getColumn(6));
        row.group_id = sql::get<OptInt>(r.getColumn(7));
        row.sort_order = sql::get<OptInt>(r.getColumn(8)).value_or(0);
        rows.push_back(std::move(row));
      },
      session_id);
  return rows;
}

// The number every device knows a row by is its `sort_order` + 1; a number taken twice (or none
// at all) goes to the later row as the next number above the highest.
std::vector<std::int64_t> sq_numbers(const std::vector<PlanRow>& rows) {
  // 0 marks a row still without a number; it cannot clash with a real one, as these start at 1.
  std::vector<std::int64_t> numbers(rows.size(), 0);
  std::set<std::int64_t> used;
  std::int64_t highest = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto so = rows[i].sort_order;
    // Leaves out negative positions and those at the upper edge, where adding 1 would come close
    // to overflowing or do so.
    if (so < 0 || so >= std::numeric_limits<std::int64_t>::max() - 1) continue;
    if (!used.insert(so + 1).second) continue;
    numbers[i] = so + 1;
    highest = std::max(highest, so + 1);
  }
  // Runs after the first pass, when the highest taken number is known. Sort orders 0, 1, 1, 5
  // first give 1, 2, none, 6; the third row then gets 7.
  for (auto& n : numbers)
    if (n == 0) n = ++highest;
  return numbers;
}

// A missing time loses against a present one, and with both missing the result is empty. The
// result refers to one of the arguments, so these must outlive its use.
const OptText& later(const OptText& a, const OptText& b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? b : a;
}

state::ItemState state_of(const PlanRow& row) {
  const auto& end = later(row.closed, row.revealed);
  // A row opened again after its last end is open although it still carries the old times: closed
  // at 10:02 and opened at 10:05 gives Open. With equal times the end wins.
  if (row.opened && (!end || *row.opened > *end)) return state::ItemState::Open;
  // Asked before closed, so a row that has both times counts as revealed.
  if (row.revealed) return state::ItemState::Revealed;
  if (row.closed) return state::ItemState::Closed;
  return state::ItemState::Pending;
}

nlohmann::json options_of(const std::string& text) {
  auto j = common::json::parse_or_null(text);
  // Only an unreadable text or a JSON null becomes an empty object; an array or a scalar passes
  // unchanged, which is why read_plan() tests for an object before erasing a key.
  return j.is_null() ? json::object() : j;
}

nlohmann::json i18n_of(const std::string& text) {
  auto j = common::json::parse_or_null(text);
  // An empty object is treated like a missing translation, so both end as JSON null.
  return j.is_object() && !j.empty() ? j : json();
}

// What the plan rows yield: the items, which restore() moves into the session state, and the
// lookups by database row and by item number that are still needed afterwards.
struct PlanRead {
  std::vector<state::PlaylistItem> items;
  std::unordered_map<std::int64_t, std::int64_t> sq_of_row;
  std::map<std::int64_t, std::int64_t> group_of_sq;
  OptInt last_closed, last_revealed;
  // One above the highest number in use; it stays 1 for an empty plan.
  std::int64_t next_sq_id = 1;
};

PlanRead read_plan(SQLite::Database& db, std::int64_t session_id, Restored& out) {
  const auto rows = plan_rows(db, session_id);
  const auto numbers = sq_numbers(rows);
  PlanRead plan;
  plan.items.reserve(rows.size());
  OptText last_end, last_reveal;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const auto& row = rows[k];
    // The row holds only ids, round, position and times; title, body, solution and options are
    // fetched through the question id.
    const auto q = bank::questions::question_get(db, row.question_id);
    state::PlaylistItem item;
    item.sq_id = numbers[k];
    item.question_id = row.question_id;
    item.qtype = q.meta.qtype;
    item.title = q.meta.title;
    item.body_md = q.body_md;
    item.solution_md = q.solution_md;
    item.options = options_of(q.options_json);
    // The seed is taken for the session and combined with the question id but not with the round,
    // so both rounds of a question pass the same values. The call comes before "correct" may be
    // erased below and therefore still gets the full options.
    const auto seed = question::mischen::saat_aus_db(db, session_id);
    question::mischen::anwenden(item.options, item.qtype, seed, static_cast<std::uint64_t>(row.question_id));
    // A pair is round 1 directly followed by round 2 of the same question. Its first item then
    // goes without "correct" and without the solution, while the second keeps both. If another
    // question stands between the two rows, nothing is removed.
    const bool first_of_pair =
        row.round == 1 && k + 1 < rows.size() && rows[k + 1].question_id == row.question_id && rows[k + 1].round == 2;
    if (first_of_pair) {
      if (item.options.is_object()) item.options.erase("correct");
      item.solution_md.clear();
    }
    item.i18n = i18n_of(q.i18n_json);
    item.playlist_item_id = row.playlist_item_id;
    // Raised to at least 1 before the cast, since a negative round would become a huge unsigned
    // number.
    item.round = static_cast<std::uint64_t>(std::max<std::int64_t>(row.round, 1));
    item.state = state_of(row);
    // An open item is left out of both searches, even when it carries an end from an earlier run.
    if (item.state != state::ItemState::Open) {
      const auto& end = later(row.closed, row.revealed);
      // With equal times >= lets the later row win, so the result follows the plan order on a tie.
      if (end && (!last_end || *end >= *last_end)) {
        last_end = end;
        plan.last_closed = item.sq_id;
      }
      if (row.revealed && (!last_reveal || *row.revealed >= *last_reveal)) {
        last_reveal = row.revealed;
        plan.last_revealed = item.sq_id;
      }
    }
    // The two maps run in opposite directions: this one leads from the item number to the database
    // row and goes to the launch, the next from the row to the number and serves the reading of
    // answers.
    out.sq_rows[item.sq_id] = row.id;
    plan.sq_of_row[row.id] = item.sq_id;
    if (row.group_id) plan.group_of_sq[item.sq_id] = *row.group_id;
    plan.next_sq_id = std::max(plan.next_sq_id, item.sq_id + 1);
    plan.items.push_back(std::move(item));
  }
  return plan;
}

// --- blocks ---

state::ComplexInfo block_from(const json& e) {
  const auto* i18n = member(e, "i18n");
  return {text_of(member(e, "title")).value_or(""), text_of(member(e, "preamble_md")).value_or(""),
          i18n ? *i18n : json()};
}

// Assigns items to blocks through their playlist links and must run before snapshot_blocks(),
// whose first list fills only items that have no block yet.
void playlist_blocks(SQLite::Database& db, PlanRead& plan,
                     std::unordered_map<std::int64_t, state::ComplexInfo>& blocks) {
  std::vector<std::int64_t> links;
  for (const auto& item : plan.items)
    if (item.playlist_item_id) links.push_back(*item.playlist_item_id);
  if (links.empty()) return;
  std::unordered_map<std::int64_t, playlists::ItemComplex> of_item;
  for (auto& c : playlists::complex_meta_all(db, links)) of_item.emplace(c.item_id, std::move(c));
  for (auto& item : plan.items) {
    if (!item.playlist_item_id) continue;
    const auto it = of_item.find(*item.playlist_item_id);
    // A link without a block leaves the item standing alone.
    if (it == of_item.end()) continue;
    item.complex_id = it->second.complex_id;
    // Items of one block share one entry: the first creates it, and try_emplace leaves it
    // untouched for the others.
    blocks.try_emplace(it->second.complex_id,
                       state::ComplexInfo{it->second.title, it->second.preamble_md, it->second.i18n});
  }
}

// Applies two lists of different strength. "blocks" only fills gaps left by the playlist, while
// "repeat_blocks" comes second and overrides both the block's data and the items' earlier
// assignment.
void snapshot_blocks(const json& snapshot, PlanRead& plan,
                     std::unordered_map<std::int64_t, state::ComplexInfo>& blocks) {
  if (const auto* list = member(snapshot, "blocks"); list && list->is_array())
    for (const auto& e : *list) {
      const auto id = integer_of(member(e, "complex_id"));
      const auto* sq_ids = member(e, "sq_ids");
      if (!id || !sq_ids || !sq_ids->is_array()) continue;
      // Pointers into plan.items hold here because the vector does not grow while they are in use.
      std::vector<state::PlaylistItem*> free_items;
      for (const auto n : integers_in(sq_ids))
        for (auto& item : plan.items)
          if (item.sq_id == n && !item.complex_id) free_items.push_back(&item);
      // An entry whose items are unknown or already taken adds no block.
      if (free_items.empty()) continue;
      // An entry the playlist has made under the same id keeps its title and preamble.
      blocks.try_emplace(*id, block_from(e));
      for (auto* item : free_items) item->complex_id = *id;
    }
  if (const auto* list = member(snapshot, "repeat_blocks"); list && list->is_array())
    for (const auto& e : *list) {
      const auto id = integer_of(member(e, "complex_id"));
      const auto* sq_ids = member(e, "sq_ids");
      if (!id || !sq_ids || !sq_ids->is_array()) continue;
      // Unlike above, the entry replaces an existing one and is stored even when none of its
      // numbers matches an item.
      blocks.insert_or_assign(*id, block_from(e));
      for (const auto n : integers_in(sq_ids)) {
        const auto it = std::find_if(plan.items.begin(), plan.items.end(), [&](const auto& i) { return i.sq_id == n; });
        if (it != plan.items.end()) it->complex_id = *id;
      }
    }
}

// --- state from the snapshot ---

void snapshot_sets(const json& snapshot, state::SessionState& s) {
  for (const auto n : integers_in(member(snapshot, "solution_sent"))) s.solution_sent.insert(n);
  if (const auto* terms = member(snapshot, "hidden_terms"); terms && terms->is_object())
    for (const auto& [key, value] : terms->items()) {
      const auto sq_id = decimal_key(key);
      // A key that is no plain number, or a value that is no array, costs only this entry; the
      // others are still read.
      if (!sq_id || !value.is_array()) continue;
      auto& set = s.hidden_terms[*sq_id];
      for (auto& t : texts_in(value)) set.insert(std::move(t));
    }
}

// Restores handouts and the "qa" part; where a reader returns nothing, the state keeps what it was
// constructed with.
void snapshot_wall(SQLite::Database& db, std::int64_t session_id, const json& snapshot, state::SessionState& s) {
  if (const auto* list = member(snapshot, "handouts"); list && list->is_array())
    if (auto handouts = state::handouts_from_json(*list)) s.handouts = std::move(*handouts);
  if (const auto* wall = member(snapshot, "qa"); wall && wall->is_object())
    if (auto read = session::qa::from_suspend_json(*wall)) s.qa = std::move(*read);
  // MAX gives NULL when the session has no such rows, hence the optional.
  const auto stored = sql::one<OptInt>(db, "SELECT MAX(qa_no) FROM session_qa WHERE session_id = ?1", session_id);
  // The range is checked before the cast to 32 bits, and the counter is only ever raised: 3 from
  // the snapshot and 7 in the table give 7, while 9 and 7 leave 9.
  if (stored && *stored >= 0 && *stored <= std::numeric_limits<std::uint32_t>::max())
    s.qa.next_id = std::max(s.qa.next_id, static_cast<std::uint32_t>(*stored));
  // Cleared whatever the snapshot said, so a resumed session starts with nothing shown.
  s.qa.shown.reset();
}

// session_row() reports a verified session as "verified" instead of its stored mode, so such a
// session does not count here even with a course.
bool course_list_join(const Restored& r) { return r.join_mode == "named" && r.course_id.has_value(); }

// Client ids of this form are exempt from the guest mark in read_participants().
bool pseudo_identity(const std::string& client_id) { return client_id.starts_with("group-") || client_id == "plenum"; }

// Fills the participants of the state and two maps: client id to row for the launch, and row to
// client id for answers and groups, whose tables refer to rows.
void read_participants(SQLite::Database& db, std::int64_t session_id, const json& snapshot, Restored& out,
                       std::map<std::int64_t, std::string>& client_of_row) {
  const auto* picked = member(snapshot, "picked");
  const bool from_course = course_list_join(out);
  sql::for_each_row(
      db,
      "SELECT id, client_id, display_label, participant_id, picked_count, short_code\n"
      "  FROM session_participants WHERE session_id = ?1 ORDER BY id",
      [&](const SQLite::Statement& r) {
        state::Participant p;
        const auto row = sql::get<std::int64_t>(r.getColumn(0));
        p.client_id = sql::get<std::string>(r.getColumn(1));
        p.label = sql::get<OptText>(r.getColumn(2)).value_or("");
        p.participant_id = sql::get<OptInt>(r.getColumn(3));
        const auto stored = std::max<std::int64_t>(sql::get<OptInt>(r.getColumn(4)).value_or(0), 0);
        // The snapshot's count wins over the column, also when it is lower; the column, with
        // negatives raised to 0, serves when the snapshot has no usable number. A column of 2 with
        // 5 in the snapshot gives 5, with -1 it gives 2. The conditional may create a temporary
        // JSON, which lives until the end of this statement, long enough for the pointer into it.
        const auto chosen = non_negative_of(member(picked ? *picked : json(), p.client_id.c_str()))
                                .value_or(static_cast<std::uint64_t>(stored));
        // Capped before the cast, as a larger count would otherwise wrap to a small one.
        p.picked_count =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(chosen, std::numeric_limits<std::uint32_t>::max()));
        p.short_code = sql::get<OptText>(r.getColumn(5)).value_or("");
        // Someone without a link to a participant is a guest only where joining goes by the course
        // list; elsewhere the missing link says nothing.
        p.guest = !p.participant_id && from_course && !pseudo_identity(p.client_id);
        p.connected = false;
        out.participant_rows[p.client_id] = row;
        client_of_row[row] = p.client_id;
        // The key is a copy of its own because p, which holds the same text, is moved away in the
        // same call.
        auto key = p.client_id;
        out.state.participants.insert_or_assign(std::move(key), std::move(p));
      },
      session_id);
  out.state.restore_next_participant_no();
}

// Needs the plan's row map and the participants already in the state; an answer that cannot be
// matched to both is skipped.
void read_answers(SQLite::Database& db, std::int64_t session_id, const PlanRead& plan,
                  const std::map<std::int64_t, std::string>& client_of_row, state::SessionState& s) {
  sql::for_each_row(
      db,
      "SELECT a.session_question_id, a.session_participant_id, a.payload_json,\n"
      "       a.excluded_at IS NOT NULL, a.grade, a.grade_comment, a.cluster\n"
      "  FROM answers a\n"
      "  JOIN session_questions sq ON sq.id = a.session_question_id\n"
      " WHERE sq.session_id = ?1",
      [&](const SQLite::Statement& r) {
        const auto sq = plan.sq_of_row.find(sql::get<std::int64_t>(r.getColumn(0)));
        const auto client = client_of_row.find(sql::get<std::int64_t>(r.getColumn(1)));
        if (sq == plan.sq_of_row.end() || client == client_of_row.end()) return;
        const auto p = s.participants.find(client->second);
        if (p == s.participants.end()) return;
        const auto text = sql::get<OptText>(r.getColumn(2));
        // Leaves before grade, comment and cluster are stored, so a row without a payload
        // contributes none of them.
        if (!text) return;
        auto payload = common::json::parse_or_null(*text);
        // The parser gives null both for a broken text and for the literal "null". Only the
        // literal is kept as an answer; a broken text such as "{a" drops the row.
        if (payload.is_null() && common::text::trim(*text) != "null") return;
        const auto grade = sql::get<OptInt>(r.getColumn(4));
        auto comment = sql::get<OptText>(r.getColumn(5)).value_or("");
        auto cluster = sql::get<OptText>(r.getColumn(6)).value_or("");
        // A comment alone is enough for an entry, which then has no grade number.
        if (grade || !comment.empty()) p->second.grades[sq->second] = state::Grade{grade, std::move(comment)};
        if (!cluster.empty()) p->second.idea_groups[sq->second] = std::move(cluster);
        // An excluded answer goes to a separate map instead of being dropped; its grade and
        // cluster were stored above just like those of a counted one.
        auto& target = sql::get<bool>(r.getColumn(3)) ? p->second.excluded_answers : p->second.answers;
        target[sq->second] = std::move(payload);
      },
      session_id);
  sql::for_each_row(
      db, "SELECT id FROM session_questions WHERE session_id = ?1 AND excluded_at IS NOT NULL",
      [&](const SQLite::Statement& r) {
        const auto sq = plan.sq_of_row.find(sql::get<std::int64_t>(r.getColumn(0)));
        if (sq != plan.sq_of_row.end()) s.excluded_questions.insert(sq->second);
      },
      session_id);
}

std::vector<std::string> members_of_group(SQLite::Statement& members, std::int64_t group_id,
                                          const std::map<std::int64_t, std::string>& client_of_row) {
  std::vector<std::string> out;
  // The statement is shared by successive groups. SQLite refuses new bindings on a statement that
  // has been stepped and not reset, so the reset must come before the bind.
  members.reset();
  sql::bind_all(members, group_id);
  while (members.executeStep()) {
    const auto it = client_of_row.find(sql::get<std::int64_t>(members.getColumn(0)));
    // A member row without a known client is left out, so the list can be shorter than the stored
    // group.
    if (it != client_of_row.end()) out.push_back(it->second);
  }
  return out;
}

// Shared by the group phase and the archived plan, so both list the members of a group in the same
// order.
const char* member_statement =
    "SELECT session_participant_id FROM session_group_members\n"
    " WHERE group_id = ?1 ORDER BY session_participant_id";

// The group phase of a round from the tables, for a snapshot without one.
void groups_from_tables(SQLite::Database& db, std::int64_t session_id, const PlanRead& plan,
                        const std::map<std::int64_t, std::string>& client_of_row, std::uint64_t round,
                        std::uint64_t total, state::SessionState& s) {
  state::GroupPhase phase;
  phase.round = round;
  phase.rounds_total = total;
  SQLite::Statement members(db, member_statement);
  sql::for_each_row(
      db, "SELECT id, name, group_sp_id FROM session_groups\n WHERE session_id = ?1 AND round = ?2 ORDER BY id",
      [&](const SQLite::Statement& r) {
        const auto group_id = sql::get<std::int64_t>(r.getColumn(0));
        // A group whose slot is NULL, looked up as 0, or belongs to no restored participant is
        // left out together with its tasks.
        const auto slot = client_of_row.find(sql::get<OptInt>(r.getColumn(2)).value_or(0));
        if (slot == client_of_row.end()) return;
        state::Group g;
        g.slot = slot->second;
        g.name = sql::get<OptText>(r.getColumn(1)).value_or("");
        g.member_ids = members_of_group(members, group_id, client_of_row);
        for (const auto& id : g.member_ids) {
          // One label is added per member id, an empty one if need be, so that both lists keep the
          // same length and positions.
          const auto p = s.participants.find(id);
          g.member_labels.push_back(p == s.participants.end() ? "" : p->second.label);
        }
        // Collects the group's items: an item assigned to this group gets the slot added to its
        // list.
        for (const auto& [sq_id, gid] : plan.group_of_sq)
          if (gid == group_id) phase.task_of[sq_id].push_back(g.slot);
        phase.groups.push_back(std::move(g));
      },
      session_id, static_cast<std::int64_t>(round));
  // Without a usable group no phase is set, so the state does not end up with an empty one.
  if (!phase.groups.empty()) s.set_group_phase(std::move(phase));
}

// Takes the group phase from the snapshot when it has one as an object, and otherwise rebuilds the
// round named by "group_round" from the tables. An object under "group_phase" decides alone: the
// tables are not asked even if it yields no phase.
void snapshot_groups(SQLite::Database& db, std::int64_t session_id, const json& snapshot, const PlanRead& plan,
                     const std::map<std::int64_t, std::string>& client_of_row, state::SessionState& s) {
  if (const auto* phase = member(snapshot, "group_phase"); phase && phase->is_object()) {
    if (auto read = session::suspend_hints::group_phase_from(*phase)) s.set_group_phase(std::move(*read));
  } else if (const auto round = integer_of(member(snapshot, "group_round"))) {
    // Without a stored total the current round counts as the last: round 2 alone gives 2 of 2.
    const auto total = integer_of(member(snapshot, "rounds_total")).value_or(*round);
    groups_from_tables(db, session_id, plan, client_of_row,
                       static_cast<std::uint64_t>(std::max<std::int64_t>(*round, 0)),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(total, 0)), s);
  }
  if (flag_of(member(snapshot, "free_grouping"), false)) s.set_free_grouping(true);
  s.station_ids = integers_in(member(snapshot, "station_ids"));
  s.standing_station_ids = integers_in(member(snapshot, "standing_station_ids"));

  if (const auto* list = member(snapshot, "group_answer_by"); list && list->is_array()) {
    std::map<std::pair<std::string, std::int64_t>, std::string> by;
    bool whole = true;
    for (const auto& e : *list) {
      // The length is tested before the elements are touched; a valid entry is exactly a text, an
      // integer and a text.
      const auto n = e.is_array() && e.size() == 3 ? integer_of(&e[1]) : std::nullopt;
      if (!n || !e[0].is_string() || !e[2].is_string()) {
        whole = false;
        break;
      }
      by[{e[0].get<std::string>(), *n}] = e[2].get<std::string>();
    }
    // Taken whole or not at all: one malformed entry discards the list, so no partial assignment
    // gets into the state.
    if (whole) s.group_answer_by = std::move(by);
  }
  if (const auto* former = member(snapshot, "former_groups"); former && former->is_object()) {
    decltype(s.former_groups) read;
    bool whole = true;
    for (const auto& [key, value] : former->items()) {
      // The same rule as above: a value that is not an array of texts discards the whole map,
      // which is why it is gathered in a local first.
      if (!value.is_array() || !std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); })) {
        whole = false;
        break;
      }
      read[key] = texts_in(value);
    }
    if (whole) s.former_groups = std::move(read);
  }
  // Only the boolean "names" is read from the snapshot; the public part is obtained from the state
  // through podium_public() and not restored from stored data.
  if (const auto* podium = member(snapshot, "podium"))
    if (const auto* names = member(*podium, "names"); names && names->is_boolean())
      s.podium = state::Podium{s.podium_public(names->get<bool>()), names->get<bool>()};
}

// Rounds of groups of (client id, label); none when anything is of another form.
std::optional<std::vector<std::vector<std::vector<PlanMember>>>> rounds_of(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::vector<std::vector<PlanMember>>> rounds;
  for (const auto& round : value) {
    if (!round.is_array()) return std::nullopt;
    // The reference stays valid because the inner loops grow this round and not the outer vector;
    // the same holds for members one level down.
    auto& groups = rounds.emplace_back();
    for (const auto& group : round) {
      if (!group.is_array()) return std::nullopt;
      auto& members = groups.emplace_back();
      for (const auto& m : group) {
        // A member is exactly two texts. One deviation ends the whole reading with none, while
        // empty rounds and empty groups are accepted.
        if (!m.is_array() || m.size() != 2 || !m[0].is_string() || !m[1].is_string()) return std::nullopt;
        members.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
      }
    }
  }
  return rounds;
}

std::optional<StoredGroupPlan> snapshot_plan(const json& value) {
  const auto* rounds = member(value, "rounds");
  auto read = rounds ? rounds_of(*rounds) : std::nullopt;
  // An empty list of rounds counts as no plan, the same as an unreadable one.
  if (!read || read->empty()) return std::nullopt;
  StoredGroupPlan plan;
  plan.rounds = std::move(*read);
  // Coverage is optional: without a number the plan keeps the default of its type.
  if (const auto* c = member(value, "coverage"); c && c->is_number()) plan.coverage = c->get<double>();
  return plan;
}

struct SessionRow {
  OptInt course_id;
  std::string join_mode, code, question_lang;
  OptInt playlist_id;
  OptText suspended_at, ended_at, suspend_json;
};

SessionRow session_row(SQLite::Database& db, std::int64_t session_id) {
  // The verified flag takes precedence over the stored join mode, so the code after this sees one
  // mode text instead of two columns.
  auto st = sql::prepare(db,
                         "SELECT course_id, CASE WHEN join_verified = 1 THEN 'verified' ELSE join_mode END,\n"
                         "       join_code, question_lang, playlist_id,\n"
                         "       suspended_at, ended_at, suspend_json\n"
                         "  FROM sessions WHERE id = ?1",
                         session_id);
  // No row for the id is reported as not found, before the question of suspension comes up.
  if (!st.executeStep()) throw AppError::not_found();
  SessionRow row;
  row.course_id = sql::get<OptInt>(st.getColumn(0));
  row.join_mode = sql::get<OptText>(st.getColumn(1)).value_or("");
  row.code = sql::get<OptText>(st.getColumn(2)).value_or("");
  row.question_lang = sql::get<OptText>(st.getColumn(3)).value_or("de");
  row.playlist_id = sql::get<OptInt>(st.getColumn(4));
  row.suspended_at = sql::get<OptText>(st.getColumn(5));
  row.ended_at = sql::get<OptText>(st.getColumn(6));
  row.suspend_json = sql::get<OptText>(st.getColumn(7));
  return row;
}

// Derives the state's switches from join mode, course and guest setting, so allow_guests must be
// set in `r` beforehand. In a named session with a course exactly one of allow_guests and
// list_only is true; in other sessions both are false. A name is required in every mode but
// "anonymous", including an empty mode text.
void join_switches(const Restored& r, state::SessionState& s) {
  s.anonymous = r.join_mode == "anonymous";
  s.name_required = r.join_mode != "anonymous";
  s.verified = r.join_mode == "verified";
  s.allow_guests = course_list_join(r) && r.allow_guests;
  s.list_only = course_list_join(r) && !r.allow_guests;
}

std::optional<std::string> trimmed_address(std::string_view text) {
  std::string s(common::text::trim(text));
  while (!s.empty() && s.back() == '/') s.pop_back();
  // A text of blanks or slashes alone counts as no address, so the caller goes on to its next
  // source.
  if (s.empty()) return std::nullopt;
  return s;
}

// Back as it was, and the attempt's stretch of the time log closed.
void put_back(store::Store& store, std::int64_t session_id, const std::pair<OptText, OptText>& saved) {
  store.with([&](SQLite::Database& db) {
    // The condition on ended_at keeps a session that was ended in the meantime from being marked
    // as suspended again.
    sql::execute(db,
                 "UPDATE sessions SET suspended_at = ?2, suspend_json = ?3\n"
                 " WHERE id = ?1 AND ended_at IS NULL",
                 session_id, saved.first, saved.second);
    archive::close_time_log(db, session_id);
  });
}

}  // namespace

// Rebuilds the plan from the stored groups, for a snapshot without one. The labels come from the
// participants in `s`, so these must be restored first; a client unknown there gets an empty
// label.
std::optional<StoredGroupPlan> plan_aus_archiv(SQLite::Database& db, std::int64_t session_id,
                                               const std::map<std::int64_t, std::string>& client_of_row,
                                               const state::SessionState& s) {
  std::vector<std::pair<std::int64_t, std::int64_t>> groups;
  sql::for_each_row(
      db, "SELECT id, round FROM session_groups WHERE session_id = ?1 ORDER BY round, id",
      [&](const SQLite::Statement& r) {
        groups.emplace_back(sql::get<std::int64_t>(r.getColumn(0)), sql::get<OptInt>(r.getColumn(1)).value_or(1));
      },
      session_id);
  SQLite::Statement members(db, member_statement);
  StoredGroupPlan plan;
  for (const auto& [id, round] : groups) {
    // Round 1 lies at index 0, and a round below 1 is put there too. Stored rounds 1 and 3 give
    // three entries, the middle one empty.
    const auto index = static_cast<std::size_t>(std::max<std::int64_t>(round, 1) - 1);
    if (plan.rounds.size() <= index) plan.rounds.resize(index + 1);
    auto& group = plan.rounds[index].emplace_back();
    for (auto& client : members_of_group(members, id, client_of_row)) {
      const auto p = s.participants.find(client);
      // The label is looked up before client is moved into the pair below; afterwards the id would
      // no longer be usable.
      std::string label = p == s.participants.end() ? "" : p->second.label;
      group.emplace_back(std::move(client), std::move(label));
    }
  }
  if (plan.rounds.empty()) return std::nullopt;
  return plan;
}

// Only reads the database, so a failure here leaves the session suspended as it was. The order of
// the steps matters: plan, blocks, state, participants, then answers and groups.
Restored restore(SQLite::Database& db, std::int64_t session_id) {
  const auto row = session_row(db, session_id);
  // A session that has ended is refused even if it still carries a suspension time.
  if (row.ended_at || !row.suspended_at)
    throw AppError::invalid(tr_now("Diese Session ist nicht unterbrochen", "This session is not suspended"));
  // A missing or unreadable snapshot becomes null. The session can still be restored then, from
  // the tables and the defaults of the lookups.
  const json snapshot = row.suspend_json ? common::json::parse_or_null(*row.suspend_json) : json();

  Restored out;
  out.course_id = row.course_id;
  out.playlist_id = row.playlist_id;
  out.code = row.code;
  out.join_mode = row.join_mode;
  out.question_lang = row.question_lang;
  // Guests are allowed when the snapshot does not say; the value must be in place before
  // join_switches() reads it.
  out.allow_guests = flag_of(member(snapshot, "allow_guests"), true);
  if (const auto* removed = member(snapshot, "removed_clients"))
    for (auto& id : texts_in(*removed)) out.removed_clients.insert(std::move(id));

  auto plan = read_plan(db, session_id, out);
  std::unordered_map<std::int64_t, state::ComplexInfo> blocks;
  playlist_blocks(db, plan, blocks);
  snapshot_blocks(snapshot, plan, blocks);

  auto& s = out.state;
  // Replaces the whole state, so nothing may be set on `s` before this. The items are moved out of
  // the plan here: the blocks had to be assigned earlier, and later steps use only the plan's maps
  // and numbers.
  s = state::SessionState(row.code, std::move(plan.items));
  s.complexes = std::move(blocks);
  s.last_revealed = plan.last_revealed;
  s.last_closed = plan.last_closed;
  // The last closed item becomes the standing one only while it is merely closed and outside a
  // block; a revealed one does not qualify.
  if (plan.last_closed)
    if (const auto* item = s.item(*plan.last_closed);
        item && item->state == state::ItemState::Closed && !item->complex_id)
      s.standing = plan.last_closed;
  s.question_lang = row.question_lang;
  join_switches(out, s);
  s.beamer_only = flag_of(member(snapshot, "beamer_only"), false);
  s.review = flag_of(member(snapshot, "review"), false);
  // Limited to 0 to 30: 45 becomes 30, while a negative or missing value becomes 0.
  s.followup_days = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(non_negative_of(member(snapshot, "followup_days")).value_or(0), 30));
  s.join_closed = flag_of(member(snapshot, "join_closed"), false);
  s.run_id = session_id;
  snapshot_wall(db, session_id, snapshot, s);
  snapshot_sets(snapshot, s);
  // One item that has left Pending is enough to make the session active; with an untouched plan
  // the phase stays as constructed.
  if (std::any_of(s.items.begin(), s.items.end(), [](const auto& i) { return i.state != state::ItemState::Pending; }))
    s.phase = state::Phase::Active;
  // Copied and not moved, because session_resume() later hands the same list to the active
  // session.
  for (const auto& id : out.removed_clients) s.removed_clients.insert(id);

  std::map<std::int64_t, std::string> client_of_row;
  read_participants(db, session_id, snapshot, out, client_of_row);
  read_answers(db, session_id, plan, client_of_row, s);
  snapshot_groups(db, session_id, snapshot, plan, client_of_row, s);

  // A stored plan object decides alone, even when it turns out unusable; the archive is read only
  // when the snapshot has no such object.
  if (const auto* stored = member(snapshot, "groups_plan"); stored && stored->is_object())
    out.groups_plan = snapshot_plan(*stored);
  else
    out.groups_plan = plan_aus_archiv(db, session_id, client_of_row, s);
  out.group_set_id = integer_of(member(snapshot, "group_set_id"));
  out.relay_key = text_of(member(snapshot, "relay_key"));
  out.relay_host_token = text_of(member(snapshot, "relay_host_token"));
  out.next_sq_id = plan.next_sq_id;
  out.beamer_only = s.beamer_only;
  return out;
}

// The first usable address wins: the requested one, then the environment, then the built-in
// default. Blank entries are passed over. A session that did not run over a relay gets none, even
// if one is requested.
std::optional<std::string> relay_url_fuer_fortsetzen(bool relayed, const std::optional<std::string>& requested) {
  if (!relayed) return std::nullopt;
  if (requested)
    if (auto address = trimmed_address(*requested)) return address;
  if (const char* env = std::getenv("ZENTAVIO_RELAY_URL"); env && common::text::is_valid_utf8(env))
    if (auto address = trimmed_address(env)) return address;
  return std::string(default_relay_url);
}

JoinInfo session_resume(const std::shared_ptr<store::Store>& store, SessionManager& mgr, app::App& app,
                        std::string_view window, std::int64_t session_id, const std::optional<std::string>& relay_url,
                        bool saal, server::ServerOptions server_options) {
  // Taken before anything else and held in a local until the function returns, so it spans the
  // restore, the changes to the row and the launch.
  auto mark = mgr.begin_start();
  if (!mark)
    throw AppError::invalid(tr_now("Es läuft bereits eine Session — zuerst in der Live-Session beenden",
                                   "A session is already running — end it in the live session first"));
  shell::zweitfenster::second_window_guard(app, window);
  // Also checks that the session is suspended, so it must run before the marks are cleared below.
  auto restored = store->with([&](SQLite::Database& db) { return restore(db, session_id); });
  // The two columns are read again as raw text because the restored data no longer holds them;
  // put_back() writes exactly these values.
  const auto saved = store->with([&](SQLite::Database& db) {
    auto st = sql::prepare(db, "SELECT suspended_at, suspend_json FROM sessions WHERE id = ?1", session_id);
    if (!st.executeStep()) throw AppError::not_found();
    return std::pair{sql::get<OptText>(st.getColumn(0)), sql::get<OptText>(st.getColumn(1))};
  });
  // From here on the row no longer counts as suspended, and a further restore() would refuse it.
  // The steps after this therefore stand in the try block, which undoes the change on failure.
  store->with([&](SQLite::Database& db) {
    sql::execute(db, "UPDATE sessions SET suspended_at = NULL, suspend_json = NULL WHERE id = ?1", session_id);
  });

  try {
    // Opened inside the try block so that a failed launch gets this stretch closed again by
    // put_back().
    if (restored.playlist_id)
      store->with([&](SQLite::Database& db) { playlists::time_open(db, *restored.playlist_id, session_id); });
    LaunchArgs args;
    args.course_id = restored.course_id;
    args.playlist_id = restored.playlist_id;
    args.group_set_id = restored.group_set_id;
    args.code = restored.code;
    args.join_mode = restored.join_mode;
    args.question_lang = restored.question_lang;
    // A stored relay key is the sign that the session ran over a relay. It is asked for here,
    // before the key is moved into the arguments two lines down.
    args.relay_url = relay_url_fuer_fortsetzen(restored.relay_key.has_value(), relay_url);
    args.groups_plan = std::move(restored.groups_plan);
    args.relay_key = std::move(restored.relay_key);
    args.relay_host_token = std::move(restored.relay_host_token);
    args.sq_rows = std::move(restored.sq_rows);
    args.participant_rows = std::move(restored.participant_rows);
    args.session_id = session_id;
    args.next_sq_id = restored.next_sq_id;
    // Without a relay address the request is ignored.
    args.saal = saal && args.relay_url.has_value();
    args.beamer_only = restored.beamer_only;
    args.allow_guests = restored.allow_guests;
    args.server_options = std::move(server_options);
    auto removed = std::move(restored.removed_clients);
    auto info = launch(store, mgr, app, std::move(restored.state), std::move(args));
    // The removed clients are handed over only after the launch, when there is an active session
    // to take them. The id is compared so that another session active by then does not receive
    // them.
    mgr.with_active([&](ActiveSession& s) {
      if (s.session_id == session_id) s.removed = std::move(removed);
      return true;
    });
    return info;
  } catch (...) {
    // The attempt's own failure is the one reported unless the row cannot be put back.
    put_back(*store, session_id, saved);
    throw;
  }
}

}  // namespace zv::live::resume
