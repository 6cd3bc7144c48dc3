/*
 * Checks the sample databases that are delivered with the program, in a German and an English
 * edition. Most tests open the files read-only and verify what other code relies on: schema
 * version, marks, id order, date texts, references, images and answers that can be graded. Answers
 * are also fed through the live session and the analysis, so a change there can fail here without
 * any change to the files. The last test starts the test host twice on one data folder to see the
 * first filling happen once.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "answers/analysis.hpp"
#include "common/error.hpp"
#include "fixture.hpp"
#include "media/media.hpp"
#include "question/options.hpp"
#include "store/migrations.hpp"
#include "archive/sample_install.hpp"
#include "archive/samples.hpp"
#include "session/state.hpp"
#include "support/testhost_process.hpp"

namespace zv::samples_test {
namespace {

// Set by the build as a macro; the same folder is handed to the test host as its resources.
const std::filesystem::path kResources = ZV_BEISPIELDATEN;

// The order is fixed: index 0 is the German edition, index 1 the English one, and other tests pick
// by index.
std::vector<std::filesystem::path> ausgaben() {
  return {kResources / "beispieldaten" / "zentavio.db", kResources / "beispieldaten" / "zentavio.en.db"};
}

// What the installation requires of a shipped file.
TEST(ShippedSamples, BothFilesMeetTheInstallationsRequirements) {
  for (const auto& pfad : ausgaben()) {
    SCOPED_TRACE(pfad.string());
    SQLite::Database db(pfad.string(), SQLite::OPEN_READONLY);
    // The version has to match exactly, not merely be recent enough. Raising aktuelle_version
    // therefore fails here until both files are brought to the new schema.
    EXPECT_EQ(wert(db, "PRAGMA user_version"), static_cast<std::int64_t>(store::migrations::aktuelle_version));
    const auto a = wert(db, "PRAGMA application_id");
    EXPECT_GE(a, 19000101);
    // versatz takes the file's application_id and the day of installation; a referenzjahr of 0
    // must not come out even for a day as late as 2100-01-01.
    EXPECT_NE(archive::sample_install::versatz(a, tag(2100, 1, 1)).referenzjahr, 0);
    // Marks: every marked starting row has its set, every set row names a marked row.
    for (const char* t : {"topics", "courses", "playlists"}) {
      // sample_sets names the entity in the singular, the tables are in the plural. Whatever is
      // neither topics nor courses falls through to 'playlist', so a further table in the loop
      // needs its own branch.
      const std::string e = std::string(t) == "topics" ? "topic" : std::string(t) == "courses" ? "course" : "playlist";
      EXPECT_EQ(wert(db, std::string("SELECT count(*) FROM ") + t +
                             " WHERE is_sample = 1 AND id NOT IN"
                             " (SELECT entity_id FROM sample_sets WHERE entity = '" +
                             e + "')"),
                0)
          << t;
      // Without this the check above would also pass for a table that has no marked row at all.
      EXPECT_GT(wert(db, std::string("SELECT count(*) FROM ") + t + " WHERE is_sample = 1"), 0) << t;
    }
    EXPECT_EQ(wert(db, "SELECT count(*) FROM sample_sets WHERE set_name NOT IN ('einstieg', 'fragetypen')"), 0);
    // Each stand is 16 characters long, and with two rows there is one for each of the two sets.
    EXPECT_EQ(wert(db, "SELECT count(*) FROM sample_stand WHERE length(stand) <> 16"), 0);
    EXPECT_EQ(wert(db, "SELECT count(*) FROM sample_stand"), 2);
    // Ids positive, parents before children.
    for (const char* t : {"topics", "playlists", "questions", "sessions", "participants", "courses"})
      EXPECT_EQ(wert(db, std::string("SELECT count(*) FROM ") + t + " WHERE id <= 0"), 0) << t;
    // Since a parent's id is lower than its child's, going through the rows by id meets every
    // parent before its children.
    EXPECT_EQ(wert(db, "SELECT count(*) FROM topics c JOIN topics p ON p.id = c.parent_id WHERE p.id >= c.id"), 0);
    EXPECT_EQ(wert(db, "SELECT count(*) FROM playlists c JOIN playlists p ON p.id = c.parent_id WHERE p.id >= c.id"),
              0);
    EXPECT_EQ(wert(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    // Dates are text beginning with a date.
    for (const char* c : {"sessions.started_at", "sessions.ended_at", "answers.submitted_at", "topics.created_at",
                          "questions.created_at", "session_participants.joined_at", "playlist_time_log.started_at"}) {
      // The name is split at the dot: 'sessions.started_at' gives the table 'sessions', while the
      // full name stays valid as the column in the WHERE clause.
      const std::string col(c);
      const auto tabelle = col.substr(0, col.find('.'));
      // '2024-03-15 10:00:00' fits the pattern, '15.03.2024' does not. The time after the date is
      // left open, and NULL is allowed, as for the end of a session that is still suspended. The
      // typeof test is needed because GLOB would compare a number as text.
      EXPECT_EQ(wert(db, "SELECT count(*) FROM " + tabelle + " WHERE " + col + " IS NOT NULL AND (typeof(" + col +
                             ") <> 'text' OR " + col + " NOT GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]*')"),
                0)
          << c;
    }
    // Group arrangements over the file's participants; suspended stations are playlist rows.
    store::sql::for_each_row(
        db, "SELECT rounds_json, used_json FROM course_group_sets", [&](const SQLite::Statement& st) {
          // rounds_json is nested three deep: rounds, groups, participant ids. Ids inside JSON are
          // outside the reach of foreign keys, so each one is looked up here.
          const auto runden = nlohmann::json::parse(st.getColumn(0).getString());
          for (const auto& runde : runden)
            for (const auto& gruppe : runde)
              for (const auto& id : gruppe)
                EXPECT_EQ(
                    wert(db, "SELECT count(*) FROM participants WHERE id = " + std::to_string(id.get<std::int64_t>())),
                    1);
          const auto benutzt = nlohmann::json::parse(st.getColumn(1).getString());
          for (const auto& [k, v] : benutzt.items()) EXPECT_TRUE(v.is_string()) << k;
        });
    // Makes sure that the callback above ran at least once.
    EXPECT_GT(wert(db, "SELECT count(*) FROM course_group_sets"), 0);
    store::sql::for_each_row(db, "SELECT suspend_json FROM sessions WHERE suspend_json IS NOT NULL",
                             [&](const SQLite::Statement& st) {
                               const auto z = nlohmann::json::parse(st.getColumn(0).getString());
                               // A missing key gives an empty list and is accepted; an id that is
                               // present has to name an existing playlist row.
                               for (const char* f : {"station_ids", "standing_station_ids"})
                                 for (const auto& id : z.value(f, nlohmann::json::array()))
                                   EXPECT_EQ(wert(db, "SELECT count(*) FROM playlists WHERE id = " + id.dump()), 1);
                             });
    // Group clients are allowed here next to the two participant forms, although
    // ist_beispiel_teilnehmer answers false for 'group-1'.
    EXPECT_EQ(wert(db,
                   "SELECT count(*) FROM session_participants WHERE client_id NOT GLOB 'demo-[0-9]*-[0-9]*'"
                   " AND client_id NOT GLOB 'pl-[0-9]*-[0-9]*' AND client_id NOT GLOB 'group-*'"),
              0);
  }
}

TEST(ShippedSamples, TheIntroductionAndEveryQuestionType) {
  SQLite::Database db(ausgaben()[0].string(), SQLite::OPEN_READONLY);
  // A subquery in parentheses, put after IN in the queries below, so the course is found by its
  // set and not by a fixed id.
  const auto kurs = "(SELECT entity_id FROM sample_sets WHERE entity = 'course' AND set_name = 'einstieg')";
  EXPECT_GE(wert(db, std::string("SELECT count(*) FROM participants WHERE course_id IN ") + kurs), 20);
  // Three ended sessions and the one suspended session below make the four that samples_status
  // reports for 'einstieg' in the last test.
  EXPECT_EQ(wert(db, std::string("SELECT count(*) FROM sessions WHERE ended_at IS NOT NULL AND course_id IN ") + kurs),
            3);
  EXPECT_EQ(wert(db, std::string("SELECT count(*) FROM sessions WHERE ended_at IS NULL AND suspended_at IS NOT NULL"
                                 " AND course_id IN ") +
                         kurs),
            1);
  EXPECT_GT(wert(db, "SELECT count(*) FROM session_qa"), 0);
  EXPECT_GT(wert(db, "SELECT count(*) FROM session_groups"), 0);
  EXPECT_GT(wert(db, "SELECT count(*) FROM playlist_time_log"), 0);
  EXPECT_GT(wert(db, "SELECT count(*) FROM answers"), 50);
  EXPECT_GT(wert(db, "SELECT count(*) FROM scenarios"), 0);

  // Collects the question types found anywhere below the topics of 'fragetypen'. The recursive
  // query walks down through sub-topics, and its UNION drops ids already seen.
  std::set<std::string> typen;
  store::sql::for_each_row(
      db,
      "WITH RECURSIVE t(id) AS (SELECT entity_id FROM sample_sets WHERE entity = 'topic' AND set_name = 'fragetypen'"
      " UNION SELECT c.id FROM topics c JOIN t ON c.parent_id = t.id)"
      " SELECT qtype, options_json FROM questions WHERE topic_id IN (SELECT id FROM t)",
      [&](const SQLite::Statement& st) {
        const auto qtype = st.getColumn(0).getString();
        typen.insert(qtype);
        EXPECT_NO_THROW(question::options::validate_options(qtype, st.getColumn(1).getString())) << qtype;
      });
  const auto& alle = question::options::type_tags();
  // Equality works both ways: a new type in type_tags needs a sample question in this set, and a
  // question of an unknown type fails.
  EXPECT_EQ(typen, std::set<std::string>(alle.begin(), alle.end()));
}

TEST(ShippedSamples, BothEditionsAlikeInStructureAndOppositeInLanguage) {
  SQLite::Database de(ausgaben()[0].string(), SQLite::OPEN_READONLY);
  SQLite::Database en(ausgaben()[1].string(), SQLite::OPEN_READONLY);
  // The table names come from the German file, and each table must have the same number of rows in
  // the English one.
  for (const auto& [tabelle, anzahl] : zeilen(de)) {
    EXPECT_EQ(wert(en, "SELECT count(*) FROM \"" + tabelle + "\""), anzahl) << tabelle;
  }
  // Each query packs a table into a single string, so ids, uids and the order of rows have to
  // agree. The coalesce keeps root topics in: without it a NULL parent would make the whole entry
  // NULL, and group_concat skips NULL.
  for (const char* q : {"SELECT group_concat(id || ':' || coalesce(parent_id, '') || ':' || uid, ',') FROM topics",
                        "SELECT group_concat(id || ':' || qtype || ':' || uid, ',') FROM questions",
                        "SELECT group_concat(session_question_id || ':' || session_participant_id, ',') FROM answers",
                        "SELECT group_concat(set_name || stand, ',') FROM sample_stand"})
    EXPECT_EQ(wert<std::string>(de, q), wert<std::string>(en, q)) << q;
  EXPECT_EQ(wert<std::string>(de, "SELECT group_concat(DISTINCT lang) FROM sample_stand"), "de");
  EXPECT_EQ(wert<std::string>(en, "SELECT group_concat(DISTINCT lang) FROM sample_stand"), "en");
  const auto de_name = wert<std::string>(de, "SELECT name FROM topics WHERE id = 1");
  const auto en_name = wert<std::string>(en, "SELECT name FROM topics WHERE id = 1");
  EXPECT_NE(de_name, en_name);
  // Each edition carries the other language's name in i18n_json: the German file's English name is
  // the name in the English file, and the reverse below.
  EXPECT_EQ(wert<std::string>(de, "SELECT json_extract(i18n_json, '$.en.name') FROM topics WHERE id = 1"), en_name);
  EXPECT_EQ(wert<std::string>(en, "SELECT json_extract(i18n_json, '$.de.name') FROM topics WHERE id = 1"), de_name);
}

TEST(ShippedSamples, ImagesAreNamedByTheirContentAndEveryReferenceExists) {
  // Counts the images, so that an empty media folder does not pass unnoticed.
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(kResources / "beispieldaten" / "media")) {
    std::ifstream in(e.path(), std::ios::binary);
    const std::string inhalt((std::istreambuf_iterator<char>(in)), {});
    // The file name without its extension must be the SHA-256 of the bytes, in hex. The stream is
    // opened as binary so that no line ending is converted before hashing.
    EXPECT_EQ(media::sha256_hex(inhalt), e.path().stem().string());
    ++n;
  }
  EXPECT_GT(n, 0u);
  SQLite::Database db(ausgaben()[0].string(), SQLite::OPEN_READONLY);
  store::sql::for_each_row(
      db, "SELECT options_json || body_md FROM questions UNION ALL SELECT body_md FROM scenarios",
      [&](const SQLite::Statement& st) {
        const auto text = st.getColumn(0).getString();
        // A reference is cut out by length: 6 characters for 'media/', 64 for the hash in hex and
        // 4 for a dot with a three-letter extension. A longer extension would be cut short and the
        // file not found. The search continues one character further on, so several images in one
        // text are all checked.
        for (auto p = text.find("media/"); p != std::string::npos; p = text.find("media/", p + 1))
          EXPECT_TRUE(std::filesystem::exists(kResources / "beispieldaten" / text.substr(p, 6 + 64 + 4)))
              << text.substr(p, 80);
      });
}

// What the participant page sends per question type: the member that carries the answer and
// whether its value has the kind the page gives it.
bool sent_as_the_page_sends(const std::string& qtype, const nlohmann::json& options, const nlohmann::json& p) {
  // Tests for an object first, so a payload that is a list or a plain value gives false instead of
  // an exception from at.
  const auto has = [&](const char* key, auto kind) { return p.is_object() && p.contains(key) && kind(p.at(key)); };
  const auto text = [](const nlohmann::json& v) { return v.is_string(); };
  const auto list = [](const nlohmann::json& v) { return v.is_array(); };
  const auto object = [](const nlohmann::json& v) { return v.is_object(); };
  const auto number = [](const nlohmann::json& v) { return v.is_number(); };
  // A choice may be given as a text or as a whole number; 1.5 is refused.
  const auto id = [](const nlohmann::json& v) { return v.is_string() || v.is_number_integer(); };
  if (qtype == "mc_single" || qtype == "poll") return has("choice", id);
  if (qtype == "mc_multi" || qtype == "poll_multi") return has("choices", list);
  if (qtype == "open" || qtype == "formula") return has("text", text);
  if (qtype == "numeric" || qtype == "estimate") return has("value", number);
  if (qtype == "order" || qtype == "ranking") return has("order", list);
  if (qtype == "budget" || qtype == "grid") return has("points", object);
  if (qtype == "matching") return has("assign", object);
  if (qtype == "cloze") return has("gaps", list);
  // The value has to be true itself; a member 'ack' that holds false does not count as an answer.
  if (qtype == "info") return has("ack", [](const nlohmann::json& v) { return v == true; });
  if (qtype == "hotspot") return has("x", number) && has("y", number);
  if (qtype == "wordcloud") return has("words", list);
  if (qtype == "ideas") return has("ideas", list);
  if (qtype == "scale") {
    // A scale with statements is answered per statement in 'values', one without in a single whole
    // number in 'value'. An empty statements list counts as none.
    const bool statements =
        options.contains("statements") && options["statements"].is_array() && !options["statements"].empty();
    return statements ? has("values", object)
                      : has("value", [](const nlohmann::json& v) { return v.is_number_integer(); });
  }
  // A type without a branch above fails, so a new question type has to be added here before its
  // sample answers pass.
  return false;
}

// Every answer of both editions as a participant would have sent it: in the page's form, taken by
// the live session's check, shown as a text, and graded wherever the type is graded.
TEST(ShippedSamples, EveryAnswerReadsAndGradesAsAParticipantsAnswer) {
  for (const auto& pfad : ausgaben()) {
    SCOPED_TRACE(pfad.filename().string());
    SQLite::Database db(pfad.string(), SQLite::OPEN_READONLY);
    // Counted anew for each edition, so that one file cannot make up for the other.
    std::size_t answers = 0, graded = 0, right = 0;
    store::sql::for_each_row(
        db,
        "SELECT q.qtype, q.options_json, q.body_md, a.payload_json, q.title FROM answers a"
        " JOIN session_questions sq ON sq.id = a.session_question_id JOIN questions q ON q.id = sq.question_id"
        " ORDER BY a.id",
        [&](const SQLite::Statement& st) {
          ++answers;
          const auto qtype = st.getColumn(0).getString();
          const auto options = nlohmann::json::parse(st.getColumn(1).getString());
          const auto payload = nlohmann::json::parse(st.getColumn(3).getString());
          SCOPED_TRACE(qtype + " " + st.getColumn(4).getString() + ": " + payload.dump());
          EXPECT_TRUE(sent_as_the_page_sends(qtype, options, payload));

          session::state::PlaylistItem item;
          // The item is open and the participant entered before the answer is recorded, which
          // leaves the payload as the thing under test. A new session per row keeps answers from
          // influencing each other. The id 1 only has to match the one given to record_answer.
          item.sq_id = 1;
          item.qtype = qtype;
          item.options = options;
          item.state = session::state::ItemState::Open;
          session::state::SessionState live("K7Q2", {item});
          live.participants["c1"].client_id = "c1";
          EXPECT_TRUE(live.record_answer("c1", 1, payload).has_value());

          EXPECT_FALSE(answers::analysis::answer_text(qtype, options, payload).empty());
          // Leaves the callback for this row only; the answer has been counted, but not as graded.
          if (!answers::analysis::gradable_type(qtype)) return;
          const auto verdict = answers::analysis::is_correct(qtype, options, st.getColumn(2).getString(), payload);
          EXPECT_NE(verdict, answers::analysis::NotGradable);
          ++graded;
          // Only a fully right verdict counts; everything else stays in graded alone. With 10
          // graded answers, 1 to 9 of them must be right for the checks below.
          if (verdict == answers::analysis::Right) ++right;
        });
    EXPECT_GT(answers, 0u);
    // The sample lecture shows right and wrong answers side by side.
    EXPECT_GT(right, 0u);
    EXPECT_LT(right, graded);
  }
}

// The test host on a new data folder: the locale chooses the edition, and only the first start fills.
TEST(ShippedSamples, FirstStartInstallsTheEditionOfTheSystemLocaleOnce) {
  struct Fall {
    const char* lang;
    const char* kurs;
  };
  // A German locale leads to the German edition; French has none of its own and gets the English
  // one.
  for (const auto& f :
       {Fall{"de_DE.UTF-8", "Physik 1 für Ingenieurwesen"}, Fall{"fr_FR.UTF-8", "Physics 1 for Engineering"}}) {
    SCOPED_TRACE(f.lang);
    // By POSIX rules LC_ALL and LC_MESSAGES outrank LANG, so both are cleared before LANG is set;
    // otherwise the settings of the machine would decide the edition. This has to happen before
    // the host is started.
    Ordner o;
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", f.lang, 1);
    const std::vector<std::string> extra{"--resources", kResources.string()};
    {
      testing::TestHostProcess host(ZV_TESTHOST, o.pfad, extra);
      const auto kurse = host.ok("course_list");
      // Both sets are installed on the first start, each with one course.
      ASSERT_EQ(kurse.size(), 2u) << kurse.dump();
      std::set<std::string> namen;
      for (const auto& k : kurse) namen.insert(k["name"].get<std::string>());
      EXPECT_TRUE(namen.contains(f.kurs)) << kurse.dump();
      const auto s = host.ok("samples_status", {{"set", "einstieg"}});
      EXPECT_EQ(s["sessions"], 4);
      // An empty argument names no set, so all samples go and the folder is left without any
      // course for the second start.
      host.ok("samples_remove", nlohmann::json::object());
      // The first host must have ended before the next one opens the same data folder.
      EXPECT_TRUE(host.terminate());
    }
    {
      // The folder now has no courses, much like a new one, yet the second start must not fill it
      // again: whoever removed the samples does not get them back.
      testing::TestHostProcess host(ZV_TESTHOST, o.pfad, extra);
      EXPECT_EQ(host.ok("course_list").size(), 0u);
      EXPECT_EQ(host.ok("samples_sets"), nlohmann::json::array());
      EXPECT_TRUE(host.terminate());
    }
  }
}

}  // namespace
}  // namespace zv::samples_test
