#pragma once
// Importing a bundle: topics, scenarios and questions, then playlists, courses and the handover
// record, all in one transaction, so an import lands whole or leaves nothing behind.
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "transfer/bundle.hpp"

namespace zv::transfer {

struct ImportCounts {
  std::int64_t topics = 0;
  std::int64_t scenarios = 0;
  std::int64_t questions = 0;
  std::int64_t courses = 0;
  std::int64_t participants = 0;
  std::int64_t playlists = 0;
  std::int64_t items = 0;
  std::optional<std::int64_t> first_topic_id;
  std::optional<std::int64_t> first_playlist_id;
};
void to_json(nlohmann::ordered_json& j, const ImportCounts& c);

using KeyIds = std::map<std::string, std::int64_t>;

// The working state of one import.
struct ImportState {
  ImportState(SQLite::Database& db_, const Bundle& bundle_, std::optional<std::int64_t> target,
              std::optional<std::string> source)
      : db(db_),
        bundle(bundle_),
        target_topic(target),
        source_name(std::move(source)),
        handover(bundle_.staffelstab.has_value()) {}

  SQLite::Database& db;
  const Bundle& bundle;
  std::optional<std::int64_t> target_topic;
  std::optional<std::string> source_name;
  bool handover = false;
  KeyIds scenario_keys;
  KeyIds question_keys;
  std::vector<std::pair<const TopicX*, std::int64_t>> visited;
  std::optional<std::int64_t> fallback_topic;
  std::vector<std::int64_t> new_main_playlists;
  ImportCounts counts;
};

// Work that must land together with the import, run inside its transaction before the commit.
using BeforeCommit = std::function<void(SQLite::Database&, const ImportCounts&)>;

// The connection must not be inside a transaction. Throws AppError; then nothing of the bundle stays.
ImportCounts import_bundle(SQLite::Database& db, const Bundle& bundle, std::optional<std::int64_t> target_topic,
                           const std::optional<std::string>& source_name, const BeforeCommit& before_commit = {});

// One uid names one topic and one playlist node: a bundle whose topic uids, or whose playlist
// uids, repeat anywhere in its trees is refused (AppError invalid naming the uid).
void check_uids_unique(const Bundle& bundle);

// The steps, for the playlist and handover steps and for tests.
void create_topics(ImportState& st, const std::vector<TopicX>& topics, std::optional<std::int64_t> parent);
void insert_scenario(ImportState& st, const ScenarioX& record, std::int64_t topic_id);
void insert_question(ImportState& st, const QuestionX& record, std::int64_t topic_id);
// The same for many questions at once, each with its topic, in this order; written by one statement.
void insert_questions(ImportState& st, const std::vector<std::pair<const QuestionX*, std::int64_t>>& batch);
// Gives the row the record's uid when it is valid and no row of the table holds it yet.
void uid_uebernehmen(SQLite::Database& db, std::string_view table, std::int64_t id,
                     const std::optional<std::string>& uid);
// True when a row of the table holds the uid; then the key (when not empty) maps to that row.
bool wiederverwenden(SQLite::Database& db, std::string_view table, const std::optional<std::string>& uid,
                     const std::string& key, KeyIds& keys);
// The home of loose content: the target topic, or one main topic made on first need.
std::int64_t fallback_topic(ImportState& st);
// The fallback topic's name when there is no target topic.
std::string fallback_name(const Bundle& bundle, const std::optional<std::string>& source_name);

// Message forms: A "msg: „detail“", B "msg: „detail“ (title)", C "msg (title)".
std::string form_a(std::string_view message, std::string_view detail);
std::string form_b(std::string_view message, std::string_view detail, std::string_view title);
std::string form_c(std::string_view message, std::string_view title);

}  // namespace zv::transfer
