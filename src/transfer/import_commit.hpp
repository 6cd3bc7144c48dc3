#pragma once
// Storing the valid candidates of a question import as new questions of the bank.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/import_record.hpp"

namespace SQLite {
class Database;
}

namespace zv::transfer::import_commit {

// Creates every valid candidate in order at the end of the topic (or without a topic), tagged
// "import", then gives the new questions their German variant. All or nothing: a failure undoes
// every question created by this call. Returns the number created.
std::int64_t commit(SQLite::Database& db, const std::vector<import_record::ParsedQuestion>& candidates,
                    std::optional<std::int64_t> topic_id, const std::optional<std::string>& source);

// "import", or "import, " and the candidate's trimmed tags.
std::string tags_for(const std::string& candidate_tags);

}  // namespace zv::transfer::import_commit
