/*
 * Moves dates by whole ISO years and year numbers in texts by the same offset. A time stamp goes
 * through a day count to ISO year, week and weekday, and comes back as the same week and weekday
 * of the shifted year. Texts are scanned run by run of digits, and only numbers near a reference
 * year change. Both operations are also offered as SQL functions; their parameters live on the
 * heap and belong to SQLite once registered.
 */
#include "archive/jahresversatz.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace zv::archive::jahresversatz {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date; the day may run past its month.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  // January and February count as months 10 and 11 of the year before, so that a leap day is the
  // last day of its shifted year: 2024-02-29 becomes day 365 of 2023.
  y -= m <= 2;
  // Subtracting 399 first makes the division round down for negative years; y = -1 gives era -1,
  // not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, 719468 the distance from 0000-03-01 to 1970-01-01.
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t y, m, d;
};

// The inverse of `days_from_civil`: the same March-based years, with January and February given
// back to the next calendar year at the end.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, d};
}

// Monday 1 … Sunday 7.
std::int64_t iso_weekday(std::int64_t days) {
  // Adding 7 keeps the value positive for days before 1970: day -1 gives 2, hence Wednesday.
  const std::int64_t w = ((days % 7) + 7 + 3) % 7;  // 1970-01-01 was a Thursday
  return w + 1;
}

// 4 January lies in ISO week 1 by definition. For 2026 it is a Sunday, so the week begins on
// 2025-12-29.
std::int64_t monday_of_week_one(std::int64_t iso_year) {
  const std::int64_t jan4 = days_from_civil(iso_year, 1, 4);
  return jan4 - (iso_weekday(jan4) - 1);
}

struct IsoDate {
  std::int64_t year, week, weekday;
};

IsoDate iso_from_days(std::int64_t days) {
  const std::int64_t wd = iso_weekday(days);
  // The Thursday of a week decides its ISO year: Friday 2021-01-01 belongs to Thursday 2020-12-31
  // and so to week 53 of 2020.
  const std::int64_t thursday = days - wd + 4;
  const std::int64_t year = civil_from_days(thursday).y;
  const std::int64_t week = (thursday - monday_of_week_one(year)) / 7 + 1;
  return {year, week, wd};
}

// 28 December lies in the last ISO week, so its week number is 52 or 53.
std::int64_t weeks_in(std::int64_t iso_year) { return iso_from_days(days_from_civil(iso_year, 12, 28)).week; }

// Overflow is not checked here; callers pass at most 18 digits, which fit into 64 bits.
std::optional<std::int64_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A signed field: digits, or "+"/"-" and digits.
std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    const auto v = parse_digits(s.substr(1));
    if (!v) return std::nullopt;
    return s[0] == '-' ? -*v : *v;
  }
  return parse_digits(s);
}

std::optional<std::int64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s[0] == '+') return parse_digits(s.substr(1));
  return parse_digits(s);
}

// The sign counts towards the width, so -5 at width 4 becomes "-005"; longer numbers are not cut.
std::string pad(std::int64_t v, int width) {
  const bool negative = v < 0;
  std::string digits = std::to_string(negative ? -v : v);
  const int room = width - (negative ? 1 : 0);
  if (static_cast<int>(digits.size()) < room) digits.insert(0, static_cast<std::size_t>(room) - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

void zeit_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!t) return sqlite3_result_error_nomem(ctx);
  const auto offset = *static_cast<std::int32_t*>(sqlite3_user_data(ctx));
  const auto out = verschiebe_zeitstempel({t, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))}, offset);
  // `out` ends with this call, so SQLite must take its own copy.
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

struct JahrParams {
  std::int32_t reference_year, offset;
};

void jahr_sql(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!t) return sqlite3_result_error_nomem(ctx);
  const auto* p = static_cast<JahrParams*>(sqlite3_user_data(ctx));
  const auto out = verschiebe_jahreszahlen({t, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))},
                                           p->reference_year, p->offset);
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

template <typename T>
void register_fn(sqlite3* db, const char* name, T* params, void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
  // SQLite owns `params` from here and calls the deleter also when registration fails, so the
  // throw below must not free it again. Registering the same name again replaces the bound
  // parameters.
  const int rc = sqlite3_create_function_v2(db, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, params, fn, nullptr,
                                            nullptr, [](void* p) { delete static_cast<T*>(p); });
  if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}

}  // namespace

std::pair<std::int32_t, std::int32_t> iso_woche(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  const auto iso = iso_from_days(days_from_civil(year, month, day));
  return {static_cast<std::int32_t>(iso.year), static_cast<std::int32_t>(iso.week)};
}

std::string verschiebe_zeitstempel(std::string_view text, std::int32_t offset) {
  if (offset == 0) return std::string(text);
  // Text that does not begin like YYYY-MM-DD comes back unchanged; for a date, whatever follows
  // the tenth character is kept.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::string(text);
  const auto year = parse_signed(text.substr(0, 4));
  const auto month = parse_unsigned(text.substr(5, 2));
  const auto day = parse_unsigned(text.substr(8, 2));
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::string(text);
  const auto iso = iso_from_days(days_from_civil(*year, *month, *day));
  const std::int64_t new_year = iso.year + offset;
  // Week 53 falls back to 52 where the new year has no week 53: 2020-12-31 moved by 1 becomes
  // 2021-12-30, again a Thursday.
  const std::int64_t week = std::min(iso.week, weeks_in(new_year));
  const auto shifted = civil_from_days(monday_of_week_one(new_year) + (week - 1) * 7 + (iso.weekday - 1));
  return pad(shifted.y, 4) + "-" + pad(shifted.m, 2) + "-" + pad(shifted.d, 2) + std::string(text.substr(10));
}

// With reference year 2023 and offset 2, "2023/24" becomes "2025/26", while "2019" and "12023"
// stay.
std::string verschiebe_jahreszahlen(std::string_view text, std::int32_t reference_year, std::int32_t offset) {
  if (offset == 0) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_digit(text[end])) ++end;
    const auto run = text.substr(i, end - i);
    // A run over 18 digits would overflow, so only its first digit is parsed; the length test
    // below rejects it anyway.
    const auto value = *parse_digits(run.size() <= 18 ? run : run.substr(0, 1));
    if (run.size() != 4 || value < reference_year - 3 || value > reference_year + 3) {
      out += run;
      i = end;
      continue;
    }
    out += pad(value + offset, 4);
    i = end;
    // A third digit rules the suffix out: in "2023/2024" the second year is handled as a run of
    // its own.
    const bool suffix = i + 3 <= text.size() && text[i] == '/' && is_digit(text[i + 1]) && is_digit(text[i + 2]) &&
                        (i + 3 == text.size() || !is_digit(text[i + 3]));
    if (suffix) {
      const std::int64_t two = *parse_digits(text.substr(i + 1, 2));
      // The double remainder keeps the result within 0..99 for negative offsets too: 00 moved by
      // -1 gives 99.
      out += "/" + pad((((two + offset) % 100) + 100) % 100, 2);
      i += 3;
    }
  }
  return out;
}

void register_zv_zeit(sqlite3* db, std::int32_t offset) {
  register_fn(db, "zv_zeit", new std::int32_t(offset), &zeit_sql);
}

void register_zv_jahr(sqlite3* db, std::int32_t reference_year, std::int32_t offset) {
  register_fn(db, "zv_jahr", new JahrParams{reference_year, offset}, &jahr_sql);
}

}  // namespace zv::archive::jahresversatz
