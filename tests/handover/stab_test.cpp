// Shared roots and their history on the real schema.
#include "handover/stab.hpp"
#include "baum.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::handover::stab {
namespace {

namespace sql = store::sql;

// The topic and playlist tree of pflanze_baum.
class Stab : public ::testing::Test {
 protected:
  // Every test starts from its own in-memory database, so runs and history begin empty.
  Stab() : store_(store::Store::open_in_memory()) { store_.with(testing::pflanze_baum); }
  // Runs f on the database of the store and hands back its result by value.
  template <class F>
  auto with(F&& f) {
    return store_.with([&](SQLite::Database& db) { return f(db); });
  }
  // Condenses the record of a root into one comparable string, or "-" when there is none. The
  // hand-over time varies between runs of the test and therefore enters only as set (1) or not set
  // (0).
  std::string row(const std::string& uid) {
    return with([&](SQLite::Database& db) {
      return sql::maybe_one<std::string>(
                 db,
                 "SELECT inhaber || '|' || partner || '|' || lauf || '|' || stab_gewechselt "
                 "|| '|' || (weitergegeben_am IS NOT NULL) FROM staffelstab WHERE wurzel_uid = ?1",
                 uid)
          .value_or("-");
    });
  }
  store::Store store_;
};

constexpr const char* kMathe = "aaaa0000000000000000000000000001";

// All steps work on one database, so each expected row builds on the one before; moving or
// removing a step changes those after it.
TEST_F(Stab, TransitionsWalkedEventByEvent) {
  // Each step: the event, then the row (inhaber|partner|lauf|stab_gewechselt|weitergegeben_am set) and `sichtbar`.
  struct Schritt {
    std::string ereignis;
    std::string partner;
    // Run given to vermerken and expected in the history line. zurueckholen and beenden take none:
    // the former logs 0 and leaves the run of the row alone, the latter logs the run the row had,
    // here 6 and then 7.
    std::int64_t lauf;
    std::string zeile;
    // Empty where no record is left and zustand has nothing to return.
    std::optional<bool> sichtbar;
  };
  // A read-only copy replaces the partner only as long as the baton has never moved: Ben replaces
  // Anna, but Dora does not replace Cem. The row keeps the highest run while the history logs the
  // one given, so Cem's run 2 leaves the row at 3.
  const std::vector<Schritt> schritte = {
      {"lesefassung", " Anna ", 1, "ich|Anna|1|0|0", false},         // not shared -> copies handed out
      {"lesefassung", "Ben", 2, "ich|Anna|2|0|0", false},            // unchanged, run raised
      {"weitergegeben", "Ben", 3, "andere|Ben|3|1|1", true},         // -> baton with the colleague
      {"lesefassung_erhalten", "Cem", 2, "andere|Cem|3|1|1", true},  // partner replaced, run never lowered
      {"uebernommen", "Cem", 4, "ich|Cem|4|1|0", true},              // -> baton here again
      {"lesefassung", "Dora", 5, "ich|Cem|5|1|0", true},             // unchanged, run raised
      {"zurueckgeholt", "", 0, "ich|Cem|5|1|0", true},               // any state with a row -> baton here again
      {"weitergegeben", "Eva", 6, "andere|Eva|6|1|1", true},
      {"zurueckgeholt", "", 0, "ich|Eva|6|1|0", true},
      {"beendet", "", 6, "-", std::nullopt},                             // -> not shared
      {"lesefassung_erhalten", "Fritz", 7, "andere|Fritz|7|0|1", true},  // not shared -> baton with the colleague
      {"beendet", "", 7, "-", std::nullopt},
      {"uebernommen", "Gül", 8, "ich|Gül|8|1|0", true},  // not shared -> baton here again
  };
  for (const auto& s : schritte) {
    SCOPED_TRACE(s.ereignis + " " + std::to_string(s.lauf));
    with([&](SQLite::Database& db) {
      // Taking back and ending address the root by kind and local id; the other events are noted
      // by uid.
      if (s.ereignis == "zurueckgeholt")
        zurueckholen(db, "topic", 1);
      else if (s.ereignis == "beendet")
        beenden(db, "topic", 1);
      else
        vermerken(db, kMathe, "topic", s.ereignis, s.partner, s.lauf);
    });
    EXPECT_EQ(row(kMathe), s.zeile);
    const auto e = with([](SQLite::Database& db) { return zustand(db, "topic", 1); });
    ASSERT_EQ(e.has_value(), s.sichtbar.has_value());
    if (e) {
      // True once the baton has moved or while it lies with the colleague. Fritz has
      // stab_gewechselt 0 but inhaber "andere", hence true; Anna has neither, hence false.
      EXPECT_EQ(e->sichtbar, *s.sichtbar);
      EXPECT_EQ(e->lokal_id, 1);
      EXPECT_EQ(e->name, "Mathe");
    }
    // A limit of 1 returns the newest line only; 0, used below, returns the whole history.
    const auto neueste = with([](SQLite::Database& db) { return verlauf_von(db, kMathe, 1); });
    ASSERT_EQ(neueste.size(), 1u);
    EXPECT_EQ(neueste[0].ereignis, s.ereignis);
    EXPECT_EQ(neueste[0].lauf, s.lauf);
  }
  const auto alle = with([](SQLite::Database& db) { return verlauf_von(db, kMathe, 0); });
  // Ending removes the record but not the history, so every step is still there.
  ASSERT_EQ(alle.size(), schritte.size());
  EXPECT_EQ(alle.back().partner, "Anna");  // trimmed, oldest last
}

TEST_F(Stab, NewRunExceedsEveryRunKnownAlsoAfterEnding) {
  with([](SQLite::Database& db) {
    EXPECT_EQ(letzter_lauf(db, kMathe), 0);
    EXPECT_EQ(naechster_lauf(db, kMathe), 1);
    vermerken(db, kMathe, "topic", "weitergegeben", "Anna", 3);
    vermerken(db, kMathe, "topic", "uebernommen", "Anna", 4);
    beenden(db, "topic", 1);
    beenden(db, "topic", 1);  // second time: nothing changes, nothing written
    // The row is gone after beenden; the 4 comes from the history, and the next run is 5 instead
    // of starting again at 1.
    EXPECT_EQ(letzter_lauf(db, kMathe), 4);
    EXPECT_EQ(naechster_lauf(db, kMathe), 5);
    const auto v = verlauf_von(db, kMathe, 0);
    ASSERT_EQ(v.size(), 3u);
    // The time is taken from the line itself because the test cannot know it; the other fields are
    // really compared.
    EXPECT_EQ(v[0], (VerlaufZeile{v[0].zeit, "beendet", "", 4}));
  });
}

TEST_F(Stab, NoNewRunAboveTheRangeOfRuns) {
  common::i18n::set_locale("de");
  with([](SQLite::Database& db) {
    // A run stored before packages were checked: the next hand-over refuses instead of overflowing.
    for (const std::int64_t gespeichert : {kLaufHoechstens, std::numeric_limits<std::int64_t>::max()}) {
      // With the bound stored, the next run would be 1000000001 and out of range; with the largest
      // 64-bit integer, adding one would overflow. Both have to be refused.
      vermerken(db, kMathe, "topic", "uebernommen", "Anna", gespeichert);
      try {
        (void)naechster_lauf(db, kMathe);
        // Reached only if no exception came, which is the failure.
        ADD_FAILURE() << gespeichert;
      } catch (const AppError& e) {
        // The message quotes the stored run, not the one that would have followed.
        EXPECT_EQ(e.message(), "Die Laufnummer dieses Pakets ist ungültig: " + std::to_string(gespeichert));
      }
    }
    // The refusal concerns one root only; Bruch has no run yet and begins at 1.
    EXPECT_EQ(naechster_lauf(db, "aaaa0000000000000000000000000002"), 1);
  });
}

TEST_F(Stab, ListAndLookups) {
  with([](SQLite::Database& db) {
    EXPECT_TRUE(liste(db).empty());
    EXPECT_FALSE(fuer_thema(db, 3).has_value());
    EXPECT_FALSE(zustand(db, "topic", 1).has_value());
    // Shared roots may nest: Mathe and Bruch below it both get a record, which the lookups need to
    // tell apart. The last uid belongs to no topic in the tree, and noting it works all the same.
    vermerken(db, kMathe, "topic", "weitergegeben", "Anna", 1);
    vermerken(db, "aaaa0000000000000000000000000002", "topic", "lesefassung", "Ben", 1);
    vermerken(db, "bbbb0000000000000000000000000010", "playlist", "weitergegeben", "Anna", 1);
    vermerken(db, "bbbb0000000000000000000000000011", "playlist", "lesefassung", "Anna", 1);
    vermerken(db, "cccc0000000000000000000000000099", "topic", "weitergegeben", "Anna", 1);
  });
  struct Fall {
    std::int64_t topic;
    std::optional<std::int64_t> antwort;
  };
  // The lookup climbs from the topic to the nearest shared root: Kürzen (3) reaches Bruch (2) and
  // not Mathe (1). Physik has none above it, and the unknown id 999 gives nothing instead of an
  // error.
  for (const auto& f : std::vector<Fall>{{3, 2}, {2, 2}, {1, 1}, {4, std::nullopt}, {999, std::nullopt}}) {
    SCOPED_TRACE(f.topic);
    const auto e = with([&](SQLite::Database& db) { return fuer_thema(db, f.topic); });
    EXPECT_EQ(e ? e->lokal_id : std::nullopt, f.antwort);
  }
  with([](SQLite::Database& db) {
    EXPECT_TRUE(zustand(db, "playlist", 10).has_value());
    EXPECT_TRUE(zustand(db, "irgendwas", 10).has_value());  // any other kind means playlists
    EXPECT_FALSE(zustand(db, "topic", 3).has_value());      // inside a shared tree, not its root
    // An id that does not exist throws, while an existing topic without a record, as in the line
    // before, just gives nothing.
    EXPECT_THROW(zustand(db, "topic", 999), AppError);
    EXPECT_THROW(zurueckholen(db, "topic", 4), AppError);  // no row: not a shared root
    EXPECT_TRUE(verlauf_von(db, "aaaa0000000000000000000000000004", 0).empty());
    // A child playlist is no root here, and a deleted root loses its local id.
    for (const auto& e : liste(db)) {
      if (e.wurzel_uid == "bbbb0000000000000000000000000011" || e.wurzel_uid.starts_with("cccc")) {
        EXPECT_EQ(e.lokal_id, std::nullopt) << e.wurzel_uid;
        EXPECT_EQ(e.name, "");
      }
    }
  });
}

TEST_F(Stab, SubtreesHoldEachIdOnce) {
  with([](SQLite::Database& db) {
    auto ids = topic_ast(db, 1);
    // Sorted because the order is not part of the promise. Comparing whole vectors also reveals an
    // id that appears twice.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(topic_ast(db, 4), (std::vector<std::int64_t>{4}));
    auto knoten = node_ast(db, 10);
    std::sort(knoten.begin(), knoten.end());
    EXPECT_EQ(knoten, (std::vector<std::int64_t>{10, 11}));
  });
}

TEST_F(Stab, SameSecondEventsListLaterInsertFirst) {
  with([](SQLite::Database& db) {
    // Written straight into the table, since vermerken takes no time and the test needs two events
    // in the same second.
    db.exec(
        "INSERT INTO staffelstab_verlauf (wurzel_uid, zeit, ereignis, partner, lauf) VALUES "
        "('u', '2026-01-01 10:00:00', 'lesefassung', 'A', 1), ('u', '2026-01-01 10:00:00', 'lesefassung', 'B', 2),"
        "('u', '2025-01-01 10:00:00', 'lesefassung', 'C', 9)");
    // The limit drops C, the oldest. A and B share their time, so the later insert decides and B
    // comes first.
    const auto v = verlauf_von(db, "u", 2);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].partner, "B");
    EXPECT_EQ(v[1].partner, "A");
    // The 9 belongs to the oldest event: the highest run counts, not the latest one.
    EXPECT_EQ(letzter_lauf(db, "u"), 9);  // the history counts without a row
  });
}

}  // namespace
}  // namespace zv::handover::stab
