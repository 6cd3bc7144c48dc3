// The minimum group size: reading any stored text safely, writing only the valid range.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/error.hpp"
#include "store/sql.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"

namespace zv::stats {
namespace {

// Used to write and count the row directly, so it must be the same key the library reads. With
// another key every case would see no row and get 5.
constexpr const char* key = "auswertung.mindestgroesse";

struct Stored {
  const char* name;
  std::optional<std::string> wert;  // no row, or the stored text (the column is NOT NULL)
  std::int64_t expected;
};

class Mindestgroesse : public ::testing::TestWithParam<Stored> {};

// The text is inserted directly because the setter takes a number and checks its range, and so
// could not store most of these cases.
TEST_P(Mindestgroesse, ReadsTheStoredText) {
  auto store = store::Store::open_in_memory();
  const auto& c = GetParam();
  const auto n = store.with([&](SQLite::Database& db) {
    if (c.wert) {
      store::sql::execute(db, "INSERT INTO einstellungen (schluessel, wert) VALUES (?1, ?2)", key, *c.wert);
    }
    return mindestgroesse(db);
  });
  EXPECT_EQ(n, c.expected);
}

// Anything unusable reads as the default 5. Blanks around the number and a single plus sign are
// accepted; a sign alone, two signs, a fraction, trailing letters and inner blanks are not.
// Numbers outside 1 to 100 fall back to 5 instead of being moved to the nearest bound. The twenty
// digits exceed a 64-bit integer and must not wrap into the range.
INSTANTIATE_TEST_SUITE_P(
    Texts, Mindestgroesse,
    ::testing::Values(Stored{"NoRow", std::nullopt, 5}, Stored{"Empty", std::string{}, 5},
                      Stored{"Spaced", std::string{" 12 "}, 12}, Stored{"Plus", std::string{"+7"}, 7},
                      Stored{"One", std::string{"1"}, 1}, Stored{"Hundred", std::string{"100"}, 100},
                      Stored{"Zero", std::string{"0"}, 5}, Stored{"AboveRange", std::string{"101"}, 5},
                      Stored{"Negative", std::string{"-3"}, 5}, Stored{"Fraction", std::string{"7.5"}, 5},
                      Stored{"Trailing", std::string{"7a"}, 5},
                      Stored{"TwentyDigits", std::string{"12345678901234567890"}, 5},
                      Stored{"TwoSigns", std::string{"+-7"}, 5}, Stored{"OnlySign", std::string{"+"}, 5},
                      Stored{"InnerBlank", std::string{"1 2"}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MindestgroesseSetzen, StoresTheRangeAndReadsItBack) {
  auto store = store::Store::open_in_memory();
  // Both bounds belong to the range, and the setter returns the number it stored.
  for (const std::int64_t n : {1, 100, 42}) {
    EXPECT_EQ(store.with([&](SQLite::Database& db) { return mindestgroesse_setzen(db, n); }), n);
    EXPECT_EQ(store.with([](SQLite::Database& db) { return mindestgroesse(db); }), n);
  }
  // Three writes must leave a single row, so each one replaces the value before it.
  EXPECT_EQ(store.with([](SQLite::Database& db) {
    return store::sql::one<std::int64_t>(db, "SELECT count(*) FROM einstellungen WHERE schluessel = ?1", key);
  }),
            1);
}

TEST(MindestgroesseSetzen, RefusesOutOfRangeAndKeepsTheValue) {
  auto store = store::Store::open_in_memory();
  // 9 differs from the default 5, so a refusal that deleted the row would be noticed.
  store.with([](SQLite::Database& db) { mindestgroesse_setzen(db, 9); });
  // Covers the nearest value beyond each bound, a negative one and both ends of the 64-bit range,
  // where a check that does arithmetic on the number could overflow.
  for (const std::int64_t n : {std::int64_t{0}, std::int64_t{101}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    try {
      store.with([&](SQLite::Database& db) { mindestgroesse_setzen(db, n); });
      ADD_FAILURE() << n << " was stored";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "invalid");
      EXPECT_EQ(e.message(), "Die Mindestgröße muss zwischen 1 und 100 Personen liegen");
    }
    // Read back after each refusal, so the value that damaged the stored one would be known.
    EXPECT_EQ(store.with([](SQLite::Database& db) { return mindestgroesse(db); }), 9);
  }
}

}  // namespace
}  // namespace zv::stats
