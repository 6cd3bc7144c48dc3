/*
 * Handles three things about a bundle: emptying the teacher's notes, counting with SQL the notes
 * an export would carry, and collecting the media names its texts mention. The first and the last
 * work on the bundle in memory and walk its trees with an explicit stack instead of recursion. The
 * count works on the database before any bundle is needed: each kind of export puts its own
 * starting set in front of a shared query tail. The media scan funnels every text, and JSON values
 * in their compact text form, through scan_media into one set, which sorts the names and removes
 * duplicates.
 */
#include "transfer/notes.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <array>

#include "common/error.hpp"
#include "store/sql.hpp"

namespace zv::transfer {

namespace sql = store::sql;

namespace strip_notes {
// The stack holds pointers into the children vectors. They stay valid because the loop changes
// only note strings and never adds or removes a child.
void topic(TopicX& topic) {
  std::vector<TopicX*> todo{&topic};
  while (!todo.empty()) {
    TopicX* t = todo.back();
    todo.pop_back();
    t->note.clear();
    for (auto& q : t->questions) q.note.clear();
    for (auto& c : t->children) todo.push_back(&c);
  }
}

void pl(PlaylistX& playlist) {
  std::vector<PlaylistX*> todo{&playlist};
  while (!todo.empty()) {
    PlaylistX* p = todo.back();
    todo.pop_back();
    p->note.clear();
    for (auto& c : p->children) todo.push_back(&c);
  }
}

void bundle(Bundle& bundle) {
  for (auto& t : bundle.topics) topic(t);
  for (auto& q : bundle.questions) q.note.clear();
  for (auto& p : bundle.playlists) pl(p);
}
}  // namespace strip_notes

namespace {
// Needs a preceding WITH clause that defines ast(id), the topics to count. A NULL note or one of
// spaces only counts nothing, and a question without a topic is not reached here.
const std::string topic_part =
    "SELECT (SELECT count(*) FROM topics WHERE id IN ast AND trim(note) <> '')\n"
    "                               + (SELECT count(*) FROM questions WHERE topic_id IN ast AND trim(note) <> '')";

// Continues a WITH RECURSIVE list that already defines wurzeln(id), hence the leading comma. From
// those roots knoten goes down to all nested playlists, fragen takes their questions, and themen
// climbs from the questions' topics to the top. A question in topic 5 under topic 2 brings in the
// notes of both topics. UNION drops repeats, so shared topics count once.
const std::string playlist_part =
    ",\n"
    "        knoten(id) AS (SELECT id FROM wurzeln\n"
    "                       UNION SELECT p.id FROM playlists p JOIN knoten k ON p.parent_id = k.id),\n"
    "        fragen(id) AS (SELECT DISTINCT question_id FROM playlist_items WHERE playlist_id IN knoten),\n"
    "        themen(id) AS (SELECT topic_id FROM questions WHERE id IN fragen AND topic_id IS NOT NULL\n"
    "                       UNION SELECT t.parent_id FROM topics t JOIN themen h ON t.id = h.id\n"
    "                              WHERE t.parent_id IS NOT NULL)\n"
    "        SELECT (SELECT count(*) FROM playlists WHERE id IN knoten AND trim(note) <> '')\n"
    "             + (SELECT count(*) FROM questions WHERE id IN fragen AND trim(note) <> '')\n"
    "             + (SELECT count(*) FROM topics WHERE id IN themen AND trim(note) <> '')";

// Serves both an unknown kind and a known kind whose required argument is missing.
[[noreturn]] void unknown_case(std::string_view what) {
  throw AppError::invalid("transfer_export_note_count: " + std::string(what));
}
}  // namespace

std::int64_t export_note_count(SQLite::Database& db, std::string_view what, std::optional<std::int64_t> topic_id,
                               const std::optional<std::vector<std::int64_t>>& question_ids,
                               std::optional<std::int64_t> playlist_id) {
  if (what == "topic") {
    if (!topic_id) unknown_case(what);
    return sql::one<std::int64_t>(
        db,
        "WITH RECURSIVE ast(id) AS (SELECT ?1 UNION SELECT t.id FROM topics t JOIN ast a ON t.parent_id = a.id) " +
            topic_part,
        *topic_id);
  }
  // No recursion is needed, since every topic is already in the starting set.
  if (what == "all_topics") return sql::one<std::int64_t>(db, "WITH ast(id) AS (SELECT id FROM topics) " + topic_part);
  if (what == "playlist") {
    if (!playlist_id) unknown_case(what);
    return sql::one<std::int64_t>(db, "WITH RECURSIVE wurzeln(id) AS (SELECT ?1)" + playlist_part, *playlist_id);
  }
  if (what == "all_playlists")
    return sql::one<std::int64_t>(
        db, "WITH RECURSIVE wurzeln(id) AS (SELECT id FROM playlists WHERE parent_id IS NULL)" + playlist_part);
  if (what == "questions") {
    if (!question_ids) unknown_case(what);
    // Counted per list entry: an id given twice counts twice, and an id without a row adds
    // nothing.
    std::int64_t sum = 0;
    SQLite::Statement st(db, "SELECT trim(note) <> '' FROM questions WHERE id = ?1");
    for (const auto id : *question_ids) {
      // The statement is reused, and SQLite accepts new bindings only after a reset.
      st.reset();
      sql::bind_all(st, id);
      if (st.executeStep()) sum += st.getColumn(0).getInt64();
    }
    return sum;
  }
  unknown_case(what);
}

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The media file name at the start of `rest` (the text after "media/"), or empty.
std::string_view name_at(std::string_view rest) {
  constexpr std::size_t digits = 64;
  // Demands at least one character after the digits, so that reading rest[digits] below stays in
  // range.
  if (rest.size() <= digits) return {};
  for (std::size_t i = 0; i < digits; ++i)
    if (!is_hex(rest[i])) return {};
  if (rest[digits] != '.') return {};
  // Takes the whole alphanumeric run before comparing, so "png)" yields png, while "png2" is
  // refused instead of being cut to png. The comparison is case-sensitive: "PNG" does not match.
  std::size_t end = digits + 1;
  while (end < rest.size() && is_ascii_alnum(rest[end])) ++end;
  const std::string_view ext = rest.substr(digits + 1, end - digits - 1);
  static constexpr std::array<std::string_view, 5> known{"png", "jpg", "gif", "svg", "webp"};
  for (const auto k : known)
    if (ext == k) return rest.substr(0, end);
  return {};
}

// Searching the serialized text finds references at any depth of the JSON without knowing its
// structure.
void scan_i18n(const Json& value, std::set<std::string>& names) {
  if (!value.is_null()) scan_media(compact(value), names);
}

void scan_scenario(const ScenarioX& s, std::set<std::string>& names) {
  scan_media(s.body_md, names);
  scan_i18n(s.i18n, names);
}

void scan_question(const QuestionX& q, std::set<std::string>& names) {
  scan_media(q.body_md, names);
  scan_media(q.solution_md, names);
  scan_media(compact(q.options_json), names);
  scan_i18n(q.i18n, names);
}
}  // namespace

