// Building a package and recording the hand-over, on the real schema.
#include "handover/weitergabe.hpp"
#include "baum.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "handover/stab.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::handover::weitergabe {
namespace {

namespace sql = store::sql;

// The topic and playlist tree of pflanze_baum.
class Weitergabe : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so baton and run numbers start afresh every time.
  // The locale is set because `fehler` returns translated text.
  Weitergabe() : store_(store::Store::open_in_memory()) {
    common::i18n::set_locale("de");
    store_.with(testing::pflanze_baum);
  }
  template <class F>
  auto with(F&& f) {
    return store_.with([&](SQLite::Database& db) { return f(db); });
  }
  // Builds and records, as the command does.
  std::int64_t weitergeben(const std::string& art, std::int64_t id, const std::string& partner, bool stab) {
    // Building comes first because it yields the uid and the run number that are then recorded.
    // The next hand-over of the same root continues from that number.
    return with([&](SQLite::Database& db) {
      auto w = weitergabe_bauen(db, art, id, partner, stab, "inst-a", "");
      weitergabe_vermerken(db, art, w.uid, partner, stab, w.lauf);
      return w.lauf;
    });
  }
  // Turns the outcome into one comparable string, "code: message" or "ok". It only builds and
  // never records, so repeated calls do not affect each other.
  std::string fehler(const std::string& art, std::int64_t id) {
    try {
      with([&](SQLite::Database& db) { weitergabe_bauen(db, art, id, "X", false, "inst-a", ""); });
    } catch (const AppError& e) {
      return std::string(e.code()) + ": " + e.message();
    }
    return "ok";
  }
  store::Store store_;
};

TEST_F(Weitergabe, PackageCarriesTheBlock) {
  const auto w = with(
      [](SQLite::Database& db) { return weitergabe_bauen(db, "topic", 2, "  Bea  ", true, "inst-a", "  Frau A  "); });
  EXPECT_EQ(w.name, "Bruch");
  EXPECT_EQ(w.uid, "aaaa0000000000000000000000000002");
  EXPECT_EQ(w.lauf, 1);
  EXPECT_EQ(w.bundle.version, 3u);
  ASSERT_TRUE(w.bundle.staffelstab.has_value());
  // A reference into w, which lives until the end of the test.
  const auto& b = *w.bundle.staffelstab;
  EXPECT_EQ(b.wurzel, w.uid);
  EXPECT_EQ(b.art, "topic");
  EXPECT_EQ(b.von, "inst-a");
  EXPECT_EQ(b.von_name, "Frau A");
  EXPECT_EQ(b.an, "Bea");
  EXPECT_TRUE(b.stab);
  EXPECT_EQ(b.lauf, 1);
  // The value is the current time, so only its shape is checked: 20 characters as in
  // 2020-06-01T00:00:00Z, with T at index 10 and Z at the end.
  EXPECT_EQ(b.gesendet.size(), 20u) << b.gesendet;
  EXPECT_EQ(b.gesendet[10], 'T');
  EXPECT_EQ(b.gesendet.back(), 'Z');
  ASSERT_EQ(w.bundle.topics.size(), 1u);
  EXPECT_EQ(w.bundle.topics[0].children.size(), 1u);  // Kürzen travels along

  const auto p = with([](SQLite::Database& db) { return weitergabe_bauen(db, "playlist", 10, "Bea", false, "i", ""); });
  EXPECT_EQ(p.name, "Woche");
  EXPECT_EQ(p.bundle.staffelstab->art, "playlist");
}

