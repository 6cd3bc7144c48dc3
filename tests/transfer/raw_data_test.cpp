// The three raw-data tables of a small hand-built archive, cell by cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "question/mischen.hpp"
#include "archive/archive.hpp"
#include "stats/bilanz.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/raw_data.hpp"
#include "transfer/raw_schutz.hpp"

namespace zv::transfer::raw_data {

// gtest finds this through the namespace of Cell, so it has to stay there and outside the unnamed
// namespace below, which that lookup does not enter. The kind is printed with the value, so a
// failure tells an integer 1 from a real 1 and an empty cell from an empty text.
void PrintTo(const Cell& c, std::ostream* os) {
  if (c.is_empty()) *os << "Empty";
  if (const auto* t = c.as_text()) *os << "Text(\"" << *t << "\")";
  if (const auto* n = c.as_integer()) *os << "Int(" << *n << ")";
  if (const auto* x = c.as_real()) *os << "Float(" << *x << ")";
}

namespace {

namespace sql = store::sql;
using E = Cell;
// Stands for a value that does not exist. It is not the same as T(""): both are expected below,
// for example an empty text for options that cannot be parsed.
const Cell empty = Cell::empty();
// The three short helpers state the kind of a cell along with its value, as the tables mix them:
// korrekt is expected as an integer and punkte as a real.
Cell T(std::string s) { return Cell::text(std::move(s)); }
Cell I(std::int64_t n) { return Cell::integer(n); }
Cell F(double x) { return Cell::real(x); }

// Goes into Anna's answer to the open question, whose row is then expected to hold an SVG.
const std::string kSketch = R"({"v":1,"w":1000,"h":700,"s":[{"c":0,"p":[10,10,200,300]}]})";

// Row ids noted while the archive is built, so that the tests need not assume any number. q_ are
// questions, s_ sessions, sp_ the participants of one session and sq_ the questions played in one.
// Anna has one participant id but three sp_ ids, one per device and session.
struct Ids {
  std::int64_t course = 0, anna = 0;
  std::int64_t topic_root = 0, topic_child = 0;
  std::int64_t playlist = 0;
  std::int64_t q_choice = 0, q_ideas = 0, q_open = 0, q_numeric = 0, q_poll = 0;
  std::int64_t s_ended = 0, s_probe = 0, s_running = 0;
  std::int64_t sp_anna1 = 0, sp_anna2 = 0, sp_guest = 0, sp_group = 0, sp_plenum = 0, sp_ben = 0, sp_anna3 = 0;
  std::int64_t sq_choice = 0, sq_ideas = 0, sq_open = 0, sq_poll = 0, sq_numeric = 0;
};

// Without a parent the topic is a root. The id has to be read right after the insert, before
// another insert on this connection replaces it.
std::int64_t topic(SQLite::Database& db, std::optional<std::int64_t> parent, const std::string& name,
                   const std::string& i18n) {
  sql::execute(db, "INSERT INTO topics (parent_id, name, i18n_json) VALUES (?1, ?2, ?3)", parent, name, i18n);
  return db.getLastInsertRowid();
}

// The time budget of 60, the difficulty 2 and the tag are the same for all questions; the test of
// the questions table expects just these values.
std::int64_t question(SQLite::Database& db, std::optional<std::int64_t> topic_id, const std::string& qtype,
                      const std::string& title, const std::string& body, const std::string& options,
                      const std::string& i18n) {
  sql::execute(
      db,
      "INSERT INTO questions (topic_id, qtype, title, body_md, options_json, i18n_json, created_at, updated_at,"
      " time_budget_s, difficulty, tags) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '2024-01-01', '2024-01-01', 60, 2,"
      " 'physik')",
      topic_id, qtype, title, body, options, i18n);
  return db.getLastInsertRowid();
}

// The times are written over the session after it is created, so that nothing depends on the
// clock. That matters beyond the time columns, since the start also goes into the shuffle seed.
// Without an end the lesson is still running, and probe marks a test run.
std::int64_t session(SQLite::Database& db, std::optional<std::int64_t> course, const std::string& start,
                     std::optional<std::string> end, bool probe) {
  const auto id = archive::create_session(db, course, "pseudonym", "K1");
  sql::execute(db, "UPDATE sessions SET started_at = ?2, ended_at = ?3, probe = ?4 WHERE id = ?1", id, start, end,
               probe);
  return id;
}

// The round is fixed at 1, and a test that needs a second one updates the row. The sort order
// counts from 0, while the exported question number counts from 1. An absent shuffle is stored as
// null and leaves the decision to the question's own option.
std::int64_t played(SQLite::Database& db, std::int64_t session_id, std::int64_t question_id, int sort,
                    std::optional<int> shuffle) {
  sql::execute(db,
               "INSERT INTO session_questions (session_id, question_id, round, sort_order, opened_at, shuffle)"
               " VALUES (?1, ?2, 1, ?3, '2024-03-05 09:20:00', ?4)",
               session_id, question_id, sort, shuffle);
  return db.getLastInsertRowid();
}

// The answer is recorded first and its time replaced after, as the update needs the row to exist.
// This gives fixed submission times. The optional duration ends up in dauer_s, and without it that
// cell is empty.
void answer(SQLite::Database& db, std::int64_t sq, std::int64_t sp, const std::string& payload, const std::string& at,
            std::optional<double> time = std::nullopt) {
  archive::record_answer(db, sq, sp, payload, time, std::nullopt);
  sql::execute(db,
               "UPDATE answers SET submitted_at = ?3 WHERE session_question_id = ?1 AND session_participant_id = ?2",
               sq, sp, at);
}

// Fills an empty store with three sessions: an ended lesson with nearly all the special cases, a
// test run with one poll, and a lesson still running. The tests rely on the order of questions and
// participants made here, as they address rows by number. Changing a value usually means changing
// the expected cells of several tests.
Ids build_archive(store::Store& store) {
  return store.with([](SQLite::Database& db) {
    Ids ids;
    sql::execute(db, "INSERT INTO courses (name, semester, created_at) VALUES ('Physik', 'WS24', '2024-01-01')");
    ids.course = db.getLastInsertRowid();
    sql::execute(db, "INSERT INTO participants (course_id, display_name) VALUES (?1, 'Anna Becker')", ids.course);
    ids.anna = db.getLastInsertRowid();
    // Only the root has translations. The path of the child in another language therefore mixes
    // both: Mechanics › Kräfte.
    ids.topic_root = topic(db, std::nullopt, "Mechanik", R"({"en":{"name":"Mechanics"},"fr":{"name":"Mécanique"}})");
    ids.topic_child = topic(db, ids.topic_root, "Kräfte", "{}");
    sql::execute(db,
                 "INSERT INTO playlists (kind, name, i18n_json) VALUES ('root', 'Woche 1',"
                 " '{\"en\":{\"name\":\"Week 1\"},\"fr\":{\"name\":\"Semaine 1\"}}')");
    ids.playlist = db.getLastInsertRowid();

    // The English variant brings a title and choice labels but no body and no solution; the table
    // is expected to take those from the base. The question itself has shuffling switched off,
    // which the session question overrides further down.
    ids.q_choice = question(
        db, ids.topic_child, "mc_single", "Einheit der Kraft", "Welche Einheit?",
        R"({"choices":[{"id":"a","text_md":"Newton"},{"id":"b","text_md":"Joule"},{"id":"c","text_md":"Watt"}],"correct":["a"],"shuffle":false})",
        R"({"en":{"title":"Unit of force","options_json":{"choices":[{"id":"a","text_md":"newton"},{"id":"b","text_md":"joule"},{"id":"c","text_md":"watt"}]}},"de":{"title":"Einheit der Kraft"}})");
    // Has neither a topic nor variants, so the topic and language columns of its rows have to be
    // empty.
    ids.q_ideas = question(db, std::nullopt, "ideas", "Ideen zur Reibung", "", R"({"max_ideas":5})", "{}");
    ids.q_open = question(db, ids.topic_root, "open", "Skizziere die Kraft", "", R"({"sketch":true})",
                          R"({"fr":{"title":"Dessine la force"}})");
    ids.q_numeric =
        question(db, ids.topic_root, "numeric", "Fallbeschleunigung", "", R"({"answer":9.81,"tolerance":0.1})", "{}");
    // The variants are no valid JSON on purpose. They must not stop the export or add a language
    // column.
    ids.q_poll = question(
        db, std::nullopt, "poll", "Lieblingsfach", "",
        R"({"choices":[{"id":"x","text_md":"Mathe"},{"id":"y","text_md":"Physik"},{"id":"z","text_md":"Chemie"},{"id":"w","text_md":"Bio"}],"shuffle":true})",
        "not json");

    // The ended lesson of the course, with the playlist.
    ids.s_ended = session(db, ids.course, "2024-03-05 09:15:00", "2024-03-05 10:45:00", false);
    sql::execute(db, "UPDATE sessions SET playlist_id = ?2 WHERE id = ?1", ids.s_ended, ids.playlist);
    // Both devices are linked to the same course participant, so they share one person but have
    // separate session participants. The guest has no link, and a client id that starts with
    // group- marks a group device.
    ids.sp_anna1 = archive::upsert_participant(db, ids.s_ended, "dev-a1", "Anna Becker", ids.anna);
    ids.sp_anna2 = archive::upsert_participant(db, ids.s_ended, "dev-a2", "Anna Becker", ids.anna);
    ids.sp_guest = archive::upsert_participant(db, ids.s_ended, "dev-g", "Gast 7", std::nullopt);
    ids.sp_group = archive::upsert_participant(db, ids.s_ended, "group-r1-g1", "Gruppe 1", std::nullopt);
    ids.sp_plenum = archive::upsert_participant(db, ids.s_ended, "plenum", "Plenum", std::nullopt);
    // The stored shuffle of 1 applies although the question says false.
    ids.sq_choice = played(db, ids.s_ended, ids.q_choice, 0, 1);
    ids.sq_ideas = played(db, ids.s_ended, ids.q_ideas, 1, std::nullopt);
    ids.sq_open = played(db, ids.s_ended, ids.q_open, 2, std::nullopt);
    // The payload carries a label with the sender's name, which the anonymised export has to
    // remove again.
    answer(db, ids.sq_choice, ids.sp_anna1, R"({"choice":"a","confidence":"sure","label":"Anna Becker"})",
           "2024-03-05 09:21:07", 12.5);
    // The capital letter in Sure is deliberate: such a value is not recognised and gives an empty
    // konfidenz.
    answer(db, ids.sq_choice, ids.sp_anna2, R"({"choice":"b","confidence":"Sure"})", "2024-03-05 09:21:30");
    answer(db, ids.sq_choice, ids.sp_guest, R"({"choice":"c","confidence":"guess"})", "2024-03-05 09:22:00");
    answer(db, ids.sq_choice, ids.sp_plenum, R"({"choice":"a"})", "2024-03-05 09:22:20");
    // Both grades go against the choice that was made: 100 for the wrong answer b and 50 for the
    // right answer a. A table that ignored grades by hand would show the opposite verdicts.
    archive::grade_answer(db, ids.sq_choice, ids.sp_anna2, 100, "");
    archive::grade_answer(db, ids.sq_choice, ids.sp_anna1, 50, "halb");
    answer(db, ids.sq_ideas, ids.sp_guest, R"({"ideas":["Öl","Rollen"]})", "2024-03-05 09:30:00");
    // The answer has to exist before groups can be attached to it.
    archive::cluster_answer(db, ids.sq_ideas, ids.sp_guest, R"(["Schmierung","Technik"])");
    answer(db, ids.sq_ideas, ids.sp_group, R"({"ideas":["Gruppenidee"]})", "2024-03-05 09:31:00");
    answer(db, ids.sq_open, ids.sp_anna1, R"({"text":"Nach unten","sketch":)" + kSketch + "}", "2024-03-05 09:40:00");
    // The guest typed Anna's name as the answer text. The anonymised export keeps such text, so
    // this is the one row where the name may still appear. The first file is marked deleted and
    // the second is not.
    answer(db, ids.sq_open, ids.sp_guest,
           R"({"text":"Anna Becker","file":{"deleted":true,"name":"alt.png"},"more_files":[{"name":"bericht.pdf"}]})",
           "2024-03-05 09:41:00");
    archive::exclude_answer(db, ids.sq_open, ids.sp_guest, true);
    // Only the choice is revealed, so it is the one question that counts in the balance of this
    // session.
    sql::execute(db, "UPDATE session_questions SET revealed_at = '2024-03-05 09:25:00' WHERE id = ?1", ids.sq_choice);

    // A test run the day after, the poll shuffled by the question's own option.
    ids.s_probe = session(db, std::nullopt, "2024-03-06 08:00:00", "2024-03-06 08:30:00", true);
    ids.sp_ben = archive::upsert_participant(db, ids.s_probe, "dev-b", "Ben", std::nullopt);
    // No shuffle is stored here, so the poll's own option decides.
    ids.sq_poll = played(db, ids.s_probe, ids.q_poll, 0, std::nullopt);
    answer(db, ids.sq_poll, ids.sp_ben, R"({"choice":"y"})", "2024-03-06 08:05:00");

    // A lesson still running.
    ids.s_running = session(db, ids.course, "2024-03-07 11:00:00", std::nullopt, false);
    // This lesson has only the name of a playlist and no link to one, so no translations of it can
    // be found. The language is stored with blanks and in capitals and has to come out as en.
    sql::execute(db, "UPDATE sessions SET playlist_name = 'Alte Liste', question_lang = ' EN ' WHERE id = ?1",
                 ids.s_running);
    ids.sp_anna3 = archive::upsert_participant(db, ids.s_running, "dev-a3", "Anna Becker", ids.anna);
    ids.sq_numeric = played(db, ids.s_running, ids.q_numeric, 0, std::nullopt);
    answer(db, ids.sq_numeric, ids.sp_anna3, R"({"value":9.8})", "2024-03-07 11:05:00");
    return ids;
  });
}

// Each test gets its own archive in memory and may change it freely. The locale is shared by the
// whole process, so it is set before the archive is built and set back afterwards, even when a
// test switched to English.
class RawData_ : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("de");
    ids = build_archive(store);
  }
  void TearDown() override { common::i18n::set_locale("de"); }

