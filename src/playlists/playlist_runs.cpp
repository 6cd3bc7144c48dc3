// A playlist in a live session: the entry played next, the session time booked to nodes, the items
// already used, and the question blocks the live view shows around items.
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/i18n.hpp"
#include "common/text.hpp"
#include "playlists/playlists.hpp"
#include "playlists/playlists_shared.hpp"
#include "question/qlang.hpp"
#include "store/sql.hpp"

namespace zv::playlists {

using nlohmann::json;
using nlohmann::ordered_json;

// Stores the marker on the main playlist's row; an empty node and an empty item together clear it.
// Both are checked against root separately, so the item need not lie below the node. A root that
// is itself nested matches no row in the UPDATE.
void playlist_set_next(SQLite::Database& db, Id root, std::optional<Id> node, std::optional<Id> item) {
  const auto other_playlist = [] {
    return AppError::invalid(
        std::string(tr("Die Marke muss in derselben Playlist liegen", "The marker must be in the same playlist")));
  };
  if (node && root_of(db, *node) != root) throw other_playlist();
  if (item) {
    const Id holder = store::sql::one<Id>(db, "SELECT playlist_id FROM playlist_items WHERE id = ?1", *item);
    if (root_of(db, holder) != root) throw other_playlist();
  }
  changed_or_not_found(store::sql::execute(
      db, "UPDATE playlists SET next_node_id = ?2, next_item_id = ?3 WHERE id = ?1 AND parent_id IS NULL", root, node,
      item));
}

// Accepts a node at any depth, since the marker sits on the topmost row and the query climbs there
// first. An unknown node changes nothing.
void playlist_clear_next(SQLite::Database& db, Id node) {
  store::sql::execute(db,
                      kUpCte +
                          "UPDATE playlists SET next_node_id = NULL, next_item_id = NULL "
                          "WHERE id = (SELECT id FROM up WHERE parent_id IS NULL)",
                      node);
}

// The check looks at the session, not at the node: while a row is open for node A, a call for node
// B books nothing. Moving to another node therefore needs time_close first.
void time_open(SQLite::Database& db, Id node, Id session) {
  ensure_exists(db, node);
  // A second open row would book the same time twice (e.g. two un-pauses without a pause).
  store::sql::execute(
      db,
      "INSERT INTO playlist_time_log (playlist_id, session_id, started_at) SELECT ?1, ?2, datetime('now') "
      "WHERE NOT EXISTS (SELECT 1 FROM playlist_time_log WHERE session_id = ?2 AND ended_at IS NULL)",
      node, session);
}

// Needs no node, because time_open keeps a session to one open row. Without an open row it changes
// nothing.
void time_close(SQLite::Database& db, Id session) {
  store::sql::execute(
      db, "UPDATE playlist_time_log SET ended_at = datetime('now') WHERE session_id = ?1 AND ended_at IS NULL",
      session);
}

// Covers every open row without asking whether its session is still running, so the row of a live
// session is ended too. The inner COALESCE is needed because SQLite's two-argument MAX returns
// NULL as soon as one argument is NULL. A row started at 10:00 ends at 10:20 if that was the last
// answer, but at 10:00 if the last answer came at 09:50.
void time_close_orphans(SQLite::Database& db) {
  // Ends each open row at its session's last recorded activity (answer, question, session end),
  // but never before the row's own start: a row opened after that activity ends where it began
  // instead of getting a negative length.
  db.exec(
      "WITH activity(session_id, at) AS ("
      "SELECT sq.session_id, COALESCE(a.updated_at, a.submitted_at) FROM answers a "
      "JOIN session_questions sq ON sq.id = a.session_question_id "
      "UNION ALL SELECT session_id, COALESCE(revealed_at, closed_at, opened_at) FROM session_questions "
      "UNION ALL SELECT id, ended_at FROM sessions) "
      "UPDATE playlist_time_log SET ended_at = MAX(started_at, COALESCE("
      "(SELECT MAX(at) FROM activity WHERE activity.session_id = playlist_time_log.session_id), started_at)) "
      "WHERE ended_at IS NULL");
}

// An opening counts in whichever session it took place. DISTINCT is needed because an item opened
// in three sessions joins three rows.
std::vector<Id> used_item_ids(SQLite::Database& db, Id node) {
  std::vector<Id> out;
  store::sql::for_each_row(
      db,
      kSubtreeCte +
          "SELECT DISTINCT i.id FROM playlist_items i JOIN sub ON sub.id = i.playlist_id "
          "JOIN session_questions sq ON sq.playlist_item_id = i.id WHERE sq.opened_at IS NOT NULL",
      [&](const SQLite::Statement& st) { out.push_back(st.getColumn(0).getInt64()); }, node);
  return out;
}

ordered_json to_json(const NextEntries& e) {
  return ordered_json{{"node_id", e.node_id},
                      {"node_name", e.node_name},
                      {"question_ids", e.question_ids},
                      {"item_ids", e.item_ids},
                      {"pi_question_ids", e.pi_question_ids}};
}

// Returns the first open item in playing order together with the open items that follow it in the
// same node. Empty if the session is unknown, has no playlist or has nothing left to open.
std::optional<NextEntries> next_open_entries(SQLite::Database& db, Id session) {
  const auto node =
      store::sql::maybe_one<std::optional<Id>>(db, "SELECT playlist_id FROM sessions WHERE id = ?1", session);
  if (!node || !*node) return std::nullopt;
  const Id root = root_of(db, **node);
  // Scores, times and progress play no part in the feed: the structure is enough.
  const PlaylistTree tree = tree_structure(db, root);
  const auto order = tree.linear_items(root);

  std::unordered_set<Id> used;
  for (const Id id : used_item_ids(db, root)) used.insert(id);
  // A row of this session counts here whether opened or not: an item already added to the session
  // must not be offered again, though used_item_ids does not report it before its opening.
  std::unordered_set<Id> in_session;
  store::sql::for_each_row(
      db,
      "SELECT DISTINCT playlist_item_id FROM session_questions WHERE session_id = ?1 AND playlist_item_id IS NOT NULL",
      [&](const SQLite::Statement& st) { in_session.insert(st.getColumn(0).getInt64()); }, session);

  // Draws left per node with a pool; a node missing from the map has no limit. With pool_n 3 and
  // two of its items already in this session, one draw is left.
  std::unordered_map<Id, std::int64_t> remaining;
  for (const auto& n : tree.nodes)
    if (n.pool_n > 0) remaining[n.id] = n.pool_n;
  for (const PlaylistItemRow& item : order) {
    const auto r = remaining.find(item.playlist_id);
    if (r != remaining.end() && in_session.contains(item.id) && r->second > 0) --r->second;
  }
  // Tests each item against the same unchanged count, so it can accept more items of a pool than
  // may be drawn; the run is cut to size afterwards.
  const auto is_open = [&](const PlaylistItemRow& item) {
    if (item.archived || used.contains(item.id) || in_session.contains(item.id)) return false;
    const auto r = remaining.find(item.playlist_id);
    return r == remaining.end() || r->second > 0;
  };

  const auto first = std::find_if(order.begin(), order.end(), [&](const PlaylistItemRow& i) { return is_open(i); });
  if (first == order.end()) return std::nullopt;
  const Id run_node = first->get().playlist_id;
  // Items that are not open are passed over, but the first item of another node ends the run. For
  // the order A1 A2 B1 A3 with A1 used, the run is A2 alone.
  std::vector<const PlaylistItemRow*> run;
  for (auto it = first; it != order.end() && it->get().playlist_id == run_node; ++it)
    if (is_open(*it)) run.push_back(&it->get());
  // Five open items with two draws left give the first two in slot order.
  if (const auto r = remaining.find(run_node); r != remaining.end() && std::cmp_greater(run.size(), r->second))
    run.resize(static_cast<std::size_t>(r->second));

  const PlaylistNode* holder = tree.node(run_node);
  if (!holder) throw AppError::not_found();
  NextEntries e;
  e.node_id = run_node;
  e.node_name = holder->name;
  for (const auto* item : run) {
    e.question_ids.push_back(item->question_id);
    e.item_ids.push_back(item->id);
    if (item->peer_instruction) e.pi_question_ids.push_back(item->question_id);
  }
  return e;
}

// Returns records for items directly inside a node of kind complex and passes over other items and
// unknown ids. The result can be shorter than the input, so match by item_id, not by index.
std::vector<ItemComplex> complex_meta(SQLite::Database& db, const std::vector<Id>& items, std::string_view lang) {
  std::vector<ItemComplex> out;
  SQLite::Statement block(db,
                          "SELECT p.id, p.kind, p.name, p.i18n_json FROM playlist_items i "
                          "JOIN playlists p ON p.id = i.playlist_id WHERE i.id = ?1");
  SQLite::Statement chain(db, "SELECT preamble_md, scenario_id, parent_id, i18n_json FROM playlists WHERE id = ?1");
  // A chain of parents cannot be longer than the number of playlists, so this bound ends the walk
  // even if parent ids form a circle.
  const auto limit = store::sql::one<std::int64_t>(db, "SELECT count(*) FROM playlists");
  for (const Id item : items) {
    block.reset();
    store::sql::bind_all(block, item);
    if (!block.executeStep() || block.getColumn(1).getString() != "complex") continue;
    ItemComplex rec;
    rec.item_id = item;
    rec.complex_id = block.getColumn(0).getInt64();
    rec.title = question::qlang::overlay_field(lang, block.getColumn(2).getString(),
                                               parse_or_null(block.getColumn(3).getString()), "name");
    std::vector<std::string> texts;  // main playlist first
    std::optional<Id> scenario;
    std::optional<Id> at = rec.complex_id;
    for (std::int64_t steps = 0; at && steps <= limit; ++steps) {
      chain.reset();
      store::sql::bind_all(chain, *at);
      if (!chain.executeStep()) throw store::sql::NoRow();
      std::string own = question::qlang::overlay_field(lang, chain.getColumn(0).getString(),
                                                       parse_or_null(chain.getColumn(3).getString()), "preamble_md");
      if (!common::text::trim(own).empty()) texts.insert(texts.begin(), std::move(own));
      // The nearest scenario on the way up wins; one set further up is ignored.
      if (!scenario) scenario = store::sql::get<std::optional<Id>>(chain.getColumn(1));
      at = store::sql::get<std::optional<Id>>(chain.getColumn(2));
    }
    if (scenario) {
      auto st = store::sql::prepare(db, "SELECT body_md, i18n_json FROM scenarios WHERE id = ?1", *scenario);
      if (st.executeStep()) {
        std::string body = question::qlang::overlay_field(lang, st.getColumn(0).getString(),
                                                          parse_or_null(st.getColumn(1).getString()), "body_md");
        // Inserted after the walk, so the scenario stands before the preambles. With scenario S,
        // main playlist preamble P and the complex's own Q, the joined text reads S, P, Q with a
        // blank line between them.
        if (!common::text::trim(body).empty()) texts.insert(texts.begin(), std::move(body));
      }
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (i) rec.preamble_md += "\n\n";
      rec.preamble_md += texts[i];
    }
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<ItemComplex> complex_meta_all(SQLite::Database& db, const std::vector<Id>& items) {
  auto base = complex_meta(db, items, "");
  // Languages come from all playlists and scenarios, not just those of the items. One that changes
  // nothing in a record leaves no entry there.
  std::vector<std::string> languages;
  store::sql::for_each_row(db,
                           "SELECT DISTINCT j.key FROM playlists p, json_each(p.i18n_json) j "
                           "UNION SELECT DISTINCT j.key FROM scenarios s, json_each(s.i18n_json) j",
                           [&](const SQLite::Statement& st) { languages.push_back(st.getColumn(0).getString()); });
  for (const auto& lang : languages) {
    const auto translated = complex_meta(db, items, lang);
    // Pairing by index holds because complex_meta picks its records by item and kind, never by
    // language.
    for (std::size_t i = 0; i < base.size() && i < translated.size(); ++i) {
      json diff = json::object();
      if (translated[i].title != base[i].title) diff["title"] = translated[i].title;
      if (translated[i].preamble_md != base[i].preamble_md) diff["preamble_md"] = translated[i].preamble_md;
      if (diff.empty()) continue;
      if (base[i].i18n.is_null()) base[i].i18n = json::object();
      base[i].i18n[lang] = std::move(diff);
    }
  }
  return base;
}

// Reuses a direct child of the main playlist where it can: first one called `name`, then the names
// in `further` in their order. Otherwise it creates `name` there, even if `node` lies deeper in
// the tree.
Id instant_question_node(SQLite::Database& db, Id node, std::string_view name,
                         const std::vector<std::string>& further) {
  const Id root = root_of(db, node);
  const auto find = [&](std::string_view n) {
    return store::sql::maybe_one<Id>(
        db, "SELECT id FROM playlists WHERE parent_id = ?1 AND name = ?2 ORDER BY id LIMIT 1", root, n);
  };
  if (const auto hit = find(name)) return *hit;
  for (const auto& n : further)
    if (const auto hit = find(n)) return *hit;
  return playlist_create(db, root, name);
}

}  // namespace zv::playlists