void scan_media(std::string_view text, std::set<std::string>& names) {
  constexpr std::string_view prefix = "media/";
  std::size_t from = 0;
  while (true) {
    const auto at = text.find(prefix, from);
    if (at == std::string_view::npos) return;
    const auto name = name_at(text.substr(at + prefix.size()));
    if (!name.empty()) names.emplace(name);
    // Resumes right after the prefix, not after the name, so in "media/media/" followed by a valid
    // name the second prefix is still tried.
    from = at + prefix.size();
  }
}

std::vector<std::string> media_refs(const Bundle& bundle) {
  std::set<std::string> names;
  std::vector<const TopicX*> topics;
  for (const auto& t : bundle.topics) topics.push_back(&t);
  while (!topics.empty()) {
    const TopicX* t = topics.back();
    topics.pop_back();
    for (const auto& s : t->scenarios) scan_scenario(s, names);
    for (const auto& q : t->questions) scan_question(q, names);
    for (const auto& c : t->children) topics.push_back(&c);
  }
  for (const auto& s : bundle.scenarios) scan_scenario(s, names);
  for (const auto& q : bundle.questions) scan_question(q, names);
  std::vector<const PlaylistX*> nodes;
  for (const auto& p : bundle.playlists) nodes.push_back(&p);
  while (!nodes.empty()) {
    const PlaylistX* p = nodes.back();
    nodes.pop_back();
    if (p->preamble_md) scan_media(*p->preamble_md, names);
    scan_i18n(p->i18n, names);
    for (const auto& c : p->children) nodes.push_back(&c);
  }
  return {names.begin(), names.end()};
}

}  // namespace zv::transfer
