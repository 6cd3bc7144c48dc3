#pragma once
// What a table request asks for: its query read into a record (no database needed), and that
// record resolved on the request's read-only connection into the export scope the tables are built
// from. Refusals are short texts the request answers with status 400.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "stats/stats.hpp"
#include "transfer/raw_data.hpp"

namespace SQLite {
class Database;
}

namespace zv::api {

using Query = std::map<std::string, std::string, std::less<>>;

struct SessionWahl {
  enum class Art { Kennung, Letzte, Heute };
  Art art = Art::Kennung;
  std::int64_t id = 0;  // for Kennung
  bool operator==(const SessionWahl&) const = default;
};

struct Tag {
  enum class Art { Datum, Heute, Gestern };
  Art art = Art::Datum;
  std::string datum;  // "JJJJ-MM-TT" as written, for Datum
  bool operator==(const Tag&) const = default;
};

struct Wunsch {
  std::optional<std::int64_t> tage;  // 1 to 3660
  std::optional<std::int64_t> kurs_id;
  std::optional<std::int64_t> thema_id;
  std::optional<SessionWahl> session;
  std::optional<std::string> kurs;
  std::optional<std::string> thema;
  std::optional<Tag> von;
  std::optional<Tag> bis;
  bool operator==(const Wunsch&) const = default;
};

// Reads the query; refuses unknown keys and malformed values.
std::expected<Wunsch, std::string> wunsch(const Query& query);

// The scope of the request: one session, or the filter of days, course and topic (with the latest
// session of that filter for "letzte").
std::expected<transfer::raw_data::Scope, std::string> aufloesen(SQLite::Database& db, const Wunsch& wunsch,
                                                                bool include_samples);

// The id of the course ("courses", "kurs") or topic ("topics", "thema") of that name, case ignored,
// translated topic names too; active topics before archived ones.
std::expected<std::int64_t, std::string> kennung_zum_namen(SQLite::Database& db, std::string_view table,
                                                           std::string_view was, std::string_view name);

// The most recently started session with an answer row within the filter (the last session of its
// raw-data export); 0 when there is none.
std::int64_t letzte_session(SQLite::Database& db, const stats::StatsFilter& filter);

}  // namespace zv::api
