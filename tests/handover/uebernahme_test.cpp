// Taking a colleague's newer package over: a sender's and a receiver's database joined by a real
// hand-over, edited on both sides afterwards; the preview and the real run side by side.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "handover/baum.hpp"
#include "handover/lauf.hpp"
#include "handover/stab.hpp"
#include "handover/uebernahme.hpp"
#include "handover/uebernahme_playlists.hpp"
#include "handover/weitergabe.hpp"
#include "store/lift.hpp"
#include "store/papierkorb.hpp"
#include "playlists/playlist_edit.hpp"
#include "bank/question_usage.hpp"
#include "bank/questions.hpp"
#include "bank/scenarios.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/import.hpp"

namespace zv::handover {
namespace {

namespace sql = store::sql;
namespace us = uebernahme_satz;
using nlohmann::json;
using Db = SQLite::Database;

// These uids match rows planted by pflanze_baum. The tests find the same object on both sides by
// uid, because integer ids belong to one database only.
constexpr const char* kMathe = "aaaa0000000000000000000000000001";
constexpr const char* kBruch = "aaaa0000000000000000000000000002";
constexpr const char* kKuerzen = "aaaa0000000000000000000000000003";
constexpr const char* kWoche = "bbbb0000000000000000000000000010";
constexpr const char* kTag = "bbbb0000000000000000000000000011";

// One side of the hand-over with its own in-memory database. The two sides share no state; content
// passes between them only as a transfer::Bundle. `mit` returns plain auto, so a callback's result
// comes back by value.
struct Seite {
  store::Store store = store::Store::open_in_memory();
  template <class F>
  auto mit(F&& f) {
    return store.with([&](Db& db) { return f(db); });
  }
  // The table name is spliced in because SQL cannot bind an identifier; the uid is bound.
  std::int64_t id(const char* table, const std::string& uid) {
    return mit([&](Db& db) {
      return sql::one<std::int64_t>(db, std::string("SELECT id FROM ") + table + " WHERE uid = ?1", uid);
    });
  }
  // The way back from id to uid. Together with `id` it translates a row of S into the same row of
  // R: take the uid in S, then look it up in R.
  std::string uid(const char* table, std::int64_t id) {
    return mit([&](Db& db) {
      return sql::one<std::string>(db, std::string("SELECT uid FROM ") + table + " WHERE id = ?1", id);
    });
  }
  template <class T>
  T one(const std::string& query) {
    return mit([&](Db& db) { return sql::one<T>(db, query); });
  }
};

// Does what Seite::id does, for code that already runs inside a `mit` callback and holds the Db.
std::int64_t id_in(Db& db, const char* table, const std::string& uid) {
  return sql::one<std::int64_t>(db, std::string("SELECT id FROM ") + table + " WHERE uid = ?1", uid);
}

// Every row of every table, as text: what "nothing written" is checked against.
std::string inhalt(Db& db) {
  // The names are collected before any table is read. Ordering them keeps two dumps comparable,
  // and skipping sqlite_* leaves out SQLite's own bookkeeping, such as the AUTOINCREMENT counters.
  std::vector<std::string> tabellen;
  sql::for_each_row(db,
                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
                    [&](const SQLite::Statement& st) { tabellen.push_back(st.getColumn(0).getString()); });
  std::string out;
  for (const auto& t : tabellen) {
    out += "#" + t + "\n";
    sql::for_each_row(db, "SELECT * FROM " + sql::quote_identifier(t), [&](const SQLite::Statement& st) {
      // NULL is written as ∅, so a change from NULL to an empty string still shows. A row (1,
      // NULL, 'a') becomes "1|∅|a|".
      for (int i = 0; i < st.getColumnCount(); ++i)
        out += (st.getColumn(i).isNull() ? "∅" : st.getColumn(i).getString()) + "|";
      out += "\n";
    });
  }
  return out;
}

bank::questions::QuestionInput frage(std::int64_t topic, const std::string& title, const std::string& qtype = "open",
                                     const std::string& options = "{}") {
  // The body is the same for every question, so two inputs differ only in topic, type, title and
  // options. Tests that update a question pass the topic it already sits in, which leaves the
  // title as the one difference.
  bank::questions::QuestionInput in;
  in.topic_id = topic;
  in.qtype = qtype;
  in.title = title;
  in.body_md = "Text";
  in.options_json = options;
  return in;
}

void sitzung_mit(Db& db, std::int64_t question) {
  // The link in session_questions is what makes a question count as asked: a changed answer then
  // becomes a grading conflict, and a dropped question is archived instead of deleted. The start
  // lies before the hand-over date set in weitergeben.
  db.exec("INSERT INTO sessions (join_mode, join_code, started_at) VALUES ('anonymous', 'X', '2020-01-02 00:00:00')");
  sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, ?2, 0)",
               db.getLastInsertRowid(), question);
}

