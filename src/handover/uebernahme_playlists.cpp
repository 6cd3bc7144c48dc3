/*
 * Brings the local playlist tree in line with a package's, one node at a time from the top.
 * nodes() looks a node up by uid, inserts, updates or moves its row and then calls items(), which
 * reconciles the node's questions and calls nodes() again for each child, so the two recurse into
 * each other. slots() gives items and children one shared numbering that both store as sort_order.
 * Lauf carries the state: with schreiben off the same walk counts and checks without writing rows,
 * and its question and scenario key maps must be filled beforehand, since an undefined key ends
 * the run with an error.
 */
#include "handover/uebernahme_playlists.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <tuple>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "handover/lauf.hpp"
#include "handover/stab.hpp"
#include "question/qlang.hpp"
#include "playlists/playlist_edit.hpp"
#include "store/sql.hpp"
#include "transfer/import.hpp"

namespace zv::handover::uebernahme_playlists {

namespace sql = store::sql;
namespace text = common::text;
using lauf::kVorschauNeu;
using lauf::Lauf;

namespace {

using Eintrag = std::tuple<std::optional<std::int64_t>, bool, std::int64_t>;  // question, peer, priority

std::string getrimmt(std::string_view s) { return std::string(text::trim(s)); }

// Absent values and those outside 1 to 3 become 2, so 0 and 7 both give 2. Comparison and writes
// share this rule, so a stored 2 does not look changed when the package says 7.
std::int64_t prioritaet(const std::optional<std::int64_t>& p) { return p && *p >= 1 && *p <= 3 ? *p : 2; }

// Used both for comparing and for writing: a package value of 700 is stored as 500 and compares
// equal the next time.
std::int64_t pool(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, 500); }

// Below the root, a kind other than "complex" falls back to "section".
std::string node_kind(const transfer::PlaylistX& p, bool oben) {
  if (oben) return "root";
  return p.kind == "complex" ? "complex" : "section";
}

[[noreturn]] void ueber_dem_teil(std::string_view name) {
  throw AppError::invalid(
      std::string(tr("Der Abschnitt", "The section")) + " „" + std::string(name) + "“ " +
      std::string(tr("liegt hier über dem Teil, unter den er gehört — bitte zuerst zurückverschieben",
                     "sits above the part it belongs to here — please move it back first")));
}

std::int64_t frage(const Lauf& l, const transfer::PlaylistX& p, const transfer::PlaylistItemX& item) {
  const auto it = l.fragen_schluessel.find(item.question);
  if (it == l.fragen_schluessel.end())
    throw AppError::invalid(transfer::form_b(
        tr("Fragen-Schlüssel ist in der Datei nicht definiert", "Question key is not defined in the file"),
        item.question, p.name));
  return it->second;
}

// Items in slot order, the row id breaking ties. The slot numbers themselves are left out, so
// shifting them without changing the sequence is no difference.
std::vector<Eintrag> lokale_eintraege(SQLite::Database& db, std::int64_t id) {
  std::vector<Eintrag> out;
  sql::for_each_row(
      db,
      "SELECT question_id, peer_instruction, priority FROM playlist_items WHERE playlist_id = ?1 "
      "ORDER BY sort_order, id",
      [&](const SQLite::Statement& st) {
        out.emplace_back(sql::get<std::int64_t>(st.getColumn(0)), sql::get<bool>(st.getColumn(1)),
                         sql::get<std::int64_t>(st.getColumn(2)));
      },
      id);
  return out;
}

// An undefined key gives an empty question here instead of an error; items() raises that error
// later, when nodes() reaches it.
std::vector<Eintrag> paket_eintraege(const Lauf& l, const transfer::PlaylistX& p) {
  std::vector<Eintrag> out;
  for (const auto& item : p.items) {
    const auto it = l.fragen_schluessel.find(item.question);
    out.emplace_back(it == l.fragen_schluessel.end() ? std::nullopt : std::optional(it->second), item.peer_instruction,
                     prioritaet(item.priority));
  }
  return out;
}

void neuer_node(Lauf& l, const transfer::PlaylistX& p, std::optional<std::int64_t> parent, std::int64_t slot, bool oben,
                const std::string& i18n, std::optional<std::int64_t> szenario) {
  ++l.vorschau.neu;
  // A preview still descends, with a placeholder id, so that the subtree below is counted and its
  // keys are checked.
  if (!l.schreiben) {
    items(l, p, kVorschauNeu);
    return;
  }
  // A new root goes in front of the existing ones: if their lowest sort_order is 4 it gets 3, and
  // with no root yet it gets 0. A child takes the slot computed for it by its parent.
  const std::int64_t sort =
      parent ? slot
             : sql::one<std::int64_t>(l.conn,
                                      "SELECT COALESCE(MIN(sort_order) - 1, 0) FROM playlists WHERE parent_id IS NULL");
  const auto uid = p.uid && transfer::uid_gueltig(*p.uid) ? p.uid : std::nullopt;
  // A negative scenario id is a placeholder and is stored as null. The archived flag is taken over
  // only for a node without a parent.
  sql::execute(
      l.conn,
      "INSERT INTO playlists (parent_id, kind, name, preamble_md, scenario_id, skipped, sort_order, i18n_json, "
      "archived, created_at, updated_at, pool_n, note, uid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'), datetime('now'), ?10, ?11, ?12)",
      parent, node_kind(p, oben), getrimmt(p.name), p.preamble_md, szenario && *szenario >= 0 ? szenario : std::nullopt,
      p.skipped, sort, i18n, !parent && p.archived, pool(p.pool_n), getrimmt(p.note), uid);
  const std::int64_t id = l.conn.getLastInsertRowid();
  ++l.ergebnis.neu;
  items(l, p, id);
}

}  // namespace

