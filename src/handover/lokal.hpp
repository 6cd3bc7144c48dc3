#pragma once
// The local rows a take-over matches package objects to (read by uid from the whole database), the
// inventory of the shared subtree, and the comparison rules the take-over steps share.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank/questions.hpp"

namespace SQLite {
class Database;
}

namespace zv::handover::lokal {

struct LokalTopic {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::string i18n_json;
  bool archived = false;
  std::string updated_at;
  std::string created_at;
};

struct LokalScenario {
  std::int64_t id = 0;
  std::int64_t topic_id = 0;
  std::string title;
  std::string body_md;
  std::string i18n_json;
  bool archived = false;
  std::string updated_at;
  std::string created_at;
};

// A local question: its editable content as the bank writes it, and what the comparison reads besides.
struct LokalQuestion : bank::questions::QuestionInput {
  std::int64_t id = 0;
  bool archived = false;
  std::string updated_at;
  std::string created_at;
};

struct LokalNode {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::string kind;
  std::optional<std::string> preamble_md;
  std::optional<std::int64_t> scenario_id;
  bool skipped = false;
  std::int64_t pool_n = 0;
  std::string i18n_json;
  bool archived = false;
  std::string updated_at;
  std::string created_at;
};

std::optional<LokalTopic> lokal_topic(SQLite::Database& db, std::string_view uid);
std::optional<LokalScenario> lokal_scenario(SQLite::Database& db, std::string_view uid);
std::optional<LokalQuestion> lokal_question(SQLite::Database& db, std::string_view uid);
std::optional<LokalNode> lokal_node(SQLite::Database& db, std::string_view uid);

// The shared subtree as it was before a run; rows without uid are left out.
struct Bestand {
  std::map<std::string, LokalTopic> topics;
  std::map<std::string, LokalScenario> scenarios;
  std::map<std::string, LokalQuestion> questions;
  std::map<std::string, LokalNode> nodes;
  // The reference time: when the baton was handed away (holder 'andere' only).
  std::optional<std::string> weitergegeben_am;
  std::int64_t lauf = 0;
};

// Decimal ids separated by "," without spaces.
std::string liste_sql(const std::vector<std::int64_t>& ids);
// The non-NULL values of column 0 of a fixed query.
std::vector<std::string> bestand(SQLite::Database& db, const std::string& query);
// The inventory of the root's subtree ("topic" or "playlist") and its holder row.
Bestand bestand_lesen(SQLite::Database& db, std::string_view art, std::int64_t wurzel_id, std::string_view wurzel_uid);

// Both texts read as JSON (unreadable = null), integral floats as integers, then structurally equal
// with object keys in any order.
bool json_gleich(std::string_view a, std::string_view b);
// Changed here since the baton was handed away: `updated_at` lies after the reference time.
bool geaendert_seit(const std::optional<std::string>& weitergegeben_am, std::string_view updated_at);

}  // namespace zv::handover::lokal
