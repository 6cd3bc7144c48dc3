/*
 * Reads and writes topics and questions as SQLite rows, turns them into JSON, and builds the
 * full-text search over questions. Writes check their input first and then issue plain statements,
 * so a refused name, parent or question leaves the rows as they were. Question reads share one
 * column list, kProjection, which meta_from_row decodes by position; full_query and
 * question_search append further columns to it, so list and decoder must change together. Order
 * among siblings lives in sort_order, which the topic functions shift or renumber and
 * next_sort_order extends for questions. A missing parent or topic is stored as NULL and forms a
 * group of its own, which is why such lookups compare with IS.
 */
#include "bank/questions.hpp"

#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "question/cloze.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "question/options.hpp"
#include "question/qlang.hpp"
#include "question/text_limit.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"
#include "store/topic_walk.hpp"
#include "store/store.hpp"
#include "common/text.hpp"

namespace zv::bank::questions {
namespace {

std::string trimmed(std::string_view s) { return std::string(common::text::trim(s)); }

// Creating and renaming both go through here, so a name of nothing but white space is refused
// before any statement runs, and what gets stored has no outer white space.
std::string trimmed_topic_name(std::string_view name) {
  std::string t = trimmed(name);
  if (t.empty())
    throw AppError::invalid(std::string(tr("Der Themenname darf nicht leer sein", "The topic name must not be empty")));
  return t;
}

// Writes an explicit null for a missing value instead of leaving the key out, so a reader finds
// the same keys in each object.
template <class T>
void put_optional(nlohmann::ordered_json& j, const char* key, const std::optional<T>& v) {
  if (v)
    j[key] = *v;
  else
    j[key] = nullptr;
}

}  // namespace

// --- topics ---------------------------------------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const TopicScenarioBadge& b) {
  // An ordered_json keeps its keys in the order of insertion, so the order of the assignments is
  // the order of the output.
  j = nlohmann::ordered_json::object();
  j["title"] = b.title;
  j["i18n_json"] = b.i18n_json;
  j["has_questions"] = b.has_questions;
}

void to_json(nlohmann::ordered_json& j, const TopicNode& t) {
  j = nlohmann::ordered_json::object();
  j["id"] = t.id;
  put_optional(j, "parent_id", t.parent_id);
  j["name"] = t.name;
  j["sort_order"] = t.sort_order;
  j["question_count"] = t.question_count;
  put_optional(j, "time_sum_s", t.time_sum_s);
  j["untimed_count"] = t.untimed_count;
  j["archived"] = t.archived;
  j["is_sample"] = t.is_sample;
  put_optional(j, "created_at", t.created_at);
  put_optional(j, "updated_at", t.updated_at);
  j["i18n_json"] = t.i18n_json;
  j["scenarios"] = nlohmann::ordered_json::array();
  for (const auto& b : t.scenarios) j["scenarios"].push_back(b);
  j["note"] = t.note;
}

