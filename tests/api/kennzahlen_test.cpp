// The figure tables and the whole table work of a request, on a small lesson file and on the
// generated archive of the statistics tests (where the balance and the latest session are checked
// against the complete raw-data export).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "api/kennzahlen.hpp"
#include "api/tabelle.hpp"
#include "api/wunsch.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "stats/archive.hpp"
#include "archive/archive.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::api {
namespace {

namespace sql = store::sql;
using transfer::raw_data::Cell;
using transfer::raw_data::Scope;
using transfer::raw_data::Table;
using transfer::raw_schutz::Schutz;

// A name may be written with an underscore or a hyphen and comes back with the hyphen. Capitals
// and trailing spaces are not forgiven, and the raw tables "fragen" and "sessions" are not
// figures.
TEST(Kennzahlen, NamesAndRounding) {
  EXPECT_EQ(kennzahlen::normiert("fragen_kennzahlen"), "fragen-kennzahlen");
  EXPECT_EQ(kennzahlen::normiert("fragen-kennzahlen"), "fragen-kennzahlen");
  EXPECT_EQ(kennzahlen::normiert("bilanz"), "bilanz");
  for (const char* nein : {"Themen", "bilanz ", "fragen", "sessions", ""})
    EXPECT_EQ(kennzahlen::normiert(nein), std::nullopt);
  EXPECT_DOUBLE_EQ(kennzahlen::gerundet(2.0 / 3.0, 3), 0.667);
  EXPECT_DOUBLE_EQ(kennzahlen::gerundet(-0.12345, 3), -0.123);
  EXPECT_DOUBLE_EQ(kennzahlen::gerundet(0.5, 3), 0.5);
  // 0.0625 is exact in binary, so at three places it is a true half: 62.5 thousandths become 63,
  // where rounding to even would give 62.
  EXPECT_DOUBLE_EQ(kennzahlen::gerundet(0.0625, 3), 0.063) << "halves away from zero";
  EXPECT_DOUBLE_EQ(kennzahlen::gerundet(-0.0625, 3), -0.063);
  EXPECT_DOUBLE_EQ(kennzahlen::gerundet(300.0 / 7.0, 1), 42.9);
}

// Two lessons of course "Kurs A": in the first four revealed questions (three of topic
// "Bruchrechnen", which has seven active questions, one of "Geometrie"); person 1 answers all four
// (three right), persons 2 and 4 the first three, person 3 only the fourth. The second lesson asks
// the geometry question again without revealing it, and only person 1 answers.
struct Stunden {
  store::testing::TempDir tmp;
  std::int64_t s1 = 0, s2 = 0, topic_bruch = 0, topic_geo = 0, q1 = 0;
  // Filled from index 0, so person n stands at n - 1.
  std::vector<std::int64_t> sp1;  // participant rows of the first lesson, persons 1..4
  // Person 1 joins the second lesson with a participant row of its own.
  std::int64_t sp2 = 0;

