#include "transfer/import_commit.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "bank/questions.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "question/qlang.hpp"
#include "store/lift.hpp"
#include "store/sql.hpp"

namespace zv::transfer::import_commit {

namespace {

bank::questions::QuestionInput commit_input_for(const import_record::ParsedQuestion& c,
                                                std::optional<std::int64_t> topic_id,
                                                const std::optional<std::string>& source) {
  bank::questions::QuestionInput in;
  in.topic_id = topic_id;
  in.qtype = c.qtype;
  in.title = c.title;
  in.body_md = c.body_md;
  in.options_json = c.options_json;
  in.solution_md = c.solution_md;
  in.tags = tags_for(c.tags);
  in.source = source;
  in.time_budget_s = c.time_budget_s;
  return in;
}

// The rows go in as one INSERT from a staging table: every statement that writes `questions` flushes
// the full-text index when it ends, so one statement per row cost a flush per row.
// Text imported into another content language than German is that language's version: the lift
// then finds its texts held and adds no German one.
std::string versions_for(const bank::questions::QuestionInput& in, const std::string& lang) {
  if (lang == "de") return "{}";
  nlohmann::json variants = nlohmann::json::object();
  variants[lang] =
      store::lift::question_variant(common::text::trim(in.title), in.body_md, in.solution_md, in.options_json);
  return variants.dump();
}

void commit_insert_all(SQLite::Database& db, const std::vector<bank::questions::QuestionInput>& inputs,
                       std::optional<std::int64_t> topic_id, const std::string& lang) {
  db.exec(
      "CREATE TEMP TABLE IF NOT EXISTS zv_import (qtype TEXT, title TEXT, body_md TEXT, options_json TEXT, "
      "solution_md TEXT, tags TEXT, sort_order INTEGER, source TEXT, time_budget_s INTEGER, i18n_json TEXT); "
      "DELETE FROM temp.zv_import;");
  std::int64_t place = bank::questions::next_sort_order(db, topic_id);
  {
    SQLite::Statement stage(
        db,
        "INSERT INTO temp.zv_import (qtype, title, body_md, options_json, solution_md, tags, "
        "sort_order, source, time_budget_s, i18n_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    for (const auto& in : inputs) {
      stage.reset();
      store::sql::bind_all(stage, in.qtype, std::string(common::text::trim(in.title)), in.body_md, in.options_json,
                           in.solution_md, in.tags, place++, in.source, in.time_budget_s, versions_for(in, lang));
      stage.exec();
    }
  }
  store::sql::execute(
      db,
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, solution_md, difficulty, "
      "tags, sort_order, source, time_budget_s, scenario_id, i18n_json, created_at, updated_at) "
      "SELECT ?1, qtype, title, body_md, options_json, solution_md, NULL, tags, sort_order, source, "
      "time_budget_s, NULL, i18n_json, datetime('now'), datetime('now') FROM temp.zv_import ORDER BY rowid",
      topic_id);
  db.exec("DROP TABLE temp.zv_import");
}

}  // namespace

std::string tags_for(const std::string& candidate_tags) {
  const std::string_view t = common::text::trim(candidate_tags);
  return t.empty() ? std::string("import") : "import, " + std::string(t);
}

nlohmann::ordered_json to_json(const Report& r) {
  nlohmann::ordered_json j;
  j["created"] = r.created;
  j["warnings"] = r.warnings;
  return j;
}

Report commit(SQLite::Database& db, const std::vector<import_record::ParsedQuestion>& candidates,
              std::optional<std::int64_t> topic_id, const std::optional<std::string>& source,
              const std::filesystem::path& media_dir, std::string_view lang) {
  const std::string content_lang = question::qlang::normalize(lang);
  // Files named after their content: storing one again changes nothing, and one left over by a
  // failed import is the same file a later import stores.
  for (const auto& c : candidates)
    if (c.valid)
      for (const auto& m : c.media) media::store(media_dir, m.data, m.mime);
  return store::sql::in_savepoint(db, "question_import", [&] {
    std::vector<bank::questions::QuestionInput> inputs;
    Report report;
    for (const auto& c : candidates) {
      if (!c.valid) continue;
      inputs.push_back(commit_input_for(c, topic_id, source));
      // The checks of a single new question, in its order; the first failure undoes the whole import.
      bank::questions::validate_input(db, inputs.back());
      report.warnings += static_cast<std::int64_t>(c.warnings.size());
    }
    if (!inputs.empty()) commit_insert_all(db, inputs, topic_id, content_lang);
    store::lift::run(db);
    report.created = static_cast<std::int64_t>(inputs.size());
    return report;
  });
}

}  // namespace zv::transfer::import_commit