// Two queries serve the whole list: the first groups the badges by topic, the second builds the
// topics and picks up their badges from that map. This avoids one scenario query per topic.
std::vector<TopicNode> topics_list(SQLite::Database& db) {
  std::unordered_map<std::int64_t, std::vector<TopicScenarioBadge>> badges;
  store::sql::for_each_row(
      db,
      "SELECT s.topic_id, s.title, EXISTS (SELECT 1 FROM questions q WHERE q.scenario_id = s.id AND q.archived = 0), "
      "s.i18n_json FROM scenarios s WHERE s.archived = 0 ORDER BY s.topic_id, s.sort_order, s.id",
      [&](const SQLite::Statement& r) {
        // The braces fill the badge in the order of its members (title, i18n_json, has_questions),
        // while the select yields has_questions before i18n_json; hence the column order 1, 3, 2.
        // Changing either order means changing this line.
        badges[store::sql::get<std::int64_t>(r.getColumn(0))].push_back({store::sql::get<std::string>(r.getColumn(1)),
                                                                         store::sql::get<std::string>(r.getColumn(3)),
                                                                         store::sql::get<bool>(r.getColumn(2))});
      });

  std::vector<TopicNode> topics;
  // Children of different parents may carry the same sort_order, so the levels come out
  // interleaved and a tree has to be built from parent_id. The subqueries count a topic's own
  // unarchived questions: budgets of 60, NULL and 90 give question_count 3 and untimed_count 1.
  store::sql::for_each_row(
      db,
      "SELECT t.id, t.parent_id, t.name, t.sort_order, "
      "(SELECT count(*) FROM questions q WHERE q.topic_id = t.id AND q.archived = 0), "
      "(SELECT " +
          store::sql::clamped_sum("q.time_budget_s") +
          " FROM questions q WHERE q.topic_id = t.id AND q.archived = 0), "
          "(SELECT count(*) FROM questions q WHERE q.topic_id = t.id AND q.archived = 0 AND q.time_budget_s IS NULL), "
          "t.archived, t.created_at, t.updated_at, t.is_sample, t.i18n_json, t.note "
          "FROM topics t ORDER BY t.sort_order",
      [&](const SQLite::Statement& r) {
        TopicNode t;
        t.id = store::sql::get<std::int64_t>(r.getColumn(0));
        t.parent_id = store::sql::get<std::optional<std::int64_t>>(r.getColumn(1));
        t.name = store::sql::get<std::string>(r.getColumn(2));
        t.sort_order = store::sql::get<std::int64_t>(r.getColumn(3));
        t.question_count = store::sql::get<std::int64_t>(r.getColumn(4));
        t.time_sum_s = store::sql::get<std::optional<std::int64_t>>(r.getColumn(5));
        t.untimed_count = store::sql::get<std::int64_t>(r.getColumn(6));
        t.archived = store::sql::get<bool>(r.getColumn(7));
        t.created_at = store::sql::get<std::optional<std::string>>(r.getColumn(8));
        t.updated_at = store::sql::get<std::optional<std::string>>(r.getColumn(9));
        t.is_sample = store::sql::get<bool>(r.getColumn(10));
        t.i18n_json = store::sql::get<std::string>(r.getColumn(11));
        t.note = store::sql::get<std::string>(r.getColumn(12));
        // A topic id occurs in one row only, so its badges can be moved out of the map instead of
        // copied. A topic without unarchived scenarios keeps an empty list.
        if (auto it = badges.find(t.id); it != badges.end()) {
          t.scenarios = std::move(it->second);
          badges.erase(it);
        }
        topics.push_back(std::move(t));
      });
  return topics;
}

namespace {

// The text spells out 1000 while the callers compare with store::topic_walk::kMaxDepth, so a
// change of that bound has to be carried over here by hand.
[[noreturn]] void too_deep() {
  throw AppError::invalid(std::string(tr("Themen lassen sich höchstens 1000 Ebenen tief verschachteln",
                                         "Topics can be nested at most 1000 levels deep")));
}

// Levels below the topic in its subtree (0 for a leaf), counted no further than the walks' bound.
std::int64_t levels_below(SQLite::Database& db, std::int64_t id) {
  // Each step down adds one to d and the largest d is the answer: a topic with a child and a
  // grandchild yields 0, 1 and 2, so 2. The condition on d also ends the recursion if damaged
  // parent links form a circle.
  return store::sql::one<std::int64_t>(db,
                                       "WITH RECURSIVE down(id, d) AS (SELECT ?1, 0 UNION ALL SELECT t.id, down.d + 1 "
                                       "FROM topics t JOIN down ON t.parent_id = down.id WHERE down.d < ?2) "
                                       "SELECT max(d) FROM down",
                                       id, store::topic_walk::kMaxDepth);
}

// Refuses placing a subtree `below` levels high under `parent` when its lowest topic would lie
// beyond the depth that the walks over the tree accept.
void ensure_depth_fits(SQLite::Database& db, std::int64_t parent, std::int64_t below) {
  // The placed topic itself adds one level, which is why equality is already refused. With 3
  // topics in the parent's chain and 2 levels below the moved one, the tree becomes 3 + 1 + 2 = 6
  // levels deep; the sum tested is 5, which passes for a bound of 6 and fails for a bound of 5.
  const auto levels_above = static_cast<std::int64_t>(store::topic_walk::topic_chain(db, parent).size());
  if (levels_above + below >= store::topic_walk::kMaxDepth) too_deep();
}

}  // namespace