  // Builds all three tables in one go under a single hold of the store. Changes that a test makes
  // in the store show up only in the next run.
  RawData run(const Scope& scope, bool anonymize = false) {
    return store.with([&](SQLite::Database& db) { return build(db, scope, anonymize, exporter); });
  }
  static Scope session_scope(std::int64_t id) { return Scope{Scope::Session{id}}; }
  // Without an argument the filter is empty, which still leaves out running lessons and test runs.
  static Scope filter_scope(stats::StatsFilter f = {}) { return Scope{Scope::Filter{std::move(f)}}; }

  store::Store store = store::Store::open_in_memory();
  Ids ids;
  // These two values come back in the nutzer_id and nutzer columns.
  Exporter exporter{"inst-1", "lehrer"};
};

// A wrong column name fails the test with that name and goes on with column 0, while a row out of
// range throws. The result refers into the table, so with a temporary table it may be used only
// within the same expression.
const Cell& at(const Table& t, std::size_t row, std::string_view column) {
  const auto c = t.column(column);
  EXPECT_TRUE(c) << column;
  return t.rows.at(row).at(c.value_or(0));
}

// Copies the cells, so the result may outlive a temporary table, as it does in the tests on
// scopes.
std::vector<Cell> column_of(const Table& t, std::string_view column) {
  std::vector<Cell> out;
  for (std::size_t r = 0; r < t.rows.size(); ++r) out.push_back(at(t, r, column));
  return out;
}

