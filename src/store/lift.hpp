#pragma once
// Lifting of German language versions: every question, scenario, topic and playlist node (but the
// roots) whose `i18n_json` has no "de" variant gets one built from its base texts, unless some
// variant already holds exactly those texts. Runs at every open and after content came in from
// outside. A second run directly after the first changes nothing.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace SQLite {
class Database;
}

namespace zv::store::lift {

// Returns the number of rows changed. Opens no transaction: the tables written before a failure
// stay written (each table is written by one statement).
// Text in `i18n_json` that is not JSON counts as having no language versions.
std::int64_t run(SQLite::Database& db);

// The language version a question's base texts make, as the lift writes it under "de".
nlohmann::json question_variant(std::string_view title, std::string_view body_md, std::string_view solution_md,
                                std::string_view options_json);

// The members of the JSON object in `text`; an empty object for anything else (not JSON, an
// array, a string, a number, null).
nlohmann::json obj(std::string_view text);

}  // namespace zv::store::lift