  Stunden() {
    auto store = store::Store::open(tmp / "zentavio.db");
    store.with([&](SQLite::Database& db) {
      sql::execute(db, "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'Kurs A', 'WS', 'x')");
      sql::execute(db,
                   "INSERT INTO topics (id, name, created_at, updated_at) VALUES (1, 'Bruchrechnen', 'x', 'x'),"
                   " (2, 'Geometrie', 'x', 'x')");
      // The insert above sets these ids itself, so they need not be read back.
      topic_bruch = 1;
      topic_geo = 2;
      // Each question has the choices "a" and "b" with "a" correct, so the letters in the answer
      // table below read as right and wrong.
      const auto frage = [&](std::int64_t topic, int n) {
        sql::execute(db,
                     "INSERT INTO questions (topic_id, qtype, title, options_json, created_at, updated_at)"
                     " VALUES (?1, 'mc_single', ?2, ?3, 'x', 'x')",
                     topic, "Frage " + std::to_string(n),
                     R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})");
        return db.getLastInsertRowid();
      };
      std::vector<std::int64_t> q;
      for (int i = 1; i <= 3; ++i) q.push_back(frage(1, i));
      q.push_back(frage(2, 4));
      // These four are never asked and not kept in q. They raise the active questions of the first
      // topic from three to seven, which makes its coverage 3 of 7.
      for (int i = 5; i <= 8; ++i) frage(1, i);
      q1 = q[0];
      // The start is passed in twice, at creation and as started_at, and the end is set one hour
      // later.
      const auto sitzung = [&](const char* start) {
        const auto id = archive::create_session(db, 1, "named", start);
        sql::execute(db, "UPDATE sessions SET started_at = ?2, ended_at = datetime(?2, '+1 hour') WHERE id = ?1", id,
                     start);
        return id;
      };
      // Whether revealed_at is set or null decides if the question enters the balance; "x" is
      // merely a value that is not null.
      const auto gestellt = [&](std::int64_t session, std::int64_t question, int pos, bool revealed) {
        sql::execute(db,
                     "INSERT INTO session_questions (session_id, question_id, sort_order, revealed_at)"
                     " VALUES (?1, ?2, ?3, ?4)",
                     session, question, pos, revealed ? std::optional<std::string>("x") : std::nullopt);
        return db.getLastInsertRowid();
      };
      s1 = sitzung("2024-05-01 10:17:00");
      for (int p = 1; p <= 4; ++p)
        sp1.push_back(
            archive::upsert_participant(db, s1, "c" + std::to_string(p), "Person " + std::to_string(p), std::nullopt));
      // One row per person and one column per question, with nullptr for no answer. Person 1 has
      // three right, the others one each.
      const char* antworten[4][4] = {
          {"a", "a", "a", "b"}, {"b", "b", "a", nullptr}, {nullptr, nullptr, nullptr, "a"}, {"a", "b", "b", nullptr}};
      // Goes question by question, so person 4 answers in the first question while person 3
      // appears only in the fourth. The balance rows and the anonymous numbers follow that order
      // of appearance: 1, 2, 4, 3.
      for (int k = 0; k < 4; ++k) {
        const auto sq = gestellt(s1, q[static_cast<std::size_t>(k)], k, true);
        for (int p = 0; p < 4; ++p)
          if (const char* c = antworten[p][k])
            archive::record_answer(db, sq, sp1[static_cast<std::size_t>(p)], std::string(R"({"choice":")") + c + "\"}",
                                   5.0, std::nullopt);
      }
      s2 = sitzung("2024-05-02 08:00:00");
      sp2 = archive::upsert_participant(db, s2, "c1", "Person 1", std::nullopt);
      // The question is not revealed, so this lesson yields a balance of 0 of 0 with an empty
      // quote.
      archive::record_answer(db, gestellt(s2, q[3], 0, false), sp2, R"({"choice":"a"})", 5.0, std::nullopt);
    });
  }

  // Prepares a request for a table, with names and CSV as the starting point; tests change single
  // fields afterwards.
  Auftrag auftrag(std::string_view kennzahl, Query query = {}) const {
    Auftrag a;
    auto w = wunsch(query);
    EXPECT_TRUE(w) << w.error();
    a.wunsch = *w;
    a.datenbank = tmp / "zentavio.db";
    // The three raw tables go into tabelle and other names into kennzahl, so "fragen" and
    // "fragen-kennzahlen" take different ways.
    if (kennzahl == "sessions" || kennzahl == "fragen" || kennzahl == "antworten")
      a.tabelle = std::string(kennzahl);
    else
      a.kennzahl = std::string(kennzahl);
    a.anonym = false;
    a.format = Format::Csv;
    return a;
  }
};

// The participant id as it is printed when people are not anonymised.
std::string s(std::int64_t sp) { return "S" + std::to_string(sp); }

