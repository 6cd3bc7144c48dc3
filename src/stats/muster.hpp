#pragma once
// What the pattern check of the statistics reads and writes in the question bank: the active
// questions of a selection in teaching order, and new orders of the choices of choice questions.
// Every function runs inside one `Store::with` of its caller.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace zv::stats::muster {

// One question of a selection.
struct PruefFrage {
  std::int64_t id = 0;
  std::string title;
  std::string topic;
  std::string topic_i18n_json;
  std::string qtype;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::string i18n_json;
  std::optional<std::int64_t> time_budget_s;
  std::string hinweise_ok;
};

void to_json(nlohmann::ordered_json& j, const PruefFrage& f);

// One requested reordering: the question and its choice ids in the new order.
struct Umreihung {
  std::int64_t id = 0;
  std::vector<std::string> reihenfolge;
};

// Reads {"id": integer, "reihenfolge": [strings]}; other keys are ignored. Throws AppError "invalid"
// with the reader's description.
Umreihung umreihung_aus_json(const nlohmann::json& value);

// With a playlist: its active nodes walked depth first, each question once at its first place.
// Else with a topic: the topic and its subtopics in tree order. Else every question of the bank.
// Archived or unreadable questions are left out.
std::vector<PruefFrage> fragen_der_auswahl(SQLite::Database& db, std::optional<std::int64_t> topic_id,
                                           std::optional<std::int64_t> playlist_id);

namespace fragen_ids {
// node id -> (sort order, child node id) and node id -> (sort order, question id)
using Knoten = std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>>;
// Appends the question ids below the node in walk order: by sort order, items before child nodes,
// then id; a child node is walked at once. A node met a second time (a looping tree) is skipped.
void lauf(std::int64_t node, const Knoten& kinder, const Knoten& items, std::vector<std::int64_t>& out);
}  // namespace fragen_ids

// Puts the choices into the new order; false (value unchanged) unless the order names every
// choice id exactly once.
bool ordne(nlohmann::json& choices, const std::vector<std::string>& reihenfolge);

// Reorders the choices of single and multiple choice questions in the base options and in every
// language variant that fits; all or nothing. Returns the number of questions changed.
std::int64_t umreihen(SQLite::Database& db, const std::vector<Umreihung>& umreihungen);

// The local time as YYYYMMDD-HHMMSS, which names the safety copy before a reordering.
std::string zeitstempel(SQLite::Database& db);

}  // namespace zv::stats::muster