void expect_rows_fit(const Table& t) {
  for (const auto& row : t.rows) EXPECT_EQ(row.size(), t.header.size()) << t.name;
}

TEST_F(RawData_, HeadersCarryTheLanguagesOfQuestionsTopicsAndPlaylists) {
  const auto d = run(session_scope(ids.s_ended));
  // fr comes from a question, a topic and the playlist; the de variant repeats the base and adds nothing.
  ASSERT_EQ(d.antworten.header.size(), 40u + 4 * 2);
  // The 19 fixed columns already hold the English title, text, options and solution. So only fr
  // adds four, and the topic names add one each for en and fr: 19 + 4 + 2 = 25.
  ASSERT_EQ(d.fragen.header.size(), 19u + 4 * 1 + 2);
  ASSERT_EQ(d.sessions.header.size(), 14u + 2);
  EXPECT_EQ(d.antworten.name, "Antworten");
  EXPECT_EQ(d.fragen.name, "Fragen");
  EXPECT_EQ(d.sessions.name, "Sessions");
  EXPECT_EQ(std::vector<std::string>(d.antworten.header.begin() + 40, d.antworten.header.end()),
            (std::vector<std::string>{"frage_titel_en", "antwort_en", "thema_en", "playlist_en", "frage_titel_fr",
                                      "antwort_fr", "thema_fr", "playlist_fr"}));
  EXPECT_EQ(std::vector<std::string>(d.fragen.header.begin() + 19, d.fragen.header.end()),
            (std::vector<std::string>{"titel_fr", "text_fr", "optionen_fr", "loesung_fr", "thema_en", "thema_fr"}));
  // Starts one before the end of the 14 fixed columns to show that the playlist names follow
  // directly after fragensprache.
  EXPECT_EQ(std::vector<std::string>(d.sessions.header.begin() + 13, d.sessions.header.end()),
            (std::vector<std::string>{"fragensprache", "playlist_en", "playlist_fr"}));
  // A language column added to a header but not to the rows, or the other way round, would shift
  // all cells behind it.
  expect_rows_fit(d.antworten);
  expect_rows_fit(d.fragen);
  expect_rows_fit(d.sessions);
}