TEST_F(Weitergabe, RefusalsAndWhatPasses) {
  // Bruch(2) is shared as read-only copy, Physik(4) went away with the baton.
  weitergeben("topic", 2, "Anna", false);
  weitergeben("topic", 4, "Ben", true);
  struct Fall {
    std::string art;
    std::int64_t id;
    std::string antwort;
  };
  // Topic 1 lies above the shared Bruch and topic 3 below it, so the overlap check has to look
  // both ways. Bruch itself passes because its baton never left.
  const std::vector<Fall> faelle = {
      {"topic", 4, "invalid: Der Staffelstab liegt bei Ben — holen Sie ihn zuerst zurück, bevor Sie weitergeben."},
      {"topic", 1,
       "invalid: Überschneidet sich mit dem geteilten Thema „Bruch“ — geben Sie den ganzen geteilten Ast weiter."},
      {"topic", 3,
       "invalid: Überschneidet sich mit dem geteilten Thema „Bruch“ — geben Sie den ganzen geteilten Ast weiter."},
      {"topic", 2, "ok"},      // the shared topic itself
      {"playlist", 10, "ok"},  // playlists have no overlap check
      {"kurs", 1, "invalid: art"},
      {"topic", 999, "not_found: Eintrag nicht gefunden"},
  };
  for (const auto& f : faelle) EXPECT_EQ(fehler(f.art, f.id), f.antwort) << f.art << " " << f.id;

  // The text follows the locale at the time of the call, not the one set when the fixture was
  // built.
  common::i18n::set_locale("en");
  EXPECT_EQ(fehler("topic", 4), "invalid: The baton is with Ben — take it back before handing over.");
  EXPECT_EQ(fehler("topic", 3),
            "invalid: Overlaps with the shared topic „Bruch“ — hand over the whole shared branch instead.");
  common::i18n::set_locale("de");

  // Taken back, the root can go again.
  with([](SQLite::Database& db) { stab::zurueckholen(db, "topic", 4); });
  EXPECT_EQ(fehler("topic", 4), "ok");
}

TEST_F(Weitergabe, RunsRiseAndStayAboveEndedSharing) {
  EXPECT_EQ(weitergeben("topic", 1, "Anna", false), 1);
  // The same root goes to a second colleague without the baton; the run number still rises.
  EXPECT_EQ(weitergeben("topic", 1, "Ben", false), 2);
  with([](SQLite::Database& db) {
    // A second read-only copy leaves holder and partner; the history names both.
    EXPECT_EQ(sql::one<std::string>(db, "SELECT inhaber || partner || lauf FROM staffelstab"), "ichAnna2");
    const auto v = stab::verlauf_von(db, "aaaa0000000000000000000000000001", 0);
    // The history lists the newest entry first, so Ben's run 2 comes before Anna's run 1.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].partner + v[0].ereignis + std::to_string(v[0].lauf), "Benlesefassung2");
    EXPECT_EQ(v[1].partner + v[1].ereignis + std::to_string(v[1].lauf), "Annalesefassung1");
    stab::beenden(db, "topic", 1);
  });
  // After ending, the next run still exceeds every run the colleague may have seen.
  EXPECT_EQ(weitergeben("topic", 1, "Cem", true), 3);
  with([](SQLite::Database& db) {
    // Reads as holder "andere", partner Cem, run 3, baton moved. The earlier hand-overs passed on
    // no baton, so the holder changes only here.
    EXPECT_EQ(sql::one<std::string>(db, "SELECT inhaber || partner || lauf || stab_gewechselt FROM staffelstab"),
              "andereCem31");
    EXPECT_EQ(stab::verlauf_von(db, "aaaa0000000000000000000000000001", 1)[0].ereignis, "weitergegeben");
  });
}

TEST_F(Weitergabe, FailedRecordChangesNothing) {
  weitergeben("topic", 1, "Anna", false);
  with([](SQLite::Database& db) {
    // Makes the history insert fail. RAISE(ABORT) undoes only the statement that failed, so the
    // change to the staffelstab row is undone only if weitergabe_vermerken keeps both writes in
    // one transaction.
    db.exec("CREATE TRIGGER kaputt BEFORE INSERT ON staffelstab_verlauf BEGIN SELECT RAISE(ABORT, 'kaputt'); END");
    EXPECT_ANY_THROW(weitergabe_vermerken(db, "topic", "aaaa0000000000000000000000000001", "Ben", true, 2));
    // The row change was rolled back with the history insert.
    EXPECT_EQ(sql::one<std::string>(db, "SELECT inhaber || partner || lauf FROM staffelstab"), "ichAnna1");
    // The failed attempt uses up no run number: 1 is the last one recorded, so 2 is still next.
    EXPECT_EQ(stab::naechster_lauf(db, "aaaa0000000000000000000000000001"), 2);
  });
}

}  // namespace
}  // namespace zv::handover::weitergabe
