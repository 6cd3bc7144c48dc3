// Creating and editing playlist nodes: name, translations, course and topic, pool size, skipping,
// archiving, and the question blocks with their preamble.
#include <SQLiteCpp/Statement.h>

#include <set>
#include <string>
#include <vector>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "playlists/playlists.hpp"
#include "playlists/playlists_shared.hpp"
#include "question/qlang.hpp"
#include "store/papierkorb.hpp"
#include "store/sql.hpp"

namespace zv::playlists {

using nlohmann::json;

namespace {

std::string trimmed(std::string_view s) { return std::string(common::text::trim(s)); }

// The trimmed text is what gets stored, so "  Optik " becomes "Optik" and a name of blanks is
// refused.
std::string required_name(std::string_view name) {
  std::string t = trimmed(name);
  if (t.empty())
    throw AppError::invalid(std::string(tr("Der Name darf nicht leer sein", "The name must not be empty")));
  return t;
}

}  // namespace

// The parent alone decides the kind: none gives a root, otherwise a section. A block comes about
// later through playlist_set_complex.
Id playlist_create(SQLite::Database& db, std::optional<Id> parent, std::string_view name) {
  const std::string clean = required_name(name);
  if (parent) ensure_exists(db, *parent);
  const std::int64_t sort = next_sort(db, parent);
  store::sql::execute(db,
                      "INSERT INTO playlists (parent_id, kind, name, sort_order, created_at, updated_at) "
                      "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'))",
                      parent, parent ? "section" : "root", clean, sort);
  return db.getLastInsertRowid();
}

void playlist_rename(SQLite::Database& db, Id node, std::string_view name, std::string_view i18n_json) {
  const std::string clean = required_name(name);
  // merge_i18n validates again, but only after the name is written; checking here refuses bad
  // translations before any change.
  question::qlang::validate_fields(i18n_json, {"name"});
  changed_or_not_found(store::sql::execute(
      db, "UPDATE playlists SET name = ?2, updated_at = datetime('now') WHERE id = ?1", node, clean));
  merge_i18n(db, node, i18n_json, {"name"});
}

// Returns the English name in the form that playlist_rename takes as translations. merge_i18n
// removes names missing from its input, so a rename that passes this text keeps the English one.
// Other languages and fields are left out, and without an English name the result is {}.
std::string kept_english_name(SQLite::Database& db, Id node) {
  std::string stored;
  try {
    stored = store::sql::one<std::string>(db, "SELECT i18n_json FROM playlists WHERE id = ?1", node);
  } catch (...) {
    throw AppError::not_found();
  }
  const auto v = json::parse(stored, nullptr, false);
  if (v.is_object()) {
    const auto en = v.find("en");
    if (en != v.end() && en->is_object()) {
      const auto name = en->find("name");
      if (name != en->end() && name->is_string())
        return json{{"en", {{"name", *name}}}}.dump(-1, ' ', false, json::error_handler_t::replace);
    }
  }
  return "{}";
}

std::string playlist_trash_title(SQLite::Database& db, Id node) {
  return store::papierkorb::titel(db, "SELECT name FROM playlists WHERE id = ?1", node);
}

// For the listed fields the incoming text is the complete new state: a value is stored, a missing
// or blank one is removed. Other fields stay. With stored {"en":{"name":"A","preamble_md":"P"}},
// incoming {} and the field name, {"en":{"preamble_md":"P"}} remains.
void merge_i18n(SQLite::Database& db, Id node, std::string_view incoming, const std::vector<std::string>& fields) {
  question::qlang::validate_fields(incoming, fields);
  json stored = parse_or_null(store::sql::one<std::string>(db, "SELECT i18n_json FROM playlists WHERE id = ?1", node));
  if (!stored.is_object()) stored = json::object();
  const json in = json::parse(incoming, nullptr, false);
  // The languages of both sides are needed, since one that is only stored may have to lose a
  // field. The separate set also allows changing stored inside the loop.
  std::set<std::string> languages;
  for (const auto& [lang, _] : stored.items()) languages.insert(lang);
  if (in.is_object())
    for (const auto& [lang, _] : in.items()) languages.insert(lang);
  for (const auto& lang : languages) {
    for (const auto& field : fields) {
      const json* text = nullptr;
      if (in.is_object()) {
        const auto l = in.find(lang);
        if (l != in.end() && l->is_object()) {
          const auto f = l->find(field);
          // Trimming only decides whether the text is blank; the value is stored as it came.
          if (f != l->end() && f->is_string() && !common::text::trim(f->get_ref<const std::string&>()).empty())
            text = &*f;
        }
      }
      if (text) {
        // Indexing by key throws on a JSON value such as a string or number, so an entry that is
        // not an object is replaced first.
        if (!stored.contains(lang) || !stored[lang].is_object()) stored[lang] = json::object();
        stored[lang][field] = *text;
      } else if (stored.contains(lang) && stored[lang].is_object()) {
        stored[lang].erase(field);
      }
    }
    // Keeps languages without any field out of the stored text.
    if (stored.contains(lang) && stored[lang].is_object() && stored[lang].empty()) stored.erase(lang);
  }
  store::sql::execute(db, "UPDATE playlists SET i18n_json = ?2, updated_at = datetime('now') WHERE id = ?1", node,
                      stored.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Replaces all three values, so an absent one becomes NULL. The parent condition limits this to
// main playlists; any other node matches no row and is reported as not found.
void playlist_set_meta(SQLite::Database& db, Id node, std::optional<Id> course, std::optional<Id> topic,
                       std::optional<std::string> semester) {
  changed_or_not_found(store::sql::execute(db,
                                           "UPDATE playlists SET course_id = ?2, topic_id = ?3, semester = ?4, "
                                           "updated_at = datetime('now') WHERE id = ?1 AND parent_id IS NULL",
                                           node, course, topic, semester));
}

// Both limits are allowed. Only sections have a pool size here: a block or main playlist matches
// no row and is reported as not found.
void playlist_set_pool(SQLite::Database& db, Id section, std::int64_t n) {
  if (n < 0 || n > 500)
    throw AppError::invalid(
        std::string(tr("Die Poolgröße liegt zwischen 0 und 500", "The pool size is between 0 and 500")));
  changed_or_not_found(store::sql::execute(
      db, "UPDATE playlists SET pool_n = ?2, updated_at = datetime('now') WHERE id = ?1 AND kind = 'section'", section,
      n));
}

void playlist_set_skipped(SQLite::Database& db, Id node, bool skipped) {
  changed_or_not_found(store::sql::execute(
      db, "UPDATE playlists SET skipped = ?2, updated_at = datetime('now') WHERE id = ?1", node, skipped));
}

// Limited to main playlists by the parent condition; a node further down counts as not found.
void playlist_set_archived(SQLite::Database& db, Id root, bool archived) {
  changed_or_not_found(store::sql::execute(
      db, "UPDATE playlists SET archived = ?2, updated_at = datetime('now') WHERE id = ?1 AND parent_id IS NULL", root,
      archived));
}

// Starts with the node itself and climbs to the top. An empty node gives false at once, so the
// parent of a main playlist can be passed directly.
bool chain_has_complex(SQLite::Database& db, std::optional<Id> node) {
  // Bounded by the number of nodes, so that a damaged parent chain cannot loop for ever.
  const auto limit = store::sql::one<std::int64_t>(db, "SELECT count(*) FROM playlists");
  // An intact chain visits each node at most once and ends at an empty parent well within the
  // limit. A ring uses up the steps and gives false.
  for (std::int64_t steps = 0; node && steps <= limit; ++steps) {
    auto st = store::sql::prepare(db, "SELECT kind, parent_id FROM playlists WHERE id = ?1", *node);
    if (!st.executeStep()) throw store::sql::NoRow();
    if (st.getColumn(0).getString() == "complex") return true;
    node = store::sql::get<std::optional<Id>>(st.getColumn(1));
  }
  return false;
}

// The node itself counts, so a block without any child nodes already gives true.
bool subtree_has_complex(SQLite::Database& db, Id node) {
  return store::sql::one<bool>(db,
                               kSubtreeCte +
                                   "SELECT EXISTS(SELECT 1 FROM playlists p JOIN sub ON sub.id = p.id "
                                   "WHERE p.kind = 'complex')",
                               node);
}

AppError nested_complex_err() {
  return AppError::invalid(
      std::string(tr("Fragenblöcke lassen sich nicht verschachteln", "Question blocks cannot be nested")));
}

// Turns a section into a block or back, and also edits an existing block. Preamble and scenario
// are overwritten in either direction, so an absent value clears the stored one.
void playlist_set_complex(SQLite::Database& db, Id node, bool complex, std::optional<std::string> preamble_md,
                          std::optional<Id> scenario, std::string_view i18n_json) {
  if (scenario && store::sql::one<std::int64_t>(db, "SELECT count(*) FROM scenarios WHERE id = ?1", *scenario) == 0)
    throw AppError::not_found();
  if (complex) {
    auto st = store::sql::prepare(db, "SELECT parent_id FROM playlists WHERE id = ?1", node);
    if (!st.executeStep()) throw AppError::not_found();
    const auto parent = store::sql::get<std::optional<Id>>(st.getColumn(0));
    // The node itself is excluded here, and the chain check starts at its parent. Otherwise a node
    // that is already a block could not be saved again with a new preamble.
    const bool below =
        store::sql::one<bool>(db,
                              kSubtreeCte +
                                  "SELECT EXISTS(SELECT 1 FROM playlists WHERE id IN (SELECT id FROM sub) AND id != ?1 "
                                  "AND kind = 'complex')",
                              node);
    if (below || chain_has_complex(db, parent)) throw nested_complex_err();
  }
  // Checked before the update, so that bad translations do not leave a half-changed node.
  question::qlang::validate_fields(i18n_json, {"preamble_md"});
  // The parent condition keeps main playlists from becoming blocks or sections; for them no row
  // matches.
  changed_or_not_found(store::sql::execute(db,
                                           "UPDATE playlists SET kind = ?2, preamble_md = ?3, scenario_id = ?4, "
                                           "updated_at = datetime('now') WHERE id = ?1 AND parent_id IS NOT NULL",
                                           node, complex ? "complex" : "section", preamble_md, scenario));
  // Only preamble_md is listed, so the translated names stay untouched.
  merge_i18n(db, node, i18n_json, {"preamble_md"});
}

}  // namespace zv::playlists
