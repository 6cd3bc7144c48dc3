/*
 * Describes a bundle without importing it into the user's database: preview counts its contents,
 * check_questions lists each question with its first problem, and check_json does both for JSON
 * text. check_json reads the text, checks the questions, then runs the real import against an
 * in-memory store to find errors that the separate checks do not cover. If reading fails, only the
 * error is returned; if the trial import fails, the question rows and the preview are still
 * delivered. The to_json overloads turn the results into JSON with a fixed key order.
 */
#include "transfer/preview.hpp"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <set>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "question/cloze.hpp"
#include "question/options.hpp"
#include "question/qlang.hpp"
#include "shell/freigabe.hpp"
#include "store/store.hpp"
#include "transfer/import.hpp"
#include "transfer/notes.hpp"
#include "transfer/zvx.hpp"

namespace zv::transfer {

namespace {
// Writes a missing value as JSON null, so the key is present in every result.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// A note of white space only counts as absent.
bool present(std::string_view note) { return !common::text::trim(note).empty(); }
}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output.
void to_json(nlohmann::ordered_json& j, const Preview& p) {
  j = nlohmann::ordered_json::object();
  j["source_path"] = p.source_path;
  j["exported_at"] = or_null(p.exported_at);
  j["app_version"] = or_null(p.app_version);
  j["topics"] = p.topics;
  j["scenarios"] = p.scenarios;
  j["questions"] = p.questions;
  j["media"] = p.media;
  j["media_missing"] = p.media_missing;
  j["courses"] = p.courses;
  j["participants"] = p.participants;
  j["playlists"] = p.playlists;
  j["topic_names"] = p.topic_names;
  j["playlist_names"] = p.playlist_names;
  j["items"] = p.items;
  j["notes"] = p.notes;
}

void to_json(nlohmann::ordered_json& j, const CheckedQuestion& q) {
  j = nlohmann::ordered_json::object();
  j["topic"] = q.topic;
  j["title"] = q.title;
  j["qtype"] = q.qtype;
  j["time_budget_s"] = or_null(q.time_budget_s);
  j["error"] = or_null(q.error);
}

void to_json(nlohmann::ordered_json& j, const JsonCheck& c) {
  j = nlohmann::ordered_json::object();
  j["error"] = or_null(c.error);
  // Stays null when the text could not be read, because then there is no bundle to count.
  j["preview"] = c.preview ? nlohmann::ordered_json(*c.preview) : nlohmann::ordered_json(nullptr);
  j["questions"] = c.questions;
}

Preview preview(const Bundle& bundle, const std::vector<std::string>& available_media) {
  Preview p;
  const std::set<std::string> available(available_media.begin(), available_media.end());
  // media_refs gives each name once, so a file used in ten questions adds one to either media or
  // media_missing.
  for (const auto& name : media_refs(bundle)) (available.contains(name) ? p.media : p.media_missing) += 1;
  p.source_path = bundle.source_path;
  p.exported_at = bundle.exported_at;
  p.app_version = bundle.app_version;
  // Covers only the scenarios and questions outside any topic; the topic walk below adds the rest.
  p.scenarios = static_cast<std::int64_t>(bundle.scenarios.size());
  p.questions = static_cast<std::int64_t>(bundle.questions.size());
  p.courses = static_cast<std::int64_t>(bundle.courses.size());
  // Only main playlists are counted and named, while their items are summed over all nested nodes.
  // Topics differ: p.topics includes subtopics, topic_names does not. One topic with two subtopics
  // gives a count of 3 and one name.
  p.playlists = static_cast<std::int64_t>(bundle.playlists.size());
  for (const auto& c : bundle.courses) p.participants += static_cast<std::int64_t>(c.participants.size());
  for (const auto& t : bundle.topics) p.topic_names.push_back(t.name);
  for (const auto& pl : bundle.playlists) p.playlist_names.push_back(pl.name);
  // An assignment, so it has to come before the two walks, which add to the same counter.
  p.notes = std::count_if(bundle.questions.begin(), bundle.questions.end(),
                          [](const QuestionX& q) { return present(q.note); });

  std::vector<const TopicX*> topics;
  for (const auto& t : bundle.topics) topics.push_back(&t);
  while (!topics.empty()) {
    const TopicX* t = topics.back();
    topics.pop_back();
    p.topics += 1;
    p.scenarios += static_cast<std::int64_t>(t->scenarios.size());
    p.questions += static_cast<std::int64_t>(t->questions.size());
    if (present(t->note)) p.notes += 1;
    for (const auto& q : t->questions)
      if (present(q.note)) p.notes += 1;
    for (const auto& c : t->children) topics.push_back(&c);
  }
  std::vector<const PlaylistX*> nodes;
  for (const auto& pl : bundle.playlists) nodes.push_back(&pl);
  while (!nodes.empty()) {
    const PlaylistX* n = nodes.back();
    nodes.pop_back();
    p.items += static_cast<std::int64_t>(n->items.size());
    if (present(n->note)) p.notes += 1;
    for (const auto& c : n->children) nodes.push_back(&c);
  }
  return p;
}

namespace {
// The first problem of one question, or none.
std::optional<std::string> first_problem(const QuestionX& q, const std::set<std::string>& scenario_keys) {
  const auto detail = [](std::string_view message, std::string_view d) {
    return std::string(message) + ": „" + std::string(d) + "“";
  };
  // The type comes first because later checks depend on it: the options are validated according to
  // the type. The order also decides which message is shown when a question has several problems.
  if (!question::options::is_type_tag(q.qtype))
    return detail(tr("Unbekannter Fragetyp", "Unknown question type"), q.qtype);
  if (auto refused = shell::freigabe::import_sperre(q.qtype, q.options_json); !refused) return refused.error();
  if (common::text::trim(q.title).empty())
    return std::string(tr("Der Titel darf nicht leer sein", "The title must not be empty"));
  // Difficulty and time budget are optional: a missing value passes, whereas a budget of 0 is
  // refused.
  if (q.difficulty && (*q.difficulty < 1 || *q.difficulty > 5))
    return std::string(tr("Schwierigkeit muss 1–5 sein", "Difficulty must be 1–5"));
  if (q.time_budget_s && *q.time_budget_s <= 0)
    return std::string(
        tr("Die Bearbeitungszeit muss größer als 0 Sekunden sein", "The time budget must be greater than 0 seconds"));
  if (q.scenario && !scenario_keys.contains(*q.scenario))
    return detail(tr("Szenario-Schlüssel ist in der Datei nicht definiert", "Scenario key is not defined in the file"),
                  *q.scenario);
  const std::string options = compact(q.options_json);
  // The validators report by throwing, and the message of an AppError becomes the result. An
  // exception of another type leaves this function.
  try {
    question::options::validate_options(q.qtype, options);
    if (q.qtype == "cloze") question::cloze::validate_body(q.body_md);
    question::qlang::validate(q.qtype, q.body_md, options, i18n_string(q.i18n));
  } catch (const AppError& e) {
    return e.message();
  }
  return std::nullopt;
}

void append_row(std::vector<CheckedQuestion>& rows, const QuestionX& q, const std::string& topic,
                const std::set<std::string>& keys) {
  rows.push_back(CheckedQuestion{topic, q.title, q.qtype, q.time_budget_s, first_problem(q, keys)});
}

// Recursion puts a topic's questions before those of its subtopics and keeps siblings in file
// order. The stack used for the walks elsewhere would take the last sibling first, which is
// harmless for sums but would reorder these rows.
void check_topic(const TopicX& t, const std::set<std::string>& keys, std::vector<CheckedQuestion>& rows) {
  for (const auto& q : t.questions) append_row(rows, q, t.name, keys);
  for (const auto& c : t.children) check_topic(c, keys, rows);
}
}  // namespace

std::vector<CheckedQuestion> check_questions(const Bundle& bundle) {
  // All scenario keys are gathered before the first question is checked, since a question may name
  // a scenario that is defined in a later topic.
  std::set<std::string> keys;
  for (const auto& s : bundle.scenarios) keys.insert(s.key);
  std::vector<const TopicX*> topics;
  for (const auto& t : bundle.topics) topics.push_back(&t);
  while (!topics.empty()) {
    const TopicX* t = topics.back();
    topics.pop_back();
    for (const auto& s : t->scenarios) keys.insert(s.key);
    for (const auto& c : t->children) topics.push_back(&c);
  }
  std::vector<CheckedQuestion> rows;
  // Questions outside any topic come first and carry an empty topic name.
  for (const auto& q : bundle.questions) append_row(rows, q, "", keys);
  for (const auto& t : bundle.topics) check_topic(t, keys, rows);
  return rows;
}

JsonCheck check_json(std::string_view text) {
  JsonCheck out;
  std::optional<Bundle> bundle;
  // Only an AppError is turned into a result here; anything else passes to the caller.
  try {
    bundle = zvx::read_json(text);
  } catch (const AppError& e) {
    out.error = e.message();
    return out;
  }
  out.questions = check_questions(*bundle);
  // The store is local to this block, so what the trial import writes goes away with it. Here
  // every exception type is caught and converted, so a failed trial becomes a message in the
  // result.
  try {
    auto store = store::Store::open_in_memory();
    store.with([&](SQLite::Database& db) { import_bundle(db, *bundle, std::nullopt, std::nullopt); });
  } catch (...) {
    out.error = AppError::from_current_exception().message();
  }
  // No media list is passed, so every referenced file is counted in media_missing.
  out.preview = preview(*bundle, {});
  return out;
}

}  // namespace zv::transfer