TEST_F(RawData_, AnswerRowsOfTheEndedSession) {
  const auto d = run(session_scope(ids.s_ended));
  const auto& a = d.antworten;
  // The plenum's answer is never exported; rows by position, question and participant.
  ASSERT_EQ(a.rows.size(), 7u);
  // Eight answers were recorded: four to the choice and two each to the ideas and the open
  // question. Without the plenum's, 3, 2 and 2 rows are left.
  EXPECT_EQ(column_of(a, "session_frage_id"),
            (std::vector<Cell>{I(ids.sq_choice), I(ids.sq_choice), I(ids.sq_choice), I(ids.sq_ideas), I(ids.sq_ideas),
                               I(ids.sq_open), I(ids.sq_open)}));
  // People known to the course get P and their participant id, so Anna's two devices give the same
  // key. Anyone else gets S and the id within the session.
  const auto P = "P" + std::to_string(ids.anna);
  EXPECT_EQ(column_of(a, "teilnehmer_id"),
            (std::vector<Cell>{T(P), T(P), T("S" + std::to_string(ids.sp_guest)), T("S" + std::to_string(ids.sp_guest)),
                               T("S" + std::to_string(ids.sp_group)), T(P), T("S" + std::to_string(ids.sp_guest))}));
  // Row 4 is the group's answer to the ideas question and the only one flagged.
  EXPECT_EQ(column_of(a, "gruppe"), (std::vector<Cell>{I(0), I(0), I(0), I(0), I(1), I(0), I(0)}));

  // The first row, whole.
  const std::vector<std::pair<std::string, Cell>> first = {
      {"nutzer_id", T("inst-1")},
      {"nutzer", T("lehrer")},
      {"session_id", I(ids.s_ended)},
      {"session_start_utc", T("2024-03-05 09:15:00")},
      {"kurs_id", I(ids.course)},
      {"kurs", T("Physik")},
      {"semester", T("WS24")},
      {"playlist_id", I(ids.playlist)},
      {"playlist", T("Woche 1")},
      {"beitrittsmodus", T("pseudonym")},
      {"teilnehmer", T("Anna Becker")},
      {"frage_nr", I(1)},
      {"runde", I(1)},
      {"frage_id", I(ids.q_choice)},
      {"fragetyp", T("mc_single")},
      {"frage_titel", T("Einheit der Kraft")},
      {"thema_id", I(ids.topic_child)},
      {"thema", T("Mechanik › Kräfte")},
      {"antwort_zahl", empty},
      {"antwort_roh", T(R"({"choice":"a","confidence":"sure","label":"Anna Becker"})")},
      {"korrekt", I(0)},
      {"punkte", F(0.5)},
      {"dauer_s", F(12.5)},
      {"gesendet_am_utc", T("2024-03-05 09:21:07")},
      {"ausgeschlossen", I(0)},
      {"wertung_hand", I(50)},
      {"kommentar", T("halb")},
      {"skizze_svg", empty},
      {"datei", empty},
      {"bilanz_gewertet", I(1)},
      {"antwortgruppe", empty},
      {"konfidenz", T("sicher")},
      {"segment", empty},
      {"fragensprache", T("de")},
      {"frage_titel_en", T("Unit of force")},
      {"thema_en", T("Mechanics › Kräfte")},
      {"playlist_en", T("Week 1")},
      {"frage_titel_fr", empty},
      {"antwort_fr", empty},
      {"thema_fr", T("Mécanique › Kräfte")},
      {"playlist_fr", T("Semaine 1")},
  };
  // Some of these cells are not obvious. The right choice a still gives korrekt 0 and 0.5 points,
  // because it was graded 50 by hand. frage_nr is 1 for sort order 0. frage_titel_fr is empty
  // because the question has no French variant, and it does not fall back to the German title,
  // while topic and playlist do have French names.
  for (const auto& [column, cell] : first) EXPECT_EQ(at(a, 0, column), cell) << column;
  EXPECT_EQ(at(a, 0, "antwort"), T("Newton"));
  EXPECT_EQ(at(a, 0, "antwort_en"), T("newton")) << "the answer with the English choice labels";

  // Manual grades win over the automatic verdict: 100 on a wrong choice, 50 on a right one.
  EXPECT_EQ(at(a, 1, "korrekt"), I(1));
  // A grade runs from 0 to 100 and points from 0 to 1, so 100 becomes 1.0.
  EXPECT_EQ(at(a, 1, "punkte"), F(1.0));
  EXPECT_EQ(at(a, 2, "korrekt"), I(0)) << "automatic verdict";
  EXPECT_EQ(at(a, 2, "punkte"), F(0.0));
  EXPECT_EQ(column_of(a, "konfidenz"),
            (std::vector<Cell>{T("sicher"), empty, T("geraten"), empty, empty, empty, empty}));

  // Balances: one question counts (revealed, gradable); the group row has none.
  EXPECT_EQ(column_of(a, "bilanz_richtig"), (std::vector<Cell>{I(0), I(1), I(0), I(0), empty, I(0), I(0)}))
      << "Anna's devices each carry their own session participant's standing";
  // Empty and not 0, since a standing belongs to a person and a group is none.
  EXPECT_EQ(at(a, 4, "bilanz_gewertet"), empty);
  EXPECT_EQ(at(a, 4, "teilnehmer"), T("Gruppe 1"));

  // The ideas row: its cluster joined, no number.
  EXPECT_EQ(at(a, 3, "antwortgruppe"), T("Schmierung | Technik"));
  // No topic means an empty cell for both the id and the name.
  EXPECT_EQ(at(a, 3, "thema_id"), empty);
  EXPECT_EQ(at(a, 3, "thema"), empty);
  EXPECT_EQ(at(a, 3, "korrekt"), empty);
  EXPECT_EQ(at(a, 3, "punkte"), empty);
  EXPECT_EQ(at(a, 3, "frage_titel_en"), empty) << "a question without variants";
  EXPECT_EQ(at(a, 3, "antwort_en"), empty);

  // The sketch and the files.
  const auto* svg = at(a, 5, "skizze_svg").as_text();
  // Stops here on a missing sketch, as the next line dereferences the pointer.
  ASSERT_NE(svg, nullptr);
  EXPECT_TRUE(svg->starts_with("<svg")) << *svg;
  EXPECT_EQ(at(a, 5, "frage_titel_fr"), T("Dessine la force"));
  EXPECT_EQ(at(a, 5, "frage_titel_en"), empty);
  // The deleted file is shown as a word in the current language, not by its name alt.png, and the
  // further file follows after a separator.
  EXPECT_EQ(at(a, 6, "datei"), T("gelöscht | bericht.pdf"));
  EXPECT_EQ(at(a, 6, "ausgeschlossen"), I(1)) << "excluded answers are exported, flagged";
  EXPECT_EQ(at(a, 6, "dauer_s"), empty);
  // A root topic is shown by its name alone, without a path separator.
  EXPECT_EQ(at(a, 6, "thema"), T("Mechanik"));
}