namespace {

// The trimmed name of a topic that may be made under `parent_id`; throws when it may not.
std::string checked_new_topic(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::string_view name) {
  // The name is checked before the database is asked, and the parent must exist before its depth
  // is measured. A new topic has no children yet, hence 0 levels below it.
  std::string n = trimmed_topic_name(name);
  if (parent_id) {
    store::ensure_topic_exists(db, *parent_id);
    ensure_depth_fits(db, *parent_id, 0);
  }
  return n;
}

// Stores the place as given and moves no sibling; making room is up to the caller. The returned id
// is the connection's last inserted row, so it has to be read before any other insert on that
// connection.
std::int64_t insert_topic(SQLite::Database& db, std::optional<std::int64_t> parent_id, const std::string& name,
                          std::int64_t sort_order) {
  store::sql::execute(db,
                      "INSERT INTO topics (parent_id, name, sort_order, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, datetime('now'), datetime('now'))",
                      parent_id, name, sort_order);
  return db.getLastInsertRowid();
}

}  // namespace

// The checks come before the shift, so a refused name or parent leaves the siblings in place.
// Siblings at 0, 1, 2 move to 1, 2, 3 and the new topic takes 0.
std::int64_t topic_create(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::string_view name) {
  const std::string n = checked_new_topic(db, parent_id, name);
  topics_make_room(db, parent_id, 1);
  return insert_topic(db, parent_id, n, 0);
}

// With IS, a NULL parent matches the top-level topics; an equals sign would match no row there. A
// count of zero or less does nothing, so the siblings are never pulled forward, and updated_at
// stays because the topics themselves have not changed.
void topics_make_room(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::int64_t count) {
  if (count <= 0) return;
  store::sql::execute(db, "UPDATE topics SET sort_order = sort_order + ?2 WHERE parent_id IS ?1", parent_id, count);
}

// Meant to follow topics_make_room: after room for 3, three calls with 0, 1 and 2 fill the gap.
// The name and parent are checked while the arguments are evaluated, so before the insert starts.
std::int64_t topic_create_at(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::string_view name,
                             std::int64_t sort_order) {
  return insert_topic(db, parent_id, checked_new_topic(db, parent_id, name), sort_order);
}

void topic_rename(SQLite::Database& db, std::int64_t id, std::string_view name) {
  const std::string n = trimmed_topic_name(name);
  // SQLite counts the rows an UPDATE matches even if the value stays the same, so renaming a topic
  // to its current name succeeds and zero rows means the id is unknown.
  if (store::sql::execute(db, "UPDATE topics SET name = ?2, updated_at = datetime('now') WHERE id = ?1", id, n) == 0)
    throw AppError::not_found();
}

// Unlike the rename, this leaves updated_at alone, and an unknown id changes no row and raises no
// error.
void topic_set_i18n(SQLite::Database& db, std::int64_t id, std::string_view i18n_json) {
  store::sql::execute(db, "UPDATE topics SET i18n_json = ?2 WHERE id = ?1", id, i18n_json);
}

