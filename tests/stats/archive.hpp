#pragma once
// A seeded, sized archive of past lessons for the statistics tests and the benchmark: ended,
// running, suspended and test-run sessions; plenum and group clients; grades, exclusions, a second
// round; a sample course and a sample topic tree; an archived subtree; exit tickets; a few broken
// stored texts. Sessions, participants and answers go through the store's archive functions.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Transaction.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::stats_testing {

struct ArchiveSize {
  int sessions = 16;
  int participants = 7;           // persons per session, besides plenum and a group device
  int questions_per_session = 6;  // played questions of round 1
};

struct ArchiveIds {
  std::int64_t topic_root = 0, topic_child = 0, topic_grandchild = 0, topic_archived = 0;
  std::int64_t topic_sample = 0, topic_sample_child = 0, topic_other = 0;
  std::int64_t course_a = 0, course_b = 0, course_sample = 0;
  std::vector<std::int64_t> questions;
  std::int64_t sample_question_played = 0;  // in the sample tree, once played in course A
  std::int64_t exit_ticket = 0;
  std::int64_t probe_only_question = 0;
};

namespace detail {

inline std::int64_t topic(SQLite::Database& db, std::optional<std::int64_t> parent, const std::string& name,
                          bool sample = false, bool archived = false) {
  store::sql::execute(db,
                      "INSERT INTO topics (parent_id, name, is_sample, archived, created_at, updated_at)"
                      " VALUES (?1, ?2, ?3, ?4, '2024-01-01 00:00:00', '2024-01-01 00:00:00')",
                      parent, name, sample, archived);
  return db.getLastInsertRowid();
}

inline std::int64_t course(SQLite::Database& db, const std::string& name, bool sample = false) {
  store::sql::execute(db,
                      "INSERT INTO courses (name, semester, created_at, is_sample) VALUES (?1, 'WS', '2024-01-01', ?2)",
                      name, sample);
  return db.getLastInsertRowid();
}

inline std::int64_t question(SQLite::Database& db, std::optional<std::int64_t> topic, const std::string& qtype,
                             const std::string& title, const std::string& options, std::optional<std::int64_t> budget) {
  store::sql::execute(
      db,
      "INSERT INTO questions (topic_id, qtype, title, options_json, created_at, updated_at, time_budget_s)"
      " VALUES (?1, ?2, ?3, ?4, '2024-01-01', '2024-01-01', ?5)",
      topic, qtype, title, options, budget);
  return db.getLastInsertRowid();
}

struct Zufall {
  std::mt19937 gen;
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }
};

// A right or wrong payload for the question's type (or something the grader cannot read).
inline std::string payload(const std::string& qtype, Zufall& z) {
  const bool right = z.chance(55);
  if (z.chance(2)) return "not json";
  if (qtype == "mc_single")
    return right ? R"({"choice":"a"})" : (z.chance(50) ? R"({"choice":"b"})" : R"({"choice":"c"})");
  if (qtype == "mc_multi")
    return right ? R"({"choices":["c","a"]})"
                 : (z.chance(50) ? R"({"choices":["a"]})" : R"({"choices":["a","b","c"]})");
  if (qtype == "order") return right ? R"({"order":["x","y","z"]})" : R"({"order":["x","z","y"]})";
  if (qtype == "matching") return right ? R"({"assign":{"i1":"k1","i2":"k2"}})" : R"({"assign":{"i1":"k1","i2":"k1"}})";
  if (qtype == "numeric") return right ? R"({"value":10.5})" : (z.chance(50) ? R"({"value":10.6})" : R"({"value":3})");
  if (qtype == "hotspot")
    return right ? R"({"x":0.3,"y":0.4})" : (z.chance(80) ? R"({"x":0.9,"y":0.9})" : R"({"x":1.2,"y":0.1})");
  if (qtype == "info") return right ? R"({"yes":true})" : (z.chance(50) ? R"({"yes":false})" : R"({})");
  if (qtype == "scale") return R"({"values":{"tempo":4,"klar":3,"nutzen":5}})";
  if (qtype == "poll") return z.chance(50) ? R"({"choice":"a"})" : R"({"choice":"b"})";
  return R"({"text":"Eine Antwort"})";
}

