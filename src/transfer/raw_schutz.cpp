/*
 * Drops answer rows of session questions that too few distinct people answered, cuts time stamps
 * to the hour or day, and reads the rounding choice and the export scope from JSON. The protection
 * runs in two forms over the same helpers: `schuetzen` works on finished tables, `Schutzfilter` on
 * rows passing through to another sink. The first counts people over the whole table, the second
 * over one run of neighbouring rows at a time. For each table the filter needs `begin`, then its
 * rows, then `end`, because `begin` resets the per-table state and `end` releases the last held
 * run.
 */
#include "transfer/raw_schutz.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "common/json/strict.hpp"

namespace zv::transfer::raw_schutz {
namespace {

using nlohmann::json;
using raw_data::Cell;
using raw_data::Table;

// Quoted in refusals only; the names must be kept in step with `rundung_von`.
constexpr std::string_view rundung_varianten = "`keine`, `stunde`, `tag`";
constexpr std::string_view scope_varianten = "`filter`, `session`, `filter_session`";

// The match is exact, so "Tag" with a capital gives no value.
std::optional<Rundung> rundung_von(std::string_view name) {
  if (name == "keine") return Rundung::Keine;
  if (name == "stunde") return Rundung::Stunde;
  if (name == "tag") return Rundung::Tag;
  return std::nullopt;
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
  return "unknown variant `" + std::string(name) + "`, expected one of " + std::string(expected);
}

std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + std::string(common::json::kind_name(value)) + ", expected " + std::string(expected);
}

// Fractions are refused as a wrong type, even 5.0. An unsigned value is checked before the
// conversion, which would otherwise wrap: 9223372036854775807 is taken, 9223372036854775808 is
// refused.
std::expected<std::int64_t, std::string> session_id(const json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected("invalid value: integer `" + value.dump() + "`, expected i64");
    return value.get<std::int64_t>();
  }
  return std::unexpected(invalid_type(value, "i64"));
}

// Who a row stands for when rows are counted as distinct people: a course participant on two
// devices and the rows of one person (several ideas) are one; without the person column, or
// without a key in it, the row counts alone.
std::string person_of(const raw_data::Row& row, const std::optional<std::size_t>& person_column, std::size_t index) {
  if (!person_column) return std::to_string(index);
  const auto& cell = row[*person_column];
  // The prefixes keep keys of different kinds apart: text "7", integer 7 and a keyless row 7
  // become "t7", "i7" and "r7", three people.
  if (const auto* t = cell.as_text()) return "t" + *t;
  if (const auto* n = cell.as_integer()) return "i" + std::to_string(*n);
  return "r" + std::to_string(index);
}

std::optional<std::int64_t> group_of(const raw_data::Row& row, std::size_t group_column) {
  if (const auto* n = row[group_column].as_integer()) return *n;
  return std::nullopt;  // every non-integer cell: one further group
}

// Rows of one session question, counted as distinct people.
void unterdruecken(Table& answers, std::int64_t minimum) {
  const auto group_column = answers.column("session_frage_id");
  // Without the question column there is nothing to group by, and every row stays.
  if (!group_column) return;
  const auto person_column = answers.column("teilnehmer_id");
  // Counting has to finish before the first row is erased, since a question's rows need not be
  // neighbours here. With a minimum of 3, five rows from two people give a set of size 2, and all
  // five go.
  std::map<std::optional<std::int64_t>, std::set<std::string>> people;
  for (std::size_t i = 0; i < answers.rows.size(); ++i)
    people[group_of(answers.rows[i], *group_column)].insert(person_of(answers.rows[i], person_column, i));
  std::erase_if(answers.rows, [&](const raw_data::Row& row) {
    return static_cast<std::int64_t>(people[group_of(row, *group_column)].size()) < minimum;
  });
}

// Rounds down by cutting the text: "2024-05-03 14:59:10" becomes "2024-05-03" for the day and
// "2024-05-03 14:00:00" for the hour. Cells without text and texts shorter than the part to keep
// stay unchanged.
void runden(Cell& cell, Rundung rundung) {
  auto* text = cell.as_text();
  if (!text) return;
  if (rundung == Rundung::Tag && text->size() >= 10) text->resize(10);
  if (rundung == Rundung::Stunde && text->size() >= 13) {
    text->resize(13);
    *text += ":00:00";
  }
}

// Gives every matching position in header order, so a repeated column name is rounded in each
// place.
std::vector<std::size_t> columns_named(const std::vector<std::string>& header, std::string_view a, std::string_view b) {
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == a || header[i] == b) columns.push_back(i);
  return columns;
}

}  // namespace

void spalten_runden(Table& table, std::string_view a, std::string_view b, Rundung rundung) {
  const auto columns = columns_named(table.header, a, b);
  if (columns.empty() || rundung == Rundung::Keine) return;
  for (auto& row : table.rows)
    for (const auto c : columns) runden(row[c], rundung);
}

void schuetzen(raw_data::RawData& data, const Schutz& schutz) {
  // A question with rows has at least one person, so a minimum of 1 could drop nothing and the
  // pass is skipped.
  if (schutz.mindestgroesse && *schutz.mindestgroesse >= 2) unterdruecken(data.antworten, *schutz.mindestgroesse);
  if (schutz.rundung == Rundung::Keine) return;
  spalten_runden(data.antworten, "session_start_utc", "gesendet_am_utc", schutz.rundung);
  spalten_runden(data.sessions, "start_utc", "ende_utc", schutz.rundung);
}