// Only this one row gets the flag; subtopics and questions keep their own.
void topic_set_archived(SQLite::Database& db, std::int64_t id, bool archived) {
  if (store::sql::execute(db, "UPDATE topics SET archived = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                          archived) == 0)
    throw AppError::not_found();
}

std::string topic_trash_title(SQLite::Database& db, std::int64_t id) {
  return store::papierkorb::titel(db, "SELECT name FROM topics WHERE id = ?1", id);
}

// All checks run before the first write. Then the topic is inserted into the list of its new
// siblings, gets its new parent, and the whole level is renumbered from that list.
void topic_move(SQLite::Database& db, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position) {
  store::ensure_topic_exists(db, id);
  if (parent_id) {
    store::ensure_topic_exists(db, *parent_id);
    // Walk up from the new parent; meeting the topic itself means the target lies in its subtree.
    // The visited set keeps a damaged tree from looping forever.
    std::set<std::int64_t> seen;
    // The walk starts at the new parent itself, so placing a topic directly under itself is
    // refused as well.
    std::optional<std::int64_t> cur = parent_id;
    while (cur && seen.insert(*cur).second) {
      if (*cur == id)
        throw AppError::invalid(std::string(tr("Ein Thema kann nicht in sein eigenes Unterthema verschoben werden",
                                               "A topic cannot be moved into its own subtopic")));
      // The outer optional says whether the row exists, the inner one whether it has a parent.
      // Both empty cases collapse to nullopt, which ends the walk at the top of the tree.
      cur = store::sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT parent_id FROM topics WHERE id = ?1", *cur)
                .value_or(std::nullopt);
    }
    // The whole subtree moves along, so its height counts and not just the topic. Moving to the
    // top level needs no such check, since no topic in the subtree gets deeper by it.
    ensure_depth_fits(db, *parent_id, levels_below(db, id));
  }
  // The moved topic is left out of the list, so position is an index among the others. Within A,
  // B, C, D, moving A to 2 works on B, C, D and gives B, C, A, D.
  std::vector<std::int64_t> siblings;
  store::sql::for_each_row(
      db, "SELECT id FROM topics WHERE parent_id IS ?1 AND id != ?2 ORDER BY sort_order",
      [&](const SQLite::Statement& r) { siblings.push_back(store::sql::get<std::int64_t>(r.getColumn(0))); }, parent_id,
      id);
  const auto n = static_cast<std::int64_t>(siblings.size());
  // With 3 siblings, -5 becomes 0 and 99 becomes 3, which appends. Without the clamp the insert
  // iterator below could point outside the vector.
  const std::int64_t k = std::min(std::max<std::int64_t>(position, 0), n);
  siblings.insert(siblings.begin() + k, id);
  store::sql::execute(db, "UPDATE topics SET parent_id = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                      parent_id);
  // Renumbering the complete level closes old gaps and resolves equal numbers. When the parent
  // changes, the level left behind is not renumbered; its gap does not alter the order there. Only
  // the moved topic got a new updated_at.
  for (std::size_t i = 0; i < siblings.size(); ++i)
    store::sql::execute(db, "UPDATE topics SET sort_order = ?2 WHERE id = ?1", siblings[i],
                        static_cast<std::int64_t>(i));
}

// --- question records -----------------------------------------------------------------------------

namespace {

// The fifteen positional columns of the question projection.
constexpr const char* kProjection =
    "q.id, q.topic_id, q.qtype, q.title, q.difficulty, q.tags, q.created_at, q.updated_at, q.archived, q.source, "
    "q.time_budget_s, q.scenario_id, s.title, "
    "(SELECT json_group_object(j.key, json_extract(j.value, '$.title')) FROM json_each(q.i18n_json) j), "
    "(SELECT json_group_object(j.key, json_extract(j.value, '$.title')) FROM json_each(s.i18n_json) j)";

// The titles object has an "en" member that is a string with more than white space.
bool english_title_in(const std::string& titles_json) {
  // A variant without a title shows up in this object as null, as in {"en": null}, so the key
  // alone proves nothing and the type has to be tested before the string is read. Text that does
  // not parse counts as no English title.
  auto v = common::json::parse(titles_json);
  if (!v || !v->is_object()) return false;
  auto it = v->find("en");
  return it != v->end() && it->is_string() && !common::text::is_blank(it->get_ref<const std::string&>());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MerkZiel& z) {
  // nlohmann turns a braced list of pairs that each begin with a string into an object, here in
  // the written order.
  j = nlohmann::ordered_json{
      {"art", z.art},   {"id", z.id},      {"kind", z.kind}, {"name", z.name}, {"i18n_json", z.i18n_json},
      {"note", z.note}, {"tiefe", z.tiefe}};
}

void to_json(nlohmann::ordered_json& j, const QuestionMeta& m) {
  j = nlohmann::ordered_json::object();
  j["id"] = m.id;
  put_optional(j, "topic_id", m.topic_id);
  j["qtype"] = m.qtype;
  j["title"] = m.title;
  put_optional(j, "difficulty", m.difficulty);
  j["tags"] = m.tags;
  j["created_at"] = m.created_at;
  j["updated_at"] = m.updated_at;
  j["archived"] = m.archived;
  put_optional(j, "source", m.source);
  put_optional(j, "time_budget_s", m.time_budget_s);
  put_optional(j, "scenario_id", m.scenario_id);
  put_optional(j, "scenario_title", m.scenario_title);
  j["has_en"] = m.has_en;
  // The title variants go out as strings holding JSON, not as nested objects, so a reader has to
  // parse them separately.
  j["titles_json"] = m.titles_json;
  j["scenario_titles_json"] = m.scenario_titles_json;
  j["sort_order"] = m.sort_order;
  j["note"] = m.note;
}

void to_json(nlohmann::ordered_json& j, const QuestionFull& q) {
  // Must come first, because it replaces j with a fresh object; called later, it would discard the
  // keys set below. The result is one flat object with the list fields and the long texts side by
  // side.
  to_json(j, q.meta);
  j["body_md"] = q.body_md;
  j["options_json"] = q.options_json;
  j["solution_md"] = q.solution_md;
  j["i18n_json"] = q.i18n_json;
  j["hinweise_ok"] = q.hinweise_ok;
}

void validate_input(SQLite::Database& db, const QuestionInput& input) {
  // Length bounds come first, so the later checks of options and cloze body only meet texts that
  // are within them.
  question::text_limit::check_question(input.title, input.body_md, input.options_json, input.solution_md);
  if (common::text::is_blank(input.title))
    throw AppError::invalid(std::string(tr("Der Titel darf nicht leer sein", "The title must not be empty")));
  // No difficulty at all is accepted; 1 and 5 pass, 0 and 6 do not.
  if (input.difficulty && (*input.difficulty < 1 || *input.difficulty > 5))
    throw AppError::invalid(std::string(tr("Schwierigkeit muss 1–5 sein", "Difficulty must be 1–5")));
  // A missing budget passes and marks the question as untimed. Zero and negative values fail here,
  // 86401 fails at the next check with its own message, and 86400 is still allowed.
  if (input.time_budget_s && *input.time_budget_s <= 0)
    throw AppError::invalid(std::string(
        tr("Die Bearbeitungszeit muss größer als 0 Sekunden sein", "The time budget must be greater than 0 seconds")));
  if (input.time_budget_s && *input.time_budget_s > kMaxTimeBudgetS)
    throw AppError::invalid(std::string(tr("Die Planzeit muss zwischen 1 Sekunde und 24 Stunden liegen",
                                           "The planned time must be between 1 second and 24 hours")));
  if (input.topic_id) store::ensure_topic_exists(db, *input.topic_id);
  // Only the existence of the scenario matters: an archived one passes, and its topic is not
  // compared with the topic of the question.
  if (input.scenario_id &&
      store::sql::one<std::int64_t>(db, "SELECT count(*) FROM scenarios WHERE id = ?1", *input.scenario_id) == 0)
    throw AppError::not_found();
  question::options::validate_options(input.qtype, input.options_json);
  if (input.qtype == "cloze") question::cloze::validate_body(input.body_md);
  // Runs last because the language variants are checked together with the base body and options,
  // which have passed their own checks by then.
  question::qlang::validate(input.qtype, input.body_md, input.options_json, input.i18n_json);
}

// MAX over no rows is NULL, which COALESCE turns into place 0; with a highest place of 4 the
// answer is 5. Archived questions count too, so their places are not handed out again.
std::int64_t next_sort_order(SQLite::Database& db, std::optional<std::int64_t> topic_id) {
  return store::sql::one<std::int64_t>(
      db, "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM questions WHERE topic_id IS ?1", topic_id);
}

// The title is stored trimmed, the other texts exactly as given. This is also where source gets
// its value, since question_update does not write that column.
std::int64_t question_create(SQLite::Database& db, const QuestionInput& input) {
  validate_input(db, input);
  const std::int64_t place = next_sort_order(db, input.topic_id);
  store::sql::execute(
      db,
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
      "sort_order, source, time_budget_s, scenario_id, i18n_json, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, datetime('now'), datetime('now'))",
      input.topic_id, input.qtype, trimmed(input.title), input.body_md, input.options_json, input.solution_md,
      input.difficulty, input.tags, place, input.source, input.time_budget_s, input.scenario_id, input.i18n_json);
  return db.getLastInsertRowid();
}

void question_update(SQLite::Database& db, std::int64_t id, const QuestionInput& input) {
  validate_input(db, input);
  // An empty outer optional means no such question, while an empty inner one means a question
  // without a topic; only the first is an error.
  auto current =
      store::sql::maybe_one<std::optional<std::int64_t>>(db, "SELECT topic_id FROM questions WHERE id = ?1", id);
  if (!current) throw AppError::not_found();
  // The new place has to be found while the question still belongs to its old topic. With an old
  // place of 9 and a highest place of 2 in the target it gets 3; after the change of topic its own
  // 9 would count and give 10. Two empty topics compare equal, so a question that stays without a
  // topic keeps its place.
  if (*current != input.topic_id)
    store::sql::execute(db, "UPDATE questions SET sort_order = ?2 WHERE id = ?1", id,
                        next_sort_order(db, input.topic_id));
  const int changed = store::sql::execute(
      db,
      "UPDATE questions SET topic_id = ?2, qtype = ?3, title = ?4, body_md = ?5, options_json = ?6, solution_md = ?7, "
      "difficulty = ?8, tags = ?9, time_budget_s = ?10, scenario_id = ?11, i18n_json = ?12, "
      "updated_at = datetime('now') WHERE id = ?1",
      id, input.topic_id, input.qtype, trimmed(input.title), input.body_md, input.options_json, input.solution_md,
      input.difficulty, input.tags, input.time_budget_s, input.scenario_id, input.i18n_json);
  if (changed == 0) throw AppError::not_found();
}

// Columns 0 to 14 follow the order of kProjection. The fields sort_order and note are read by
// name, because full_query puts four more columns ahead of them and question_search does not; any
// select decoded here must supply both aliases.
QuestionMeta meta_from_row(const SQLite::Statement& row) {
  QuestionMeta m;
  m.id = store::sql::get<std::int64_t>(row.getColumn(0));
  m.topic_id = store::sql::get<std::optional<std::int64_t>>(row.getColumn(1));
  m.qtype = store::sql::get<std::string>(row.getColumn(2));
  m.title = store::sql::get<std::string>(row.getColumn(3));
  m.difficulty = store::sql::get<std::optional<std::int64_t>>(row.getColumn(4));
  m.tags = store::sql::get<std::string>(row.getColumn(5));
  m.created_at = store::sql::get<std::string>(row.getColumn(6));
  m.updated_at = store::sql::get<std::string>(row.getColumn(7));
  m.archived = store::sql::get<bool>(row.getColumn(8));
  m.source = store::sql::get<std::optional<std::string>>(row.getColumn(9));
  m.time_budget_s = store::sql::get<std::optional<std::int64_t>>(row.getColumn(10));
  m.scenario_id = store::sql::get<std::optional<std::int64_t>>(row.getColumn(11));
  m.scenario_title = store::sql::get<std::optional<std::string>>(row.getColumn(12));
  m.titles_json = store::sql::get<std::string>(row.getColumn(13));
  m.has_en = english_title_in(m.titles_json);
  // Falls back to an empty object when the column is NULL, so the field holds JSON text for a
  // question without a scenario as well.
  m.scenario_titles_json = store::sql::get<std::optional<std::string>>(row.getColumn(14)).value_or("{}");
  m.sort_order = store::sql::get<std::int64_t>(row.getColumn("sort_order"));
  m.note = store::sql::get<std::string>(row.getColumn("note"));
  return m;
}

namespace {

// The stored questions the condition names, with every field of `QuestionFull`.
std::string full_query(std::string_view where) {
  // The condition becomes part of the SQL text, so callers pass fixed text and bind their values
  // as parameters. The LEFT JOIN keeps questions that have no scenario.
  return std::string("SELECT ") + kProjection +
         ", q.body_md, q.options_json, q.solution_md, q.i18n_json, q.sort_order AS sort_order, "
         "q.note AS note, q.hinweise_ok AS hinweise_ok "
         "FROM questions q LEFT JOIN scenarios s ON s.id = q.scenario_id WHERE " +
         std::string(where);
}

// Positions 15 to 18 lie directly behind the projection, so a column added to kProjection shifts
// all four.
QuestionFull full_from_row(const SQLite::Statement& st) {
  QuestionFull q;
  q.meta = meta_from_row(st);
  q.body_md = store::sql::get<std::string>(st.getColumn(15));
  q.options_json = store::sql::get<std::string>(st.getColumn(16));
  q.solution_md = store::sql::get<std::string>(st.getColumn(17));
  q.i18n_json = store::sql::get<std::string>(st.getColumn(18));
  q.hinweise_ok = store::sql::get<std::string>(st.getColumn("hinweise_ok"));
  return q;
}

}  // namespace

QuestionFull question_get(SQLite::Database& db, std::int64_t id) {
  auto st = store::sql::prepare(db, full_query("q.id = ?1"), id);
  if (!st.executeStep()) throw AppError::not_found();
  return full_from_row(st);
}

// Rows may arrive in any order, so each is stored at the first index of its id and the result is
// then put together in the order of the request. For 7, 3, 7 the rows land in slots 0 and 1, slot
// 2 stays empty, and the output reads slots 0, 1, 0.
std::vector<QuestionFull> questions_get(SQLite::Database& db, const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, std::size_t> first_at;
  first_at.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) first_at.try_emplace(ids[i], i);
  std::vector<std::optional<QuestionFull>> read(ids.size());
  // The ids travel as one JSON array in a single parameter, so the statement text stays the same
  // for any number of ids and SQLite's limit on bound variables does not matter.
  store::sql::for_each_row(
      db, full_query("q.id IN (SELECT value FROM json_each(?1))"),
      [&](const SQLite::Statement& st) {
        const auto id = st.getColumn(0).getInt64();
        if (const auto at = first_at.find(id); at != first_at.end()) read[at->second] = full_from_row(st);
      },
      common::json::dump(nlohmann::json(ids)));
  std::vector<QuestionFull> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Copied rather than moved out, because a repeated id reads the same slot again. A slot still
    // empty here means that the id has no row.
    const auto& q = read[first_at.at(ids[i])];
    if (!q) throw AppError::not_found();
    out.push_back(*q);
  }
  return out;
}

std::string question_trash_title(SQLite::Database& db, std::int64_t id) {
  return store::papierkorb::titel(db, "SELECT title FROM questions WHERE id = ?1", id);
}

// --- search ---------------------------------------------------------------------------------------

std::string match_text(std::string_view query) {
  // Foo-bar foo becomes "foo"* "bar"*, and FTS5 requires both phrases to match. Words hold only
  // letters and digits, so no quote from the input can end a phrase early, and a typed OR or NEAR
  // is searched as a word instead of acting as an operator.
  std::string out;
  std::string word;
  // Every phrase repeated multiplies FTS5's work without changing what is found.
  std::set<std::string> seen;
  auto flush = [&] {
    if (word.empty()) return;
    std::string lower = common::text::to_lower(word);
    word.clear();
    if (!seen.insert(lower).second) return;
    // Tested after the insert, so the 32nd different word is still accepted and the 33rd refused;
    // repeated words have already returned above.
    if (seen.size() > kMaxQueryWords)
      throw AppError::invalid(std::string(tr("Die Suche darf höchstens 32 verschiedene Wörter enthalten",
                                             "The search may hold at most 32 different words")));
    if (!out.empty()) out += ' ';
    out += '"';
    out += lower;
    out += "\"*";
  };
  std::size_t characters = 0;
  for (std::size_t i = 0; i < query.size();) {
    // Counts code points, not bytes, so an umlaut is one character. Separators count as well.
    if (++characters > kMaxQueryCharacters)
      throw AppError::invalid(std::string(tr("Der Suchtext darf höchstens 1000 Zeichen lang sein",
                                             "The search text may be at most 1000 characters long")));
    const std::size_t start = i;
    // Decoding moves i past the character, which is the loop's only step forward; start remembers
    // where it began, so all its UTF-8 bytes are copied into the word.
    const char32_t cp = common::text::next_code_point(query, i);
    if (common::text::is_alphabetic(cp) || common::text::is_numeric(cp))
      word.append(query.substr(start, i - start));
    else
      flush();
  }
  // A word at the very end has no separator behind it to trigger the flush.
  flush();
  return out;
}

std::vector<QuestionMeta> question_search(SQLite::Database& db, const QuestionFilter& filter) {
  // A query without a letter or digit holds no words: searched like an empty one, so FTS5 never
  // sees an empty expression.
  const std::string match = match_text(common::text::trim(filter.query));
  const bool words = !match.empty();
  // The set sel starts with the chosen topic and grows by its subtopics only when ?2 is true.
  // Without a topic it stays empty, and the condition ?1 IS NULL below lets all questions through.
  std::string q =
      "WITH RECURSIVE sel(id) AS (SELECT ?1 WHERE ?1 IS NOT NULL "
      "UNION ALL SELECT t.id FROM topics t JOIN sel ON t.parent_id = sel.id WHERE ?2) "
      "SELECT ";
  q += kProjection;
  q += ", q.sort_order AS sort_order, q.note AS note FROM questions q LEFT JOIN scenarios s ON s.id = q.scenario_id";
  if (words) q += " JOIN questions_fts fts ON fts.rowid = q.id AND questions_fts MATCH ?3";
  q += " WHERE (?1 IS NULL OR q.topic_id IN (SELECT id FROM sel)) AND (q.archived = 0 OR ?4)"
       " AND (?5 IS NULL OR q.qtype = ?5)";
  // Matches are sorted by FTS5's rank, best first, a column that exists only with the join above.
  // A single topic shows its manual order; a subtree or the whole bank is sorted by latest change,
  // since places from different topics cannot be compared.
  if (words)
    q += " ORDER BY rank";
  else if (filter.topic_id && !filter.topic_recursive)
    q += " ORDER BY q.sort_order, q.id";
  else
    q += " ORDER BY q.updated_at DESC";
  std::vector<QuestionMeta> out;
  // All five values are bound in any case. Without words the text does not mention ?3, but the
  // numbered ?4 and ?5 keep their positions, so the same argument list fits both forms.
  store::sql::for_each_row(
      db, q, [&](const SQLite::Statement& r) { out.push_back(meta_from_row(r)); }, filter.topic_id,
      filter.topic_recursive, match, filter.include_archived, filter.qtype);
  return out;
}

}  // namespace zv::bank::questions
