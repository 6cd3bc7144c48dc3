// Reading a table request's query and resolving it on a read-only connection into the export scope.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "api/wunsch.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "archive/archive.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::api {
namespace {

namespace sql = store::sql;
using transfer::raw_data::Scope;

// A missing value prints as "-", so an unset bound stays visible in the expected text and cannot
// be mistaken for an empty one.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }
std::string opt(const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "-"; }

// The fields stand in fixed order: from, to, course, topic. The samples mark is appended only when
// set, so a plain filter reads "filter(-,-,k1,t-)" and one with samples "filter(-,-,k1,t-,b)".
std::string beschreiben(const stats::StatsFilter& f) {
  return opt(f.from) + "," + opt(f.to) + ",k" + opt(f.course_id) + ",t" + opt(f.topic_id) +
         (f.include_samples ? ",b" : "");
}

// Tries two alternatives and takes the third for granted: std::get throws if the scope holds
// something else, so a further alternative has to be added here before a test can describe it.
std::string beschreiben(const Scope& s) {
  if (const auto* f = std::get_if<Scope::Filter>(&s.art)) return "filter(" + beschreiben(f->filter) + ")";
  if (const auto* fs = std::get_if<Scope::FilterSession>(&s.art))
    return "filter_session(" + beschreiben(fs->filter) + ";" + std::to_string(fs->id) + ")";
  return "session(" + std::to_string(std::get<Scope::Session>(s.art).id) + ")";
}

// Courses and topics with the names the lookups must tell apart, and two ended sessions with
// answers on one day each (the later one in course "Mathe").
struct Datei {
  // Owns the directory of the database file, so it has to outlive the connections handed out by
  // lesend().
  store::testing::TempDir tmp;
  // Overwritten on each pass of the loop below, so it ends as the id of the session of 5 March.
  // Tests reach the one of 1 March as this value minus 1, which relies on the two being created
  // back to back.
  std::int64_t spaete_session = 0;

  Datei() {
    // Local to the constructor, so the writing store is gone before a test opens the file through
    // lesend().
    auto store = store::Store::open(tmp / "zentavio.db");
    store.with([&](SQLite::Database& db) {
      // The leading blank in ' Physik' is deliberate: the request's name is trimmed and the stored
      // one is not, so "Physik" must not find course 2.
      sql::execute(db,
                   "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Mathe', 'WS', 'x'),"
                   " (2, ' Physik', 'WS', 'x'), (3, 'Chemie', 'WS', 'x')");
      // Topics 10 and 11 share a name, and the one that is not archived must win. 12 and 13 are
      // both archived and differ only in case, so neither wins and the lookup is ambiguous. 14 is
      // found by its English name. 15 holds unreadable translations, which must not stop the
      // lookup by its own name.
      sql::execute(db,
                   "INSERT INTO topics (id, name, archived, i18n_json, created_at, updated_at) VALUES"
                   " (10, 'Brüche', 0, '{}', 'x', 'x'), (11, 'Brüche', 1, '{}', 'x', 'x'),"
                   " (12, 'Alt', 1, '{}', 'x', 'x'), (13, 'alt', 1, '{}', 'x', 'x'),"
                   " (14, 'Wellen', 0, '{\"en\":{\"name\":\"Waves\"}}', 'x', 'x'),"
                   " (15, 'Kaputt', 0, 'nicht json', 'x', 'x')");
      sql::execute(db,
                   "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at)"
                   " VALUES (1, 10, 'mc_single', 'F', 'x', 'x')");
      for (const auto& [start, course] : {std::pair{"2024-03-01 10:00:00", 3}, std::pair{"2024-03-05 09:00:00", 1}}) {
        const auto id = archive::create_session(db, course, "anonymous", std::string("C") + start);
        // Sets start and end to the same fixed time, so the session counts as ended and "latest"
        // does not depend on when the test runs.
        sql::execute(db, "UPDATE sessions SET started_at = ?2, ended_at = ?2 WHERE id = ?1", id, start);
        sql::execute(db, "INSERT INTO session_questions (session_id, question_id, sort_order) VALUES (?1, 1, 0)", id);
        // Has to be read before upsert_participant, whose own insert on this connection would
        // change the last row id.
        const auto sq = db.getLastInsertRowid();
        const auto sp = archive::upsert_participant(db, id, "c", "P", std::nullopt);
        archive::record_answer(db, sq, sp, "{}", std::nullopt, std::nullopt);
        spaete_session = id;
      }
    });
  }
  SQLite::Database lesend() const { return store::Store::nur_lesend(tmp / "zentavio.db"); }
};

class Queries : public ::testing::Test {
 protected:
  // The locale outlives a single test, so it is set before and after; otherwise the English test
  // could change the German texts expected by the others.
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }

