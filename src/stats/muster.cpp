/*
 * Turns a playlist, a topic or the whole bank into an ordered list of question ids, loads the row
 * behind each id, and writes new choice orders back. Reading has two stages: the id list fixes the
 * order, then one prepared statement fetches row by row and drops archived questions, so the fetch
 * cannot change the order. Writing starts from the structs umreihung_aus_json builds; umreihen
 * applies them in one savepoint, and ordne decides for each choices array whether the requested
 * ids fit. No state is kept between calls.
 */
#include "stats/muster.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "common/error.hpp"
#include "common/json/strict.hpp"
#include "store/sql.hpp"
#include "store/topic_walk.hpp"

namespace zv::stats::muster {
namespace {

using nlohmann::json;

// A missing or archived playlist gives an empty list. Tree and items are read with one query each
// and walked in memory. Archived nodes are not put into kinder, so everything below an archived
// child is out of reach too, even playlists that are active themselves.
std::vector<std::int64_t> playlist_fragen(SQLite::Database& db, std::int64_t playlist_id) {
  const auto archived =
      store::sql::maybe_one<std::int64_t>(db, "SELECT archived FROM playlists WHERE id = ?1", playlist_id);
  if (!archived || *archived != 0) return {};
  fragen_ids::Knoten kinder, items;
  store::sql::for_each_row(
      db, "SELECT id, parent_id, sort_order FROM playlists WHERE archived = 0 AND parent_id IS NOT NULL",
      [&](const SQLite::Statement& r) {
        kinder[store::sql::get<std::int64_t>(r.getColumn(1))].emplace_back(
            store::sql::get<std::int64_t>(r.getColumn(2)), store::sql::get<std::int64_t>(r.getColumn(0)));
      });
  store::sql::for_each_row(
      db, "SELECT playlist_id, question_id, sort_order FROM playlist_items ORDER BY sort_order, id",
      [&](const SQLite::Statement& r) {
        items[store::sql::get<std::int64_t>(r.getColumn(0))].emplace_back(
            store::sql::get<std::int64_t>(r.getColumn(2)), store::sql::get<std::int64_t>(r.getColumn(1)));
      });
  std::vector<std::int64_t> walked;
  fragen_ids::lauf(playlist_id, kinder, items, walked);
  std::vector<std::int64_t> out;
  // The walk may name a question several times, for instance when two nodes hold it. The set keeps
  // the first place: walked 5, 8, 5, 3 becomes 5, 8, 3.
  std::set<std::int64_t> seen;
  for (const auto id : walked)
    if (seen.insert(id).second) out.push_back(id);
  return out;
}

std::vector<std::int64_t> themen_fragen(SQLite::Database& db, std::int64_t topic_id) {
  store::topic_walk::subtree(db, topic_id);  // refuses a looping tree before the path walk
  std::vector<std::int64_t> out;
  // The path makes a plain text sort follow the tree. Each level adds the zero-padded sort order
  // and id, so a child with sort order 2 and id 15 adds "/0000000200000015"; the padding puts 2
  // before 10, and the id separates siblings of equal sort order. A parent's path is a prefix of
  // its children's, so its own questions come before those of its subtopics.
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE sel(id, path, d) AS ("
      " SELECT id, printf('%08d', sort_order), 0 FROM topics WHERE id = ?1"
      " UNION ALL SELECT t.id, sel.path || '/' || printf('%08d', t.sort_order) || printf('%08d', t.id), sel.d + 1"
      " FROM topics t JOIN sel ON t.parent_id = sel.id WHERE sel.d < ?2) "
      "SELECT q.id FROM questions q JOIN sel ON sel.id = q.topic_id ORDER BY sel.path, q.sort_order, q.id",
      [&](const SQLite::Statement& r) { out.push_back(store::sql::get<std::int64_t>(r.getColumn(0))); }, topic_id,
      store::topic_walk::kMaxDepth);
  return out;
}

}  // namespace

// The *_json fields go out as the stored text, as strings and not as nested JSON, so a reader has
// to parse them again. A missing time budget becomes null and its key stays.
void to_json(nlohmann::ordered_json& j, const PruefFrage& f) {
  j = nlohmann::ordered_json::object();
  j["id"] = f.id;
  j["title"] = f.title;
  j["topic"] = f.topic;
  j["topic_i18n_json"] = f.topic_i18n_json;
  j["qtype"] = f.qtype;
  j["body_md"] = f.body_md;
  j["options_json"] = f.options_json;
  j["solution_md"] = f.solution_md;
  j["i18n_json"] = f.i18n_json;
  j["time_budget_s"] = f.time_budget_s ? nlohmann::ordered_json(*f.time_budget_s) : nlohmann::ordered_json(nullptr);
  j["hinweise_ok"] = f.hinweise_ok;
}

Umreihung umreihung_aus_json(const nlohmann::json& value) {
  auto fail = [](const std::string& text) { return AppError::invalid(text); };
  if (!value.is_object()) throw fail("invalid type: expected struct Umreihung");
  const auto id = value.find("id");
  if (id == value.end()) throw fail("missing field `id`");
  if (!id->is_number_integer()) throw fail("invalid type for `id`: expected i64");
  const auto order = value.find("reihenfolge");
  if (order == value.end()) throw fail("missing field `reihenfolge`");
  if (!order->is_array() || !std::all_of(order->begin(), order->end(), [](const json& e) { return e.is_string(); }))
    throw fail("invalid type for `reihenfolge`: expected a sequence of strings");
  // Large positive numbers are held as unsigned, and reading 9223372036854775808 as a signed value
  // would wrap to a negative id.
  if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw fail("invalid value for `id`: expected i64");
  return Umreihung{id->get<std::int64_t>(), order->get<std::vector<std::string>>()};
}

namespace fragen_ids {

namespace {
// besucht is shared by the whole walk, not only by the current branch. That ends loops, and it
// also means a node reachable by two ways gives its questions only at the first. Questions are not
// checked here and may repeat.
void lauf_in(std::int64_t node, const Knoten& kinder, const Knoten& items, std::vector<std::int64_t>& out,
             std::set<std::int64_t>& besucht) {
  if (!besucht.insert(node).second) return;
  // (sort order, kind: 0 item / 1 child node, id)
  std::vector<std::tuple<std::int64_t, int, std::int64_t>> entries;
  if (auto it = items.find(node); it != items.end())
    for (const auto& [order, question] : it->second) entries.emplace_back(order, 0, question);
  if (auto it = kinder.find(node); it != kinder.end())
    for (const auto& [order, child] : it->second) entries.emplace_back(order, 1, child);
  // The tuples compare by sort order, then kind, then id. Question 9 at order 1, child node 7 at
  // order 1 and question 12 at order 0 give 12, 9, then everything below node 7.
  std::stable_sort(entries.begin(), entries.end());
  for (const auto& [order, kind, id] : entries) {
    if (kind == 0)
      out.push_back(id);
    else
      lauf_in(id, kinder, items, out, besucht);
  }
}
}  // namespace

void lauf(std::int64_t node, const Knoten& kinder, const Knoten& items, std::vector<std::int64_t>& out) {
  std::set<std::int64_t> besucht;
  lauf_in(node, kinder, items, out, besucht);
}

}  // namespace fragen_ids

// The playlist wins if both ids are given. The id lists may still hold archived questions, since
// only the fetch below filters them out; a question without a topic is kept with an empty topic
// name.
std::vector<PruefFrage> fragen_der_auswahl(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                                           std::optional<std::int64_t> playlist_id) {
  std::vector<std::int64_t> ids;
  if (playlist_id) {
    ids = playlist_fragen(db, *playlist_id);
  } else if (topic_id) {
    ids = themen_fragen(db, *topic_id);
  } else {
    // topic_id is empty in this branch, so ?1 is NULL and the condition lets every row through.
    store::sql::for_each_row(
        db, "SELECT id FROM questions WHERE ?1 IS NULL ORDER BY topic_id, sort_order, id",
        [&](const SQLite::Statement& r) { ids.push_back(store::sql::get<std::int64_t>(r.getColumn(0))); }, topic_id);
  }
  SQLite::Statement st(db,
                       "SELECT q.title, coalesce(t.name, ''), q.qtype, q.body_md, q.options_json, q.solution_md, "
                       "coalesce(q.i18n_json, '{}'), q.time_budget_s, coalesce(t.i18n_json, '{}'), q.hinweise_ok "
                       "FROM questions q LEFT JOIN topics t ON t.id = q.topic_id WHERE q.id = ?1 AND q.archived = 0");
  std::vector<PruefFrage> out;
  for (const auto id : ids) {
    // The try block sits inside the loop so that one failing row costs only that question. f is
    // appended after its last column is read, so a half-filled question cannot get into the
    // result.
    try {
      st.reset();
      store::sql::bind_all(st, id);
      if (!st.executeStep()) continue;
      PruefFrage f;
      f.id = id;
      f.title = store::sql::get<std::string>(st.getColumn(0));
      f.topic = store::sql::get<std::string>(st.getColumn(1));
      f.qtype = store::sql::get<std::string>(st.getColumn(2));
      f.body_md = store::sql::get<std::string>(st.getColumn(3));
      f.options_json = store::sql::get<std::string>(st.getColumn(4));
      f.solution_md = store::sql::get<std::string>(st.getColumn(5));
      f.i18n_json = store::sql::get<std::string>(st.getColumn(6));
      f.time_budget_s = store::sql::get<std::optional<std::int64_t>>(st.getColumn(7));
      f.topic_i18n_json = store::sql::get<std::string>(st.getColumn(8));
      f.hinweise_ok = store::sql::get<std::string>(st.getColumn(9));
      out.push_back(std::move(f));
    } catch (const SQLite::Exception&) {
      // an unreadable question is left out of the selection
    }
  }
  return out;
}

// Builds the new array beside the old one and assigns it only at the end, so each early return
// leaves choices as they were.
bool ordne(nlohmann::json& choices, const std::vector<std::string>& reihenfolge) {
  if (!choices.is_array()) return false;
  std::unordered_map<std::string, json> by_id;
  for (const auto& e : choices) {
    if (!e.is_object()) continue;
    auto id = e.find("id");
    if (id != e.end() && id->is_string()) by_id[id->get<std::string>()] = e;
  }
  // Entries without a string id and repeated ids make by_id smaller than the array, so this
  // comparison catches both.
  if (by_id.size() != choices.size() || reihenfolge.size() != choices.size()) return false;
  json neu = json::array();
  for (const auto& id : reihenfolge) {
    auto it = by_id.find(id);
    if (it == by_id.end()) return false;
    // Moving out is harmless to choices, as by_id holds copies. The erase below makes a repeated
    // id fail: for choices a, b, c the order a, a, b has the right length, but the second a is no
    // longer found.
    neu.push_back(std::move(it->second));
    by_id.erase(it);
  }
  choices = std::move(neu);
  return true;
}

// An exception on any entry leaves the savepoint's work undone, including questions already
// updated. A later entry for the same question starts from the order the earlier one wrote.
std::int64_t umreihen(SQLite::Database& db, const std::vector<Umreihung>& umreihungen) {
  return store::sql::in_savepoint(db, "zv_umreihen", [&] {
    std::int64_t count = 0;
    for (const Umreihung& u : umreihungen) {
      auto st = store::sql::prepare(
          db, "SELECT qtype, options_json, coalesce(i18n_json, '{}') FROM questions WHERE id = ?1", u.id);
      if (!st.executeStep()) throw store::sql::NoRow();
      const std::string qtype = store::sql::get<std::string>(st.getColumn(0));
      const std::string options_text = store::sql::get<std::string>(st.getColumn(1));
      const std::string i18n_text = store::sql::get<std::string>(st.getColumn(2));
      // The three texts are copied by now, so the read can be ended before the same row is
      // updated.
      st.reset();
      const std::string frage = "Frage " + std::to_string(u.id);
      if (qtype != "mc_single" && qtype != "mc_multi") throw AppError::invalid(frage + ": keine Auswahlfrage");
      auto parsed = zv::common::json::parse(options_text);
      if (!parsed) throw AppError::invalid(parsed.error().description);
      json options = std::move(*parsed);
      auto choices = options.is_object() ? options.find("choices") : options.end();
      if (!options.is_object() || choices == options.end()) throw AppError::invalid(frage + ": Kennungen passen nicht");
      // Kept for comparison: a request that matches the stored order writes nothing, leaves
      // updated_at alone and is not counted.
      const json vorher = *choices;
      if (!ordne(*choices, u.reihenfolge)) throw AppError::invalid(frage + ": Kennungen passen nicht");
      if (*choices == vorher) continue;
      std::string i18n_out = i18n_text;  // unreadable translations stay as they are
      if (auto i18n_parsed = zv::common::json::parse(i18n_text)) {
        json& i18n = *i18n_parsed;
        if (i18n.is_object())
          for (auto& [lang, variant] : i18n.items()) {
            if (!variant.is_object()) continue;
            auto o = variant.find("options_json");
            if (o == variant.end() || !o->is_object()) continue;
            auto c = o->find("choices");
            if (c == o->end()) continue;
            // Each language is tried on its own. A variant whose ids differ from the base keeps
            // its order and does not stop the reordering, whereas a misfit in the base options
            // above throws.
            json copy = *c;
            if (ordne(copy, u.reihenfolge)) *c = std::move(copy);
          }
        i18n_out = zv::common::json::dump(i18n);
      }
      store::sql::execute(
          db, "UPDATE questions SET options_json = ?2, i18n_json = ?3, updated_at = datetime('now') WHERE id = ?1",
          u.id, zv::common::json::dump(options), i18n_out);
      ++count;
    }
    return count;
  });
}

// The fields have fixed width, so names built from it sort by time. Two calls within the same
// second return the same text.
std::string zeitstempel(SQLite::Database& db) {
  return store::sql::one<std::string>(db, "SELECT strftime('%Y%m%d-%H%M%S', 'now', 'localtime')");
}

}  // namespace zv::stats::muster
