#include "commands/stats.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/bind.hpp"
#include "store/loc.hpp"
#include "store/stats.hpp"
#include "store/store.hpp"

namespace zv::commands {

template <>
struct Decode<store::stats::StatsFilter> {
  static store::stats::StatsFilter from(const nlohmann::json& v) {
    auto filter = store::stats::filter_lesen(v);
    if (!filter) throw DecodeError(std::move(filter.error()));
    return std::move(*filter);
  }
};

namespace stats {
namespace {

using nlohmann::ordered_json;
using store::stats::StatsFilter;
using Lang = std::optional<std::string>;

// The common frame: one snapshot on a read-only connection, the period checked first, then the
// view, then the names of the result in the display language (never reordering anything).
template <class View, class Localise>
ordered_json frame(store::Store& store, const StatsFilter& filter, const Lang& lang, View view, Localise localise) {
  return store.lesen([&](SQLite::Database& db) {
    store::stats::zeitraum_pruefen(db, filter);
    ordered_json result = view(db);
    store::loc::Loc loc(db, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
    localise(loc, result);
    return result;
  });
}

void titel(store::loc::Loc& loc, ordered_json& row, const char* id_key = "question_id", const char* key = "title") {
  auto text = row[key].get<std::string>();
  loc.titel(row[id_key].get<std::int64_t>(), text);
  row[key] = std::move(text);
}

void thema(store::loc::Loc& loc, ordered_json& row, const char* id_key, const char* key) {
  if (!row[id_key].is_number_integer() || !row[key].is_string()) return;
  auto text = row[key].get<std::string>();
  loc.thema(row[id_key].get<std::int64_t>(), text);
  row[key] = std::move(text);
}

void localise_questions(store::loc::Loc& loc, ordered_json& q) {
  for (auto& row : q["rows"]) {
    titel(loc, row);
    thema(loc, row, "topic_id", "topic_name");
  }
  for (auto& row : q["pi"]) titel(loc, row);
  for (auto& row : q["never_played"]) {
    titel(loc, row);
    std::optional<std::string> name;
    if (row["topic_name"].is_string()) name = row["topic_name"].get<std::string>();
    loc.thema_der_frage(row["question_id"].get<std::int64_t>(), name);
    row["topic_name"] = name ? ordered_json(*name) : ordered_json();
  }
}

void localise_times(store::loc::Loc& loc, ordered_json& t) {
  for (auto& row : t["rows"]) titel(loc, row);
  for (auto& plan : t["playlists"]) {
    auto name = plan["name"].get<std::string>();
    loc.knoten(plan["playlist_id"].get<std::int64_t>(), name);
    plan["name"] = std::move(name);
  }
}

}  // namespace

void bind(Registry& registry) {
  commands::bind(registry, "stats_mindestgroesse", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return store::stats::mindestgroesse(db); });
  });
  commands::bind(registry, "stats_mindestgroesse_set", [](store::Store& store, std::int64_t n) {
    return store.with([&](SQLite::Database& db) { return store::stats::mindestgroesse_setzen(db, n); });
  });
  commands::bind(registry, "stats_overview", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return store::stats::overview(db, filter); },
        [](store::loc::Loc& loc, ordered_json& o) {
          for (auto& t : o["root_topics"]) thema(loc, t, "topic_id", "name");
        });
  });
  commands::bind(registry, "stats_times", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return store::stats::times(db, filter); }, localise_times);
  });
  commands::bind(registry, "stats_topics", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return store::stats::topics(db, filter); },
        [](store::loc::Loc& loc, ordered_json& t) {
          for (auto& row : t["rows"]) thema(loc, row, "topic_id", "name");
        });
  });
  commands::bind(registry, "stats_topic_longitudinal",
                 [](store::Store& store, StatsFilter filter, std::optional<std::int64_t> topic_id) {
                   return frame(
                       store, filter, std::nullopt,
                       [&](SQLite::Database& db) { return store::stats::topic_longitudinal(db, filter, topic_id); },
                       [](store::loc::Loc&, ordered_json&) {});
                 });
  commands::bind(registry, "stats_questions", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return store::stats::questions(db, filter); },
        localise_questions);
  });
}

}  // namespace stats
}  // namespace zv::commands
