/*
 * Reads topics, scenarios and questions from the database and assembles them into bundles. A
 * question names its scenario by a short key, and one KeyMap per export hands these out, so
 * records loaded at different moments agree on them. The recursive topic walk notes in a set which
 * scenarios it has placed under their topics; a single-topic export then loads the keyed ones
 * missing from that set, and a question export loads all keyed ones. Questions must therefore be
 * read before the scenarios are collected.
 */
#include "transfer/export.hpp"

#include <fmt/format.h>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <algorithm>
#include <charconv>
#include <limits>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"

namespace zv::transfer {

namespace sql = store::sql;

// The number comes from the map's size: the first scenario asked for gets s1, the next new one s2,
// and a repeated id the key it already has. Asking also registers the scenario for in_key_order().
std::string KeyMap::key_for(std::int64_t scenario_id) {
  const auto it = keys_.find(scenario_id);
  if (it != keys_.end()) return it->second;
  std::string key = "s" + std::to_string(keys_.size() + 1);
  keys_.emplace(scenario_id, key);
  return key;
}

namespace {
// The number after a key's first character ("+" allowed), or none.
std::optional<std::uint64_t> key_number(std::string_view key) {
  if (key.empty()) return std::nullopt;
  std::string_view rest = key.substr(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The whole rest must be a number that fits: s12 gives 12, while s12x and a value beyond 64 bits
  // give none.
  if (r.ec != std::errc() || r.ptr != rest.data() + rest.size()) return std::nullopt;
  return n;
}
}  // namespace

// Sorts by number, since text order would put s10 before s2. Keys without a number go last and
// keep the map's order among themselves.
std::vector<std::pair<std::int64_t, std::string>> KeyMap::in_key_order() const {
  std::vector<std::pair<std::int64_t, std::string>> out(keys_.begin(), keys_.end());
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    const auto na = key_number(a.second), nb = key_number(b.second);
    const auto va = na.value_or(std::numeric_limits<std::uint64_t>::max());
    const auto vb = nb.value_or(std::numeric_limits<std::uint64_t>::max());
    if (na.has_value() != nb.has_value()) return na.has_value();
    return va < vb;
  });
  return out;
}

namespace column {
namespace {
[[noreturn]] void wrong_class(const SQLite::Column& c, std::string_view expected) {
  throw AppError::db(fmt::format("column {} holds no {}", c.getName(), expected));
}
}  // namespace

// SQLite stores a type per value, and getString() would quietly turn a number into text; the check
// makes such a row fail the export.
std::string text(const SQLite::Column& c) {
  if (!c.isText()) wrong_class(c, "text");
  return c.getString();
}
std::optional<std::string> optional_text(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return text(c);
}
std::optional<std::int64_t> optional_integer(const SQLite::Column& c) {
  if (c.isNull()) return std::nullopt;
  return integer(c);
}
std::int64_t integer(const SQLite::Column& c) {
  if (!c.isInteger()) wrong_class(c, "integer");
  return c.getInt64();
}
bool flag(const SQLite::Column& c) { return integer(c) != 0; }
}  // namespace column

ScenarioX load_scenario(SQLite::Database& db, std::int64_t id, const std::string& key) {
  auto st = sql::prepare(db, "SELECT title, body_md, archived, i18n_json, uid FROM scenarios WHERE id = ?1", id);
  if (!st.executeStep()) throw AppError::not_found();
  ScenarioX s;
  s.key = key;
  s.title = column::text(st.getColumn(0));
  s.body_md = column::text(st.getColumn(1));
  s.archived = column::flag(st.getColumn(2));
  s.i18n = i18n_value(column::text(st.getColumn(3)));
  s.uid = column::optional_text(st.getColumn(4));
  return s;
}

namespace {
// The id goes into the message because one export may read the options of many questions and the
// user has to find the one at fault.
Json read_options(std::string_view text, std::int64_t id) {
  common::json::Limits limits;
  limits.last_repeat_wins = true;
  limits.byte_columns = true;
  auto v = common::json::parse(text, limits);
  if (!v)
    throw AppError::invalid(
        fmt::format("{} (id {}): {}",
                    tr("Antwortoptionen der Frage sind kein gültiges JSON", "Question options are not valid JSON"), id,
                    v.error().description));
  return std::move(*v);
}
}  // namespace

