/*
 * Copies, measures and deletes a topic together with everything below it. Copying writes the topic
 * row, then its questions, then recurses into its children; the entry function afterwards moves
 * the top copy to the front and adjusts its name variants. Usage comes from queries that receive
 * the subtree's ids as one JSON array. Deleting reads that usage first and goes on only when its
 * three reference counts add up to zero. Each of these paths begins with the same walk over the
 * tree, which turns away a missing topic.
 */
#include "bank/topic_copy.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "store/topic_walk.hpp"
#include "common/text.hpp"

namespace zv::bank::topic_copy {
namespace {

// The subtree's questions and scenarios, written once; ?1 is the JSON array of the subtree's ids.
constexpr const char* kInSubtree = "(SELECT value FROM json_each(?1))";
// Both strings contain ?1, so a query may name the subtree several times and still needs the id
// array bound just once.
const std::string kSubtreeQuestions = std::string("(SELECT id FROM questions WHERE topic_id IN ") + kInSubtree + ")";
const std::string kSubtreeScenarios = std::string("(SELECT id FROM scenarios WHERE topic_id IN ") + kInSubtree + ")";

// Variants of a generated copy name: every language's "name" gets its copy suffix.
void suffix_variant_names(SQLite::Database& db, std::int64_t copy) {
  const std::string stored = store::sql::one<std::string>(db, "SELECT i18n_json FROM topics WHERE id = ?1", copy);
  auto parsed = common::json::parse(stored);
  // Variants that do not parse, or are not an object, stay as they were copied.
  if (!parsed || !parsed->is_object()) return;
  nlohmann::json value = std::move(*parsed);
  // Variants named "Netze" under de and "Networks" under en become "Netze (Kopie)" and "Networks
  // (copy)"; any language but de gets the English suffix.
  for (auto& [lang, variant] : value.items()) {
    if (!variant.is_object()) continue;
    auto it = variant.find("name");
    if (it == variant.end() || !it->is_string()) continue;
    *it = it->get<std::string>() + (lang == "de" ? " (Kopie)" : " (copy)");
  }
  store::sql::execute(db, "UPDATE topics SET i18n_json = ?1 WHERE id = ?2", common::json::dump(value), copy);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TopicUsage& u) {
  j = nlohmann::ordered_json::object();
  j["subtopics"] = u.subtopics;
  j["questions"] = u.questions;
  j["scenarios"] = u.scenarios;
  j["playlist_refs"] = u.playlist_refs;
  j["session_refs"] = u.session_refs;
  j["external_refs"] = u.external_refs;
  j["playlist_names"] = u.playlist_names;
  // Set before the loop, so an empty list is written as [] and the key is not left out.
  j["session_list"] = nlohmann::ordered_json::array();
  for (const auto& s : u.session_list) j["session_list"].push_back(s);
}

std::int64_t topic_duplicate(SQLite::Database& db, std::int64_t id, const std::optional<std::string>& new_name) {
  // Refuses a looping tree before anything is written: the copy would otherwise grow without end.
  subtree_ids(db, id);
  auto st = store::sql::prepare(db, "SELECT parent_id, name, archived FROM topics WHERE id = ?1", id);
  if (!st.executeStep()) throw AppError::not_found();
  const auto parent = store::sql::get<std::optional<std::int64_t>>(st.getColumn(0));
  const auto name = store::sql::get<std::string>(st.getColumn(1));
  const auto archived = store::sql::get<std::int64_t>(st.getColumn(2));
  // Ends the read on topics before the statements below write to the same table.
  st.reset();

  std::string copy_name;
  bool generated = false;
  // A blank name counts as none, so the copy then gets a generated one in the current locale.
  if (new_name && !common::text::is_blank(*new_name)) {
    copy_name = std::string(common::text::trim(*new_name));
  } else {
    copy_name = name + " " + std::string(common::i18n::tr_in(common::i18n::locale(), "(Kopie)", "(copy)"));
    generated = true;
  }
  // Makes room at place 0. IS, unlike =, also matches NULL, so root topics shift too. Siblings at
  // 0, 1, 2 move to 1, 2, 3, duplicate_rec appends the copy at 4, and the update after it sets the
  // copy to 0.
  store::sql::execute(db, "UPDATE topics SET sort_order = sort_order + 1 WHERE parent_id IS ?1", parent);
  const std::int64_t copy = duplicate_rec(db, id, parent, copy_name, archived);
  store::sql::execute(db, "UPDATE topics SET sort_order = 0 WHERE id = ?1", copy);
  if (generated) suffix_variant_names(db, copy);
  return copy;
}

std::int64_t duplicate_rec(SQLite::Database& db, std::int64_t source, std::optional<std::int64_t> parent,
                           std::string_view name, std::int64_t archived, std::int64_t depth) {
  // A copy placed inside its own source (a looping tree) would otherwise copy itself forever.
  if (depth >= store::topic_walk::kMaxDepth)
    throw AppError::invalid(std::string(tr("Die Baumstruktur ist beschädigt (die Oberknoten bilden einen Kreis)",
                                           "The tree is damaged (the parent links form a cycle)")));
  // Without siblings MAX is NULL and COALESCE gives 0. Children are copied in sort order, so
  // source places 0, 5, 7 become 0, 1, 2 in the copy.
  const std::int64_t place = store::sql::one<std::int64_t>(
      db, "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM topics WHERE parent_id IS ?1", parent);
  // Columns not listed here, is_sample among them, take the table's default and not the source's
  // value.
  store::sql::execute(
      db,
      "INSERT INTO topics (parent_id, name, sort_order, archived, created_at, updated_at, note, i18n_json) "
      "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'), "
      "(SELECT note FROM topics WHERE id = ?5), (SELECT i18n_json FROM topics WHERE id = ?5))",
      parent, std::string(name), place, archived, source);
  // Has to be read before the questions are inserted, since that insert changes the connection's
  // last row id.
  const std::int64_t copy = db.getLastInsertRowid();
  // Archived questions are copied as well. scenario_id is carried over unchanged and no scenario
  // rows are written, so the copied questions refer to the source's scenarios. Where such a
  // scenario lies in the source's subtree, topic_usage counts these questions as external_refs of
  // the source.
  store::sql::execute(
      db,
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, tags, "
      "sort_order, source, scenario_id, i18n_json, archived, time_budget_s, note, hinweise_ok, created_at, "
      "updated_at) "
      "SELECT ?1, qtype, title, body_md, options_json, solution_md, difficulty, tags, sort_order, source, "
      "scenario_id, i18n_json, archived, time_budget_s, note, hinweise_ok, datetime('now'), datetime('now') "
      "FROM questions WHERE topic_id = ?2 ORDER BY id",
      copy, source);
  struct Child {
    std::int64_t id;
    std::string name;
    std::int64_t archived;
  };
  // The children are collected before the recursion, which inserts into the table this query
  // reads. Leaving out the copy's id matters when the copy was placed under its own source.
  std::vector<Child> children;
  store::sql::for_each_row(
      db, "SELECT id, name, archived FROM topics WHERE parent_id = ?1 AND id <> ?2 ORDER BY sort_order",
      [&](const SQLite::Statement& r) {
        children.push_back({store::sql::get<std::int64_t>(r.getColumn(0)), store::sql::get<std::string>(r.getColumn(1)),
                            store::sql::get<std::int64_t>(r.getColumn(2))});
      },
      source, copy);
  for (const Child& c : children) duplicate_rec(db, c.id, copy, c.name, c.archived, depth + 1);
  return copy;
}

std::vector<std::int64_t> subtree_ids(SQLite::Database& db, std::int64_t id) {
  store::ensure_topic_exists(db, id);
  return store::topic_walk::subtree(db, id);
}

TopicUsage topic_usage(SQLite::Database& db, std::int64_t id) {
  const std::vector<std::int64_t> ids = subtree_ids(db, id);
  const std::string in_ids = store::topic_walk::ids_json(ids);
  TopicUsage u;
  auto count = [&](const std::string& query) { return store::sql::one<std::int64_t>(db, query, in_ids); };
  u.questions = count(fmt::format("SELECT count(*) FROM questions WHERE topic_id IN {}", kInSubtree));
  u.scenarios = count(fmt::format("SELECT count(*) FROM scenarios WHERE topic_id IN {}", kInSubtree));
  // Adds playlist items holding a subtree question to playlists tied to a subtree topic or
  // scenario. A playlist tied to both counts once because of the OR: two items and one such
  // playlist give 3.
  u.playlist_refs = count("SELECT (SELECT count(*) FROM playlist_items WHERE question_id IN " + kSubtreeQuestions +
                          ") + (SELECT count(*) FROM playlists WHERE topic_id IN " + kInSubtree +
                          " OR scenario_id IN " + kSubtreeScenarios + ")");
  u.session_refs = count("SELECT count(*) FROM session_questions WHERE question_id IN " + kSubtreeQuestions);
  // The NULL test is needed because NULL NOT IN (...) is not true in SQL, so questions without a
  // topic would drop out of the count.
  u.external_refs = count(
      fmt::format("SELECT count(*) FROM questions WHERE (topic_id IS NULL OR topic_id NOT IN {}) AND scenario_id IN {}",
                  kInSubtree, kSubtreeScenarios));
  // Starts at the playlists that refer to the subtree and climbs through parent_id, but reports
  // only the names of the topmost ones. UNION drops rows already seen, so the climb ends even if
  // parents form a cycle.
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE up(id, parent_id) AS ("
      " SELECT p.id, p.parent_id FROM playlists p WHERE p.id IN (SELECT playlist_id FROM playlist_items WHERE "
      "question_id IN " +
          kSubtreeQuestions + ") OR p.topic_id IN " + kInSubtree + " OR p.scenario_id IN " + kSubtreeScenarios +
          " UNION SELECT p.id, p.parent_id FROM playlists p JOIN up ON p.id = up.parent_id) "
          "SELECT DISTINCT p.name FROM up JOIN playlists p ON p.id = up.id WHERE up.parent_id IS NULL "
          "ORDER BY p.name COLLATE ZV_NAME",
      [&](const SQLite::Statement& r) { u.playlist_names.push_back(store::sql::get<std::string>(r.getColumn(0))); },
      in_ids);
  u.session_list = bank::question_usage::sessions_mit_fragen(db, bank::question_usage::Auswahl::FragenThemen, ids);
  // The walk includes the topic itself, hence the 1 taken off.
  u.subtopics = static_cast<std::int64_t>(ids.size()) - 1;
  return u;
}

TopicUsage topic_delete_deep(SQLite::Database& db, std::int64_t id) {
  TopicUsage u = topic_usage(db, id);
  // The subtree's own questions and scenarios do not block the delete; playlists, session
  // questions and outside questions using its scenarios do.
  if (u.playlist_refs + u.session_refs + u.external_refs > 0)
    throw AppError::invalid(std::string(common::i18n::tr_in(
        common::i18n::locale(), "Das Thema wird noch verwendet (Playlists oder Auswertungen) — stattdessen archivieren",
        "The topic is still in use (playlists or results) — archive it instead")));
  const std::vector<std::int64_t> ids = subtree_ids(db, id);
  const std::string in_ids = store::topic_walk::ids_json(ids);
  store::sql::in_savepoint(db, "zv_thema_loeschen", [&] {
    // Questions go before scenarios because they refer to them through scenario_id.
    store::sql::execute(db, fmt::format("DELETE FROM questions WHERE topic_id IN {}", kInSubtree), in_ids);
    store::sql::execute(db, fmt::format("DELETE FROM scenarios WHERE topic_id IN {}", kInSubtree), in_ids);
    // The ids run from the topic down to its descendants, so walking them backwards removes
    // children before their parents.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      store::sql::execute(db, "DELETE FROM topics WHERE id = ?1", *it);
      store::sql::execute(db, "DELETE FROM sample_sets WHERE entity = 'topic' AND entity_id = ?1", *it);
    }
  });
  return u;
}

}  // namespace zv::bank::topic_copy