// The whole CSV text is compared, so header, row order and empty cells are pinned too. The figure
// gewertet counts the revealed questions of the lesson, not the answers given: person 2 answered
// three, has one right and gets 1 of 4, or 25.
TEST(Kennzahlen, BalanceRowsPerSessionAndPerson) {
  Stunden st;
  const std::string k1 = std::to_string(st.s1) + ",2024-05-01 10:17:00,1,Kurs A,";
  const std::string k2 = std::to_string(st.s2) + ",2024-05-02 08:00:00,1,Kurs A,";
  const std::string kopf =
      "session_id,session_start_utc,kurs_id,kurs,teilnehmer_id,teilnehmer,richtig,gewertet,quote_pct\n";
  const auto p = [&](int n) { return s(st.sp1[static_cast<std::size_t>(n - 1)]) + ",Person " + std::to_string(n); };
  struct Fall {
    std::string name;
    Query query;
    // Switches the minimum group size on; the size itself comes from the settings row written
    // below.
    bool mindestgroesse;
    Rundung rundung;
    std::string erwartet;
  };
  // With a minimum of three, the fourth question (two answers) and the second lesson (one answer)
  // drop out. Person 3 vanishes, while person 1 keeps 3 of 4. The topic alone picks who is listed,
  // persons 1 and 3 in the first lesson, yet their balance still covers the whole lesson. With a
  // session id given as well, the topic no longer narrows the list and all four people appear.
  const Fall faelle[] = {
      {"all",
       {},
       false,
       Rundung::Keine,
       kopf + k1 + p(1) + ",3,4,75\n" + k1 + p(2) + ",1,4,25\n" + k1 + p(4) + ",1,4,25\n" + k1 + p(3) + ",1,4,25\n" +
           k2 + s(st.sp2) + ",Person 1,0,0,\n"},
      {"minimum drops small answer groups",
       {},
       true,
       Rundung::Keine,
       kopf + k1 + p(1) + ",3,4,75\n" + k1 + p(2) + ",1,4,25\n" + k1 + p(4) + ",1,4,25\n"},
      {"latest session", {{"session_id", "letzte"}}, false, Rundung::Keine, kopf + k2 + s(st.sp2) + ",Person 1,0,0,\n"},
      {"topic",
       {{"thema", "Geometrie"}},
       false,
       Rundung::Keine,
       kopf + k1 + p(1) + ",3,4,75\n" + k1 + p(3) + ",1,4,25\n" + k2 + s(st.sp2) + ",Person 1,0,0,\n"},
      {"one session, rounded to the hour",
       {{"session_id", std::to_string(st.s1)}, {"thema", "Geometrie"}},
       false,
       Rundung::Stunde,
       kopf + std::to_string(st.s1) + ",2024-05-01 10:00:00,1,Kurs A," + p(1) + ",3,4,75\n" + std::to_string(st.s1) +
           ",2024-05-01 10:00:00,1,Kurs A," + p(2) + ",1,4,25\n" + std::to_string(st.s1) +
           ",2024-05-01 10:00:00,1,Kurs A," + p(4) + ",1,4,25\n" + std::to_string(st.s1) +
           ",2024-05-01 10:00:00,1,Kurs A," + p(3) + ",1,4,25\n"},
      {"empty period", {{"von", "2030-01-01"}}, false, Rundung::Keine, kopf},
  };
  // The minimum group size of the lessons: three people.
  {
    auto store = store::Store::open(st.tmp / "zentavio.db");
    store.with([](SQLite::Database& db) {
      sql::execute(db, "INSERT INTO einstellungen (schluessel, wert) VALUES ('auswertung.mindestgroesse', '3')");
    });
  }
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    auto a = st.auftrag("bilanz", f.query);
    // The settings row is in the file for all six cases, but it takes effect only where this flag
    // is set.
    a.mindestgroesse = f.mindestgroesse;
    a.rundung = f.rundung;
    EXPECT_EQ(tabelle_bauen(a), f.erwartet);
  }
}

