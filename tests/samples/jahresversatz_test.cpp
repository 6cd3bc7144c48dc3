/*
 * Checks how dates and year numbers move by whole years. Timestamps keep ISO week and weekday
 * rather than the calendar date, while year numbers in free text move only near a reference year.
 * The last case runs both rules as SQL functions over table columns, on the same connection they
 * were registered on.
 */
#include "archive/jahresversatz.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

namespace zv::archive::jahresversatz {
namespace {

// The ISO year can differ from the calendar year at both ends: Sunday 2021-01-03 still belongs to
// 2020-W53, Monday 2024-12-30 already to 2025-W01.
TEST(Jahresversatz, IsoWeeks) {
  EXPECT_EQ(iso_woche(2024, 3, 15), std::make_pair(2024, 11));
  EXPECT_EQ(iso_woche(2020, 12, 31), std::make_pair(2020, 53));
  EXPECT_EQ(iso_woche(2021, 1, 3), std::make_pair(2020, 53));
  EXPECT_EQ(iso_woche(2024, 12, 30), std::make_pair(2025, 1));
  EXPECT_EQ(iso_woche(2000, 2, 29), std::make_pair(2000, 9));
}

TEST(Jahresversatz, TimeStampsKeepWeekdayAndWeek) {
  struct Case {
    const char* in;
    int offset;
    const char* out;
  };
  // 2024-03-15 is the Friday of week 11, and the Friday of week 11 a year later is 2025-03-14.
  // Text after the date is carried over as it is. Month 13, day 32 and dates without two-digit
  // fields come back unchanged, while 30 February runs on into March.
  const Case cases[] = {
      {"2024-03-15 10:00:00", 1, "2025-03-14 10:00:00"},
      {"2024-03-15 10:00:00", -1, "2023-03-17 10:00:00"},
      {"2020-12-31", 1, "2021-12-30"},              // week 53 capped at 52
      {"2021-01-03T08:00", 1, "2022-01-02T08:00"},  // Sunday of ISO week 2020-W53 -> 2021-W52
      {"2023-02-30 12:00", 1, "2024-02-29 12:00"},  // read as 2023-03-02 (Thursday, W09)
      {"2024-02-29", 4, "2028-03-02"},
      {"2024-12-30 x", 1, "2025-12-29 x"},  // belongs to ISO year 2025
      {"2024-03-15", 0, "2024-03-15"},
      {"2024-3-15 10", 1, "2024-3-15 10"},
      {"2024-03-1", 1, "2024-03-1"},
      {"2024-13-01", 1, "2024-13-01"},
      {"2024-02-32", 1, "2024-02-32"},
      {"abcd-ef-gh", 1, "abcd-ef-gh"},
      {"", 1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(verschiebe_zeitstempel(c.in, c.offset), c.out) << c.in << " by " << c.offset;
}

TEST(Jahresversatz, YearNumbersInTexts) {
  struct Case {
    const char* in;
    int reference, offset;
    const char* out;
  };
  // Around 2024 the years 2021 to 2027 move, 2020 and 2028 stay. A two-digit tail after the slash
  // moves along, even over the century (2099/00 to 2100/01); a tail of one or three digits stays.
  const Case cases[] = {
      {"Klausur 2024/25 am 12.03.2024", 2024, 1, "Klausur 2025/26 am 12.03.2025"},
      {"2020 2021 2027 2028", 2024, 1, "2020 2022 2028 2028"},
      {"20245 and 024", 2024, 1, "20245 and 024"},
      {"2024/250", 2024, 1, "2025/250"},
      {"2099/00", 2099, 1, "2100/01"},
      {"WS 2023/24x", 2024, 2, "WS 2025/26x"},
      {"2024/2", 2024, 1, "2025/2"},
      {"2024", 2024, 0, "2024"},
      {"Jahr 2024 in Ü", 2024, -1, "Jahr 2023 in Ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(verschiebe_jahreszahlen(c.in, c.reference, c.offset), c.out) << c.in;
}

TEST(Jahresversatz, SqlFunctionsShiftWholeColumns) {
  SQLite::Database db(":memory:", SQLite::OPEN_READWRITE);
  register_zv_zeit(db.getHandle(), 1);
  register_zv_jahr(db.getHandle(), 2024, 1);
  db.exec("CREATE TABLE s(t TEXT, n TEXT); INSERT INTO s VALUES ('2024-03-15 10:00:00', 'Kurs 2024/25'), (NULL, NULL)");
  SQLite::Statement q(db, "SELECT zv_zeit(t), zv_jahr(n) FROM s ORDER BY rowid");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "2025-03-14 10:00:00");
  EXPECT_EQ(q.getColumn(1).getString(), "Kurs 2025/26");
  ASSERT_TRUE(q.executeStep());
  // A NULL cell stays NULL instead of turning into an empty text.
  EXPECT_TRUE(q.getColumn(0).isNull());
  EXPECT_TRUE(q.getColumn(1).isNull());
}

}  // namespace
}  // namespace zv::archive::jahresversatz
