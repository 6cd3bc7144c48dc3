/*
 * Writes single fields of a question or topic, and reads the question together with its
 * surroundings for the note view and for printing. Each setter checks or normalises its input
 * first, then runs one UPDATE by id and takes zero changed rows as the sign that the id does not
 * exist. merk_get combines the question row with the chains from topic_walk, while
 * questions_print_data lays stored translations over the original texts. The to_json overloads
 * turn these results into objects with a fixed key order.
 */
#include "bank/question_notes.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "question/qlang.hpp"
#include "store/sql.hpp"
#include "store/topic_walk.hpp"
#include "common/text.hpp"

namespace zv::bank::question_notes {
namespace {

// An absent value becomes an explicit null, so the key stays in the object.
template <class T>
nlohmann::ordered_json nullable(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// Accepts 1 to 40 characters from a to z and underscore: "too_long" passes, "Hint-1" does not. The
// test for an empty name is needed because all_of is true for an empty range.
bool is_hint_kind(std::string_view name) {
  return !name.empty() && name.size() <= 40 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const MerkZiel& z) {
  j = nlohmann::ordered_json::object();
  j["art"] = z.art;
  j["id"] = z.id;
  j["kind"] = z.kind;
  j["name"] = z.name;
  j["i18n_json"] = z.i18n_json;
  j["note"] = z.note;
  j["tiefe"] = z.tiefe;
}

void to_json(nlohmann::ordered_json& j, const QuestionMerk& m) {
  j = nlohmann::ordered_json::object();
  j["time_budget_s"] = nullable(m.time_budget_s);
  j["note"] = m.note;
  j["topic_id"] = nullable(m.topic_id);
  j["topic_name"] = nullable(m.topic_name);
  j["topic_i18n_json"] = nullable(m.topic_i18n_json);
  j["topic_note"] = nullable(m.topic_note);
  // Starting from an explicit array makes an empty path come out as [] and not as null. Each entry
  // is itself an array of two strings, the name and the translations, which remain JSON text and
  // are not parsed here.
  j["topic_path"] = nlohmann::ordered_json::array();
  for (const auto& [name, i18n] : m.topic_path) j["topic_path"].push_back({name, i18n});
  j["targets"] = nlohmann::ordered_json::array();
  for (const auto& t : m.targets) j["targets"].push_back(t);
}

void to_json(nlohmann::ordered_json& j, const QuestionPrint& p) {
  j = nlohmann::ordered_json::object();
  j["id"] = p.id;
  j["qtype"] = p.qtype;
  j["title"] = p.title;
  j["body_md"] = p.body_md;
  j["options_json"] = p.options_json;
  j["solution_md"] = p.solution_md;
  j["scenario_title"] = nullable(p.scenario_title);
  j["scenario_body_md"] = nullable(p.scenario_body_md);
}

// SQLite counts a matched row as changed even if the new value equals the old one, so saving the
// same note again is no error and 0 means there is no such row. A note of blanks only is stored as
// empty text.
void note_set(SQLite::Database& db, bool topic, std::int64_t id, std::string_view note) {
  const std::string trimmed(common::text::trim(note));
  const int changed = topic ? store::sql::execute(db, "UPDATE topics SET note = ?2 WHERE id = ?1", id, trimmed)
                            : store::sql::execute(db, "UPDATE questions SET note = ?2 WHERE id = ?1", id, trimmed);
  if (changed == 0) throw AppError::not_found();
}

// The upper limit is 24 × 3600 = 86400 seconds, both ends included. Without a value the range
// check is skipped and NULL is stored.
void time_budget_set(SQLite::Database& db, std::int64_t id, std::optional<std::int64_t> seconds) {
  if (seconds && (*seconds < 1 || *seconds > 86400))
    throw AppError::invalid(std::string(
        common::i18n::tr_in(common::i18n::locale(), "Die Planzeit muss zwischen 1 Sekunde und 24 Stunden liegen",
                            "The planned time must be between 1 second and 24 hours")));
  if (store::sql::execute(db, "UPDATE questions SET time_budget_s = ?2, updated_at = datetime('now') WHERE id = ?1", id,
                          seconds) == 0)
    throw AppError::not_found();
}

// One malformed name rejects the whole list before anything is written. The limit of 50 applies to
// the list as given, repeats included. An empty list is valid and clears the acknowledgements.
void hinweise_ok_set(SQLite::Database& db, std::int64_t id, const std::vector<std::string>& arten) {
  if (arten.size() > 50 ||
      !std::all_of(arten.begin(), arten.end(), [](const std::string& a) { return is_hint_kind(a); }))
    throw AppError::invalid("hinweise_ok");
  std::vector<std::string> sorted = arten;
  std::sort(sorted.begin(), sorted.end());
  // unique removes only neighbouring repeats, so it relies on the sort above: b, a, b becomes a,
  // b, b and then a, b.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (store::sql::execute(db, "UPDATE questions SET hinweise_ok = ?2 WHERE id = ?1", id,
                          common::json::dump(nlohmann::json(sorted))) == 0)
    throw AppError::not_found();
}

// Builds the targets from the nearest surroundings outwards: first the playlist chain, if an item
// was given, then the topic chain. A question without a topic is still found through the LEFT
// JOIN, with the topic fields left empty.
QuestionMerk merk_get(SQLite::Database& db, std::int64_t id, std::optional<std::int64_t> playlist_item_id) {
  QuestionMerk m;
  {
    auto st = store::sql::prepare(db,
                                  "SELECT q.time_budget_s, q.note, t.id, t.name, t.i18n_json, t.note "
                                  "FROM questions q LEFT JOIN topics t ON t.id = q.topic_id WHERE q.id = ?1",
                                  id);
    if (!st.executeStep()) throw AppError::not_found();
    m.time_budget_s = store::sql::get<std::optional<std::int64_t>>(st.getColumn(0));
    m.note = store::sql::get<std::string>(st.getColumn(1));
    m.topic_id = store::sql::get<std::optional<std::int64_t>>(st.getColumn(2));
    m.topic_name = store::sql::get<std::optional<std::string>>(st.getColumn(3));
    m.topic_i18n_json = store::sql::get<std::optional<std::string>>(st.getColumn(4));
    m.topic_note = store::sql::get<std::optional<std::string>>(st.getColumn(5));
  }
  std::vector<store::topic_walk::Glied> topics;
  // The chain starts at the question's own topic and climbs, so it is walked backwards here to put
  // the top level first. The targets below use the same chain unreversed. Example: Fractions under
  // Algebra gives the path Algebra, Fractions, but the targets Fractions, Algebra.
  if (m.topic_id) {
    topics = store::topic_walk::topic_chain(db, *m.topic_id);
    for (auto it = topics.rbegin(); it != topics.rend(); ++it) m.topic_path.emplace_back(it->name, it->i18n_json);
  }
  // The lookup also requires the item to hold this very question. An item of another question, or
  // one that no longer exists, adds no playlist nodes and raises no error.
  if (playlist_item_id) {
    auto node = store::sql::maybe_one<std::int64_t>(
        db, "SELECT playlist_id FROM playlist_items WHERE id = ?1 AND question_id = ?2", *playlist_item_id, id);
    if (node)
      for (auto& g : store::topic_walk::playlist_chain(db, *node))
        m.targets.push_back({"node", g.id, g.kind, g.name, g.i18n_json, g.note, 0});
  }
  for (auto& g : topics) m.targets.push_back({"topic", g.id, "topic", g.name, g.i18n_json, g.note, 0});
  return m;
}

// One statement is prepared and run again per id, which is what keeps the caller's order. An id
// given twice gives two entries.
std::vector<QuestionPrint> questions_print_data(SQLite::Database& db, const std::vector<std::int64_t>& ids,
                                                const std::optional<std::string>& lang) {
  const std::string language = lang.value_or("");
  SQLite::Statement st(db,
                       "SELECT q.id, q.qtype, q.title, q.body_md, q.options_json, q.solution_md, s.title, s.body_md, "
                       "q.i18n_json, s.i18n_json FROM questions q LEFT JOIN scenarios s ON s.id = q.scenario_id "
                       "WHERE q.id = ?1");
  std::vector<QuestionPrint> out;
  for (const std::int64_t id : ids) {
    st.reset();
    store::sql::bind_all(st, id);
    if (!st.executeStep()) continue;
    QuestionPrint p;
    p.id = store::sql::get<std::int64_t>(st.getColumn(0));
    p.qtype = store::sql::get<std::string>(st.getColumn(1));
    // The arguments do not follow the column order: the solution, column 5, goes in before the
    // options, column 4. Both are strings, so the compiler would not notice a swap.
    const auto texts = question::qlang::overlay_stored(
        language, store::sql::get<std::string>(st.getColumn(2)), store::sql::get<std::string>(st.getColumn(3)),
        store::sql::get<std::string>(st.getColumn(5)), store::sql::get<std::string>(st.getColumn(4)),
        store::sql::get<std::string>(st.getColumn(8)));
    p.title = texts.title;
    p.body_md = texts.body_md;
    p.options_json = texts.options_json;
    p.solution_md = texts.solution_md;
    const auto scenario_variants = store::sql::get<std::optional<std::string>>(st.getColumn(9));
    const nlohmann::json variants =
        scenario_variants ? common::json::parse_or_null(*scenario_variants) : nlohmann::json();
    // A question without a scenario has NULL here and stays without a value. When no language is
    // asked for, the stored text is returned unchanged; otherwise the named field is looked up in
    // the scenario's own translations, not in those of the question.
    auto scenario_text = [&](int column, std::string_view field) -> std::optional<std::string> {
      auto stored = store::sql::get<std::optional<std::string>>(st.getColumn(column));
      if (!stored || language.empty()) return stored;
      return question::qlang::overlay_field(language, *stored, variants, field);
    };
    p.scenario_title = scenario_text(6, "title");
    p.scenario_body_md = scenario_text(7, "body_md");
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace zv::bank::question_notes
