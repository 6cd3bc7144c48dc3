#pragma once
// Seeded choice shuffle: the same order of choices on every device of a session, after a resume
// and in the export, computed from the session row and the question id instead of a random source.
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace zv::question::mischen {

// FNV-1a over the start time's bytes, started from the session id.
std::uint64_t saat(std::int64_t session_id, std::string_view started_at);
// The session number of a stored session; throws SQLite::Exception when the row is missing or
// its started_at is not text.
std::uint64_t saat_aus_db(SQLite::Database& db, std::int64_t session_id);

// Position k of the shuffled list shows the choice at index folge[k].
std::vector<std::size_t> folge(std::size_t n, std::uint64_t saat, std::uint64_t frage);

// Reorders "choices" of a choice question whose "shuffle" is true; leaves anything else alone.
void anwenden(nlohmann::json& options, std::string_view qtype, std::uint64_t saat, std::uint64_t frage);

}  // namespace zv::question::mischen