// Sender S hands Mathe (with its questions) or the playlist Woche to receiver R with the baton; R
// edits and hands it back as run 2, which S takes over. S's content predates the reference time.
class Uebernahme : public ::testing::Test {
 public:
  // Public, like the members below, because Frisch objects are set up by hand and the callbacks of
  // the case table reach into the fixture from outside.
  void SetUp() override {
    // Several tests compare German messages and trash titles word for word.
    common::i18n::set_locale("de");
    s.mit([&](Db& db) {
      testing::pflanze_baum(db);
      fall = bank::scenarios::scenario_create(db, 2, "Fall", "Ein Fall", "{}");
      a = bank::questions::question_create(db, frage(2, "Kürzen?"));
      n = bank::questions::question_create(db, frage(2, "Zahl", "numeric", R"({"answer":5,"tolerance":0})"));
      w = bank::questions::question_create(db, frage(3, "Weg"));
      x = bank::questions::question_create(db, frage(3, "Extra"));
      // Playlist 11 (Tag) gets n in slot 0 and a in slot 1. The grading test later checks that the
      // item of n follows the uid to the new version.
      sql::execute(db,
                   "INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (11, ?1, 0), (11, ?2, 1)",
                   n, a);
      store::lift::run(db);
      // Rows created just now would be newer than the hand-over date of 2020-06-01 and would all
      // look like local edits. Backdating comes last, so it also covers timestamps written by the
      // steps before it.
      for (const char* t : {"topics", "questions", "scenarios", "playlists"})
        db.exec(std::string("UPDATE ") + t +
                " SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");
    });
  }

  // The first hand-over S -> R; R imports it as first contact.
  void weitergeben(const std::string& art) {
    // Mathe is topic 1 and Woche is playlist 10 in S. These ids hold only there; zurueck finds the
    // same roots in R by uid.
    const std::int64_t wurzel = art == "topic" ? 1 : 10;
    auto hin = s.mit([&](Db& db) {
      auto p = weitergabe::weitergabe_bauen(db, art, wurzel, "Rita", true, "inst-s", "Sam");
      weitergabe::weitergabe_vermerken(db, art, p.uid, "Rita", true, p.lauf);
      // Puts the hand-over between the backdated content (January 2020) and whatever a test edits
      // afterwards at the real time. Otherwise an edit in the same second as the hand-over could
      // not be told from older content. No WHERE is needed, as S has recorded just this one
      // hand-over.
      db.exec("UPDATE staffelstab SET weitergegeben_am = '2020-06-01 00:00:00'");
      return p;
    });
    // R starts without the planted tree, so everything in the package is new to it and gets R's
    // own ids.
    r.mit([&](Db& db) { transfer::import_bundle(db, hin.bundle, std::nullopt, std::string("paket.zvx")); });
    // zurueck reads this to choose the root, so weitergeben has to run first.
    art_ = art;
  }

  // R's package back to S (run 2).
  transfer::Bundle zurueck() {
    const std::string uid = art_ == "topic" ? kMathe : kWoche;
    // The package is only built, not recorded in R. Its run is 2 because R knows run 1 from the
    // import.
    return r.mit([&](Db& db) {
      store::lift::run(db);
      const auto id = sql::one<std::int64_t>(
          db, std::string("SELECT id FROM ") + (art_ == "topic" ? "topics" : "playlists") + " WHERE uid = ?1", uid);
      return weitergabe::weitergabe_bauen(db, art_, id, "Sam", true, "inst-r", "Rita").bundle;
    });
  }

  us::Vorschau vorschau(const transfer::Bundle& b) {
    return s.mit([&](Db& db) {
      // The whole database is dumped before and after, so each preview in these tests also proves
      // that it wrote nothing. A mismatch is reported, but the preview is still returned for the
      // caller's checks.
      const std::string vorher = inhalt(db);
      auto v = uebernahme::vorschau(db, b);
      EXPECT_EQ(inhalt(db), vorher) << "a preview writes nothing";
      return v;
    });
  }

