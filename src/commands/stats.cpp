/*
 * Binds the statistics commands and carries out the reordering of answer choices. Most views run
 * through frame, which checks the period, builds the result as JSON and then replaces stored names
 * by those of the display language, all within one read of the store. Views without a filter read
 * the store directly and localise by hand where they need to. The reorder command is the one that
 * writes question data: it first puts a copy of the database into the working folder, then thins
 * out older copies, then changes the orders.
 */
#include "commands/stats.hpp"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>
#include <optional>
#include <string>

#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "datenordner/datenordner.hpp"
#include "stats/bilanz.hpp"
#include "stats/course_stats.hpp"
#include "stats/item_analysis.hpp"
#include "store/loc.hpp"
#include "stats/muster.hpp"
#include "stats/played_answers.hpp"
#include "stats/question_detail.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "stats/trends.hpp"

namespace zv::commands {

// Lets a command take a StatsFilter as a parameter; the parser's error text is passed on as a
// DecodeError. The specialisation must stay above bind, whose lambdas use it.
template <>
struct Decode<zv::stats::StatsFilter> {
  static zv::stats::StatsFilter from(const nlohmann::json& v) {
    auto filter = zv::stats::filter_lesen(v);
    if (!filter) throw DecodeError(std::move(filter.error()));
    return std::move(*filter);
  }
};

// This parser reports a bad entry by throwing AppError, unlike filter_lesen, which returns its
// error. The catch turns it into the DecodeError that the Decode specialisations share.
template <>
struct Decode<zv::stats::muster::Umreihung> {
  static zv::stats::muster::Umreihung from(const nlohmann::json& v) {
    try {
      return zv::stats::muster::umreihung_aus_json(v);
    } catch (const AppError& e) {
      throw DecodeError(e.detail());
    }
  }
};

namespace stats {
namespace {

// Prefix and suffix serve twice: they build the name of a new copy and recognise the old ones. A
// change here leaves copies with the former name uncounted and never removed.
constexpr std::string_view sicherung_anfang = "zentavio.vor-umreihen-";
constexpr std::string_view sicherung_ende = ".db";
// Counts the copy just made as well, because the clean-up runs after the backup.
constexpr std::size_t sicherungen_behalten = 3;

// Keeps the newest copies; the stamp in the name sorts them by time. Nothing here fails.
void alte_sicherungen_loeschen(const std::filesystem::path& ordner) {
  std::vector<std::filesystem::path> kopien;
  std::error_code ec;
  // The error_code overloads keep the loop from throwing. An unreadable folder or a failed step
  // ends the loop, and the copies found so far are still thinned out.
  for (std::filesystem::directory_iterator it(ordner, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Both ends of the name must match, so other files in the working folder, the live database
    // among them, are not collected.
    if (common::text::is_valid_utf8(name) && name.starts_with(sicherung_anfang) && name.ends_with(sicherung_ende))
      kopien.push_back(it->path());
  }
  if (kopien.size() <= sicherungen_behalten) return;
  // The paths share the same folder, so they differ only in the stamp and the oldest copy comes
  // first.
  std::sort(kopien.begin(), kopien.end());
  // With five copies, i + 3 < 5 holds for 0 and 1: the two oldest go and three stay. A failed
  // removal is ignored, and that copy is tried again after the next backup.
  for (std::size_t i = 0; i + sicherungen_behalten < kopien.size(); ++i) std::filesystem::remove(kopien[i], ec);
}

using nlohmann::ordered_json;
using zv::stats::StatsFilter;
using Lang = std::optional<std::string>;

// The common frame: one snapshot on a read-only connection, the period checked first, then the
// view, then the names of the result in the display language (never reordering anything).
template <class View, class Localise>
ordered_json frame(store::Store& store, const StatsFilter& filter, const Lang& lang, View view, Localise localise) {
  return store.lesen([&](SQLite::Database& db) {
    // Its result is not used, so a bad period can stop the call only by throwing, which happens
    // before any figures are computed.
    zv::stats::zeitraum_pruefen(db, filter);
    ordered_json result = view(db);
    store::loc::Loc loc(db, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
    // Runs on the same connection as the view, inside the same read, so names and figures belong
    // to the same snapshot. The result is changed in place.
    localise(loc, result);
    return result;
  });
}

// Replaces a question's title in place. The row must hold an integer id and a text title: a
// missing key would read as null, and get would throw.
void titel(store::loc::Loc& loc, ordered_json& row, const char* id_key = "question_id", const char* key = "title") {
  auto text = row[key].get<std::string>();
  loc.titel(row[id_key].get<std::int64_t>(), text);
  row[key] = std::move(text);
}

// Unlike titel, this accepts rows without a topic: if the id is not an integer or the name is not
// a text, the name is left alone.
void thema(store::loc::Loc& loc, ordered_json& row, const char* id_key, const char* key) {
  if (!row[id_key].is_number_integer() || !row[key].is_string()) return;
  auto text = row[key].get<std::string>();
  loc.thema(row[id_key].get<std::int64_t>(), text);
  row[key] = std::move(text);
}

// Goes through the three lists of the questions view. Only rows and never_played carry a topic
// name; pi needs just the titles.
void localise_questions(store::loc::Loc& loc, ordered_json& q) {
  for (auto& row : q["rows"]) {
    titel(loc, row);
    thema(loc, row, "topic_id", "topic_name");
  }
  for (auto& row : q["pi"]) titel(loc, row);
  for (auto& row : q["never_played"]) {
    titel(loc, row);
    std::optional<std::string> name;
    // These rows find the topic through the question id, not a topic id. The name may be absent
    // before and after the lookup, so it travels as an optional and is written back as null when
    // empty.
    if (row["topic_name"].is_string()) name = row["topic_name"].get<std::string>();
    loc.thema_der_frage(row["question_id"].get<std::int64_t>(), name);
    row["topic_name"] = name ? ordered_json(*name) : ordered_json();
  }
}

// Question titles and playlist names come from different lookups: a playlist is looked up as a
// knoten under its playlist_id.
void localise_times(store::loc::Loc& loc, ordered_json& t) {
  for (auto& row : t["rows"]) titel(loc, row);
  for (auto& plan : t["playlists"]) {
    auto name = plan["name"].get<std::string>();
    loc.knoten(plan["playlist_id"].get<std::int64_t>(), name);
    plan["name"] = std::move(name);
  }
}

// The view points into the given string, so lang has to outlive everything built from the result.
// In the commands it is a parameter of the lambda and lives until the call returns.
std::optional<std::string_view> view_of(const Lang& lang) {
  return lang ? std::optional<std::string_view>(*lang) : std::nullopt;
}

// Translates title, body and distractor texts of each item. The body lookup also needs the
// question type, and a distractor is found by the question id together with its own text id.
void localise_items(store::loc::Loc& loc, ordered_json& items) {
  for (auto& item : items) {
    const auto question = item["question_id"].get<std::int64_t>();
    titel(loc, item);
    auto body = item["body_md"].get<std::string>();
    loc.fragetext(question, item["qtype"].get<std::string>(), body);
    item["body_md"] = std::move(body);
    for (auto& d : item["distractors"]) {
      auto text = d["text_md"].get<std::string>();
      loc.option(question, d["id"].get<std::string>(), text);
      d["text_md"] = std::move(text);
    }
  }
}

// For views that are shown without a display language; it satisfies the last parameter of frame
// and leaves the result untouched.
void no_names(store::loc::Loc&, ordered_json&) {}

// The unit of the numbers in the display language, from the question's own translation.
void localise_unit(store::loc::Loc& loc, std::int64_t question_id, ordered_json& trend) {
  const auto unit = trend["unit"].get<std::string>();
  // A question without a unit needs no lookup.
  if (unit.empty()) return;
  // The unit is wrapped as an options object, for instance {"unit": "km"}, since that is the form
  // optionen takes. The stored unit stays if the answer has no text under that key.
  const auto shown = loc.optionen(question_id, nlohmann::json{{"unit", unit}});
  if (const auto it = shown.find("unit"); it != shown.end() && it->is_string()) trend["unit"] = it->get<std::string>();
}

}  // namespace

// The order of the steps matters: copy, clean-up, change. If the copy fails, the call ends with
// the older copies and the choice orders as they were. If the change fails, the fresh copy stays
// in the folder.
ordered_json questions_reorder_choices(::zv::datenordner::Datenordner& ordner, store::Store& store,
                                       const std::vector<zv::stats::muster::Umreihung>& aenderungen) {
  ordered_json out;
  // Returns the same two keys as a real run, with a count of 0 and an empty path, and makes no
  // copy.
  if (aenderungen.empty()) {
    out["geaendert"] = 0;
    out["sicherung"] = "";
    return out;
  }
  const std::filesystem::path arbeit(ordner.status().arbeit);
  // The stamp comes from the database and becomes part of the file name, which is what later lets
  // the names sort by time.
  const auto stempel = store.with([](SQLite::Database& db) { return zv::stats::muster::zeitstempel(db); });
  const auto ziel = arbeit / (std::string(sicherung_anfang) + stempel + std::string(sicherung_ende));
  // A second reorder within the same second finds its copy's name taken: that copy is kept and
  // this call changes nothing (SQLite only notices an existing file it has already opened).
  std::error_code ec;
  // A missing file leaves ec clear and lets the call go on. If the check itself fails, ec is set
  // and the name counts as taken.
  if (std::filesystem::exists(ziel, ec) || ec) throw AppError::invalid("output file already exists");
  try {
    store.backup_to(ziel);
  } catch (const SQLite::Exception& e) {
    // Turns the SQLite error into an AppError that carries its message, so the caller learns why
    // no copy was made.
    throw AppError::invalid(e.what());
  }
  // Only reached once the new copy exists, so an older copy is never given up for one that failed.
  alte_sicherungen_loeschen(arbeit);
  const auto geaendert = store.with([&](SQLite::Database& db) { return zv::stats::muster::umreihen(db, aenderungen); });
  out["geaendert"] = geaendert;
  // A path may hold bytes that are not UTF-8, and nlohmann::json throws by default when it writes
  // such a text.
  out["sicherung"] = common::text::valid_utf8(ziel.string());
  return out;
}

void bind(Registry& registry) {
  commands::bind(registry, "stats_mindestgroesse", [](store::Store& store) {
    return store.with([](SQLite::Database& db) { return zv::stats::mindestgroesse(db); });
  });
  commands::bind(registry, "stats_mindestgroesse_set", [](store::Store& store, std::int64_t n) {
    return store.with([&](SQLite::Database& db) { return zv::stats::mindestgroesse_setzen(db, n); });
  });
  commands::bind(registry, "stats_overview", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return zv::stats::overview(db, filter); },
        [](store::loc::Loc& loc, ordered_json& o) {
          // Only the root topics carry names in this view, under "name" and not "topic_name".
          for (auto& t : o["root_topics"]) thema(loc, t, "topic_id", "name");
        });
  });
  commands::bind(registry, "stats_times", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return zv::stats::times(db, filter); }, localise_times);
  });
  commands::bind(registry, "stats_topics", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return zv::stats::topics(db, filter); },
        [](store::loc::Loc& loc, ordered_json& t) {
          for (auto& row : t["rows"]) thema(loc, row, "topic_id", "name");
        });
  });
  // Takes no language, so the frame gets nullopt and no_names, and the result goes out as the view
  // built it.
  commands::bind(registry, "stats_topic_longitudinal",
                 [](store::Store& store, StatsFilter filter, std::optional<std::int64_t> topic_id) {
                   return frame(
                       store, filter, std::nullopt,
                       [&](SQLite::Database& db) { return zv::stats::topic_longitudinal(db, filter, topic_id); },
                       no_names);
                 });
  commands::bind(registry, "stats_questions", [](store::Store& store, StatsFilter filter, Lang lang) {
    return frame(
        store, filter, lang, [&](SQLite::Database& db) { return zv::stats::questions(db, filter); },
        localise_questions);
  });
  // Takes a session id and no filter, so there is no period to check and frame is not used. The
  // order is the same: compute, then localise within the same read.
  commands::bind(registry, "analysis_items", [](store::Store& store, std::int64_t session_id, Lang lang) {
    return store.lesen([&](SQLite::Database& db) {
      auto items = zv::stats::item_analysis::item_analysis(db, session_id);
      store::loc::Loc loc(db, view_of(lang));
      localise_items(loc, items);
      return items;
    });
  });
  // The language goes into the query function itself; no localising step follows here.
  commands::bind(registry, "analysis_answers", [](store::Store& store, std::int64_t sq_id, Lang lang) {
    return store.lesen(
        [&](SQLite::Database& db) { return zv::stats::played_answers::question_answers(db, sq_id, view_of(lang)); });
  });
  commands::bind(registry, "stats_session_bilanz", [](store::Store& store, std::int64_t session_id) {
    return store.lesen([&](SQLite::Database& db) { return zv::stats::bilanz::session_bilanz(db, session_id); });
  });
  commands::bind(registry, "stats_gruppen_bilanz", [](store::Store& store, std::int64_t session_id) {
    return store.lesen([&](SQLite::Database& db) { return zv::stats::bilanz::gruppen_bilanz(db, session_id); });
  });
  commands::bind(registry, "stats_courses", [](store::Store& store, StatsFilter filter) {
    return frame(
        store, filter, std::nullopt, [&](SQLite::Database& db) { return zv::stats::course_stats::courses(db, filter); },
        no_names);
  });
  commands::bind(registry, "stats_course_topics", [](store::Store& store, std::int64_t course_id) {
    return store.lesen([&](SQLite::Database& db) { return zv::stats::course_stats::course_topics(db, course_id); });
  });
  commands::bind(registry, "stats_ticket_verlauf", [](store::Store& store, StatsFilter filter) {
    return frame(
        store, filter, std::nullopt,
        [&](SQLite::Database& db) { return zv::stats::course_stats::ticket_verlauf(db, filter); }, no_names);
  });
  commands::bind(registry, "stats_kurs_verlauf", [](store::Store& store, StatsFilter filter) {
    return frame(
        store, filter, std::nullopt, [&](SQLite::Database& db) { return zv::stats::trends::kurs_verlauf(db, filter); },
        no_names);
  });
  commands::bind(registry, "analysis_longitudinal", [](store::Store& store, std::int64_t question_id, Lang lang) {
    return store.lesen([&](SQLite::Database& db) {
      // Only the unit is translated here, under the id of the question the command was called
      // with.
      auto trend = zv::stats::trends::question_longitudinal(db, question_id);
      store::loc::Loc loc(db, view_of(lang));
      localise_unit(loc, question_id, trend);
      return trend;
    });
  });
  commands::bind(
      registry, "stats_pattern_questions",
      [](store::Store& store, std::optional<std::int64_t> topic_id, std::optional<std::int64_t> playlist_id) {
        return store.with([&](SQLite::Database& db) {
          // Starts as an array, so a selection without questions gives [] and not null.
          ordered_json out = ordered_json::array();
          for (const auto& f : zv::stats::muster::fragen_der_auswahl(db, topic_id, playlist_id)) out.push_back(f);
          return out;
        });
      });
  commands::bind(registry, "questions_reorder_choices",
                 [](::zv::datenordner::Datenordner& ordner, store::Store& store,
                    std::vector<zv::stats::muster::Umreihung> aenderungen) {
                   return questions_reorder_choices(ordner, store, aenderungen);
                 });
  // This view localises its title and options itself, before it counts.
  commands::bind(registry, "stats_question_detail",
                 [](store::Store& store, StatsFilter filter, std::int64_t question_id, Lang lang) {
                   return store.lesen([&](SQLite::Database& db) {
                     zv::stats::zeitraum_pruefen(db, filter);
                     return zv::stats::question_detail::question_detail(db, filter, question_id, view_of(lang));
                   });
                 });
}

}  // namespace stats
}  // namespace zv::commands
