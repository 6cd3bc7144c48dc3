#include "datenordner/bestand.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "store/sql.hpp"

namespace zv::datenordner::bestand {

namespace {

// The sample topics with every topic below them.
constexpr const char* kAst =
    "WITH RECURSIVE ast(id) AS ("
    "  SELECT id FROM topics WHERE is_sample = 1"
    "  UNION SELECT t.id FROM topics t JOIN ast a ON t.parent_id = a.id) ";

std::int64_t zahl(SQLite::Database& db, const std::string& query) { return store::sql::one<std::int64_t>(db, query); }

}  // namespace

Zaehlung zaehlen(SQLite::Database& db) {
  Zaehlung z;
  // A question in a sample topic is the teacher's when the samples did not bring it or it was
  // changed since (the samples arrive with equal creation and change times): a merge carries it.
  z.fragen = zahl(db, std::string(kAst) +
                          "SELECT count(*) FROM questions q WHERE coalesce(q.topic_id NOT IN (SELECT id FROM ast),"
                          " NOT EXISTS (SELECT 1 FROM session_questions sq JOIN sessions s ON s.id = sq.session_id"
                          " JOIN courses c ON c.id = s.course_id WHERE sq.question_id = q.id AND c.is_sample = 1))"
                          " OR q.source IS NOT 'beispiel' OR q.updated_at IS NOT q.created_at");
  z.themen = zahl(db, std::string(kAst) + "SELECT count(*) FROM topics WHERE id NOT IN (SELECT id FROM ast)");
  z.kurse = zahl(db, "SELECT count(*) FROM courses WHERE is_sample = 0");
  z.sessions = zahl(db,
                    "SELECT count(*) FROM sessions s LEFT JOIN courses c ON c.id = s.course_id"
                    " WHERE coalesce(c.is_sample, 0) = 0");
  z.playlists = zahl(db, "SELECT count(*) FROM playlists WHERE is_sample = 0 AND parent_id IS NULL");
  return z;
}

nlohmann::ordered_json zaehlung_json(const Zaehlung& z) {
  nlohmann::ordered_json j;
  j["fragen"] = z.fragen;
  j["themen"] = z.themen;
  j["kurse"] = z.kurse;
  j["sessions"] = z.sessions;
  j["playlists"] = z.playlists;
  return j;
}

}  // namespace zv::datenordner::bestand