namespace {
// The trailing space lets callers append their own WHERE. export_question_from_row reads the
// columns by position, from 0 for qtype to 13 for id, so a change of order here has to be made
// there as well.
constexpr const char* kExportQuestionColumns =
    "SELECT qtype, title, body_md, options_json, solution_md, difficulty, tags, time_budget_s, scenario_id, "
    "archived, i18n_json, note, uid, id FROM questions ";

QuestionX export_question_from_row(const SQLite::Statement& st, KeyMap& keys) {
  QuestionX q;
  q.qtype = column::text(st.getColumn(0));
  q.title = column::text(st.getColumn(1));
  q.body_md = column::text(st.getColumn(2));
  const std::string options = column::text(st.getColumn(3));
  q.solution_md = column::text(st.getColumn(4));
  q.difficulty = column::optional_integer(st.getColumn(5));
  q.tags = column::text(st.getColumn(6));
  q.time_budget_s = column::optional_integer(st.getColumn(7));
  const auto scenario_id = column::optional_integer(st.getColumn(8));
  q.archived = column::flag(st.getColumn(9));
  q.i18n = i18n_value(column::text(st.getColumn(10)));
  q.note = column::text(st.getColumn(11));
  q.uid = column::optional_text(st.getColumn(12));
  q.options_json = read_options(options, st.getColumn(13).getInt64());
  // The key is given out even if that scenario has not been loaded yet; export_topic and
  // export_questions consult the KeyMap afterwards to add it.
  if (scenario_id) q.scenario = keys.key_for(*scenario_id);
  return q;
}
}  // namespace

QuestionX load_question(SQLite::Database& db, std::int64_t id, KeyMap& keys) {
  auto st = sql::prepare(db, std::string(kExportQuestionColumns) + "WHERE id = ?1", id);
  if (!st.executeStep()) throw AppError::not_found();
  return export_question_from_row(st, keys);
}

namespace {
[[noreturn]] void cycle(std::int64_t id) {
  throw AppError::db(fmt::format("the topic tree has a cycle at topic {}", id));
}

std::vector<std::int64_t> ids_of(SQLite::Database& db, const std::string& query, std::int64_t id) {
  std::vector<std::int64_t> out;
  sql::for_each_row(
      db, query, [&](const SQLite::Statement& row) { out.push_back(row.getColumn(0).getInt64()); }, id);
  return out;
}

// Fills one topic, then descends into its children. on_path holds the topics from the starting one
// down to this one: if topic 5 has child 9 and 9 has child 5, the second insert of 5 fails and the
// export stops with a database error instead of recursing without end.
TopicX topic_node_guarded(SQLite::Database& db, std::int64_t id, KeyMap& keys, std::set<std::int64_t>& written,
                          std::set<std::int64_t>& on_path) {
  if (!on_path.insert(id).second) cycle(id);
  TopicX t;
  {
    // The inner block ends this statement before the descent, so no level of the tree keeps it
    // open.
    auto st = sql::prepare(db, "SELECT name, archived, i18n_json, note, uid FROM topics WHERE id = ?1", id);
    if (!st.executeStep()) throw AppError::not_found();
    t.name = column::text(st.getColumn(0));
    t.archived = column::flag(st.getColumn(1));
    t.i18n = i18n_value(column::text(st.getColumn(2)));
    t.note = column::text(st.getColumn(3));
    t.uid = column::optional_text(st.getColumn(4));
  }
  // Scenarios come before questions: with a fresh KeyMap a topic's two scenarios take s1 and s2,
  // and a question using one from elsewhere then gets s3.
  sql::for_each_row(
      db,
      "SELECT id, title, body_md, archived, i18n_json, uid FROM scenarios\n"
      "          WHERE topic_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& row) {
        const std::int64_t sid = row.getColumn(0).getInt64();
        written.insert(sid);
        ScenarioX s;
        s.key = keys.key_for(sid);
        s.uid = column::optional_text(row.getColumn(5));
        s.title = column::text(row.getColumn(1));
        s.body_md = column::text(row.getColumn(2));
        s.i18n = i18n_value(column::text(row.getColumn(4)));
        s.archived = column::flag(row.getColumn(3));
        t.scenarios.push_back(std::move(s));
      },
      id);
  // The topic's questions in one statement rather than one per question.
  sql::for_each_row(
      db, std::string(kExportQuestionColumns) + "WHERE topic_id = ?1 ORDER BY sort_order, id",
      [&](const SQLite::Statement& row) { t.questions.push_back(export_question_from_row(row, keys)); }, id);
  // The ids are gathered first, so the recursion does not run inside a row callback.
  for (const auto cid : ids_of(db, "SELECT id FROM topics WHERE parent_id = ?1 ORDER BY sort_order, id", id))
    t.children.push_back(topic_node_guarded(db, cid, keys, written, on_path));
  on_path.erase(id);
  return t;
}
}  // namespace

