/*
 * Replaces base texts by their translations, taken from the `i18n_json` column of questions,
 * topics and playlists. A lookup loads the row's JSON, picks the member for the chosen language
 * and overwrites the caller's text only when the field found there is a non-blank string. Question
 * and topic variants are kept in two maps for the life of the object, so a later change in the
 * database does not show; playlist names bypass the maps.
 */
#include "store/loc.hpp"

#include <SQLiteCpp/Database.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "question/qlang.hpp"
#include "store/lift.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::store::loc {
namespace {

using nlohmann::json;

enum class Source { Questions, Topics, Playlists };

// Every failure (no row, NULL, a database error, text that is no JSON object) is an empty object.
json laden(SQLite::Database& db, Source source, std::int64_t id) {
  const char* query = source == Source::Questions ? "SELECT i18n_json FROM questions WHERE id = ?1"
                      : source == Source::Topics  ? "SELECT i18n_json FROM topics WHERE id = ?1"
                                                  : "SELECT i18n_json FROM playlists WHERE id = ?1";
  try {
    // The outer optional is empty when there is no row, the inner one when the column is NULL;
    // both must be tested before the text is used.
    const auto text = sql::maybe_one<std::optional<std::string>>(db, query, id);
    if (!text || !*text) return json::object();
    return lift::obj(**text);
  } catch (const std::exception&) {
    return json::object();
  }
}

const json& member(const json& value, std::string_view key) {
  // The shared null value gives a miss something to refer to after the return. On a hit the
  // reference points into `value`, which must therefore outlive it.
  static const json none;
  if (!value.is_object()) return none;
  const auto it = value.find(key);
  return it != value.end() ? *it : none;
}

// Only a string with something but white space in it counts; it is used untrimmed.
void apply(const json& translated, std::string& text) {
  if (translated.is_string() && !common::text::is_blank(translated.get_ref<const std::string&>()))
    text = translated.get<std::string>();
}

}  // namespace

struct Loc::Caches {
  std::unordered_map<std::int64_t, json> fragen;
  std::unordered_map<std::int64_t, json> themen;
};

Loc::Loc(SQLite::Database& db, std::optional<std::string_view> sprache)
    : db_(db), sprache_(question::qlang::normalize(sprache.value_or("de"))), caches_(std::make_unique<Caches>()) {}

Loc::~Loc() = default;

const json& Loc::frage(std::int64_t id) {
  auto it = caches_->fragen.find(id);
  // member() returns a reference into the temporary that laden() made; emplace copies it before
  // the statement ends. A question without this language is stored as null, so it is not queried
  // again either.
  if (it == caches_->fragen.end())
    it = caches_->fragen.emplace(id, member(laden(db_, Source::Questions, id), sprache_)).first;
  return it->second;
}

void Loc::titel(std::int64_t frage_id, std::string& text) { apply(member(frage(frage_id), "title"), text); }

void Loc::fragetext(std::int64_t frage_id, std::string_view qtype, std::string& text) {
  if (qtype == "cloze") return;
  apply(member(frage(frage_id), "body_md"), text);
}

void Loc::option(std::int64_t frage_id, std::string_view option_id, std::string& text) {
  const json& options = member(frage(frage_id), "options_json");
  // The lists are searched in this order, and the first non-blank text under a matching id wins.
  for (const char* list : {"choices", "items", "categories"}) {
    const json& entries = member(options, list);
    if (!entries.is_array()) continue;
    for (const auto& entry : entries) {
      const json& id = member(entry, "id");
      if (!id.is_string() || id.get_ref<const std::string&>() != option_id) continue;
      const json& translated = member(entry, "text_md");
      if (translated.is_string() && !common::text::is_blank(translated.get_ref<const std::string&>())) {
        text = translated.get<std::string>();
        return;
      }
      break;  // the first match of this list does not count: try the next list
    }
  }
}

json Loc::optionen(std::int64_t frage_id, const json& options) {
  json shown = options;
  const json& variant = frage(frage_id);
  if (variant.is_null()) return shown;
  // The variant is wrapped as an object with the language as its only key, for example {"en":
  // {...}}, the shape of a whole `i18n_json` value.
  question::qlang::overlay(sprache_, "", "", "", shown, json{{sprache_, variant}});
  return shown;
}

void Loc::thema(std::int64_t thema_id, std::string& name) {
  auto it = caches_->themen.find(thema_id);
  if (it == caches_->themen.end())
    it = caches_->themen.emplace(thema_id, member(laden(db_, Source::Topics, thema_id), sprache_)).first;
  apply(member(it->second, "name"), name);
}

void Loc::thema_der_frage(std::int64_t frage_id, std::optional<std::string>& thema_name) {
  if (!thema_name) return;
  std::optional<std::int64_t> topic;
  try {
    // value_or folds "no such question" and "topic_id is NULL" into one empty optional.
    topic = sql::maybe_one<std::optional<std::int64_t>>(db_, "SELECT topic_id FROM questions WHERE id = ?1", frage_id)
                .value_or(std::nullopt);
  } catch (const std::exception&) {
    return;
  }
  if (topic) thema(*topic, *thema_name);
}

void Loc::knoten(std::int64_t knoten_id, std::string& name) {
  apply(member(member(laden(db_, Source::Playlists, knoten_id), sprache_), "name"), name);
}

}  // namespace zv::store::loc