  std::string heute() { return sql::one<std::string>(db, "SELECT date('now', 'localtime')"); }
  // Builds the SQLite modifier as bound text, such as "-6 days". A span of 7 days starts at
  // vor(6), because today counts as one of them.
  std::string vor(int tage) {
    return sql::one<std::string>(db, "SELECT date('now', 'localtime', ?1)", "-" + std::to_string(tage) + " days");
  }
  // The scope, or the refusal of reading or resolving.
  std::string ergebnis(const Query& q, bool samples = false) {
    const auto w = wunsch(q);
    if (!w) return "! " + w.error();
    const auto s = aufloesen(db, *w, samples);
    if (!s) return "! " + s.error();
    return beschreiben(*s);
  }

  // Declared before db because members are built in this order and destroyed in reverse: the file
  // exists before it is opened, and the connection closes before the directory goes.
  Datei datei;
  SQLite::Database db = datei.lesend();
};

// A session_id that is not blank beats session, and a plain id wins over day and course filters.
// The file holds two sessions, yet 42 and -5 resolve: a plain id is not looked up. "letzte" picks
// the latest session within the filter, so with course Chemie it is the earlier one, and with a
// start in 2030 it is id 0, meaning none matched. "heute" replaces both tage and von.
TEST_F(Queries, ReadAndResolve) {
  struct Fall {
    Query query;
    std::string erwartet;
  };
  const std::string gestern = vor(1);
  const std::string heute_ = heute();
  // tage wins over von but leaves bis alone, and its range is checked first: 3661 with a broken
  // von reports tage. Dates must exist in the calendar: 29 February passes for 2000 and 2024 but
  // not for 1900 or 2023. An id beats a name, so kurs_id 3 hides the unknown course name, whereas
  // an unknown name beside a plain session id is still refused.
  const Fall faelle[] = {
      {{}, "filter(-,-,k-,t-)"},
      {{{"format", "csv"}, {"probe", "x"}}, "filter(-,-,k-,t-)"},
      {{{"session_id", "  "}, {"session", "42"}}, "session(42)"},
      {{{"session_id", "42"}, {"session", "x"}}, "session(42)"},
      {{{"session_id", " +7 "}}, "session(7)"},
      {{{"session_id", "-5"}}, "session(-5)"},
      {{{"session_id", "5.0"}}, "! session_id: Kennung, „letzte“ oder „heute“ erwartet"},
      {{{"session_id", "99999999999999999999"}}, "! session_id: Kennung, „letzte“ oder „heute“ erwartet"},
      {{{"session_id", "LETZTE"}}, "filter_session(-,-,k-,t-;" + std::to_string(datei.spaete_session) + ")"},
      {{{"session", "Latest"}}, "filter_session(-,-,k-,t-;" + std::to_string(datei.spaete_session) + ")"},
      {{{"session_id", "last"}, {"kurs", "chemie"}},
       "filter_session(-,-,k3,t-;" + std::to_string(datei.spaete_session - 1) + ")"},
      {{{"session_id", "letzte"}, {"von", "2030-01-01"}}, "filter_session(2030-01-01,-,k-,t-;0)"},
      {{{"session_id", "Today"}, {"von", "2020-01-01"}, {"tage", "30"}}, "filter(" + heute_ + "," + heute_ + ",k-,t-)"},
      {{{"session_id", "7"}, {"tage", "3"}, {"kurs_id", "2"}}, "session(7)"},
      {{{"session_id", "7"}, {"kurs", "Gibtsnicht"}}, "! kurs: „Gibtsnicht“ gibt es nicht"},
      {{{"tage", "0"}}, "! tage: 1 bis 3660"},
      {{{"tage", "3661"}}, "! tage: 1 bis 3660"},
      {{{"tage", ""}}, "filter(-,-,k-,t-)"},
      {{{"tage", "+7"}}, "filter(" + vor(6) + ",-,k-,t-)"},
      {{{"tage", "7x"}}, "! tage: keine Zahl"},
      {{{"tage", "1"}}, "filter(" + heute_ + ",-,k-,t-)"},
      {{{"tage", "7"}, {"von", "2020-01-01"}}, "filter(" + vor(6) + ",-,k-,t-)"},
      {{{"tage", "7"}, {"bis", "2020-01-01"}}, "filter(" + vor(6) + ",2020-01-01,k-,t-)"},
      {{{"tage", "3661"}, {"von", "kaputt"}}, "! tage: 1 bis 3660"},
      {{{"von", "2024-02-29"}}, "filter(2024-02-29,-,k-,t-)"},
      {{{"von", "2000-02-29"}, {"bis", "2024-12-31"}}, "filter(2000-02-29,2024-12-31,k-,t-)"},
      {{{"von", "2023-02-29"}}, "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet"},
      {{{"von", "1900-02-29"}}, "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet"},
      {{{"von", "2024-2-1"}}, "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet"},
      {{{"von", "2024-13-01"}}, "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet"},
      {{{"von", "2024-04-31"}}, "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet"},
      {{{"von", "0000-01-01"}}, "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet"},
      {{{"bis", "GESTERN"}}, "filter(-," + gestern + ",k-,t-)"},
      {{{"bis", "yesterday"}, {"von", " heute "}}, "filter(" + heute_ + "," + gestern + ",k-,t-)"},
      {{{"kurs_id", "x"}}, "! kurs_id: keine Zahl"},
      {{{"thema_id", "1e3"}}, "! thema_id: keine Zahl"},
      {{{"kurs", "mathe"}}, "filter(-,-,k1,t-)"},
      {{{"kurs", "  MATHE "}}, "filter(-,-,k1,t-)"},
      {{{"kurs", "Physik"}}, "! kurs: „Physik“ gibt es nicht"},
      {{{"kurs_id", "3"}, {"kurs", "Gibtsnicht"}}, "filter(-,-,k3,t-)"},
      {{{"kurs", ""}}, "filter(-,-,k-,t-)"},
      {{{"thema", "brüche"}}, "filter(-,-,k-,t10)"},
      {{{"thema", "BRÜCHE"}}, "filter(-,-,k-,t10)"},
      {{{"thema", "Alt"}}, "! thema: „Alt“ ist mehrdeutig (Kennungen 12, 13) — bitte thema_id verwenden"},
      {{{"thema", "waves"}}, "filter(-,-,k-,t14)"},
      {{{"thema_id", "99"}, {"thema", "waves"}}, "filter(-,-,k-,t99)"},
      {{{"thema", "kaputt"}}, "filter(-,-,k-,t15)"},
      {{{"Format", "json"}}, "! Unbekannter Parameter: Format"},
      {{{"session_id", "1"}, {"sortierung", "x"}}, "! Unbekannter Parameter: sortierung"},
  };
  for (const auto& f : faelle) {
    std::string text;
    for (const auto& [k, v] : f.query) text += k + "=" + v + "&";
    SCOPED_TRACE(text);
    EXPECT_EQ(ergebnis(f.query), f.erwartet);
  }
  // The same request with samples switched on: the flag has to arrive in the filter next to the
  // course.
  EXPECT_EQ(ergebnis({{"kurs", "mathe"}}, true), "filter(-,-,k1,t-,b)");
}