// Persons 1, 2, 4 and 3 become T1 to T4. Person 1 is T5 in the second lesson, as the numbers
// follow participant rows and do not link the lessons.
TEST(Kennzahlen, AnonymisedBalanceNumbersPeopleInOrderOfAppearance) {
  Stunden st;
  auto a = st.auftrag("bilanz");
  a.anonym = true;
  // The word "Teilnehmer" in the anonymous names depends on the language, so the test fixes it.
  common::i18n::set_locale("de");
  const auto text = tabelle_bauen(a);
  EXPECT_NE(text.find(",T1,Teilnehmer 1,3,4,75\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",T3,Teilnehmer 3,1,4,25\n"), std::string::npos) << text;  // person 4 appears third
  EXPECT_NE(text.find(",T5,Teilnehmer 5,0,0,\n"), std::string::npos) << text;
}

// The first topic gets three answers each from persons 1, 2 and 4, with 3, 1 and 1 right: 5 of 9
// gives 55.6, and 3 of 7 questions gives 42.9.
TEST(Kennzahlen, TopicAndQuestionFigures) {
  Stunden st;
  const auto themen = tabelle_bauen(st.auftrag("themen"));
  EXPECT_TRUE(
      themen.starts_with("thema_id,thema,ebene,antworten,reifegrad_pct,gespielte_fragen,aktive_fragen,abdeckung_pct\n"))
      << themen;
  // Nine answers to three of seven questions, five of them right.
  EXPECT_NE(themen.find("1,Bruchrechnen,0,9,55.6,3,7,42.9\n"), std::string::npos) << themen;
  const auto fragen = tabelle_bauen(st.auftrag("fragen-kennzahlen"));
  EXPECT_TRUE(
      fragen.starts_with("frage_id,frage_titel,fragetyp,thema_id,thema,einsaetze,antworten,schwierigkeit_p,"
                         "trennschaerfe,tote_distraktoren,pi_p_runde1,pi_p_runde2,zuletzt_gestellt\n"))
      << fragen;
  // Persons 1, 2 and 4 answered a, b and a, so 2 of 3 are right: 0.667.
  EXPECT_NE(fragen.find(std::to_string(st.q1) + ",Frage 1,mc_single,1,Bruchrechnen,1,3,0.667,"), std::string::npos)
      << fragen;
  // Two commas in a row before the date mean that pi_p_runde2 is empty.
  EXPECT_NE(fragen.find(",,2024-05-01 10:17:00\n"), std::string::npos) << "no peer-instruction pair: " << fragen;

  // In a period without lessons a topic that is listed has 0 answers and a null reifegrad_pct;
  // null keeps "nothing to measure" apart from a true 0 percent.
  auto json = st.auftrag("themen", {{"von", "2030-01-01"}});
  json.format = Format::Json;
  const auto leer = nlohmann::json::parse(tabelle_bauen(json));
  for (const auto& row : leer) {
    EXPECT_TRUE(row["reifegrad_pct"].is_null());
    EXPECT_EQ(row["antworten"], 0);
  }
}

TEST(Tabellen, RawTablesAndTheOneTimeView) {
  Stunden st;
  auto a = st.auftrag("sessions");
  a.format = Format::Json;
  const auto kompakt = tabelle_bauen(a);
  // The compact form has no line break at all, not even at its end.
  EXPECT_EQ(kompakt.find('\n'), std::string::npos);
  const auto sessions = nlohmann::json::parse(kompakt);
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0]["session_id"], st.s1);
  // JSON members come in alphabetical order, whereas the CSV further down starts with nutzer_id
  // and so keeps the order of the table's columns.
  EXPECT_LT(kompakt.find("\"beitrittsmodus\""), kompakt.find("\"kurs\""));
  EXPECT_LT(kompakt.find("\"semester\""), kompakt.find("\"session_id\""));
  // The one-time view only indents the JSON; parsed again, it must equal the compact result.
  a.probe = true;
  const auto huebsch = tabelle_bauen(a);
  EXPECT_TRUE(huebsch.starts_with("[\n  {\n    \"")) << huebsch.substr(0, 40);
  EXPECT_EQ(nlohmann::json::parse(huebsch), sessions);
  a.format = Format::Csv;
  EXPECT_EQ(tabelle_bauen(a).find("nutzer_id,nutzer,session_id,start_utc"), 0u);

  auto antworten = st.auftrag("antworten", {{"session_id", std::to_string(st.s2)}});
  const auto text = tabelle_bauen(antworten);
  // One line for the header and one for the single answer of the second lesson.
  EXPECT_EQ(std::ranges::count(text, '\n'), 2) << text;
}