TEST_F(RawData_, ChoiceOrderIsTheOrderTheParticipantsSaw) {
  const auto d = run(session_scope(ids.s_ended));
  // Shuffled by the session question although the question's own option is off.
  nlohmann::json options = nlohmann::json::parse(R"({"choices":[{"id":"a"},{"id":"b"},{"id":"c"}],"shuffle":true})");
  // The seed read from the database has to equal the one made from the session's id and start.
  // With it the order shown to the participants can be worked out again later without having been
  // stored.
  const auto seed = store.with([&](SQLite::Database& db) { return question::mischen::saat_aus_db(db, ids.s_ended); });
  EXPECT_EQ(seed, question::mischen::saat(ids.s_ended, "2024-03-05 09:15:00"));
  // The expected order comes from the same shuffle function and is not written down by hand. The
  // local options say shuffle true because the function obeys the question's own flag, which is
  // false in the store.
  question::mischen::anwenden(options, "mc_single", seed, static_cast<std::uint64_t>(ids.q_choice));
  std::string seen;
  for (const auto& c : options["choices"]) seen += (seen.empty() ? "" : ",") + c["id"].get<std::string>();
  // One order for all three rows: it depends on the session and the question, not on the
  // participant.
  for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(at(d.antworten, r, "optionen_reihenfolge"), T(seen));
  EXPECT_EQ(at(d.antworten, 3, "optionen_reihenfolge"), empty) << "not a choice question";

  // The poll of the test run: shuffled by its own option, the session question says nothing.
  const auto probe = run(session_scope(ids.s_probe));
  ASSERT_EQ(probe.antworten.rows.size(), 1u);
  const auto* order = at(probe.antworten, 0, "optionen_reihenfolge").as_text();
  ASSERT_NE(order, nullptr) << "the unparsable language variants do not matter";
  // Four ids of one letter and three commas make 7 characters. This checks that all choices are
  // listed, not in which order.
  EXPECT_EQ(order->size(), 7u);
  // sq.shuffle 0 on a question that says shuffle: nothing shuffled.
  store.with([&](SQLite::Database& db) {
    sql::execute(db, "UPDATE session_questions SET shuffle = 0 WHERE id = ?1", ids.sq_poll);
  });
  // With the case above this shows both directions: a stored 0 or 1 wins over the question's
  // option, and only null falls back to it.
  EXPECT_EQ(at(run(session_scope(ids.s_probe)).antworten, 0, "optionen_reihenfolge"), empty);
}

TEST_F(RawData_, QuestionsAndSessionsTables) {
  const auto d = run(session_scope(ids.s_ended));
  const auto& f = d.fragen;
  ASSERT_EQ(f.rows.size(), 3u);
  EXPECT_EQ(column_of(f, "frage_id"), (std::vector<Cell>{I(ids.q_choice), I(ids.q_ideas), I(ids.q_open)}));
  // text_en repeats the German body because the English variant has none, whereas titel_fr is
  // empty because there is no French variant at all. mischen shows the question's own option, so
  // it is 0 although this session shuffled the choices.
  const std::vector<std::pair<std::string, Cell>> choice = {
      {"nutzer_id", T("inst-1")},
      {"fragetyp", T("mc_single")},
      {"titel", T("Einheit der Kraft")},
      {"text", T("Welche Einheit?")},
      {"optionen", T("a: Newton | b: Joule | c: Watt")},
      {"loesung", T("a")},
      {"thema_id", I(ids.topic_child)},
      {"thema", T("Mechanik › Kräfte")},
      {"vorgesehene_dauer_s", I(60)},
      {"schwierigkeit", I(2)},
      {"tags", T("physik")},
      {"titel_en", T("Unit of force")},
      {"text_en", T("Welche Einheit?")},
      {"optionen_en", T("a: newton | b: joule | c: watt")},
      {"loesung_en", T("a")},
      {"mischen", I(0)},
      {"alles_oder_nichts", empty},
      {"titel_fr", empty},
      {"thema_en", T("Mechanics › Kräfte")},
      {"thema_fr", T("Mécanique › Kräfte")},
  };
  for (const auto& [column, cell] : choice) EXPECT_EQ(at(f, 0, column), cell) << column;
  EXPECT_EQ(at(f, 1, "optionen"), T("Ideen je Person: 5"));
  // Empty rather than 0, as there is nothing to shuffle in an ideas question.
  EXPECT_EQ(at(f, 1, "mischen"), empty);
  EXPECT_EQ(at(f, 1, "thema_en"), empty);
  EXPECT_EQ(at(f, 2, "titel_fr"), T("Dessine la force"));
  EXPECT_EQ(at(f, 2, "titel_en"), empty);

  ASSERT_EQ(d.sessions.rows.size(), 1u);
  // Five devices joined this session but teilnehmende is 3, so the column is not simply the number
  // of session_participants rows.
  const std::vector<std::pair<std::string, Cell>> session = {
      {"nutzer", T("lehrer")},
      {"session_id", I(ids.s_ended)},
      {"start_utc", T("2024-03-05 09:15:00")},
      {"ende_utc", T("2024-03-05 10:45:00")},
      {"kurs_id", I(ids.course)},
      {"kurs", T("Physik")},
      {"semester", T("WS24")},
      {"playlist_id", I(ids.playlist)},
      {"playlist", T("Woche 1")},
      {"beitrittsmodus", T("pseudonym")},
      {"teilnehmende", I(3)},
      {"fragen", I(3)},
      {"fragensprache", T("de")},
      {"playlist_en", T("Week 1")},
      {"playlist_fr", T("Semaine 1")},
  };
  for (const auto& [column, cell] : session) EXPECT_EQ(at(d.sessions, 0, column), cell) << column;
}

// A question that was asked and got no answer is a row of the questions sheet like the others: the
// sheet and the session's count of questions agree.
TEST_F(RawData_, AQuestionAskedWithoutAnswersIsListed) {
  // The numeric question is also played in the running lesson. This adds it to the ended one at
  // position 3, with no answers.
  store.with([&](SQLite::Database& db) { (void)played(db, ids.s_ended, ids.q_numeric, 3, std::nullopt); });
  const auto d = run(session_scope(ids.s_ended));
  EXPECT_EQ(column_of(d.fragen, "frage_id"),
            (std::vector<Cell>{I(ids.q_choice), I(ids.q_ideas), I(ids.q_open), I(ids.q_numeric)}));
  EXPECT_EQ(at(d.sessions, 0, "fragen"), I(4));
  // Set aside, it is neither asked nor listed.
  store.with([&](SQLite::Database& db) {
    // The condition names the question and not the session, so its row in the running lesson is
    // set aside too. That does not matter here, as only the ended session is read.
    sql::execute(db, "UPDATE session_questions SET excluded_at = '2024-03-06' WHERE question_id = ?1", ids.q_numeric);
  });
  const auto without = run(session_scope(ids.s_ended));
  EXPECT_EQ(without.fragen.rows.size(), 3u);
  EXPECT_EQ(at(without.sessions, 0, "fragen"), I(3));
}

