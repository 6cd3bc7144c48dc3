#pragma once
// Storing the valid candidates of a question import as new questions of the bank.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/import_record.hpp"

namespace SQLite {
class Database;
}

namespace zv::transfer::import_commit {

// What a commit did: the questions created and the warnings they carry (what the readers could
// not keep of them).
struct Report {
  std::int64_t created = 0;
  std::int64_t warnings = 0;
};
nlohmann::ordered_json to_json(const Report& r);

// Creates every valid candidate in order at the end of the topic (or without a topic), tagged
// "import", its texts the version of the content language `lang`; the German one is given to the
// questions imported in German (or another language code that does not read). All or nothing: a failure undoes
// every question created by this call. The images the candidates carry are stored in `media_dir`
// first (a failure there stores no question).
Report commit(SQLite::Database& db, const std::vector<import_record::ParsedQuestion>& candidates,
              std::optional<std::int64_t> topic_id, const std::optional<std::string>& source,
              const std::filesystem::path& media_dir, std::string_view lang = "de");

// "import", or "import, " and the candidate's trimmed tags.
std::string tags_for(const std::string& candidate_tags);

}  // namespace zv::transfer::import_commit
