#pragma once
// The built-in template questions. The exit ticket: a scale question and two open questions that
// close a lesson, reused wherever they already stand in the bank, otherwise created in the root
// topic of the templates.
#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace zv::bank::vorlagen {

// The ids of the three exit-ticket questions, in their fixed order. The language tag "en" creates
// missing ones in English, any other tag in German. Runs inside one `Store::with`; no transaction.
std::vector<std::int64_t> abschluss_ticket(SQLite::Database& db, std::string_view lang);

}  // namespace zv::bank::vorlagen
