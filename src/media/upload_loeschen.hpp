#pragma once
// Deleting the participants' files of ended sessions: their entries in answers and messages are
// marked "deleted": true, and each file leaves the media folder and the register of uploads unless
// something outside the chosen sessions still needs it (a live entry of another session, the
// running session, the trash, a suspended snapshot, a question, scenario or playlist text).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace SQLite {
class Database;
}

namespace zv::media::upload_loeschen {

struct Freigegeben {
  std::uint64_t dateien = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const Freigegeben&, const Freigegeben&) = default;
};

// The chosen sessions: the one given (when it has ended and is not suspended), else every ended,
// not suspended session that started more than `older_than_days` days ago; none for a negative
// number or neither. All database changes land together or not at all; files are deleted only
// after they have. Database failures throw.
Freigegeben loeschen(SQLite::Database& db, const std::filesystem::path& media_folder,
                     std::optional<std::int64_t> session_id, std::optional<std::int64_t> older_than_days);

}  // namespace zv::media::upload_loeschen