  // The real run with its own preview, committed like `uebernehmen` (without the holder row).
  std::pair<us::Vorschau, us::Ergebnis> echt(const transfer::Bundle& b, const us::Entscheidungen& e = {}) {
    return s.mit([&](Db& db) {
      // Everything up to the commit is one transaction; if a step throws, the destructor rolls it
      // back. As no holder row is written, the same package can be run again with other decisions,
      // which `uebernehmen` would refuse.
      SQLite::Transaction t(db);
      store::lift::run(db);
      auto l = uebernahme::lauf_anlegen(db, b, e, true, std::string("paket.zvx"));
      uebernahme::laufen(l);
      t.commit();
      // `laufen` has filled both by now. The run's own preview reflects the decisions passed in,
      // so it may differ from one made without them.
      return std::pair{l.vorschau, l.ergebnis};
    });
  }

  // s is the sender, r the receiver.
  Seite s, r;
  std::string art_;
  // Ids of the scenario and the four questions in S. For R they must be translated through the
  // uid.
  std::int64_t fall = 0, a = 0, n = 0, w = 0, x = 0;
};

// Expected preview counts, in the order the table rows list them. A moved question counts under
// verschoben here, whereas the result has no such counter and reports it under geaendert.
struct Zaehler {
  std::uint64_t neu, geaendert, gleich, entfernt, verschoben;
};

// A fresh sender and receiver for each case of a table.
struct Frisch : Uebernahme {
  // TestBody is pure virtual in gtest's Test, so an empty one is needed to create the fixture as a
  // plain object. gtest does not drive such an object: SetUp must be called by hand.
  void TestBody() override {}
};