TEST(Tabellen, RefusalsKeepTheirKinds) {
  Stunden st;
  // Turns success and each error code into a string, so all outcomes can be compared alike.
  // Exceptions other than AppError pass through and fail the test.
  const auto art = [&](Auftrag a) -> std::string {
    try {
      (void)tabelle_bauen(a);
      return "ok";
    } catch (const AppError& e) {
      return std::string(e.code());
    }
  };
  // A negative number is accepted when the query is read and is refused only when the table is
  // built, in the same way as the unknown id 999. An unknown course counts as invalid input
  // instead.
  EXPECT_EQ(art(st.auftrag("antworten", {{"session_id", "-5"}})), "not_found");
  EXPECT_EQ(art(st.auftrag("bilanz", {{"session_id", "999"}})), "not_found");
  EXPECT_EQ(art(st.auftrag("antworten", {{"kurs", "Unbekannt"}})), "invalid");
  auto fehlt = st.auftrag("sessions");
  fehlt.datenbank = st.tmp / "fehlt.db";
  EXPECT_EQ(art(fehlt), "db");
}

// The balance exactly as the complete export yields it: the first row of each pair of session and
// participant that carries the balance, after the protection.
Table bilanz_aus_export(SQLite::Database& db, const Scope& scope, bool anonym, const Schutz& schutz) {
  auto data = transfer::raw_data::build(db, scope, anonym, {});
  // The protection has to run before the rows are picked; otherwise people whose answers it drops
  // would still get a balance.
  transfer::raw_schutz::schuetzen(data, schutz);
  const auto& a = data.antworten;
  // Holds column positions in the order of the names below: 0 to 5 are copied into the result as
  // they are, 6 and 7 are the two figures.
  std::vector<std::size_t> c;
  for (const char* n : {"session_id", "session_start_utc", "kurs_id", "kurs", "teilnehmer_id", "teilnehmer",
                        "bilanz_richtig", "bilanz_gewertet"})
    c.push_back(*a.column(n));
  Table out;
  std::set<std::pair<std::int64_t, std::string>> seen;
  for (const auto& row : a.rows) {
    const auto* r = row[c[6]].as_integer();
    const auto* g = row[c[7]].as_integer();
    // This check must come before the pair is noted as seen. A first row without figures would
    // otherwise block a later row of the same pair that carries them.
    if (!r || !g) continue;
    // The insert reports false for a pair already noted, so the first row with figures wins.
    if (!seen.emplace(*row[c[0]].as_integer(), *row[c[4]].as_text()).second) continue;
    transfer::raw_data::Row b;
    for (std::size_t i = 0; i < 6; ++i) b.push_back(row[c[i]]);
    b.push_back(Cell::integer(*r));
    b.push_back(Cell::integer(*g));
    // One of four gives 25. With nothing counted the cell stays empty, which also avoids dividing
    // by zero.
    b.push_back(*g > 0 ? Cell::real(kennzahlen::gerundet(static_cast<double>(*r) * 100.0 / static_cast<double>(*g), 1))
                       : Cell::empty());
    out.rows.push_back(std::move(b));
  }
  return out;
}

class Archiv : public ::testing::Test {
 protected:
  // Builds the archive once for the whole suite. The tests can share it because they open it
  // through nur_lesend and do not write.
  static void SetUpTestSuite() {
    tmp = new store::testing::TempDir;
    auto store = store::Store::open(*tmp / "zentavio.db");
    ids = stats_testing::build_archive(store, 20240917, {40, 9, 7});
  }
  static void TearDownTestSuite() {
    delete tmp;
    tmp = nullptr;
  }
  // Six filters: the default, with samples, one course, one child topic, a bounded period and a
  // period from 2030 on. Their order matters, as the balance test takes the topic filter by its
  // index 3.
  static std::vector<stats::StatsFilter> filter() {
    std::vector<stats::StatsFilter> f(6);
    f[1].include_samples = true;
    f[2].course_id = ids.course_a;
    f[3].topic_id = ids.topic_child;
    f[4].from = "2024-02-01";
    f[4].to = "2024-03-15";
    f[5].from = "2030-01-01";
    return f;
  }
  static inline store::testing::TempDir* tmp = nullptr;
  static inline stats_testing::ArchiveIds ids;
};

