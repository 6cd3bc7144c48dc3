#pragma once
// The protection raw data get before they leave the program: answer rows of session questions that
// too few people answered go, and time stamps are coarsened to the hour or the day. Also the JSON
// forms of the rounding choice and of the export scope.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/raw_data.hpp"

namespace zv::transfer::raw_schutz {

enum class Rundung { Keine, Stunde, Tag };

struct Schutz {
  // Fewest people a session question needs for its answer rows to stay; none or below 2 keeps all.
  std::optional<std::int64_t> mindestgroesse;
  Rundung rundung = Rundung::Keine;
};

void schuetzen(raw_data::RawData& data, const Schutz& schutz);

// The same protection on rows as they come, before they go on to `next`. In "Antworten" the rows
// of one session question are held back until the next question begins (the export writes them
// one after another) and then passed or dropped together; the time stamps of "Antworten" and
// "Sessions" are rounded. So only one question's rows are held at a time.
class Schutzfilter final : public raw_data::RowSink {
 public:
  Schutzfilter(const Schutz& schutz, raw_data::RowSink& next) : schutz_(schutz), next_(next) {}
  void begin(const std::string& name, const std::vector<std::string>& header) override;
  void row(raw_data::Row&& row) override;
  void end() override;
  // Rows of "Antworten" handed on.
  std::size_t answers() const noexcept { return answers_; }

 private:
  void flush();

  const Schutz schutz_;
  raw_data::RowSink& next_;
  bool antworten_ = false;
  std::optional<std::size_t> group_column_;
  std::optional<std::size_t> person_column_;
  std::vector<std::size_t> time_columns_;
  std::vector<raw_data::Row> block_;
  std::size_t rows_seen_ = 0;
  std::size_t answers_ = 0;
};
// Rounds the text cells of every column named `a` or `b`.
void spalten_runden(raw_data::Table& table, std::string_view a, std::string_view b, Rundung rundung);

// "keine", "stunde", "tag", or an object with one of them as its only key and null as value. A
// refusal is the reader's description.
std::expected<Rundung, std::string> rundung_lesen(const nlohmann::json& value);
// The same from the JSON text of a value.
std::expected<Rundung, std::string> rundung_aus_text(std::string_view json_text);

// An object with exactly one key: "filter" (a statistics filter), "session" (an id) or
// "filter_session" ([filter, id]).
std::expected<raw_data::Scope, std::string> scope_lesen(const nlohmann::json& value);

}  // namespace zv::transfer::raw_schutz