TEST_F(RawData_, ScopesChooseTheirSessions) {
  auto sessions_of = [](const RawData& d) { return column_of(d.sessions, "session_id"); };
  // A running session and a test run count only when named.
  EXPECT_EQ(sessions_of(run(filter_scope())), (std::vector<Cell>{I(ids.s_ended)}));
  // Naming a session directly lifts the limits of the filter, so the running lesson is exported
  // with an empty end.
  const auto running = run(session_scope(ids.s_running));
  EXPECT_EQ(sessions_of(running), (std::vector<Cell>{I(ids.s_running)}));
  EXPECT_EQ(at(running.sessions, 0, "ende_utc"), empty);
  EXPECT_EQ(at(running.sessions, 0, "playlist"), T("Alte Liste"));
  EXPECT_EQ(at(running.sessions, 0, "fragensprache"), T("en"));
  // The number in the payload arrives as a real, ready for calculation. For the choice in the
  // first test this cell is empty.
  EXPECT_EQ(at(running.antworten, 0, "antwort_zahl"), F(9.8));
  EXPECT_EQ(at(running.antworten, 0, "playlist_en"), empty);
  EXPECT_EQ(sessions_of(run(session_scope(ids.s_probe))), (std::vector<Cell>{I(ids.s_probe)}));
  // Filter and session have to agree here. The test run is named but still fails the filter, so
  // nothing is left and no error is raised.
  EXPECT_EQ(sessions_of(run(Scope{Scope::FilterSession{{}, ids.s_probe}})), std::vector<Cell>{});
  EXPECT_EQ(sessions_of(run(Scope{Scope::FilterSession{{}, ids.s_ended}})), (std::vector<Cell>{I(ids.s_ended)}));

  stats::StatsFilter later;
  // The ended session was the day before. The test run and the running lesson fall into the range,
  // but the filter leaves them out anyway.
  later.from = "2024-03-06";
  const auto none = run(filter_scope(later));
  EXPECT_TRUE(none.antworten.rows.empty());
  // English columns are there even without a single row, while other languages appear only when
  // found: 40 + 4 = 44.
  EXPECT_EQ(none.antworten.header.size(), 44u) << "only en";
  EXPECT_EQ(none.fragen.header.back(), "thema_en");
  EXPECT_EQ(none.sessions.header.back(), "playlist_en");

  stats::StatsFilter topic;
  // The session had three questions, yet only the one of this topic is listed.
  topic.topic_id = ids.topic_child;
  EXPECT_EQ(column_of(run(filter_scope(topic)).fragen, "frage_id"), (std::vector<Cell>{I(ids.q_choice)}));
  stats::StatsFilter other_course;
  // An id that no course in the archive has.
  other_course.course_id = ids.course + 100;
  EXPECT_TRUE(run(filter_scope(other_course)).sessions.rows.empty());
}

TEST_F(RawData_, AnonymisedRowsNumberPeopleAndDropSenderMembers) {
  // Anna answers in two sessions: the same number in both.
  const auto d = run(Scope{Scope::Session{ids.s_ended}}, true);
  // Numbers are given per person and not per device: both of Anna's devices are T1 and the guest
  // is T2. The group is no person and keeps its usual key.
  EXPECT_EQ(
      column_of(d.antworten, "teilnehmer_id"),
      (std::vector<Cell>{T("T1"), T("T1"), T("T2"), T("T2"), T("S" + std::to_string(ids.sp_group)), T("T1"), T("T2")}));
  EXPECT_EQ(at(d.antworten, 0, "teilnehmer"), T("Teilnehmer 1"));
  EXPECT_EQ(at(d.antworten, 4, "teilnehmer"), T("Gruppe 1")) << "group rows keep their label";
  // Only the label is gone; the other members stay as they were.
  EXPECT_EQ(at(d.antworten, 0, "antwort_roh"), T(R"({"choice":"a","confidence":"sure"})"));
  EXPECT_EQ(at(d.antworten, 1, "antwort_roh"), T(R"({"choice":"b","confidence":"Sure"})"))
      << "untouched payloads stay exactly as stored";
  // The name appears only where a participant typed it as the answer.
  for (std::size_t r = 0; r < d.antworten.rows.size(); ++r)
    for (std::size_t c = 0; c < d.antworten.header.size(); ++c) {
      const auto* t = d.antworten.rows[r][c].as_text();
      if (!t || t->find("Anna Becker") == std::string::npos) continue;
      // Row 6 is the guest's answer to the open question, where Anna's name was typed as text. In
      // any other cell the name would be a leak from the archive's own data.
      EXPECT_EQ(r, 6u) << d.antworten.header[c];
      EXPECT_TRUE(d.antworten.header[c] == "antwort" || d.antworten.header[c] == "antwort_roh")
          << d.antworten.header[c];
    }
  // The replacement names follow the locale as well. TearDown sets it back to de.
  common::i18n::set_locale("en");
  const auto running = run(Scope{Scope::Session{ids.s_running}}, true);
  EXPECT_EQ(at(running.antworten, 0, "teilnehmer"), T("Participant 1"));
}

TEST_F(RawData_, BadInputNeverGivesPartialTables) {
  // The inner catch checks the code and throws again, because EXPECT_THROW looks only at the type
  // and has to see the exception itself.
  EXPECT_THROW(
      {
        try {
          run(session_scope(9999));
        } catch (const AppError& e) {
          EXPECT_EQ(e.code(), "not_found");
          throw;
        }
      },
      AppError);
  // Unparsable options and payloads are null, not failures.
  store.with([&](SQLite::Database& db) {
    sql::execute(db, "UPDATE questions SET options_json = '{kaputt' WHERE id = ?1", ids.q_choice);
    sql::execute(db, "UPDATE answers SET payload_json = 'nicht json' WHERE session_question_id = ?1", ids.sq_ideas);
  });
  const auto d = run(session_scope(ids.s_ended));
  // The row is kept. The options become an empty text and mischen is 0, not an empty cell, because
  // the type still says that this is a choice question.
  EXPECT_EQ(at(d.fragen, 0, "optionen"), T(""));
  EXPECT_EQ(at(d.fragen, 0, "mischen"), I(0));
  EXPECT_EQ(at(d.antworten, 3, "antwort_roh"), T("nicht json"));
  // The session question still says shuffle, but without readable choices there is no order to
  // give.
  EXPECT_EQ(at(d.antworten, 0, "optionen_reihenfolge"), empty);
  // A text in the session question's shuffle column is a database error.
  store.with([&](SQLite::Database& db) {
    // SQLite stores a text that is no number in such a column as it is, so the error appears only
    // when the export reads it.
    sql::execute(db, "UPDATE session_questions SET shuffle = 'ja' WHERE id = ?1", ids.sq_choice);
  });
  // Reaching ADD_FAILURE means the export returned normally, which is the failure here.
  try {
    run(session_scope(ids.s_ended));
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "db");
  }
}