// Example: three items and children with after_items 1, absent, 1 give after = {1, 3, 1} and the
// child order 0, 2, 1. The items get slots 0, 3, 4 and the children in that order 1, 2, 5, so the
// slots 0 to 5 are each used once.
Slots slots(const transfer::PlaylistX& p) {
  const auto n = static_cast<std::int64_t>(p.items.size());
  std::vector<std::int64_t> after(p.children.size());
  for (std::size_t m = 0; m < p.children.size(); ++m) {
    const auto& a = p.children[m].after_items;
    after[m] = a && *a < static_cast<std::uint64_t>(n) ? static_cast<std::int64_t>(*a) : n;
  }
  Slots s;
  s.kinder.resize(p.children.size());
  std::iota(s.kinder.begin(), s.kinder.end(), std::size_t{0});
  std::stable_sort(s.kinder.begin(), s.kinder.end(), [&](std::size_t a, std::size_t b) { return after[a] < after[b]; });
  for (std::int64_t k = 0; k < n; ++k)
    s.items.push_back(k + std::count_if(after.begin(), after.end(), [&](std::int64_t a) { return a <= k; }));
  for (std::size_t m = 0; m < s.kinder.size(); ++m)
    s.kind_slot.push_back(static_cast<std::int64_t>(m) + after[s.kinder[m]]);
  return s;
}

// A node without a valid uid, or with one unknown here, goes to neuer_node. The language and
// scenario key checks come before that split, so both paths refuse the same input.
void nodes(Lauf& l, const transfer::PlaylistX& p, std::optional<std::int64_t> parent, std::int64_t slot, bool oben) {
  const bool gueltig = p.uid && transfer::uid_gueltig(*p.uid);
  const auto hier = gueltig ? lokal::lokal_node(l.conn, *p.uid) : std::nullopt;
  const std::string i18n = transfer::i18n_string(p.i18n);
  question::qlang::validate_fields(i18n, {"name", "preamble_md"});
  std::optional<std::int64_t> szenario;
  if (p.scenario) {
    const auto it = l.szenario_schluessel.find(*p.scenario);
    if (it == l.szenario_schluessel.end())
      throw AppError::invalid(transfer::form_b(
          tr("Szenario-Schlüssel ist in der Datei nicht definiert", "Scenario key is not defined in the file"),
          *p.scenario, p.name));
    szenario = it->second;
  }
  if (!hier) return neuer_node(l, p, parent, slot, oben, i18n, szenario);

  const std::string& uid = *p.uid;
  l.nodes_gesehen.insert(uid);
  // The shared root stays where it hangs locally: it never counts as moved, the update keeps its
  // parent_id, and its slot is not written.
  const bool wurzel = hier->id == l.wurzel_id;
  const bool verschoben = !wurzel && hier->parent_id != parent;
  // A node moved below its own descendant would form a cycle. If node 5 holds node 8 here and the
  // package wants 5 under 8, then 8 is found in the subtree of 5 and the run stops.
  if (verschoben && parent && *parent >= 0) {
    const auto ast = stab::node_ast(l.conn, hier->id);
    if (std::find(ast.begin(), ast.end(), *parent) != ast.end()) ueber_dem_teil(hier->name);
  }
  const std::string kind = node_kind(p, oben);
  // A scenario that a preview would only create has no id to compare yet, so it counts as
  // unchanged.
  const bool szenario_gleich = szenario == kVorschauNeu || szenario == hier->scenario_id;
  const bool inhalt_gleich =
      getrimmt(hier->name) == getrimmt(p.name) && hier->preamble_md.value_or("") == p.preamble_md.value_or("") &&
      lokal::json_gleich(hier->i18n_json, i18n) && szenario_gleich && hier->skipped == p.skipped &&
      hier->pool_n == pool(p.pool_n) && (wurzel ? hier->archived == p.archived : hier->kind == kind);
  // Has to be compared before items() rewrites the rows at the end.
  const bool items_gleich = lokale_eintraege(l.conn, hier->id) == paket_eintraege(l, p);
  bool anders = !inhalt_gleich || verschoben;
  // Differing items alone raise no conflict. Keeping the local state protects the node's own
  // fields and its parent, while its items still follow the package.
  if (anders && lokal::geaendert_seit(l.bestand.weitergegeben_am, hier->updated_at)) {
    l.lokal_konflikt(uid, "node", hier->name, "geaendert");
    if (l.behalten(uid)) anders = false;
  }
  if (anders) {
    ++(verschoben ? l.vorschau.verschoben : l.vorschau.geaendert);
    if (l.schreiben) {
      // The CASE conditions see parent_id as it was before this statement: a node that was a root
      // takes archived, one that had a parent takes kind.
      sql::execute(l.conn,
                   "UPDATE playlists SET name = ?2, preamble_md = ?3, i18n_json = ?4, scenario_id = ?5, skipped = ?6, "
                   "pool_n = ?7, updated_at = datetime('now'), "
                   "archived = CASE WHEN parent_id IS NULL THEN ?8 ELSE archived END, "
                   "kind = CASE WHEN parent_id IS NOT NULL THEN ?9 ELSE kind END, "
                   "parent_id = CASE WHEN id = ?10 THEN parent_id ELSE ?11 END WHERE id = ?1",
                   hier->id, getrimmt(p.name), p.preamble_md, i18n,
                   szenario == kVorschauNeu ? hier->scenario_id : szenario, p.skipped, pool(p.pool_n), p.archived, kind,
                   l.wurzel_id, parent);
      ++l.ergebnis.geaendert;
    }
  } else if (items_gleich) {
    ++l.vorschau.gleich;
  } else {
    ++l.vorschau.geaendert;
    if (l.schreiben) ++l.ergebnis.geaendert;
  }
  if (l.schreiben) {
    // Separate from the update above, so that an unchanged or kept node also gets its slot,
    // without a new updated_at.
    if (!wurzel) sql::execute(l.conn, "UPDATE playlists SET sort_order = ?2 WHERE id = ?1", hier->id, slot);
    l.notiz(lauf::NotizArt::Node, hier->id, p.note);
  }
  items(l, p, hier->id);
}