void Schutzfilter::begin(const std::string& name, const std::vector<std::string>& header) {
  // `answers_` is not reset here, so the count outlives the tables that follow.
  antworten_ = name == "Antworten";
  block_.clear();
  rows_seen_ = 0;
  group_column_.reset();
  person_column_.reset();
  time_columns_.clear();
  const auto position = [&](std::string_view wanted) -> std::optional<std::size_t> {
    const auto it = std::ranges::find(header, wanted);
    if (it == header.end()) return std::nullopt;
    return static_cast<std::size_t>(it - header.begin());
  };
  // A set `group_column_` is also the switch for holding rows back; while it is empty, `row`
  // passes each one straight on.
  if (antworten_ && schutz_.mindestgroesse && *schutz_.mindestgroesse >= 2) {
    group_column_ = position("session_frage_id");
    person_column_ = position("teilnehmer_id");
  }
  if (schutz_.rundung != Rundung::Keine) {
    if (antworten_) time_columns_ = columns_named(header, "session_start_utc", "gesendet_am_utc");
    if (name == "Sessions") time_columns_ = columns_named(header, "start_utc", "ende_utc");
  }
  next_.begin(name, header);
}

void Schutzfilter::row(raw_data::Row&& row) {
  for (const auto c : time_columns_) runden(row[c], schutz_.rundung);
  if (!group_column_) {
    if (antworten_) ++answers_;
    next_.row(std::move(row));
    return;
  }
  // Relies on a question's rows arriving together. With a minimum of 3, a question split into two
  // runs of two people each would lose both, though four answered. Neighbouring rows without an
  // integer id form one run.
  if (!block_.empty() && group_of(block_.front(), *group_column_) != group_of(row, *group_column_)) flush();
  block_.push_back(std::move(row));
}

// Judges the held run as a whole. Callers make sure that `group_column_` is set, which `begin`
// does only when a minimum exists, so the dereference below holds.
void Schutzfilter::flush() {
  std::set<std::string> people;
  // `rows_seen_` runs on through the whole table, dropped rows included, so each keyless row gets
  // its own number.
  for (const auto& row : block_) people.insert(person_of(row, person_column_, rows_seen_++));
  if (static_cast<std::int64_t>(people.size()) >= *schutz_.mindestgroesse) {
    answers_ += block_.size();
    for (auto& row : block_) next_.row(std::move(row));
  }
  block_.clear();
}

void Schutzfilter::end() {
  // No further row comes to close the last run, so it is released here, before `next_` is told
  // that the table ends.
  if (group_column_ && !block_.empty()) flush();
  next_.end();
}

std::expected<Rundung, std::string> rundung_lesen(const json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (const auto r = rundung_von(name)) return *r;
    return std::unexpected(unknown_variant(name, rundung_varianten));
  }
  // Takes the object form, such as {"tag": null}. The size check makes `begin()` valid, and the
  // name is checked before the value, so an unknown name is reported first.
  if (value.is_object() && value.size() == 1) {
    const auto entry = value.begin();
    const std::string& name = entry.key();
    const json& inner = entry.value();
    const auto r = rundung_von(name);
    if (!r) return std::unexpected(unknown_variant(name, rundung_varianten));
    if (!inner.is_null()) return std::unexpected(invalid_type(inner, "unit variant"));
    return *r;
  }
  return std::unexpected(invalid_type(value, "enum Rundung"));
}

std::expected<Rundung, std::string> rundung_aus_text(std::string_view json_text) {
  auto value = common::json::parse(json_text);
  // Text that is no valid JSON is refused with the parser's description, before any variant is
  // looked at.
  if (!value) return std::unexpected(value.error().description);
  return rundung_lesen(*value);
}

std::expected<raw_data::Scope, std::string> scope_lesen(const json& value) {
  using raw_data::Scope;
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    // Every variant carries data, so a bare name is never enough.
    if (name == "filter" || name == "session")
      return std::unexpected(std::string("invalid type: unit variant, expected newtype variant"));
    if (name == "filter_session")
      return std::unexpected(std::string("invalid type: unit variant, expected tuple variant"));
    return std::unexpected(unknown_variant(name, scope_varianten));
  }
  if (!value.is_object() || value.size() != 1) return std::unexpected(invalid_type(value, "enum Scope"));
  const auto entry = value.begin();
  const std::string& name = entry.key();
  const json& inner = entry.value();
  if (name == "filter") {
    auto filter = stats::filter_lesen(inner);
    if (!filter) return std::unexpected(std::move(filter.error()));
    return Scope{Scope::Filter{std::move(*filter)}};
  }
  if (name == "session") {
    const auto id = session_id(inner);
    if (!id) return std::unexpected(id.error());
    return Scope{Scope::Session{*id}};
  }
  if (name == "filter_session") {
    // Exactly two elements, filter first: [filter, 12] selects session 12 within the filter. If
    // both are faulty, the filter's refusal is the one returned.
    if (!inner.is_array() || inner.size() != 2)
      return std::unexpected(inner.is_array() ? "invalid length " + std::to_string(inner.size()) +
                                                    ", expected tuple variant Scope::FilterSession with 2 elements"
                                              : invalid_type(inner, "tuple variant Scope::FilterSession"));
    auto filter = stats::filter_lesen(inner[0]);
    if (!filter) return std::unexpected(std::move(filter.error()));
    const auto id = session_id(inner[1]);
    if (!id) return std::unexpected(id.error());
    return Scope{Scope::FilterSession{std::move(*filter), *id}};
  }
  return std::unexpected(unknown_variant(name, scope_varianten));
}

}  // namespace zv::transfer::raw_schutz
