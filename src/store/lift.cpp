#include "store/lift.hpp"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "common/json/strict.hpp"
#include "question/qlang.hpp"
#include "store/sql.hpp"
#include "common/text.hpp"

namespace zv::store::lift {
namespace {

using nlohmann::json;

// One text field of a variant, compared with the base column of the same position.
struct Field {
  const char* name;
  bool always;  // written even when blank
};

struct Table {
  const char* select;  // id, the compared base columns, [options_json,] i18n_json
  const char* update;
  std::vector<Field> fields;
  bool with_options;
};

// Rows whose text is not JSON are taken as having no "de" (json_extract would fail on them).
#define ZV_WITHOUT_DE "CASE WHEN json_valid(i18n_json) THEN json_extract(i18n_json, '$.de') IS NULL ELSE 1 END"

const Table tables[] = {
    {"SELECT id, title, body_md, solution_md, options_json, i18n_json FROM questions WHERE " ZV_WITHOUT_DE,
     "UPDATE questions SET i18n_json = l.i18n_json FROM temp.zv_lift AS l WHERE questions.id = l.id",
     {{"title", true}, {"body_md", false}, {"solution_md", false}},
     true},
    {"SELECT id, title, body_md, i18n_json FROM scenarios WHERE " ZV_WITHOUT_DE,
     "UPDATE scenarios SET i18n_json = l.i18n_json FROM temp.zv_lift AS l WHERE scenarios.id = l.id",
     {{"title", true}, {"body_md", false}},
     false},
    {"SELECT id, name, i18n_json FROM topics WHERE " ZV_WITHOUT_DE,
     "UPDATE topics SET i18n_json = l.i18n_json FROM temp.zv_lift AS l WHERE topics.id = l.id",
     {{"name", true}},
     false},
    {"SELECT id, name, preamble_md, i18n_json FROM playlists WHERE kind <> 'root' AND " ZV_WITHOUT_DE,
     "UPDATE playlists SET i18n_json = l.i18n_json FROM temp.zv_lift AS l WHERE playlists.id = l.id",
     {{"name", true}, {"preamble_md", false}},
     false},
};

struct Row {
  std::int64_t id = 0;
  std::vector<std::string> base;  // NULL read as empty text
  std::string options_json;
  std::string i18n_json;
};

std::vector<Row> candidates(SQLite::Database& db, const Table& t) {
  std::vector<Row> rows;
  const int n = static_cast<int>(t.fields.size());
  sql::for_each_row(db, t.select, [&](const SQLite::Statement& st) {
    Row r;
    r.id = st.getColumn(0).getInt64();
    for (int i = 1; i <= n; ++i) r.base.push_back(st.getColumn(i).getString());
    int next = n + 1;
    if (t.with_options) r.options_json = st.getColumn(next++).getString();
    r.i18n_json = st.getColumn(next).getString();
    rows.push_back(std::move(r));
  });
  return rows;
}

std::string field_text(const json& variant, const char* name) {
  if (!variant.is_object()) return {};
  const auto it = variant.find(name);
  return it != variant.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Some variant, whatever its language, holds exactly the base texts.
bool already_held(const json& variants, const Table& t, const Row& r) {
  for (const auto& [lang, variant] : variants.items()) {
    bool same = true;
    for (std::size_t i = 0; i < t.fields.size() && same; ++i) same = field_text(variant, t.fields[i].name) == r.base[i];
    if (same) return true;
  }
  return false;
}

json german_variant(const Table& t, const Row& r) {
  json de = json::object();
  for (std::size_t i = 0; i < t.fields.size(); ++i)
    if (t.fields[i].always || !common::text::is_blank(r.base[i])) de[t.fields[i].name] = r.base[i];
  if (t.with_options) {
    json texts = question::qlang::text_fields(zv::common::json::parse_or_null(r.options_json));
    if (texts.is_object() && !texts.empty()) de["options_json"] = std::move(texts);
  }
  return de;
}

}  // namespace

json question_variant(std::string_view title, std::string_view body_md, std::string_view solution_md,
                      std::string_view options_json) {
  Row r;
  r.base = {std::string(title), std::string(body_md), std::string(solution_md)};
  r.options_json = std::string(options_json);
  return german_variant(tables[0], r);
}

json obj(std::string_view text) {
  json value = zv::common::json::parse_or_null(text);
  return value.is_object() ? value : json::object();
}

std::int64_t run(SQLite::Database& db) {
  std::int64_t changed = 0;
  for (const auto& t : tables) {
    std::vector<std::pair<std::int64_t, std::string>> updates;
    for (const auto& r : candidates(db, t)) {
      json variants = obj(r.i18n_json);
      if (already_held(variants, t, r)) continue;
      variants["de"] = german_variant(t, r);
      updates.emplace_back(r.id, zv::common::json::dump(variants));
    }
    if (updates.empty()) continue;
    // The new texts are staged in a temporary table and written by one UPDATE per table: every
    // statement that writes `questions` ends with a savepoint that flushes the full-text index, so
    // one UPDATE per row cost thousands of flushes.
    db.exec("CREATE TEMP TABLE IF NOT EXISTS zv_lift (id INTEGER, i18n_json TEXT); DELETE FROM temp.zv_lift;");
    SQLite::Statement stage(db, "INSERT INTO temp.zv_lift (id, i18n_json) VALUES (?1, ?2)");
    for (const auto& [id, text] : updates) {
      stage.reset();
      sql::bind_all(stage, id, text);
      stage.exec();
    }
    sql::execute(db, t.update);
    db.exec("DROP TABLE temp.zv_lift");
    changed += static_cast<std::int64_t>(updates.size());
  }
  return changed;
}

}  // namespace zv::store::lift
