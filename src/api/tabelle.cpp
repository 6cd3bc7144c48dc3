#include "api/tabelle.hpp"

#include <SQLiteCpp/Database.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <numeric>
#include <span>
#include <string_view>
#include <vector>

#include "api/kennzahlen.hpp"
#include "common/csv.hpp"
#include "common/error.hpp"
#include "common/text.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "transfer/raw_texts.hpp"

namespace zv::api {
namespace {

using transfer::raw_data::Cell;
using transfer::raw_data::Scope;
using transfer::raw_data::Table;

void json_text(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool nur_ascii(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Shortest form that reads back, always with a fraction or an exponent.
void json_zahl(std::string& out, double x) {
  if (!std::isfinite(x)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void json_zelle(std::string& out, const Cell& cell) {
  if (const auto* t = cell.as_text()) {
    if (nur_ascii(*t) || common::text::is_valid_utf8(*t))
      json_text(out, *t);
    else
      json_text(out, common::text::valid_utf8(*t));
  } else if (const auto* n = cell.as_integer()) {
    out += std::to_string(*n);
  } else if (const auto* x = cell.as_real()) {
    json_zahl(out, *x);
  } else {
    out += "null";
  }
}

// The cell's text: a view into the cell itself, or into `zahl` where the cell holds a number.
// `zahl` holds the text when it is not the cell's own: a number written out, or a text that a
// spreadsheet program would run as a formula, guarded as the raw-data export guards it.
std::string_view csv_zelle(const Cell& cell, std::string& zahl) {
  if (const auto* t = cell.as_text()) {
    if (!common::csv::may_run_as_formula(*t)) return *t;
    zahl = common::csv::formula_safe(*t);
    return zahl;
  }
  if (const auto* n = cell.as_integer()) {
    char buffer[24];
    zahl.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, *n).ptr);
    return zahl;
  }
  if (const auto* x = cell.as_real()) {
    if (std::isnan(*x)) return "NaN";
    if (std::isinf(*x)) return *x > 0 ? "inf" : "-inf";
    zahl = transfer::raw_texts::number_text(*x);
    return zahl;
  }
  return {};
}

// The columns in the order of their names; of equal names only the last.
std::vector<std::size_t> spalten_nach_namen(const std::vector<std::string>& header) {
  std::vector<std::size_t> order(header.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return header[a] < header[b]; });
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || header[order[i + 1]] != header[order[i]]) kept.push_back(order[i]);
  return kept;
}

// The body as JSON, one row at a time. A failure while writing gives "[]".
class JsonText final : public transfer::raw_data::RowSink {
 public:
  void begin(const std::string&, const std::vector<std::string>& header) override {
    try {
      order_ = spalten_nach_namen(header);
      for (const auto c : order_) {
        std::string key;
        json_text(key, common::text::valid_utf8(header[c]));
        key += ':';
        keys_.push_back(std::move(key));
      }
      out_ = "[";
    } catch (...) {
      failed_ = true;
    }
  }
  void row(transfer::raw_data::Row&& row) override { write(row); }
  void write(const transfer::raw_data::Row& row) {
    if (failed_) return;
    try {
      if (rows_++ > 0) out_ += ',';
      out_ += '{';
      bool first = true;
      for (std::size_t k = 0; k < order_.size(); ++k) {
        if (order_[k] >= row.size()) continue;
        if (!first) out_ += ',';
        first = false;
        out_ += keys_[k];
        json_zelle(out_, row[order_[k]]);
      }
      out_ += '}';
    } catch (...) {
      failed_ = true;
    }
  }
  std::string take() {
    if (failed_) return "[]";
    out_ += ']';
    return std::move(out_);
  }

