#pragma once
// Installing sample content from the shipped sample file: its ids moved past the database's own,
// its dates shifted by the years since the file's reference date. Runs on the writer connection
// inside `Store::with`; failures throw AppError or SQLite::Exception.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "archive/samples.hpp"

namespace SQLite {
class Database;
}

namespace zv::archive::sample_install {

// The year shift of a file whose application id is the reference date YYYYMMDD: reference year and
// whole years passed by `heute` (both 0 for no valid date).
struct Versatz {
  std::int32_t referenzjahr = 0;
  std::int32_t jahre = 0;
};
Versatz versatz(std::int64_t application_id, std::chrono::sys_days heute);
// Today as a UTC calendar day from the system clock (1970-01-01 for a clock before it).
std::chrono::sys_days heute_utc();

// Copies the set (all sets when absent) of the sample file into the database: the file and its
// schema version are checked first, then removal, copy, stand, suspended states and group
// arrangements (and `danach`, when given) commit together or not at all. Returns the status of the
// set afterwards.
samples::Status install(SQLite::Database& db, const std::filesystem::path& datei,
                        const std::optional<std::string>& set_name, std::chrono::sys_days heute,
                        const std::function<void(SQLite::Database&)>& danach = {});

}  // namespace zv::archive::sample_install
