/*
 * Writes a bundle's playlists, courses and handover record to the database, with the ImportState
 * carrying data between the steps. Playlist nodes resolve their scenarios and questions through
 * scenario_keys and question_keys, so both maps must be filled beforehand. import_playlists also
 * records the new main playlists, which import_handover searches for a handed-over playlist and
 * therefore has to run later. Undefined keys and empty playlist names throw, whereas out-of-range
 * numbers, unusable deadlines and malformed short codes are adjusted or dropped.
 */
#include "transfer/playlist_import.hpp"

#include <SQLiteCpp/Database.h>
#include <algorithm>
#include <numeric>
#include <set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "transfer/verlauf.hpp"
#include "question/qlang.hpp"
#include "courses/courses.hpp"
#include "store/sql.hpp"

namespace zv::transfer {

namespace sql = store::sql;

namespace {
std::string trimmed(std::string_view s) { return std::string(common::text::trim(s)); }

// Out-of-range sizes are pulled to the nearest limit: -3 becomes 0 and 900 becomes 500.
std::int64_t clamp_pool(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, 500); }

// A missing priority and one outside 1 to 3 both become 2; a 7 is not pulled down to 3.
std::int64_t item_priority(const std::optional<std::int64_t>& p) { return p && *p >= 1 && *p <= 3 ? *p : 2; }
}  // namespace

void insert_playlist(ImportState& st, const PlaylistX& record, std::optional<std::int64_t> parent,
                     std::int64_t position) {
  const std::string name = trimmed(record.name);
  if (name.empty())
    throw AppError::invalid(
        std::string(tr("Der Playlist-Name darf nicht leer sein", "The playlist name must not be empty")));
  // The record's own kind matters only below a parent, where anything other than "complex" becomes
  // "section".
  const std::string kind = !parent ? "root" : record.kind == "complex" ? "complex" : "section";
  std::optional<std::int64_t> scenario_id;
  if (record.scenario) {
    const auto it = st.scenario_keys.find(*record.scenario);
    if (it == st.scenario_keys.end())
      throw AppError::invalid(
          form_b(tr("Szenario-Schlüssel ist in der Datei nicht definiert", "Scenario key is not defined in the file"),
                 *record.scenario, name));
    scenario_id = it->second;
  }
  // A main playlist ignores the position passed in and goes one below the smallest order in use:
  // with a minimum of 0 it gets -1, and in an empty table 0. As each one goes in front of the
  // previous, the last main playlist of a bundle ends up first.
  if (!parent)
    position =
        sql::one<std::int64_t>(st.db, "SELECT COALESCE(MIN(sort_order) - 1, 0) FROM playlists WHERE parent_id IS NULL");
  const std::string i18n = i18n_string(record.i18n);
  question::qlang::validate_fields(i18n, {"name", "preamble_md"});
  // The archived flag is stored only for a main playlist; below a parent it is written as false.
  sql::execute(st.db,
               "INSERT INTO playlists (parent_id, kind, name, preamble_md, scenario_id, skipped, sort_order, "
               "i18n_json, archived, pool_n, note, created_at, updated_at) "
               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, datetime('now'), datetime('now'))",
               parent, kind, name, record.preamble_md, scenario_id, record.skipped, position, i18n,
               !parent && record.archived, clamp_pool(record.pool_n), trimmed(record.note));
  // Read straight after the INSERT, because a later insert on the same connection would change the
  // value. The items and children below need this id as their parent.
  const std::int64_t id = st.db.getLastInsertRowid();
  uid_uebernehmen(st.db, "playlists", id, record.uid);
  // Only main playlists are counted, and the first one created stays first_playlist_id.
  if (!parent) {
    st.counts.playlists += 1;
    if (!st.counts.first_playlist_id) st.counts.first_playlist_id = id;
  }

  // Children stand after the first `after_items` items; equal places keep the list order.
  const auto item_count = static_cast<std::uint64_t>(record.items.size());
  // A child without after_items, or with a value beyond the end, goes after the last item: with 2
  // items, 9 becomes 2.
  std::vector<std::uint64_t> place(record.children.size());
  for (std::size_t i = 0; i < record.children.size(); ++i)
    place[i] = std::min(record.children[i].after_items.value_or(item_count), item_count);
  // Sorts indices instead of the records, which are const here. The stable sort is what keeps
  // children with equal places in list order.
  std::vector<std::size_t> order(record.children.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return place[a] < place[b]; });

  std::vector<std::uint64_t> sorted_places;
  sorted_places.reserve(order.size());
  for (const auto i : order) sorted_places.push_back(place[i]);

  SQLite::Statement insert_item(st.db,
                                "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, "
                                "priority) VALUES (?1, ?2, ?3, ?4, ?5)");
  for (std::size_t m = 0; m < record.items.size(); ++m) {
    const auto& item = record.items[m];
    const auto it = st.question_keys.find(item.question);
    if (it == st.question_keys.end())
      throw AppError::invalid(
          form_b(tr("Fragen-Schlüssel ist in der Datei nicht definiert", "Question key is not defined in the file"),
                 item.question, name));
    // Items and children share one numbering without gaps. Item m moves up by the number of
    // children placed at or before m, and the i-th sorted child gets its place plus i. With items
    // A, B, C and children at places 1 and 3, A gets 0, the first child 1, B 2, C 3 and the second
    // child 4.
    const auto before = static_cast<std::int64_t>(
        std::upper_bound(sorted_places.begin(), sorted_places.end(), static_cast<std::uint64_t>(m)) -
        sorted_places.begin());
    insert_item.reset();
    sql::bind_all(insert_item, id, it->second, static_cast<std::int64_t>(m) + before, item.peer_instruction,
                  item_priority(item.priority));
    insert_item.exec();
    st.counts.items += 1;
  }
  for (std::size_t i = 0; i < order.size(); ++i)
    insert_playlist(st, record.children[order[i]], id, static_cast<std::int64_t>(sorted_places[i] + i));
}