 private:
  std::vector<std::size_t> order_;
  std::vector<std::string> keys_;
  std::string out_;
  std::size_t rows_ = 0;
  bool failed_ = false;
};

// The body as CSV, one row at a time. A failure while writing gives the empty text.
class CsvText final : public transfer::raw_data::RowSink {
 public:
  void begin(const std::string&, const std::vector<std::string>& header) override {
    try {
      writer_.write_record(header);
    } catch (...) {
      failed_ = true;
    }
  }
  void row(transfer::raw_data::Row&& row) override { write(row); }
  void write(const transfer::raw_data::Row& row) {
    if (failed_) return;
    try {
      // The texts stay in their cells: only numbers are written out, each into its column's own text.
      if (zahlen_.size() < row.size()) zahlen_.resize(row.size());
      fields_.resize(row.size());
      for (std::size_t c = 0; c < row.size(); ++c) fields_[c] = csv_zelle(row[c], zahlen_[c]);
      writer_.write_record(std::span<const std::string_view>(fields_));
    } catch (...) {
      failed_ = true;
    }
  }
  std::string take() { return failed_ ? std::string() : writer_.take(); }

 private:
  common::csv::Writer writer_;
  std::vector<std::string_view> fields_;
  std::vector<std::string> zahlen_;
  bool failed_ = false;
};

template <class Text>
std::string text_of(const Table& table) {
  Text text;
  text.begin(table.name, table.header);
  for (const auto& row : table.rows) text.write(row);
  return text.take();
}

// A raw-data table written as it is made, protected on the way: the answers table never stands
// whole in memory, only its text.
template <class Text>
std::string rohtext(SQLite::Database& db, const Auftrag& a, const Scope& scope,
                    const transfer::raw_schutz::Schutz& schutz) {
  transfer::raw_data::Builder builder(db, scope, a.anonym, a.exporter);
  Text text;
  transfer::raw_schutz::Schutzfilter protect(schutz, text);
  if (a.tabelle == "sessions")
    transfer::raw_data::feed(protect, builder.sessions());
  else if (a.tabelle == "fragen")
    transfer::raw_data::feed(protect, builder.fragen());
  else
    builder.answers(protect);
  return text.take();
}

const stats::StatsFilter& zeitraum(const Scope& scope) {
  const auto* f = std::get_if<Scope::Filter>(&scope.art);
  if (!f) throw AppError::invalid("fragen-kennzahlen und themen rechnen über einen Zeitraum");
  return f->filter;
}

template <class Text>
std::string bauen(SQLite::Database& db, const Auftrag& a) {
  auto scope = aufloesen(db, a.wunsch, a.beispiele);
  if (!scope) throw AppError::invalid(scope.error());
  transfer::raw_schutz::Schutz schutz;
  if (a.mindestgroesse) schutz.mindestgroesse = stats::mindestgroesse(db);
  schutz.rundung = a.rundung;
  if (a.kennzahl == "bilanz") return text_of<Text>(kennzahlen::bilanz(db, *scope, a.anonym, schutz));
  if (a.kennzahl == "themen") return text_of<Text>(kennzahlen::themen(db, zeitraum(*scope)));
  if (a.kennzahl == "fragen-kennzahlen") return text_of<Text>(kennzahlen::fragen_kennzahlen(db, zeitraum(*scope)));
  return rohtext<Text>(db, a, *scope, schutz);
}

}  // namespace

nlohmann::json zelle_json(const Cell& cell) {
  if (const auto* t = cell.as_text()) return *t;
  if (const auto* n = cell.as_integer()) return *n;
  if (const auto* x = cell.as_real()) return std::isfinite(*x) ? nlohmann::json(*x) : nlohmann::json();
  return nullptr;
}

std::string als_json(const Table& table) { return text_of<JsonText>(table); }

std::string als_csv(const Table& table) { return text_of<CsvText>(table); }

std::string tabelle_bauen(const Auftrag& a) {
  try {
    auto db = store::Store::nur_lesend(a.datenbank);
    if (a.format == Format::Csv) return bauen<CsvText>(db, a);
    auto text = bauen<JsonText>(db, a);
    if (!a.probe) return text;
    // The teacher's browser view reads better indented.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return {};
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const SQLite::Exception&) {
    throw AppError::from_current_exception();
  }
}

}  // namespace zv::api
