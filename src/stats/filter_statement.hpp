#pragma once
// A statistics statement with its filter bound: ?1 from, ?2 to, ?3 course, ?4 topic, ?5 samples,
// further values from ?6 on (the order the SQL pieces of stats.hpp read).
#include <SQLiteCpp/Statement.h>

#include <string>

#include "stats/stats.hpp"
#include "store/sql.hpp"

namespace zv::stats {

template <class... A>
SQLite::Statement filter_statement(SQLite::Database& db, const std::string& query, const StatsFilter& f,
                                   const A&... more) {
  return store::sql::prepare(db, query, f.from, f.to, f.course_id, f.topic_id, f.include_samples, more...);
}

}  // namespace zv::stats