TEST(UebernahmeThemen, PreviewAndRealRunCountAlike) {
  struct Fall {
    const char* name;
    std::function<void(Seite&, Uebernahme&)> aendern;  // on R, after the hand-over
    Zaehler vorschau;
    std::uint64_t neu, geaendert, entfernt;  // of the result
  };
  // Takes a question id of S and returns the id of the same question in R. The Db passed in is
  // R's, while the uid is read from S's separate store.
  const auto q = [](Db& db, Uebernahme& f, std::int64_t s_id) {
    return id_in(db, "questions", f.s.uid("questions", s_id));
  };
  // The untouched package holds eight objects: three topics (Mathe, Bruch, Kürzen), one scenario
  // and four questions. Each row gives the edit on R, the five preview counts, then neu, geaendert
  // and entfernt of the result.
  const std::vector<Fall> faelle = {
      {"nothing changed", [](Seite&, Uebernahme&) {}, {0, 0, 8, 0, 0}, 0, 0, 0},
      {"topic renamed",
       [](Seite& r, Uebernahme&) {
         r.mit([&](Db& db) { bank::questions::topic_rename(db, id_in(db, "topics", kBruch), "Brüche"); });
       },
       {0, 1, 7, 0, 0},
       0,
       1,
       0},
      {"name differs only in white space",
       [](Seite& r, Uebernahme&) {
         // Plain SQL puts the blanks in as they are. Names are compared without surrounding white
         // space, so all eight objects stay gleich and S keeps its spelling.
         r.mit([&](Db& db) { db.exec("UPDATE topics SET name = ' Bruch ' WHERE name = 'Bruch'"); });
       },
       {0, 0, 8, 0, 0},
       0,
       0,
       0},
      {"question moved to another topic",
       [&](Seite& r, Uebernahme& f) {
         r.mit([&](Db& db) {
           // Only the topic changes, from Kürzen to Bruch. The preview counts seven gleich and one
           // verschoben; the result counts one geaendert.
           sql::execute(db, "UPDATE questions SET topic_id = ?2 WHERE id = ?1", q(db, f, f.w),
                        id_in(db, "topics", kBruch));
         });
       },
       {0, 0, 7, 0, 1},
       0,
       1,
       0},
      {"question added",
       [](Seite& r, Uebernahme&) {
         r.mit([&](Db& db) { bank::questions::question_create(db, frage(id_in(db, "topics", kKuerzen), "Neu")); });
       },
       {1, 0, 8, 0, 0},
       1,
       0,
       0},
      {"question dropped",
       [&](Seite& r, Uebernahme& f) {
         // x was never asked in a session, so S really deletes it. The archiving case has its own
         // test below.
         r.mit([&](Db& db) { bank::question_usage::question_delete(db, q(db, f, f.x)); });
       },
       {0, 0, 7, 1, 0},
       0,
       0,
       1},
      // The question moves into a topic that only the real run creates: the preview moves it too.
      {"question moved into a new topic",
       [&](Seite& r, Uebernahme& f) {
         r.mit([&](Db& db) {
           const auto neu = bank::questions::topic_create(db, id_in(db, "topics", kMathe), "Neu");
           // The new topic is the one neu and w the one verschoben; the other seven objects stay
           // gleich. In the result the move shows up as one geaendert.
           sql::execute(db, "UPDATE questions SET topic_id = ?2 WHERE id = ?1", q(db, f, f.w), neu);
         });
       },
       {1, 0, 7, 0, 1},
       1,
       1,
       0},
      {"options equal but for 5 written 5.0",
       [&](Seite& r, Uebernahme& f) {
         r.mit([&](Db& db) {
           // Key order and number spelling both differ from S's text, yet the values are equal.
           // The options are therefore compared as JSON values, not as strings.
           sql::execute(db, "UPDATE questions SET options_json = ?2 WHERE id = ?1", q(db, f, f.n),
                        R"({"tolerance":0,"answer":5.0})");
         });
       },
       {0, 0, 8, 0, 0},
       0,
       0,
       0},
      {"answer changed, never asked",
       [&](Seite& r, Uebernahme& f) {
         r.mit([&](Db& db) {
           // The answer goes from 5 to 7, but n is in no session of S. It is an ordinary change,
           // and `wertung` stays empty.
           sql::execute(db, "UPDATE questions SET options_json = ?2 WHERE id = ?1", q(db, f, f.n),
                        R"({"answer":7,"tolerance":0})");
         });
       },
       {0, 1, 7, 0, 0},
       0,
       1,
       0},
  };
  for (const auto& fall : faelle) {
    SCOPED_TRACE(fall.name);
    // Each case gets new databases, so the edit of one cannot shift the counts of the next.
    Frisch f;
    f.SetUp();
    f.weitergeben("topic");
    fall.aendern(f.r, f);
    const auto paket = f.zurueck();
    const auto v = f.vorschau(paket);
    EXPECT_FALSE(v.veraltet);
    EXPECT_EQ(v.lauf, 2);
    EXPECT_EQ(v.von_name, "Rita");
    EXPECT_EQ((std::vector<std::uint64_t>{v.neu, v.geaendert, v.gleich, v.entfernt, v.verschoben}),
              (std::vector<std::uint64_t>{fall.vorschau.neu, fall.vorschau.geaendert, fall.vorschau.gleich,
                                          fall.vorschau.entfernt, fall.vorschau.verschoben}));
    EXPECT_TRUE(v.wertung.empty());
    EXPECT_TRUE(v.lokal.empty());
    const auto [eigene, ergebnis] = f.echt(paket);
    // Compares the complete preview, not only the counters: what the user was shown must be what
    // the real run does.
    EXPECT_EQ(eigene, v);
    // Without a conflict no second version of a question is made, so kopien is 0 in each case.
    EXPECT_EQ((std::vector<std::uint64_t>{ergebnis.neu, ergebnis.geaendert, ergebnis.entfernt, ergebnis.kopien}),
              (std::vector<std::uint64_t>{fall.neu, fall.geaendert, fall.entfernt, 0}));
    // Taken over, the same package changes nothing more.
    const auto danach = f.vorschau(paket);
    EXPECT_EQ(danach.neu + danach.geaendert + danach.entfernt + danach.verschoben, 0u);
  }
}

