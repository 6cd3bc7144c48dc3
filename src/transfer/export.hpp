#pragma once
// Exporting topics, scenarios and questions from the store into a bundle. Every function takes the
// connection of the caller's `Store::with`, only reads, and throws AppError on failure.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "transfer/bundle.hpp"

namespace SQLite {
class Column;
}

namespace zv::transfer {

// The file-local scenario keys of one export: "s1", "s2", … in the order first met.
class KeyMap {
 public:
  std::string key_for(std::int64_t scenario_id);
  bool contains(std::int64_t scenario_id) const { return keys_.contains(scenario_id); }
  // (scenario id, key) by the number after the key's first character; unnumbered keys last.
  std::vector<std::pair<std::int64_t, std::string>> in_key_order() const;
  std::size_t size() const { return keys_.size(); }

 private:
  std::map<std::int64_t, std::string> keys_;
};

// Column readers with the export's storage-class rules: a value of another class fails with "db".
namespace column {
std::string text(const SQLite::Column& c);
std::optional<std::string> optional_text(const SQLite::Column& c);
std::optional<std::int64_t> optional_integer(const SQLite::Column& c);
std::int64_t integer(const SQLite::Column& c);
bool flag(const SQLite::Column& c);
}  // namespace column

ScenarioX load_scenario(SQLite::Database& db, std::int64_t id, const std::string& key);
// Without "key": question keys belong to the playlist export.
QuestionX load_question(SQLite::Database& db, std::int64_t id, KeyMap& keys);
// Topic names from the root down to the topic itself.
std::vector<std::string> topic_path(SQLite::Database& db, std::int64_t id);
// One topic subtree; `written` collects the scenarios placed into topic records.
TopicX topic_node(SQLite::Database& db, std::int64_t id, KeyMap& keys, std::set<std::int64_t>& written);

Bundle export_topic(SQLite::Database& db, std::int64_t id);
Bundle export_all_topics(SQLite::Database& db);
Bundle export_questions(SQLite::Database& db, const std::vector<std::int64_t>& ids);

}  // namespace zv::transfer
