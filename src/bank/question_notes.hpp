#pragma once
// What the teacher sets on a question one thing at a time (note, planned time, acknowledged hint
// kinds), the note view with the nodes around a question, and the print data in one language.
// Every function runs inside one `Store::with` of its caller and opens no transaction.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::bank::question_notes {

// One node that can carry a note.
struct MerkZiel {
  std::string art;  // "node" or "topic"
  std::int64_t id = 0;
  std::string kind;
  std::string name;
  std::string i18n_json;
  std::string note;
  std::int64_t tiefe = 0;
};

struct QuestionMerk {
  std::optional<std::int64_t> time_budget_s;
  std::string note;
  std::optional<std::int64_t> topic_id;
  std::optional<std::string> topic_name;
  std::optional<std::string> topic_i18n_json;
  std::optional<std::string> topic_note;
  std::vector<std::pair<std::string, std::string>> topic_path;  // (name, i18n_json), top level first
  std::vector<MerkZiel> targets;
};

struct QuestionPrint {
  std::int64_t id = 0;
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::optional<std::string> scenario_title;
  std::optional<std::string> scenario_body_md;
};

void to_json(nlohmann::ordered_json& j, const MerkZiel& z);
void to_json(nlohmann::ordered_json& j, const QuestionMerk& m);
void to_json(nlohmann::ordered_json& j, const QuestionPrint& p);

// Stores the note trimmed; `topic` selects a topic instead of a question.
void note_set(SQLite::Database& db, bool topic, std::int64_t id, std::string_view note);
// 1 to 86400 seconds, or none to remove the planned time.
void time_budget_set(SQLite::Database& db, std::int64_t id, std::optional<std::int64_t> seconds);
// Replaces the acknowledged hint kinds with the sorted list without repeats.
void hinweise_ok_set(SQLite::Database& db, std::int64_t id, const std::vector<std::string>& arten);
QuestionMerk merk_get(SQLite::Database& db, std::int64_t id, std::optional<std::int64_t> playlist_item_id);
// One entry per id that has a row, in the order given; texts in `lang` where translated.
std::vector<QuestionPrint> questions_print_data(SQLite::Database& db, const std::vector<std::int64_t>& ids,
                                                const std::optional<std::string>& lang);

}  // namespace zv::bank::question_notes