TEST_F(Uebernahme, GradingConflictMakesANewVersionUnlessSkipped) {
  // The session exists before the hand-over, so S has already asked n with the answer 5.
  s.mit([&](Db& db) { sitzung_mit(db, n); });
  weitergeben("topic");
  const auto rn = r.id("questions", s.uid("questions", n));
  r.mit([&](Db& db) {
    sql::execute(db, "UPDATE questions SET options_json = ?2 WHERE id = ?1", rn, R"({"answer":7,"tolerance":0})");
  });
  const auto paket = zurueck();
  const std::string uid_n = s.uid("questions", n);

  const auto v = vorschau(paket);
  ASSERT_EQ(v.wertung.size(), 1u);
  EXPECT_EQ(v.wertung[0], (us::WertungsKonflikt{uid_n, "Zahl", 1}));
  EXPECT_EQ(v.geaendert, 1u);

  {
    us::Entscheidungen auslassen;
    // Skipping leaves the question as it is in S. In the run's own preview it moves from geaendert
    // to gleich, so that count rises by one. S is unchanged afterwards, and the next run starts
    // from the same state.
    auslassen.wertung[uid_n] = "auslassen";
    const auto [eigene, e] = echt(paket, auslassen);
    EXPECT_EQ(e.ausgelassen, 1u);
    EXPECT_EQ(e.geaendert, 0u);
    EXPECT_EQ(eigene.gleich, v.gleich + 1);
    EXPECT_EQ(
        s.mit([&](Db& db) { return sql::one<std::string>(db, "SELECT options_json FROM questions WHERE id = ?1", n); }),
        R"({"answer":5,"tolerance":0})");
  }

  // Without a decision the conflict is solved by a new version. One question counts twice here: as
  // a copy and as a change.
  const auto [eigene, e] = echt(paket);
  EXPECT_EQ(eigene, v);
  EXPECT_EQ(e.kopien, 1u);
  EXPECT_EQ(e.geaendert, 1u);
  // The uid has moved to a new row with the incoming content. The old row n stays for its session
  // and receives a fresh uid of 32 characters, so the uid keeps naming the version both sides
  // share.
  const auto neu = s.id("questions", uid_n);
  EXPECT_NE(neu, n);
  EXPECT_NE(s.uid("questions", n), uid_n);
  EXPECT_EQ(s.uid("questions", n).size(), 32u);
  // The past session still points to the question it asked, while the playlist item now points to
  // the new version.
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM session_questions WHERE question_id = " + std::to_string(n)), 1);
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM playlist_items WHERE question_id = " + std::to_string(n)), 0);
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM playlist_items WHERE question_id = " + std::to_string(neu)), 1);
}

TEST_F(Uebernahme, LocalEditAfterTheHandOverIsAConflict) {
  weitergeben("topic");
  const std::string uid_a = s.uid("questions", a);
  // This edit carries the current time and is thus later than the hand-over, which is what makes
  // it a conflict. R changes the same question, so both sides have a title of their own.
  s.mit([&](Db& db) { bank::questions::question_update(db, a, frage(2, "A hier")); });
  r.mit([&](Db& db) {
    bank::questions::question_update(db, id_in(db, "questions", uid_a), frage(id_in(db, "topics", kBruch), "A dort"));
  });
  const auto paket = zurueck();
  const auto v = vorschau(paket);
  EXPECT_FALSE(v.vorgabe_behalten);
  ASSERT_EQ(v.lokal.size(), 1u);
  EXPECT_EQ(v.lokal[0], (us::LokalKonflikt{uid_a, "question", "A hier", "geaendert"}));

  us::Entscheidungen behalten;
  // "behalten" does not block the incoming version. Row a keeps its uid and becomes "A dort", and
  // the text of S survives as a copy under another uid. The counts of the preview stay the same,
  // unlike with "auslassen".
  behalten.lokal[uid_a] = "behalten";
  const auto [eigene, e] = echt(paket, behalten);
  EXPECT_EQ(eigene, v);
  EXPECT_EQ(e.kopien, 1u);
  EXPECT_EQ(s.mit([&](Db& db) { return sql::one<std::string>(db, "SELECT title FROM questions WHERE id = ?1", a); }),
            "A dort");
  EXPECT_EQ(s.mit([&](Db& db) {
    return sql::one<std::int64_t>(db, "SELECT count(*) FROM questions WHERE title = 'A hier' AND uid <> ?1", uid_a);
  }),
            1);
}