void import_playlists(ImportState& st) {
  // Remembers the highest id beforehand so that the rows created here can be told apart
  // afterwards. Nested playlists lie above it too, which is why the query below also asks for a
  // missing parent.
  const auto highest = sql::one<std::int64_t>(st.db, "SELECT COALESCE(MAX(id), 0) FROM playlists");
  for (const auto& p : st.bundle.playlists) insert_playlist(st, p, std::nullopt, 0);
  st.new_main_playlists.clear();
  sql::for_each_row(
      st.db, "SELECT id FROM playlists WHERE id > ?1 AND parent_id IS NULL",
      [&](const SQLite::Statement& row) { st.new_main_playlists.push_back(row.getColumn(0).getInt64()); }, highest);
}

bool kurzcode_form(std::string_view code) {
  constexpr std::string_view letters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
  return code.size() == 4 && letters.find(code[0]) != std::string_view::npos &&
         std::all_of(code.begin() + 1, code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void import_courses(ImportState& st) {
  for (const auto& c : st.bundle.courses) {
    // A deadline that is blank or that loeschfrist_gueltig rejects is dropped, and the course is
    // created without one instead of failing the import.
    std::optional<std::string> purge = trimmed(c.purge_after.value_or(""));
    if (purge->empty() || !courses::loeschfrist_gueltig(st.db, *purge)) purge.reset();
    const std::string i18n = i18n_string(c.i18n);
    question::qlang::validate_fields(i18n, {"name", "description"});
    const std::int64_t id = courses::course_create(st.db, c.name, c.semester, c.description, purge, i18n);
    if (c.archived) courses::course_set_archived(st.db, id, true);
    st.counts.courses += 1;
    // Codes are unique within one course only, as the set starts anew for each. They are compared
    // after kennung_norm; if two participants bring the same code, the first gets it and the
    // second keeps whatever participant_add left. A malformed code is skipped the same way.
    std::set<std::string> codes;
    for (const auto& p : c.participants) {
      const std::int64_t pid = courses::participant_add(st.db, id, p.display_name, p.import_ref, p.email, p.note);
      if (!p.active) sql::execute(st.db, "UPDATE participants SET active = 0 WHERE id = ?1", pid);
      if (p.short_code) {
        const std::string code = courses::kennung_norm(*p.short_code);
        if (kurzcode_form(code) && codes.insert(code).second)
          sql::execute(st.db, "UPDATE participants SET short_code = ?2 WHERE id = ?1", pid, code);
      }
      st.counts.participants += 1;
    }
  }
}

void import_handover(ImportState& st) {
  if (!st.bundle.staffelstab) return;
  const StaffelstabX& record = *st.bundle.staffelstab;
  // Any other art leaves the list empty, so the function returns before writing.
  std::vector<std::int64_t> candidates;
  if (record.art == "playlist") {
    candidates = st.new_main_playlists;
  } else if (record.art == "topic") {
    for (const auto& [topic, id] : st.visited) candidates.push_back(id);
  }
  // One of two literals, because SQL cannot bind a table name as a parameter.
  const std::string table = record.art == "topic" ? "topics" : "playlists";
  const bool found = std::any_of(candidates.begin(), candidates.end(), [&](std::int64_t id) {
    const auto uid =
        sql::maybe_one<std::optional<std::string>>(st.db, "SELECT uid FROM " + table + " WHERE id = ?1", id);
    // The outer optional stands for a missing row, the inner one for a NULL uid; both must hold a
    // value before the comparison.
    return uid && *uid && **uid == record.wurzel;
  });
  if (!found) return;
  const std::string partner = transfer::verlauf::absender(st.db, record);
  const std::string inhaber = record.stab ? "ich" : "andere";
  // With stab set, inhaber is "ich" and weitergegeben_am stays NULL, since the CASE has no ELSE;
  // otherwise it is "andere" with the current time. An existing row for the same wurzel_uid is
  // left unchanged.
  sql::execute(st.db,
               "INSERT INTO staffelstab (wurzel_uid, art, inhaber, partner, seit, lauf, weitergegeben_am, "
               "stab_gewechselt) VALUES (?1, ?2, ?3, ?4, datetime('now'), ?5, "
               "CASE WHEN ?3 = 'andere' THEN datetime('now') END, ?6) ON CONFLICT(wurzel_uid) DO NOTHING",
               record.wurzel, record.art, inhaber, partner, record.lauf, record.stab);
  transfer::verlauf::verlauf_eintrag(st.db, record.wurzel, "erstkontakt", partner, record.lauf);
}

}  // namespace zv::transfer
