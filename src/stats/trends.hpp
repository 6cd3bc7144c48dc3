#pragma once
// Trends over sessions: each course's persons session by session, and one question each time it
// was used.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>

#include "stats/stats.hpp"

namespace zv::stats::trends {

// Per course of the period: its sessions oldest first and its persons with their right answers
// per session (null where absent), sorted by name without regard to case.
nlohmann::ordered_json kurs_verlauf(SQLite::Database& db, const stats::StatsFilter& filter);

// One point per ended session in which the question was answered, with the share right or the
// median of the numbers by its type; the unit stays untranslated. No question: the no-row error.
nlohmann::ordered_json question_longitudinal(SQLite::Database& db, std::int64_t question_id);

}  // namespace zv::stats::trends