TEST_F(Queries, LookupTextsFollowTheInterfaceLanguage) {
  common::i18n::set_locale("en");
  EXPECT_EQ(ergebnis({{"kurs", "Keiner"}}), "! kurs: “Keiner” does not exist");
  EXPECT_EQ(ergebnis({{"thema", "ALT"}}), "! thema: “ALT” is ambiguous (IDs 12, 13) — please use thema_id");
  // The reading's own refusals stay German.
  EXPECT_EQ(ergebnis({{"tage", "0"}}), "! tage: 1 bis 3660");
}

TEST_F(Queries, HostileInputIsRefusedWithoutHarm) {
  Query viele;
  for (int i = 0; i < 10000; ++i) viele["k" + std::to_string(i)] = "v";
  // Just the prefix is compared, so the test does not depend on which of the 10,000 names is
  // reported.
  EXPECT_TRUE(ergebnis(viele).starts_with("! Unbekannter Parameter: k"));
  // One MiB of nines is far beyond 64 bits. For tage that means "keine Zahl", while a readable
  // number out of range, such as 3661, gets the range text.
  const std::string gross(1 << 20, '9');
  EXPECT_EQ(ergebnis({{"session_id", gross}}), "! session_id: Kennung, „letzte“ oder „heute“ erwartet");
  EXPECT_EQ(ergebnis({{"tage", gross}}), "! tage: keine Zahl");
  // 14 bytes cover "! kurs: " (8), the opening quote (3 in UTF-8) and three x, so the huge name
  // need not be repeated here.
  EXPECT_EQ(ergebnis({{"kurs", std::string(1 << 20, 'x')}}).substr(0, 14), "! kurs: „xxx");
  EXPECT_EQ(ergebnis({{"von", "\xff\xfe"}}), "! von: Datum als JJJJ-MM-TT, „heute“ oder „gestern“ erwartet");
  EXPECT_EQ(ergebnis({{"kurs", "Ma\xffthe"}}), "! kurs: „Ma\xffthe“ gibt es nicht");
  // Unlike the course name above, which is echoed byte for byte, an unknown parameter name must
  // come back as valid UTF-8.
  const auto unbekannt = ergebnis({{"\xff\xfe", "1"}});
  EXPECT_TRUE(unbekannt.starts_with("! Unbekannter Parameter: ")) << unbekannt;
  EXPECT_TRUE(common::text::is_valid_utf8(unbekannt));
}

}  // namespace
}  // namespace zv::api