TEST_F(Uebernahme, DroppedObjectsAreDeletedOrArchivedAndRestorable) {
  // w has been asked in S and x has not. R drops both, so one package shows both ways of removing
  // a question.
  s.mit([&](Db& db) { sitzung_mit(db, w); });
  weitergeben("topic");
  const std::string uid_w = s.uid("questions", w), uid_x = s.uid("questions", x);
  // Made here after the hand-over: a "neu" conflict, kept without a decision.
  const auto spaet = s.mit([&](Db& db) { return bank::questions::question_create(db, frage(3, "Später")); });
  const std::string uid_spaet = s.uid("questions", spaet);
  r.mit([&](Db& db) {
    bank::question_usage::question_delete(db, id_in(db, "questions", uid_w));
    bank::question_usage::question_delete(db, id_in(db, "questions", uid_x));
  });
  const auto paket = zurueck();
  const auto v = vorschau(paket);
  EXPECT_EQ(v.entfernt, 2u);
  ASSERT_EQ(v.lokal.size(), 1u);
  EXPECT_EQ(v.lokal[0], (us::LokalKonflikt{uid_spaet, "question", "Später", "neu"}));

  const auto [eigene, e] = echt(paket);
  EXPECT_EQ(eigene, v);
  // Archived and deleted questions both count as entfernt: w stays as an archived row, x is gone.
  EXPECT_EQ(e.entfernt, 2u);
  EXPECT_EQ(s.one<std::int64_t>("SELECT archived FROM questions WHERE id = " + std::to_string(w)), 1);
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM questions WHERE id = " + std::to_string(x)), 0);
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM questions WHERE id = " + std::to_string(spaet)), 1);

  // The whole take-over makes a single trash entry, named after the root. Restoring it brings x
  // back under its old id and clears the archived mark of w.
  const auto eintraege = s.mit([](Db& db) { return store::papierkorb::liste(db); });
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(eintraege[0].art, "uebernahme");
  EXPECT_EQ(eintraege[0].titel, "Übernahme: Mathe");
  s.mit([&](Db& db) { store::papierkorb::wiederherstellen(db, eintraege[0].id); });
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM questions WHERE id = " + std::to_string(x)), 1);
  EXPECT_EQ(s.one<std::int64_t>("SELECT archived FROM questions WHERE id = " + std::to_string(w)), 0);

  // Decided "eingehend", the later question goes as well.
  us::Entscheidungen eingehend;
  eingehend.lokal[uid_spaet] = "eingehend";
  // After the restore w and x are there to be dropped again, and the later question joins them:
  // three removals instead of two.
  const auto [zweite, e2] = echt(paket, eingehend);
  EXPECT_EQ(zweite.entfernt, 3u);
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM questions WHERE id = " + std::to_string(spaet)), 0);
}

TEST_F(Uebernahme, TakeOverRecordsTheHolderAndRefusesTheSamePackageTwice) {
  weitergeben("topic");
  const auto paket = zurueck();
  const auto e = s.mit([&](Db& db) { return uebernahme::uebernehmen(db, paket, {}, std::string("p.zvx")); });
  // The id of Mathe in S, not the one it has in R.
  EXPECT_EQ(e.lokal_id, 1);
  EXPECT_EQ(e.art, "topic");
  EXPECT_EQ(
      s.one<std::string>("SELECT inhaber || '/' || coalesce(weitergegeben_am, '∅') || '/' || stab_gewechselt || '/' || "
                         "lauf || '/' || partner FROM staffelstab"),
      "ich/∅/1/2/Rita");
  EXPECT_EQ(s.one<std::string>("SELECT ereignis FROM staffelstab_verlauf ORDER BY id DESC LIMIT 1"), "uebernommen");
  const std::string vorher = s.mit([](Db& db) { return inhalt(db); });
  try {
    // The recorded run is now 2 and the package also carries 2. Only a higher run is taken over.
    s.mit([&](Db& db) { return uebernahme::uebernehmen(db, paket, {}, std::nullopt); });
    ADD_FAILURE() << "taken over twice";
  } catch (const AppError& fehler) {
    EXPECT_EQ(fehler.message(), "Dieses Paket ist nicht neuer als das zuletzt übernommene — es wurde nicht übernommen");
  }
  EXPECT_EQ(s.mit([](Db& db) { return inhalt(db); }), vorher);
  // The preview does not throw for an old package; it marks it as veraltet.
  EXPECT_TRUE(vorschau(paket).veraltet);
}

TEST_F(Uebernahme, APackageWhoseTopicUidsRepeatIsRefusedAndChangesNothing) {
  weitergeben("topic");
  auto paket = zurueck();
  // The child and the grandchild claim the root's uid: one uid would name three topics.
  ASSERT_FALSE(paket.topics.empty());
  // Walks down the first child twice, Mathe to Bruch to Kürzen, and gives each the uid of the
  // root. The loop ends early if a level has no children.
  auto* knoten = &paket.topics.front();
  for (int tiefe = 0; tiefe < 2 && !knoten->children.empty(); ++tiefe) {
    knoten = &knoten->children.front();
    knoten->uid = paket.topics.front().uid;
  }
  const std::string vorher = s.mit([](Db& db) { return inhalt(db); });
  // Preview and real run must refuse with the same message. As the preview throws, the
  // before-and-after check in `vorschau` is not reached, so the dump is compared once more after
  // the loop.
  for (const bool echt : {false, true}) {
    try {
      if (echt)
        s.mit([&](Db& db) { return uebernahme::uebernehmen(db, paket, {}, std::nullopt); });
      else
        vorschau(paket);
      ADD_FAILURE() << "taken over";
    } catch (const AppError& fehler) {
      EXPECT_EQ(fehler.message(), "Doppelte Themen-Kennung in der Datei: „" + *paket.topics.front().uid + "“");
    }
  }
  EXPECT_EQ(s.mit([](Db& db) { return inhalt(db); }), vorher);
}