inline std::int64_t playlist(SQLite::Database& db, std::optional<std::int64_t> parent, const std::string& name,
                             const std::vector<std::int64_t>& items) {
  store::sql::execute(db, "INSERT INTO playlists (parent_id, kind, name) VALUES (?1, ?2, ?3)", parent,
                      std::string(parent ? "section" : "root"), name);
  const auto id = db.getLastInsertRowid();
  for (std::size_t i = 0; i < items.size(); ++i)
    store::sql::execute(db, "INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)", id,
                        items[i], static_cast<std::int64_t>(i));
  return id;
}

// Playlists with sections two levels deep, runs started from a playlist or one of its sections,
// and opening and closing times of the played questions: some never opened, some never closed.
// Without random draws, so the lessons above stay as they are.
inline void add_playlists(SQLite::Database& db, const ArchiveIds& ids) {
  const auto& q = ids.questions;
  // A long lecture whose runs stay within plan on average, though not in total.
  const auto lecture = playlist(db, std::nullopt, "Vorlesung", std::vector<std::int64_t>(8, q[9]));
  const auto part1 = playlist(db, lecture, "Teil 1", {q[1], q[1]});
  const auto part2 = playlist(db, lecture, "Teil 2", {q[2]});
  const auto deeper = playlist(db, part2, "Vertiefung", {q[3]});
  const auto exercise = playlist(db, std::nullopt, "Übung", {q[6], q[2]});  // no budgets
  const auto quick = playlist(db, std::nullopt, "Kurz", {q[4]});            // always over plan
  playlist(db, std::nullopt, "Leer", {});                                   // never run
  store::sql::execute(db,
                      "UPDATE sessions SET playlist_id = CASE id % 6 WHEN 0 THEN ?1 WHEN 1 THEN ?2 WHEN 2 THEN ?3"
                      " WHEN 3 THEN ?4 WHEN 4 THEN ?5 END",
                      lecture, part1, deeper, exercise, quick);
  store::sql::execute(db,
                      "UPDATE session_questions SET opened_at = datetime((SELECT started_at FROM sessions s"
                      " WHERE s.id = session_questions.session_id), '+' || (sort_order * 4 + round) || ' minutes')"
                      " WHERE id % 10 <> 7");
  store::sql::execute(
      db,
      "UPDATE session_questions SET closed_at = datetime(opened_at, '+' || (15 + (id * 37) % 150) || ' seconds')"
      " WHERE opened_at IS NOT NULL AND id % 10 <> 3");
}

}  // namespace detail

