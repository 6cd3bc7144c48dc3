/*
 * Removes what the local tree still has but the package no longer brings. Candidates are the
 * inventory's rows whose uid the run has not seen, without the root and without those that
 * lokal_neu picks out. Unused questions, scenarios and topics are deleted, used ones archived;
 * playlist nodes are deleted outright. A preview takes the same path but only counts.
 */
#include "handover/uebernahme_entfernen.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <map>
#include <set>

#include "common/error.hpp"
#include "handover/lauf.hpp"
#include "playlists/playlist_edit.hpp"
#include "bank/question_usage.hpp"
#include "bank/scenarios.hpp"
#include "store/sql.hpp"
#include "bank/topic_copy.hpp"

namespace zv::handover::uebernahme_entfernen {

namespace sql = store::sql;
using lauf::Lauf;

namespace {

// The table name becomes part of the SQL text and must be a fixed identifier. A row that has
// vanished throws instead of passing silently.
void archivieren(SQLite::Database& db, const char* tabelle, std::int64_t id) {
  if (sql::execute(db,
                   std::string("UPDATE ") + tabelle + " SET archived = ?2, updated_at = datetime('now') WHERE id = ?1",
                   id, 1) == 0)
    throw AppError::not_found();
}

void frage_entfernen(SQLite::Database& db, std::int64_t id) {
  const auto nutzung = bank::question_usage::question_usage(db, id);
  // A single use is enough to keep the row: one session and no playlist means archiving.
  if (nutzung.sessions + nutzung.playlists <= 0)
    bank::question_usage::question_delete(db, id);
  else
    archivieren(db, "questions", id);
}

void szenario_entfernen(SQLite::Database& db, std::int64_t id) {
  const auto [fragen, playlists] = bank::scenarios::scenario_usage(db, id);
  if (fragen > 0 || playlists > 0)
    archivieren(db, "scenarios", id);
  else
    bank::scenarios::scenario_delete(db, id);
}

void thema_entfernen(SQLite::Database& db, std::int64_t id) {
  // Counts what hangs directly below in the current database. The deletion further down reaches
  // into the subtree, so it may only run on an empty topic; a question that was merely archived
  // still counts and keeps its topic.
  const auto haengt = sql::one<std::int64_t>(db,
                                             "SELECT (SELECT count(*) FROM topics WHERE parent_id = ?1) + "
                                             "(SELECT count(*) FROM questions WHERE topic_id = ?1) + "
                                             "(SELECT count(*) FROM scenarios WHERE topic_id = ?1)",
                                             id);
  if (haengt == 0) {
    const auto nutzung = bank::topic_copy::topic_usage(db, id);
    if (nutzung.playlist_refs + nutzung.session_refs + nutzung.external_refs <= 0) {
      bank::topic_copy::topic_delete_deep(db, id);
      return;
    }
  }
  archivieren(db, "topics", id);
}

// Ancestors reachable through parent ids among the inventory's topics.
std::size_t tiefe(const std::map<std::string, lokal::LokalTopic>& topics, const lokal::LokalTopic& t) {
  // With topics 1, 4 below 1 and 9 below 4 in the inventory, 9 has depth 2 and 1 has depth 0. A
  // parent outside the inventory ends the count, and the bound in the loop stops a cycle.
  std::map<std::int64_t, std::optional<std::int64_t>> eltern;
  for (const auto& [uid, row] : topics) eltern.emplace(row.id, row.parent_id);
  std::size_t n = 0;
  auto parent = t.parent_id;
  while (parent && n <= eltern.size()) {
    const auto it = eltern.find(*parent);
    if (it == eltern.end()) break;
    ++n;
    parent = it->second;
  }
  return n;
}

// The preview counter rises in both modes, the result counter only once the removal has returned
// without throwing.
template <class Row, class F>
void durchgang(Lauf& l, const std::vector<std::pair<std::string, const Row*>>& kandidaten, const char* art,
               F&& entfernen) {
  for (const auto& [uid, row] : kandidaten) {
    std::string titel;
    if constexpr (requires { row->title; })
      titel = row->title;
    else
      titel = row->name;
    if (l.lokal_neu(uid, art, titel, row->created_at)) continue;
    ++l.vorschau.entfernt;
    if (!l.schreiben) continue;
    entfernen(l.conn, row->id);
    ++l.ergebnis.entfernt;
  }
}

// The pointers lead into the inventory's maps, which must stay unchanged while the list is in use.
template <class Row>
std::vector<std::pair<std::string, const Row*>> kandidaten(const std::map<std::string, Row>& bestand,
                                                           const std::set<std::string>& gesehen,
                                                           std::int64_t wurzel_id) {
  std::vector<std::pair<std::string, const Row*>> out;
  for (const auto& [uid, row] : bestand)
    if (!gesehen.contains(uid) && row.id != wurzel_id) out.emplace_back(uid, &row);
  return out;
}

}  // namespace

void entfernen(Lauf& l) {
  // Only a topic or node can be the root; no question or scenario has the id -1.
  durchgang(l, kandidaten(l.bestand.questions, l.questions_gesehen, -1), "question", frage_entfernen);
  // Scenarios follow the questions and topics come last, so a question deleted just before no
  // longer holds its scenario or topic.
  durchgang(l, kandidaten(l.bestand.scenarios, l.scenarios_gesehen, -1), "scenario", szenario_entfernen);
  auto themen = kandidaten(l.bestand.topics, l.topics_gesehen, l.wurzel_id);
  // Deepest first: a parent can only be found empty once its removed children are gone.
  std::stable_sort(themen.begin(), themen.end(), [&](const auto& a, const auto& b) {
    return tiefe(l.bestand.topics, *a.second) > tiefe(l.bestand.topics, *b.second);
  });
  durchgang(l, themen, "topic", thema_entfernen);
}

void nodes_entfernen(Lauf& l) {
  for (const auto& [uid, row] : kandidaten(l.bestand.nodes, l.nodes_gesehen, l.wurzel_id)) {
    if (l.lokal_neu(uid, "node", row->name, row->created_at)) continue;
    // Deleting a parent may already have taken this node along. For such a pair the preview counts
    // two, while a real run that meets the parent first counts one.
    const bool da = sql::one<std::int64_t>(l.conn, "SELECT count(*) FROM playlists WHERE id = ?1", row->id) > 0;
    if (da || !l.schreiben) ++l.vorschau.entfernt;
    if (l.schreiben && da) {
      // A node kept below a removed one goes with its subtree; the trash entry restores it.
      playlists::playlist_edit::playlist_delete(l.conn, row->id);
      ++l.ergebnis.entfernt;
    }
  }
}

}  // namespace zv::handover::uebernahme_entfernen