TEST_F(Uebernahme, PlaylistPackageBringsItemsAndSlotsOver) {
  weitergeben("playlist");
  auto paket = zurueck();
  ASSERT_EQ(paket.playlists.size(), 1u);
  auto& woche = paket.playlists[0];
  ASSERT_EQ(woche.children.size(), 1u);
  auto& tag = woche.children[0];
  ASSERT_EQ(tag.items.size(), 2u);
  // The package is altered by hand to carry values that are not taken over as they stand:
  // priorities 0 and 7 both arrive as 2, and a pool_n of 900 arrives as 500.
  tag.items[0].priority = 0;
  tag.items[1].priority = 7;
  tag.pool_n = 900;
  transfer::PlaylistX block;
  block.name = "Block";
  block.kind = "complex";
  // Block belongs after the first of the two items. Ende asks for a place after 40 items, more
  // than there are, and therefore lands at the end.
  block.after_items = 1;
  tag.children.push_back(block);
  transfer::PlaylistX ende;
  ende.name = "Ende";
  ende.after_items = 40;
  tag.children.push_back(ende);

  const auto v = vorschau(paket);
  const auto [eigene, e] = echt(paket);
  EXPECT_EQ(eigene, v);
  EXPECT_EQ(v.neu, 2u);
  EXPECT_EQ(e.neu, 2u);
  const auto tag_id = s.id("playlists", kTag);
  EXPECT_EQ(s.one<std::int64_t>("SELECT pool_n FROM playlists WHERE id = " + std::to_string(tag_id)), 500);
  // Items and child nodes share one row of slots: first item 0, Block 1, second item 2, Ende 3.
  // The items therefore show 0 and 2, the children 1 and 3. The inner query sorts, so that the
  // joined text follows the slots.
  EXPECT_EQ(
      s.one<std::string>("SELECT group_concat(priority || ':' || sort_order, ',') FROM (SELECT * FROM playlist_items "
                         "WHERE playlist_id = " +
                         std::to_string(tag_id) + " ORDER BY sort_order)"),
      "2:0,2:2");
  EXPECT_EQ(s.one<std::string>("SELECT group_concat(name || ':' || kind || ':' || sort_order, ',') FROM (SELECT * FROM "
                               "playlists WHERE parent_id = " +
                               std::to_string(tag_id) + " ORDER BY sort_order)"),
            "Block:complex:1,Ende:section:3");
}

// A node made here after the hand-over is kept as "neu" even below a node the package dropped: it
// goes with that node's subtree all the same, and the take-over's trash entry brings both back.
TEST_F(Uebernahme, KeptNodeBelowARemovedNodeGoesWithItsSubtree) {
  weitergeben("playlist");
  s.mit([](Db& db) {
    // 11 is Tag, the node R is about to drop. The current time makes this child later than the
    // hand-over.
    db.exec(
        "INSERT INTO playlists (parent_id, kind, name, created_at, updated_at) "
        "VALUES (11, 'section', 'Neu hier', datetime('now'), datetime('now'))");
  });
  const auto neu_hier = s.one<std::int64_t>("SELECT id FROM playlists WHERE name = 'Neu hier'");
  r.mit([&](Db& db) { playlists::playlist_edit::playlist_delete(db, id_in(db, "playlists", kTag)); });
  const auto paket = zurueck();
  const auto v = vorschau(paket);
  // Only Tag counts as removed. Its new child is reported as a local conflict instead, although it
  // disappears along with Tag.
  EXPECT_EQ(v.entfernt, 1u);
  ASSERT_EQ(v.lokal.size(), 1u);
  EXPECT_EQ(v.lokal[0], (us::LokalKonflikt{s.uid("playlists", neu_hier), "node", "Neu hier", "neu"}));

  const auto [eigene, e] = echt(paket);
  EXPECT_EQ(eigene, v);
  EXPECT_EQ(e.entfernt, 1u);
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM playlists WHERE id IN (11, " + std::to_string(neu_hier) + ")"),
            0);
  const auto eintraege = s.mit([](Db& db) { return store::papierkorb::liste(db); });
  ASSERT_EQ(eintraege.size(), 1u);
  EXPECT_EQ(eintraege[0].titel, "Übernahme: Woche");
  s.mit([&](Db& db) { store::papierkorb::wiederherstellen(db, eintraege[0].id); });
  EXPECT_EQ(s.one<std::int64_t>("SELECT count(*) FROM playlists WHERE id IN (11, " + std::to_string(neu_hier) + ")"),
            2);
}