// Writes the archive into the store's database in one access.
inline ArchiveIds build_archive(store::Store& store, std::uint32_t seed, ArchiveSize size = {}) {
  using namespace detail;
  Zufall z{std::mt19937(seed)};
  return store.with([&](SQLite::Database& db) {
    // Millions of rows in one transaction: with the connection's small page cache its dirty pages
    // spill and are read back for every index change, which took the benchmarks' archive minutes.
    const auto cache_before = store::sql::one<std::int64_t>(db, "PRAGMA cache_size");
    db.exec("PRAGMA cache_size = -1048576");
    SQLite::Transaction tx(db);
    ArchiveIds ids;
    archive::LiveRows rows(db);  // the answer write prepared once, not per answer
    ids.topic_root = topic(db, std::nullopt, "Mathematik");
    ids.topic_child = topic(db, ids.topic_root, "Algebra");
    ids.topic_grandchild = topic(db, ids.topic_child, "Gleichungen");
    ids.topic_archived = topic(db, ids.topic_root, "Altes", false, true);
    ids.topic_other = topic(db, std::nullopt, "Biologie");
    ids.topic_sample = topic(db, std::nullopt, "Beispiele", true);
    ids.topic_sample_child = topic(db, ids.topic_sample, "Beispiel-Unterthema");
    ids.course_a = course(db, "Kurs A");
    ids.course_b = course(db, "Kurs B");
    ids.course_sample = course(db, "Beispielkurs", true);

    struct Q {
      std::optional<std::int64_t> topic;
      const char* qtype;
      const char* options;
      std::optional<std::int64_t> budget;
    };
    const std::vector<Q> bank = {
        {ids.topic_root, "mc_single",
         R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})", 30},
        {ids.topic_child, "mc_multi", R"({"choices":[{"id":"a"},{"id":"b"},{"id":"c"}],"correct":["a","c"]})", 45},
        {ids.topic_grandchild, "order", R"({"items":[{"id":"x"},{"id":"y"},{"id":"z"}],"correct_order":["x","y","z"]})",
         std::nullopt},
        {ids.topic_child, "matching", R"({"items":[{"id":"i1","category":"k1"},{"id":"i2","category":"k2"}]})", 60},
        {ids.topic_other, "numeric", R"({"answer":10,"tolerance":0.5})", 20},
        {std::nullopt, "hotspot", R"({"regions":[{"x":0.2,"y":0.3,"w":0.2,"h":0.2}]})", 15},
        {std::nullopt, "info", R"({})", std::nullopt},
        {ids.topic_archived, "mc_single", R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["a"]})", 30},
        {ids.topic_other, "poll", R"({"choices":[{"id":"a"},{"id":"b"}]})", 0},
        {ids.topic_root, "open", R"({})", 120},
        {ids.topic_other, "mc_single", "{broken", 30},
        {ids.topic_sample_child, "mc_single", R"({"choices":[{"id":"a"},{"id":"b"}],"correct":["a"]})", 30},
        {ids.topic_sample, "numeric", R"({"answer":10})", 30},
        // No payload ever picks "d": a dead distractor once the question has ten answers.
        {ids.topic_child, "mc_single", R"({"choices":[{"id":"a"},{"id":"b"},{"id":"d"}],"correct":["a"]})", 30},
    };
    for (std::size_t i = 0; i < bank.size(); ++i)
      ids.questions.push_back(question(db, bank[i].topic, bank[i].qtype, "Frage " + std::to_string(i + 1),
                                       bank[i].options, bank[i].budget));
    ids.sample_question_played = ids.questions[11];
    // The samples' questions carry the source the shipped file gives them.
    for (const std::size_t i : {11u, 12u})
      store::sql::execute(db, "UPDATE questions SET source = 'beispiel' WHERE id = ?1", ids.questions[i]);
    ids.exit_ticket =
        question(db, std::nullopt, "scale", "Rückmeldung zur Einheit",
                 R"({"min":1,"max":5,"statements":[{"id":"tempo"},{"id":"klar"},{"id":"nutzen"}]})", std::nullopt);
    ids.probe_only_question = question(db, ids.topic_root, "mc_single", "Nur im Probelauf",
                                       R"({"choices":[{"id":"a"}],"correct":["a"]})", 30);
    question(db, ids.topic_child, "open", "Nie gestellt", "{}", 60);
    ids.questions.push_back(ids.exit_ticket);

    for (int s = 0; s < size.sessions; ++s) {
      // Every seventh session runs still, every eleventh is suspended, every ninth a test run.
      const bool running = s % 7 == 5, suspended = s % 11 == 6, probe = s % 9 == 4;
      const std::int64_t c = s % 4;
      std::optional<std::int64_t> course_id;
      if (c == 0) course_id = ids.course_a;
      if (c == 1) course_id = ids.course_b;
      if (c == 3) course_id = ids.course_sample;
      const auto sid = archive::create_session(db, course_id, "pseudonym", "K" + std::to_string(s));
      // Two sessions a week from January 2024, at changing times of day.
      const std::string start = "datetime('2024-01-02', '+" + std::to_string(s * 7 / 2) + " days', '+" +
                                std::to_string(7 + z.below(12)) + " hours', '+" + std::to_string(z.below(60)) +
                                " minutes')";
      store::sql::execute(db, "UPDATE sessions SET started_at = " + start + ", probe = ?2 WHERE id = ?1", sid, probe);
      if (!running && !suspended)
        store::sql::execute(db, "UPDATE sessions SET ended_at = datetime(started_at, '+90 minutes') WHERE id = ?1",
                            sid);
      if (suspended) store::sql::execute(db, "UPDATE sessions SET suspended_at = started_at WHERE id = ?1", sid);

      std::vector<std::int64_t> people;
      const auto plenum = rows.upsert_participant(sid, "plenum", "Plenum", std::nullopt);
      for (int p = 0; p < size.participants - static_cast<int>(z.below(3)); ++p)
        people.push_back(
            rows.upsert_participant(sid, "c" + std::to_string(p), "Person " + std::to_string(p), std::nullopt));
      std::optional<std::int64_t> group_device;
      if (s % 3 == 1) group_device = rows.upsert_participant(sid, "group-r1-g1", "Gruppe 1", std::nullopt);
      if (s % 5 == 2) group_device = rows.upsert_participant(sid, "group-", "Gruppe", std::nullopt);
      // Counts as a group in the participant count (LIKE ignores case), but its answers are no group answers.
      if (s % 8 == 3) people.push_back(rows.upsert_participant(sid, "Group-x", "Gx", std::nullopt));

      std::vector<std::int64_t> played;
      const int n_questions = size.questions_per_session;
      for (int k = 0; k < n_questions; ++k) {
        std::int64_t q = ids.questions[z.below(static_cast<std::uint32_t>(ids.questions.size() - 1))];
        if (k == n_questions - 1 && s % 2 == 0) q = ids.exit_ticket;
        if (probe && k == 0) q = ids.probe_only_question;
        if (s == 1 && k == 0) q = ids.sample_question_played;  // played outside the sample course
        store::sql::execute(
            db, "INSERT INTO session_questions (session_id, question_id, round, sort_order) VALUES (?1, ?2, 1, ?3)",
            sid, q, k);
        played.push_back(db.getLastInsertRowid());
        // A peer-instruction second round of the first question of some sessions.
        if (k == 0 && s % 3 == 0) {
          store::sql::execute(
              db, "INSERT INTO session_questions (session_id, question_id, round, sort_order) VALUES (?1, ?2, 2, ?3)",
              sid, q, k);
          played.push_back(db.getLastInsertRowid());
        }
      }
      for (const auto sq : played) {
        const auto qtype = store::sql::one<std::string>(
            db, "SELECT q.qtype FROM session_questions sq JOIN questions q ON q.id = sq.question_id WHERE sq.id = ?1",
            sq);
        auto answer = [&](std::int64_t sp) {
          std::optional<double> time;
          if (!z.chance(10)) time = z.chance(5) ? 0.0 : 1.0 + z.below(900) / 10.0;
          rows.record_answer(sq, sp, payload(qtype, z), time, std::nullopt);
          if (z.chance(4)) archive::exclude_answer(db, sq, sp, true);
          if (z.chance(6)) archive::grade_answer(db, sq, sp, z.chance(40) ? 100 : z.below(100), "");
        };
        for (const auto sp : people)
          if (z.chance(85)) answer(sp);
        if (z.chance(30)) answer(plenum);
        if (group_device && z.chance(50)) answer(*group_device);
        if (z.chance(4)) archive::exclude_question(db, sq, true);
      }
    }
    add_playlists(db, ids);
    // Solutions shown for most played questions, and the persons of the courses linked to the
    // course's participants by name, so that balances and course trends have something to count.
    store::sql::execute(db, "UPDATE session_questions SET revealed_at = '2024' WHERE sort_order % 4 <> 2");
    for (const auto course_id : {ids.course_a, ids.course_b, ids.course_sample})
      for (int p = 1; p < size.participants; ++p)
        store::sql::execute(db, "INSERT INTO participants (course_id, display_name, active) VALUES (?1, ?2, ?3)",
                            course_id, "Person " + std::to_string(p), p % 6 != 5);
    store::sql::execute(db,
                        "UPDATE session_participants SET participant_id = (SELECT p.id FROM participants p"
                        " JOIN sessions s ON s.course_id = p.course_id WHERE s.id = session_participants.session_id"
                        " AND p.display_name = session_participants.display_label)"
                        " WHERE client_id <> 'plenum' AND client_id NOT LIKE 'group-%'");
    tx.commit();
    db.exec("PRAGMA cache_size = " + std::to_string(cache_before));
    return ids;
  });
}

// An ended lesson of one played question that each client answered once with choice "a"; its id.
inline std::int64_t small_lesson(SQLite::Database& db, std::optional<std::int64_t> course, std::int64_t question,
                                 const std::string& started, const std::string& ended,
                                 const std::vector<std::string>& clients) {
  const auto sid = archive::create_session(db, course, "pseudonym", "klein");
  store::sql::execute(db, "UPDATE sessions SET started_at = ?2, ended_at = ?3 WHERE id = ?1", sid, started, ended);
  store::sql::execute(
      db, "INSERT INTO session_questions (session_id, question_id, round, sort_order) VALUES (?1, ?2, 1, 0)", sid,
      question);
  const auto sq = db.getLastInsertRowid();
  for (const auto& who : clients) {
    const auto sp = archive::upsert_participant(db, sid, who, who, std::nullopt);
    archive::record_answer(db, sq, sp, R"({"choice":"a"})", 3.5, std::nullopt);
  }
  return sid;
}

}  // namespace zv::stats_testing
