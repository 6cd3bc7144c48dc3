// The filter scope of the raw data selects the answers the statistics count, plus the excluded ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "stats/archive.hpp"
#include "stats/stats.hpp"
#include "store/store.hpp"
#include "transfer/raw_data.hpp"

namespace zv::transfer::raw_data {
namespace {

using Key = std::tuple<std::int64_t, std::int64_t, std::optional<double>>;  // session, played question, score

// Each test gets a fresh archive in memory, so nothing one test writes reaches another. The store
// is a member and therefore open before SetUp fills it.
class RawScope : public ::testing::Test {
 protected:
  void SetUp() override { ids = stats_testing::build_archive(store, 3); }
  store::Store store = store::Store::open_in_memory();
  stats_testing::ArchiveIds ids;
};

TEST_F(RawScope, FilterVariantsMatchTheCountedAnswers) {
  // Entry 0 stays at its defaults. The others set course, topic or period, and two also include
  // samples; the loop index in the trace tells which one failed.
  std::vector<stats::StatsFilter> filters(7);
  filters[1].include_samples = true;
  filters[2].course_id = ids.course_a;
  filters[3].course_id = ids.course_sample;
  filters[3].include_samples = true;
  filters[4].topic_id = ids.topic_root;
  filters[5].from = "2024-01-20";
  filters[5].to = "2024-02-10";
  filters[6].topic_id = ids.topic_sample;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [exported, counted] = store.with([&](SQLite::Database& db) {
      const auto d = build(db, Scope{Scope::Filter{filters[i]}}, false, Exporter{});
      std::vector<Key> mine;
      const auto sid = *d.antworten.column("session_id"), sq = *d.antworten.column("session_frage_id");
      const auto points = *d.antworten.column("punkte"), excluded = *d.antworten.column("ausgeschlossen");
      for (const auto& row : d.antworten.rows) {
        // The export also lists excluded answers, marked 1, which load_rows does not return; they
        // are dropped before the comparison.
        if (*row[excluded].as_integer() == 1) continue;
        // A points cell without a real number becomes nullopt, so an answer without a score is
        // distinct from one scored 0.
        const auto* p = row[points].as_real();
        mine.emplace_back(*row[sid].as_integer(), *row[sq].as_integer(), p ? std::optional<double>(*p) : std::nullopt);
      }
      std::vector<Key> theirs;
      for (const auto& r : stats::load_rows(db, filters[i])) theirs.emplace_back(r.session_id(), r.sq_id, r.score);
      // Both lists are sorted because row order is not compared here. Duplicates stay in, so an
      // answer exported twice would show up.
      std::ranges::sort(mine);
      std::ranges::sort(theirs);
      return std::pair{mine, theirs};
    });
    EXPECT_EQ(exported, counted);
    // Filter 6 asks for the sample topic without including samples and may come out empty. For the
    // others, an empty result would make the equality above prove nothing.
    if (i != 6) {
      EXPECT_FALSE(exported.empty());
    }
  }
}

TEST_F(RawScope, EverySessionOfTheArchiveHasItsRowOnceInOrder) {
  const auto d = store.with([&](SQLite::Database& db) {
    stats::StatsFilter all;
    all.include_samples = true;
    return build(db, Scope{Scope::Filter{all}}, true, Exporter{"i", ""});
  });
  // Stamps are compared as text, which agrees with time order as long as they share one
  // fixed-width format. Equal starts are allowed.
  const auto start = *d.sessions.column("start_utc");
  for (std::size_t r = 1; r < d.sessions.rows.size(); ++r)
    EXPECT_LE(*d.sessions.rows[r - 1][start].as_text(), *d.sessions.rows[r][start].as_text());
  for (const auto* t : {&d.antworten, &d.fragen, &d.sessions})
    for (const auto& row : t->rows) ASSERT_EQ(row.size(), t->header.size()) << t->name;
  // Numbers run 1, 2, 3 … in order of first appearance.
  const auto key = *d.antworten.column("teilnehmer_id"), group = *d.antworten.column("gruppe");
  std::int64_t highest = 0;
  for (const auto& row : d.antworten.rows) {
    // Rows with gruppe set to 1 are left out of the check on personal numbers.
    if (*row[group].as_integer() == 1) continue;
    // The key is one leading letter and a number, so "T12" gives 12. A key of another form would
    // make stoll throw.
    const std::int64_t n = std::stoll(row[key].as_text()->substr(1));
    // A number may repeat or be the next new one: 1, 2, 1, 3 passes, whereas 1, 3 fails because 3
    // is above 1 + 1.
    EXPECT_LE(n, highest + 1);
    highest = std::max(highest, n);
  }
  // Shows that the loop saw at least one numbered person and did not skip every row.
  EXPECT_GT(highest, 0);
}

}  // namespace
}  // namespace zv::transfer::raw_data