TEST(UebernahmeSlots, ItemsAndChildrenShareOneOrder) {
  transfer::PlaylistX p;
  p.items.resize(2);
  // How many items each child follows, with two items present. No value and 5, which is beyond the
  // end, both mean last; the two zeros go before the first item.
  const std::vector<std::optional<std::uint64_t>> after = {std::nullopt, 0, 5, 0};
  for (const auto& a : after) {
    transfer::PlaylistX kind;
    kind.after_items = a;
    p.children.push_back(kind);
  }
  const auto s = uebernahme_playlists::slots(p);
  // Slots 0 and 1 go to children 1 and 3, slots 2 and 3 to the items, slots 4 and 5 to children 0
  // and 2. Children wanting the same place keep their order. `kind_slot` runs parallel to
  // `kinder`: entry 2 says that child 0 has slot 4.
  EXPECT_EQ(s.items, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(s.kinder, (std::vector<std::size_t>{1, 3, 0, 2}));
  EXPECT_EQ(s.kind_slot, (std::vector<std::int64_t>{0, 1, 4, 5}));
}

TEST(UebernahmeNotiz, NotesMergeWithTheSendersName) {
  common::i18n::set_locale("de");
  struct Fall {
    const char* hier;
    const char* eingehend;
    const char* danach;
  } faelle[] = {
      {"", "Neu", "Neu"},
      {"Alt und mehr", "Alt", "Alt und mehr"},
      {"Alt", "Alt und mehr", "Alt und mehr"},
      {"Eigenes", "  ", "Eigenes"},
      {"Eigenes", "Fremdes", "Eigenes\n\n— von Rita:\nFremdes"},
  };
  auto store = store::Store::open_in_memory();
  transfer::Bundle b;
  const us::Entscheidungen keine;
  for (const auto& f : faelle) {
    store.with([&](Db& db) {
      db.exec("DELETE FROM topics");
      sql::execute(db, "INSERT INTO topics (id, name, note) VALUES (1, 'T', ?1)", f.hier);
      // An empty bundle and no decisions are enough, since only `notiz` is called. The sender's
      // name is set directly for the heading.
      lauf::Lauf l(db, b, keine, true);
      l.absender = "Rita";
      l.notiz(lauf::NotizArt::Topic, 1, f.eingehend);
      EXPECT_EQ(sql::one<std::string>(db, "SELECT note FROM topics WHERE id = 1"), f.danach)
          << f.hier << " + " << f.eingehend;
    });
  }
}

TEST(UebernahmeEntscheidungen, ObjectOrArrayOfTwoMaps) {
  struct Fall {
    const char* text;
    bool gut;
    // Expected number of entries per map; for refused input they are not checked.
    std::size_t wertung, lokal;
  } faelle[] = {
      {"null", true, 0, 0},
      {"{}", true, 0, 0},
      {"[]", true, 0, 0},
      {R"({"wertung":{"u":"kopie"},"lokal":{"v":"behalten","w":"eingehend"},"sonst":1})", true, 1, 2},
      {R"([{"u":"auslassen"},{"v":"behalten"}])", true, 1, 1},
      {R"([{},{},{}])", false, 0, 0},
      {R"({"wertung":{"u":1}})", false, 0, 0},
      {R"({"lokal":["behalten"]})", false, 0, 0},
      {R"("kopie")", false, 0, 0},
  };
  for (const auto& f : faelle) {
    const auto e = us::entscheidungen_lesen(json::parse(f.text));
    // Stops at the first wrong verdict, so the size checks below only see input that was meant to
    // be read.
    ASSERT_EQ(e.has_value(), f.gut) << f.text;
    if (!e) continue;
    EXPECT_EQ(e->wertung.size(), f.wertung) << f.text;
    EXPECT_EQ(e->lokal.size(), f.lokal) << f.text;
  }
}

}  // namespace
}  // namespace zv::handover
