#pragma once
// Course by course: the sessions of the period with score, participants and answer rate, and how
// the share of answering participants runs over the questions of a lesson; the topics a course
// asked; the exit-ticket ratings lesson by lesson.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "stats/stats.hpp"

namespace zv::stats::course_stats {

// Positions of a lesson beyond this one give no engagement point.
inline constexpr std::size_t max_position = 25;

nlohmann::ordered_json courses(SQLite::Database& db, const stats::StatsFilter& filter);
// Every topic asked in any session of the course, running and test runs included.
std::vector<std::int64_t> course_topics(SQLite::Database& db, std::int64_t course_id);
// The exit ticket's mean ratings per lesson, in the order of the lessons' start.
nlohmann::ordered_json ticket_verlauf(SQLite::Database& db, const stats::StatsFilter& filter);

}  // namespace zv::stats::course_stats
