#pragma once
// The ready-made figure tables of the local HTTP API: question figures and topic figures over a
// period, and the balance of right answers per participant and session.
#include <optional>
#include <string>
#include <string_view>

#include "stats/stats.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace SQLite {
class Database;
}

namespace zv::api::kennzahlen {

// "fragen-kennzahlen", "themen" or "bilanz" for the name with "_" read as "-"; none otherwise.
std::optional<std::string> normiert(std::string_view name);

transfer::raw_data::Table fragen_kennzahlen(SQLite::Database& db, const stats::StatsFilter& filter);
transfer::raw_data::Table themen(SQLite::Database& db, const stats::StatsFilter& filter);
// One row per session and participant, from the first of the participant's answer rows in the
// scope that survives the protection. The answer rows are stepped once and never held: only the
// rows of one played question at a time and the pairs already written.
// The not-found AppError for a `session` scope without its session.
transfer::raw_data::Table bilanz(SQLite::Database& db, const transfer::raw_data::Scope& scope, bool anonymize,
                                 const transfer::raw_schutz::Schutz& schutz);

// x rounded to that many decimals, halves away from zero.
double gerundet(double x, int decimals);

}  // namespace zv::api::kennzahlen
