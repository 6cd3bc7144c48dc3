#pragma once
// The question bank in the store: the topic tree, question records with their validation, and
// the question search. Every function takes the store's connection and runs inside one
// `Store::with` of its caller; none opens a transaction.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::bank::questions {

// --- topics ---------------------------------------------------------------------------------------

// A scenario shown at its topic in the tree.
struct TopicScenarioBadge {
  std::string title;
  std::string i18n_json;
  bool has_questions = false;
};

// One topic of the flat topic list; the question figures count the topic's own questions that are
// not archived, not those of its subtopics.
struct TopicNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t sort_order = 0;
  std::int64_t question_count = 0;
  std::optional<std::int64_t> time_sum_s;
  std::int64_t untimed_count = 0;
  bool archived = false;
  bool is_sample = false;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::string i18n_json;
  std::vector<TopicScenarioBadge> scenarios;
  std::string note;
};

void to_json(nlohmann::ordered_json& j, const TopicScenarioBadge& b);
void to_json(nlohmann::ordered_json& j, const TopicNode& t);

// All topics of every level, ordered by position only.
std::vector<TopicNode> topics_list(SQLite::Database& db);
// A new topic first among its siblings; returns its id.
std::int64_t topic_create(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::string_view name);
// Moves the children of `parent_id` `count` places back, one update for all of them, so that
// `count` topics made with topic_create_at take the places 0 .. count-1 before them.
void topics_make_room(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::int64_t count);
// A new topic at `sort_order` among its siblings, none of whom moves; returns its id.
std::int64_t topic_create_at(SQLite::Database& db, std::optional<std::int64_t> parent_id, std::string_view name,
                             std::int64_t sort_order);
void topic_rename(SQLite::Database& db, std::int64_t id, std::string_view name);
// Replaces the topic's language variants (already checked by the caller).
void topic_set_i18n(SQLite::Database& db, std::int64_t id, std::string_view i18n_json);
void topic_set_archived(SQLite::Database& db, std::int64_t id, bool archived);
// The topic's name as the title of its trash entry; "" when there is none.
std::string topic_trash_title(SQLite::Database& db, std::int64_t id);
// Places the topic at index `position` (clamped) among the children of `parent_id` and renumbers
// that level 0..n; refuses a parent inside the topic's own subtree.
void topic_move(SQLite::Database& db, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t position);

// --- question records -----------------------------------------------------------------------------

// The editable content of a question.
struct QuestionInput {
  std::optional<std::int64_t> topic_id;
  std::string qtype;
  std::string title;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::optional<std::int64_t> difficulty;
  std::string tags;
  std::optional<std::string> source;
  std::optional<std::int64_t> time_budget_s;
  std::optional<std::int64_t> scenario_id;
  std::string i18n_json = "{}";
};

// The list row of a question.
struct QuestionMeta {
  std::int64_t id = 0;
  std::optional<std::int64_t> topic_id;
  std::string qtype;
  std::string title;
  std::optional<std::int64_t> difficulty;
  std::string tags;
  std::string created_at;
  std::string updated_at;
  bool archived = false;
  std::optional<std::string> source;
  std::optional<std::int64_t> time_budget_s;
  std::optional<std::int64_t> scenario_id;
  std::optional<std::string> scenario_title;
  bool has_en = false;
  std::string titles_json;
  std::string scenario_titles_json;
  std::int64_t sort_order = 0;
  std::string note;
};

// One stored question.
struct QuestionFull {
  QuestionMeta meta;
  std::string body_md;
  std::string options_json;
  std::string solution_md;
  std::string i18n_json;
  std::string hinweise_ok;
};

void to_json(nlohmann::ordered_json& j, const QuestionMeta& m);
void to_json(nlohmann::ordered_json& j, const QuestionFull& q);

// One place a note can belong to: a playlist node ("node") or a topic ("topic"), with its note.
struct MerkZiel {
  std::string art;
  std::int64_t id = 0;
  std::string kind;
  std::string name;
  std::string i18n_json;
  std::string note;
  std::int64_t tiefe = 0;
};
void to_json(nlohmann::ordered_json& j, const MerkZiel& z);

// The longest planned time of a question, in seconds (one day).
inline constexpr std::int64_t kMaxTimeBudgetS = 86400;
// Every check a question passes before it is written, in a fixed order; throws the first failure.
void validate_input(SQLite::Database& db, const QuestionInput& input);
// The place after the last question of the topic (questions without topic form their own group).
std::int64_t next_sort_order(SQLite::Database& db, std::optional<std::int64_t> topic_id);
std::int64_t question_create(SQLite::Database& db, const QuestionInput& input);
// Rewrites every editable field; a change of topic appends the question to the new topic.
void question_update(SQLite::Database& db, std::int64_t id, const QuestionInput& input);
QuestionFull question_get(SQLite::Database& db, std::int64_t id);
// The stored questions of the ids, in their order (an id given twice comes twice), read by one
// statement; an unknown id throws not_found, as question_get does.
std::vector<QuestionFull> questions_get(SQLite::Database& db, const std::vector<std::int64_t>& ids);
// The question's title as the title of its trash entry; "" when there is none.
std::string question_trash_title(SQLite::Database& db, std::int64_t id);
// One row of the question projection (the selects of question_get and question_search).
QuestionMeta meta_from_row(const SQLite::Statement& row);

// --- search ---------------------------------------------------------------------------------------

struct QuestionFilter {
  std::string query;
  std::optional<std::int64_t> topic_id;
  bool topic_recursive = false;
  std::optional<std::string> qtype;
  bool include_archived = false;
};

// Bounds of a search text; longer texts and more distinct words are refused, so that no search
// holds the store for more than a moment.
inline constexpr std::size_t kMaxQueryCharacters = 1000;
inline constexpr std::size_t kMaxQueryWords = 32;
// The FTS5 query for the search words: one quoted prefix phrase per distinct run of letters and
// digits, lower-cased, in the order of first occurrence. Empty when the text holds no letter or
// digit. Refuses (invalid) a text beyond the bounds above.
std::string match_text(std::string_view query);

std::vector<QuestionMeta> question_search(SQLite::Database& db, const QuestionFilter& filter);

}  // namespace zv::bank::questions