TEST_F(RawData_, ProtectionOnBuiltTables) {
  auto d = run(session_scope(ids.s_ended));
  // Two people per question; the choice has three rows, as Anna answered on two devices.
  raw_schutz::schuetzen(d, {3, raw_schutz::Rundung::Stunde});
  // With a minimum of 3 people all answer rows go. Counting rows instead of people would have kept
  // the choice. The questions table stays complete, and the start 09:15 is cut down to 09:00.
  EXPECT_TRUE(d.antworten.rows.empty());
  EXPECT_EQ(d.fragen.rows.size(), 3u);
  EXPECT_EQ(at(d.sessions, 0, "start_utc"), T("2024-03-05 09:00:00"));
  // Built anew, because schuetzen changes the tables in place and the first set has already lost
  // its rows.
  auto kept = run(session_scope(ids.s_ended));
  // A minimum of 2 is met by two people, so all seven rows stay. Rounding to the day drops the
  // time altogether instead of writing midnight.
  raw_schutz::schuetzen(kept, {2, raw_schutz::Rundung::Tag});
  EXPECT_EQ(kept.antworten.rows.size(), 7u);
  EXPECT_EQ(at(kept.antworten, 0, "gesendet_am_utc"), T("2024-03-05"));
}

// Uses one fixed time, also for sessions on other days. The tests need it only as the mark that a
// question was revealed, which is a condition for counting in the balance.
void reveal(SQLite::Database& db, std::int64_t sq) {
  sql::execute(db, "UPDATE session_questions SET revealed_at = '2024-03-05 09:50:00' WHERE id = ?1", sq);
}

// The standings on each answer row against the session's balance, over the rules of what counts,
// with a second ended session after the first: each session's rows carry their own session's standing.
TEST_F(RawData_, EveryRowCarriesItsSessionsStandingAsTheBalanceCountsIt) {
  using Change = void (*)(SQLite::Database&, const Ids&);
  // Each change gets a fresh archive and its ids before the tables are built. The lambdas capture
  // nothing, so they fit a plain function pointer.
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"as built: one revealed choice, two of its answers graded by hand", [](SQLite::Database&, const Ids&) {}},
      {"an open question graded by hand counts",
       [](SQLite::Database& db, const Ids& i) {
         // Both steps are needed: the grade makes the open question gradable, and the reveal lets
         // it count.
         reveal(db, i.sq_open);
         archive::grade_answer(db, i.sq_open, i.sp_anna1, 100, "");
       }},
      {"a grade on a set-aside answer makes no question gradable",
       [](SQLite::Database& db, const Ids& i) {
         // The guest's answer to this question was already excluded when the archive was built, so
         // only the grade is added here.
         reveal(db, i.sq_open);
         archive::grade_answer(db, i.sq_open, i.sp_guest, 100, "");
       }},
      {"a group's answer takes its question out of the people's standings",
       [](SQLite::Database& db, const Ids& i) {
         answer(db, i.sq_choice, i.sp_group, R"({"choice":"a"})", "2024-03-05 09:23:00");
       }},
      {"a group's set-aside answer does so too",
       [](SQLite::Database& db, const Ids& i) {
         answer(db, i.sq_choice, i.sp_group, R"({"choice":"a"})", "2024-03-05 09:23:00");
         archive::exclude_answer(db, i.sq_choice, i.sp_group, true);
       }},
      {"a group device named in capitals still makes its question a group's",
       [](SQLite::Database& db, const Ids& i) {
         // The prefix is in capitals here, so a comparison that minds case would take this device
         // for a person.
         const auto loud = archive::upsert_participant(db, i.s_ended, "GROUP-r1-g2", "Gruppe 2", std::nullopt);
         answer(db, i.sq_choice, loud, R"({"choice":"a"})", "2024-03-05 09:23:00");
       }},
      {"the plenum's grade makes an open question graded by hand",
       [](SQLite::Database& db, const Ids& i) {
         reveal(db, i.sq_open);
         answer(db, i.sq_open, i.sp_plenum, R"({"text":"an der Tafel"})", "2024-03-05 09:42:00");
         archive::grade_answer(db, i.sq_open, i.sp_plenum, 100, "");
       }},
      {"a set-aside answer does not count",
       [](SQLite::Database& db, const Ids& i) { archive::exclude_answer(db, i.sq_choice, i.sp_guest, true); }},
      {"a set-aside question does not count",
       [](SQLite::Database& db, const Ids& i) { archive::exclude_question(db, i.sq_choice, true); }},
      {"a revealed gradable question nobody answered still counts",
       [](SQLite::Database& db, const Ids& i) { reveal(db, played(db, i.s_ended, i.q_numeric, 3, std::nullopt)); }},
      {"a second round replaces the first",
       [](SQLite::Database& db, const Ids& i) {
         // played writes round 1, so the new row is raised to 2 before it is revealed and
         // answered. The guest is now right and Anna wrong, which makes the result differ from the
         // first round.
         const auto again = played(db, i.s_ended, i.q_choice, 4, std::nullopt);
         sql::execute(db, "UPDATE session_questions SET round = 2 WHERE id = ?1", again);
         reveal(db, again);
         answer(db, again, i.sp_guest, R"({"choice":"a"})", "2024-03-05 10:00:00");
         answer(db, again, i.sp_anna1, R"({"choice":"c"})", "2024-03-05 10:00:10");
       }},
  };
  // Every change runs twice, with and without the topic filter. Each run starts from a new store
  // because the change alters it for good.
  for (const auto& c : cases)
    for (const bool one_topic : {false, true}) {
      // One topic's rows leave the other questions out; the standings still count the whole session.
      SCOPED_TRACE(std::string(c.what) + (one_topic ? ", the choice's topic only" : ""));
      auto fresh = store::Store::open_in_memory();
      const auto i = build_archive(fresh);
      stats::StatsFilter filter;
      if (one_topic) filter.topic_id = i.topic_child;
      const auto scope = filter_scope(filter);
      const auto d = fresh.with([&](SQLite::Database& db) {
        c.change(db, i);
        // The next lesson of the course: Ben right on the revealed choice, Anna wrong.
        const auto next = session(db, i.course, "2024-03-08 09:00:00", "2024-03-08 10:00:00", false);
        // The new lesson has its own devices and one revealed question. Its standings differ from
        // those of the first session, so a value taken from the wrong session shows up.
        const auto ben = archive::upsert_participant(db, next, "dev-b2", "Ben", std::nullopt);
        const auto anna = archive::upsert_participant(db, next, "dev-a4", "Anna Becker", i.anna);
        const auto sq = played(db, next, i.q_choice, 0, std::nullopt);
        reveal(db, sq);
        answer(db, sq, ben, R"({"choice":"a"})", "2024-03-08 09:10:00");
        answer(db, sq, anna, R"({"choice":"b"})", "2024-03-08 09:10:05");
        return build(db, scope, false, exporter);
      });
      std::vector<std::pair<Cell, Cell>> expected;
      fresh.with([&](SQLite::Database& db) {
        // Visits the same scope as the build above, so the expected pairs come in the order of the
        // exported rows. The group test has to come first, as group rows carry no standing.
        for_each_answer_row(db, scope, [&](const AnswerRow& row) {
          if (row.is_group_device()) {
            expected.emplace_back(empty, empty);
            return;
          }
          // The balance is worked out anew for the row's own session, which is slow but
          // independent of the way the export gets its numbers. Someone missing from the map has
          // no right answer and counts as 0, not as empty.
          const auto stand = stats::bilanz::stand_nach(db, row.session_id(), false);
          const auto it = stand.per_participant.find(row.session_participant_id());
          expected.emplace_back(I(it == stand.per_participant.end() ? 0 : static_cast<std::int64_t>(it->second.first)),
                                I(static_cast<std::int64_t>(stand.graded)));
        });
      });
      // The sizes are checked before rows are compared by index. Two sessions are expected, the
      // ended one and the new lesson; the others do not pass the filter.
      ASSERT_EQ(d.antworten.rows.size(), expected.size());
      ASSERT_EQ(column_of(d.sessions, "session_id").size(), 2u);
      for (std::size_t r = 0; r < expected.size(); ++r)
        EXPECT_EQ(std::make_pair(at(d.antworten, r, "bilanz_richtig"), at(d.antworten, r, "bilanz_gewertet")),
                  expected[r])
            << "row " << r;
    }
}