TEST_F(Archiv, LatestSessionIsTheLastOfTheExport) {
  auto db = store::Store::nur_lesend(*tmp / "zentavio.db");
  for (const auto& f : filter()) {
    // The number only labels the filter in a failure. Unset ids count as -1, so the default filter
    // reads -1001 and the one with samples -994.
    SCOPED_TRACE(f.course_id.value_or(-1) * 1000 + f.topic_id.value_or(-1) + (f.include_samples ? 7 : 0));
    const auto data = transfer::raw_data::build(db, Scope{Scope::Filter{f}}, true, {});
    const auto col = *data.sessions.column("session_id");
    // Relies on the export listing the latest session last. When the filter finds no session, 0 is
    // expected from letzte_session as well.
    const std::int64_t last = data.sessions.rows.empty() ? 0 : *data.sessions.rows.back()[col].as_integer();
    EXPECT_EQ(letzte_session(db, f), last);
  }
}

// The sessions and questions tables skip the answers' cells; they must list what the full export lists.
TEST_F(Archiv, SheetsWithoutAnswersMatchTheCompleteExport) {
  auto db = store::Store::nur_lesend(*tmp / "zentavio.db");
  std::vector<Scope> scopes;
  for (const auto& f : filter()) scopes.push_back(Scope{Scope::Filter{f}});
  // Adds a single session to the filters, since that kind of scope must agree too.
  scopes.push_back(Scope{Scope::Session{letzte_session(db, {})}});
  for (const auto& scope : scopes)
    for (const bool anonym : {false, true}) {
      const auto full = transfer::raw_data::build(db, scope, anonym, {"u", "U"});
      const auto light =
          transfer::raw_data::build(db, scope, anonym, {"u", "U"}, transfer::raw_data::Sheets::without_answers);
      EXPECT_EQ(light.sessions.header, full.sessions.header);
      EXPECT_EQ(light.sessions.rows, full.sessions.rows);
      EXPECT_EQ(light.fragen.header, full.fragen.header);
      EXPECT_EQ(light.fragen.rows, full.fragen.rows);
      // The answers table keeps its header in the short form and loses only its rows.
      EXPECT_EQ(light.antworten.header, full.antworten.header);
      EXPECT_TRUE(light.antworten.rows.empty());
    }
}

// Compares the direct balance with the one derived from the export. Six filters, one session and
// one filter with a session make eight scopes; with two name modes and three protections that is
// 48 comparisons.
TEST_F(Archiv, BalanceMatchesTheCompleteExport) {
  auto db = store::Store::nur_lesend(*tmp / "zentavio.db");
  std::vector<Scope> scopes;
  for (const auto& f : filter()) scopes.push_back(Scope{Scope::Filter{f}});
  const auto latest = letzte_session(db, {});
  scopes.push_back(Scope{Scope::Session{latest}});
  // Combines the child topic with the latest session, a scope of its own kind.
  scopes.push_back(Scope{Scope::FilterSession{filter()[3], latest}});
  std::size_t rows = 0;
  for (std::size_t i = 0; i < scopes.size(); ++i)
    for (const bool anonym : {false, true})
      for (const auto& schutz : {Schutz{}, Schutz{3, Rundung::Tag}, Schutz{8, Rundung::Stunde}}) {
        // Gives the index of the scope, the name mode and the minimum size, with 0 for no minimum.
        SCOPED_TRACE(std::to_string(i) + (anonym ? " anonym " : " ") +
                     std::to_string(schutz.mindestgroesse.value_or(0)));
        const auto ist = kennzahlen::bilanz(db, scopes[i], anonym, schutz);
        const auto soll = bilanz_aus_export(db, scopes[i], anonym, schutz);
        EXPECT_EQ(ist.rows, soll.rows);
        // Counts the compared rows, because two empty results are equal as well and would prove
        // nothing.
        rows += ist.rows.size();
      }
  EXPECT_GT(rows, 100u) << "the archive yields balances to compare";
}

}  // namespace
}  // namespace zv::api