// Climbs by parent_id to the root, then reverses the list, so the root's name comes first and the
// topic's own last. seen catches a parent chain that loops and would never reach NULL.
std::vector<std::string> topic_path(SQLite::Database& db, std::int64_t id) {
  std::vector<std::string> names;
  std::set<std::int64_t> seen;
  std::optional<std::int64_t> current = id;
  while (current) {
    if (!seen.insert(*current).second) cycle(*current);
    auto st = sql::prepare(db, "SELECT name, parent_id FROM topics WHERE id = ?1", *current);
    if (!st.executeStep()) throw AppError::not_found();
    names.push_back(column::text(st.getColumn(0)));
    current = column::optional_integer(st.getColumn(1));
  }
  std::reverse(names.begin(), names.end());
  return names;
}

// on_path starts empty for each tree, while keys and written belong to the caller and carry over
// from one tree to the next.
TopicX topic_node(SQLite::Database& db, std::int64_t id, KeyMap& keys, std::set<std::int64_t>& written) {
  std::set<std::int64_t> on_path;
  return topic_node_guarded(db, id, keys, written, on_path);
}

Bundle export_topic(SQLite::Database& db, std::int64_t id) {
  KeyMap keys;
  std::set<std::int64_t> written;
  TopicX root = topic_node(db, id, keys, written);
  // A question in this tree may use a scenario whose topic lies outside it. That scenario has a
  // key but was not written, so it joins the exported topic itself; otherwise the key would lead
  // nowhere.
  for (const auto& [sid, key] : keys.in_key_order())
    if (!written.contains(sid)) root.scenarios.push_back(load_scenario(db, sid, key));
  auto source = topic_path(db, id);
  Bundle b = bundle_head(db);
  b.source_path = std::move(source);
  b.topics.push_back(std::move(root));
  ensure_readable_depth(b);
  return b;
}

Bundle export_all_topics(SQLite::Database& db) {
  // One KeyMap serves all trees: if a question in the first tree is the first to ask for scenario
  // 40, it gets s1, and a later tree holding 40 writes it under s1 too.
  KeyMap keys;
  std::set<std::int64_t> written;
  std::vector<std::int64_t> roots;
  sql::for_each_row(db, "SELECT id FROM topics WHERE parent_id IS NULL ORDER BY sort_order, id",
                    [&](const SQLite::Statement& row) { roots.push_back(row.getColumn(0).getInt64()); });
  if (roots.empty()) throw AppError::invalid(std::string(tr("Es gibt keine Themen", "There are no topics")));
  std::vector<TopicX> trees;
  for (const auto root : roots) trees.push_back(topic_node(db, root, keys, written));
  Bundle b = bundle_head(db);
  b.topics = std::move(trees);
  ensure_readable_depth(b);
  return b;
}

Bundle export_questions(SQLite::Database& db, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) throw AppError::invalid(std::string(tr("Keine Fragen ausgewählt", "No questions selected")));
  KeyMap keys;
  Bundle b = bundle_head(db);
  for (const auto id : ids) b.questions.push_back(load_question(db, id, keys));
  // Only now are the scenarios known, each listed once however many of the questions share it.
  for (const auto& [sid, key] : keys.in_key_order()) b.scenarios.push_back(load_scenario(db, sid, key));
  // The source path is that of the first question alone, even if others come from different
  // topics; if it has no topic, the path stays empty.
  const auto topic =
      sql::one<std::optional<std::int64_t>>(db, "SELECT topic_id FROM questions WHERE id = ?1", ids.front());
  if (topic) b.source_path = topic_path(db, *topic);
  ensure_readable_depth(b);
  return b;
}

}  // namespace zv::transfer