void items(Lauf& l, const transfer::PlaylistX& p, std::int64_t id) {
  const Slots s = slots(p);
  const bool schreiben = l.schreiben && id >= 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> lokal;  // (item id, question id)
  if (schreiben)
    sql::for_each_row(
        l.conn, "SELECT id, question_id FROM playlist_items WHERE playlist_id = ?1 ORDER BY sort_order, id",
        [&](const SQLite::Statement& st) {
          lokal.emplace_back(sql::get<std::int64_t>(st.getColumn(0)), sql::get<std::int64_t>(st.getColumn(1)));
        },
        id);
  std::set<std::int64_t> getroffen;
  for (std::size_t k = 0; k < p.items.size(); ++k) {
    const auto& item = p.items[k];
    // Looked up before the preview moves on, so an undefined key fails there too.
    const std::int64_t q = frage(l, p, item);
    if (!schreiben) continue;
    const std::int64_t prio = prioritaet(item.priority);
    // Reuses the first unclaimed row of the same question, so row ids survive reordering. With
    // local rows 10 and 11 for question 5 and row 12 for question 7, a package listing 5 and 8
    // updates row 10, inserts one for 8 and leaves 11 and 12 to be deleted.
    const auto treffer = std::find_if(lokal.begin(), lokal.end(),
                                      [&](const auto& e) { return e.second == q && !getroffen.contains(e.first); });
    if (treffer != lokal.end()) {
      getroffen.insert(treffer->first);
      sql::execute(l.conn,
                   "UPDATE playlist_items SET sort_order = ?2, peer_instruction = ?3, priority = ?4 WHERE id = ?1",
                   treffer->first, s.items[k], item.peer_instruction, prio);
    } else {
      sql::execute(l.conn,
                   "INSERT INTO playlist_items (playlist_id, question_id, sort_order, peer_instruction, priority) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)",
                   id, q, s.items[k], item.peer_instruction, prio);
    }
  }
  for (const auto& [item_id, frage_id] : lokal) {
    if (getroffen.contains(item_id)) continue;
    // The sessions' link to the item is cleared first, so that the delete leaves no reference to a
    // missing row.
    sql::execute(l.conn, "UPDATE session_questions SET playlist_item_id = NULL WHERE playlist_item_id = ?1", item_id);
    if (sql::execute(l.conn, "DELETE FROM playlist_items WHERE id = ?1", item_id) == 0) throw AppError::not_found();
  }
  for (std::size_t m = 0; m < s.kinder.size(); ++m)
    nodes(l, p.children[s.kinder[m]], id >= 0 ? std::optional(id) : std::nullopt, s.kind_slot[m], false);
}

}  // namespace zv::handover::uebernahme_playlists
