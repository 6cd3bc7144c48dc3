#include "transfer/import_commit.hpp"

#include <SQLiteCpp/Database.h>

#include "common/text.hpp"
#include "store/lift.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"

namespace zv::transfer::import_commit {

std::string tags_for(const std::string& candidate_tags) {
  const std::string_view t = common::text::trim(candidate_tags);
  return t.empty() ? std::string("import") : "import, " + std::string(t);
}

std::int64_t commit(SQLite::Database& db, const std::vector<import_record::ParsedQuestion>& candidates,
                    std::optional<std::int64_t> topic_id, const std::optional<std::string>& source) {
  return store::sql::in_savepoint(db, "question_import", [&] {
    std::int64_t created = 0;
    for (const auto& c : candidates) {
      if (!c.valid) continue;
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
      bank::questions::question_create(db, in);
      ++created;
    }
    store::lift::run(db);
    return created;
  });
}

}  // namespace zv::transfer::import_commit