// The visitor's named columns against the cells the export builds from the same statement, row by
// row, for every form of scope: a column read at the wrong position shows as a mismatch.
TEST_F(RawData_, AnswerRowVisitorReadsTheExportStatementByName) {
  struct Case {
    const char* what;
    Scope scope;
  };
  const Case cases[] = {
      {"one ended session", session_scope(ids.s_ended)},
      {"one running session", session_scope(ids.s_running)},
      {"the filter", filter_scope()},
      {"the filter and a session", Scope{Scope::FilterSession{{}, ids.s_ended}}},
      {"the filter and a test run", Scope{Scope::FilterSession{{}, ids.s_probe}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last scope gives no rows at all, so there the check is that both sides are empty.
    const auto expected = run(c.scope).antworten;
    std::vector<std::vector<Cell>> seen;
    std::vector<std::string> clients;
    store.with([&](SQLite::Database& db) {
      for_each_answer_row(db, c.scope, [&](const AnswerRow& row) {
        const auto sp = row.session_participant_id();
        // Rebuilds the person key as the export writes it: P with the participant id if there is
        // one, otherwise S with the id in the session.
        const auto key = row.participant_id() ? "P" + std::to_string(*row.participant_id()) : "S" + std::to_string(sp);
        // The order of these cells has to match the list named built further down, because the two
        // are compared as whole vectors.
        seen.push_back({I(row.session_id()), T(row.session_start()), Cell::integer_or_empty(row.course_id()),
                        Cell::text_or_empty(row.course_name()), I(row.session_question_id()), T(key),
                        T(row.participant_label()), I(row.is_group_device() ? 1 : 0)});
        clients.push_back(row.client_id());
      });
    });
    ASSERT_EQ(seen.size(), expected.rows.size());
    for (std::size_t r = 0; r < seen.size(); ++r) {
      const std::vector<Cell> built = {at(expected, r, "session_id"),       at(expected, r, "session_start_utc"),
                                       at(expected, r, "kurs_id"),          at(expected, r, "kurs"),
                                       at(expected, r, "session_frage_id"), at(expected, r, "teilnehmer_id"),
                                       at(expected, r, "teilnehmer"),       at(expected, r, "gruppe")};
      EXPECT_EQ(seen[r], built) << "row " << r;
    }
    // The plenum's answers have to be left out by the statement itself, before a row reaches the
    // visitor.
    EXPECT_EQ(std::ranges::count(clients, std::string("plenum")), 0);
  }

  // The client ids of the ended session in the statement's order; a stored id that is no text is
  // a database error, not an empty id.
  std::vector<std::string> clients;
  store.with([&](SQLite::Database& db) {
    for_each_answer_row(db, session_scope(ids.s_ended),
                        [&](const AnswerRow& row) { clients.push_back(row.client_id()); });
  });
  EXPECT_EQ(clients,
            (std::vector<std::string>{"dev-a1", "dev-a2", "dev-g", "dev-g", "group-r1-g1", "dev-a1", "dev-g"}));
  store.with([&](SQLite::Database& db) {
    // Writes a blob where a text is expected. The guest has answers in this session, so the
    // visitor does meet the row.
    sql::execute(db, "UPDATE session_participants SET client_id = X'6465' WHERE id = ?1", ids.sp_guest);
    try {
      // The callback has to ask for the client id, as it is the reading of this column that is
      // expected to fail.
      for_each_answer_row(db, session_scope(ids.s_ended), [&](const AnswerRow& row) { row.client_id(); });
      ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.code(), "db");
    }
  });
}

}  // namespace
}  // namespace zv::transfer::raw_data
