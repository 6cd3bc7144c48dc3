// The layout of a database at schema version 57, written down independently of the migration
// scripts and compared with what SQLite itself reports about new and migrated files.
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "store/store.hpp"

namespace zv::store::testing {
namespace {

ColumnInfo col(std::string name, std::string type, bool notnull = false, std::optional<std::string> dflt = {},
               int pk = 0) {
  return {std::move(name), std::move(type), notnull, std::move(dflt), pk};
}
// An INTEGER PRIMARY KEY is the rowid itself. SQLite builds no automatic index for it, so tables
// that use id() list no sqlite_autoindex entry for their key, and the column is not reported as
// NOT NULL.
ColumnInfo id() { return col("id", "INTEGER", false, {}, 1); }
const bool NN = true;

// The referenced column is always "id" here. "NO ACTION" is what SQLite reports when a foreign key
// has no ON DELETE clause; such a key refuses to let a row go while others still point to it.
ForeignKey fk(std::string from, std::string table, std::string on_delete = "NO ACTION") {
  return {std::move(from), std::move(table), "id", std::move(on_delete)};
}

// The origin uses SQLite's own codes: "c" for an index made by CREATE INDEX, "u" for one behind a
// UNIQUE constraint and "pk" for one behind a primary key.
IndexInfo idx(std::string name, std::vector<std::string> columns, bool unique = false, std::string origin = "c") {
  return {std::move(name), unique, std::move(origin), std::move(columns)};
}

// Columns keep the order given, so their position in the table is part of the comparison. Foreign
// keys are sorted and indexes are stored by name, so their order in the lists below does not
// matter.
TableInfo table(std::vector<ColumnInfo> columns, std::vector<ForeignKey> fks = {},
                std::vector<IndexInfo> indexes = {}) {
  TableInfo t;
  t.columns = std::move(columns);
  t.foreign_keys = std::move(fks);
  std::sort(t.foreign_keys.begin(), t.foreign_keys.end());
  for (auto& i : indexes) t.indexes[i.name] = i;
  return t;
}

// SQLite names the index behind a composite or non-integer primary key itself, from the table name
// and a running number. The suffix 1 fits tables where the key's index is the first automatic one,
// for example "sqlite_autoindex_uploads_1".
IndexInfo auto_pk(const std::string& t, std::vector<std::string> columns) {
  return idx("sqlite_autoindex_" + t + "_1", std::move(columns), true, "pk");
}

// Defaults as SQL source, not as values: E is two quote characters, which stand for an empty
// string in SQL, and NOW is the text of the expression, not a time.
const std::string E = "''", OBJ = "'{}'", NOW = "datetime('now')";

// Builds the expected layout, keyed by table name. A schema change has to be entered here by hand
// as well, with new columns at the position they have in the table; deriving it from the
// migrations would make the comparison check them against themselves.
std::map<std::string, TableInfo> version_57() {
  std::map<std::string, TableInfo> s;
  // uid may be NULL although its index is unique: SQLite treats NULLs in a unique index as
  // distinct, so rows without a uid do not collide. Scenarios, questions and playlists follow the
  // same pattern.
  s["topics"] = table({id(), col("parent_id", "INTEGER"), col("name", "TEXT", NN),
                       col("sort_order", "INTEGER", NN, "0"), col("archived", "INTEGER", NN, "0"),
                       col("created_at", "TEXT"), col("updated_at", "TEXT"), col("is_sample", "INTEGER", NN, "0"),
                       col("i18n_json", "TEXT", NN, OBJ), col("note", "TEXT", NN, E), col("uid", "TEXT")},
                      {fk("parent_id", "topics")}, {idx("topics_uid", {"uid"}, true)});
  s["scenarios"] =
      table({id(), col("topic_id", "INTEGER", NN), col("title", "TEXT", NN), col("body_md", "TEXT", NN, E),
             col("archived", "INTEGER", NN, "0"), col("sort_order", "INTEGER", NN, "0"), col("created_at", "TEXT"),
             col("updated_at", "TEXT"), col("i18n_json", "TEXT", NN, OBJ), col("uid", "TEXT")},
            {fk("topic_id", "topics")}, {idx("idx_scn_topic", {"topic_id"}), idx("scenarios_uid", {"uid"}, true)});
  // Here archived has a default but may be NULL, unlike the column of that name in topics. No
  // index on topic_id alone is listed, as idx_q_topic_sort starts with that column and can serve
  // the same lookups.
  s["questions"] = table({id(),
                          col("topic_id", "INTEGER"),
                          col("qtype", "TEXT", NN),
                          col("title", "TEXT", NN),
                          col("body_md", "TEXT", NN, E),
                          col("options_json", "TEXT", NN, OBJ),
                          col("solution_md", "TEXT", NN, E),
                          col("difficulty", "INTEGER"),
                          col("tags", "TEXT", NN, E),
                          col("created_at", "TEXT", NN),
                          col("updated_at", "TEXT", NN),
                          col("archived", "INTEGER", false, "0"),
                          col("sort_order", "INTEGER", NN, "0"),
                          col("source", "TEXT"),
                          col("time_budget_s", "INTEGER"),
                          col("scenario_id", "INTEGER"),
                          col("i18n_json", "TEXT", NN, OBJ),
                          col("note", "TEXT", NN, E),
                          col("hinweise_ok", "TEXT", NN, "'[]'"),
                          col("uid", "TEXT")},
                         {fk("topic_id", "topics"), fk("scenario_id", "scenarios")},
                         {idx("idx_q_scn", {"scenario_id"}), idx("questions_uid", {"uid"}, true),
                          idx("idx_q_topic_sort", {"topic_id", "sort_order"})});
  s["courses"] = table({id(), col("name", "TEXT", NN), col("semester", "TEXT", NN), col("created_at", "TEXT", NN),
                        col("purge_after", "TEXT"), col("description", "TEXT", NN, E), col("updated_at", "TEXT"),
                        col("is_sample", "INTEGER", NN, "0"), col("sort_order", "INTEGER", NN, "0"),
                        col("archived", "INTEGER", NN, "0"), col("i18n_json", "TEXT", NN, OBJ)});
  // Participants go with their course, but a course that a session or playlist still refers to
  // cannot be deleted, because those two keys have no action.
  s["participants"] =
      table({id(), col("course_id", "INTEGER", NN), col("display_name", "TEXT", NN), col("import_ref", "TEXT"),
             col("active", "INTEGER", false, "1"), col("email", "TEXT"), col("note", "TEXT"), col("created_at", "TEXT"),
             col("updated_at", "TEXT"), col("source", "TEXT"), col("short_code", "TEXT")},
            {fk("course_id", "courses", "CASCADE")});
  // Deleting a node takes its whole subtree with it through parent_id, while a jump to a deleted
  // node or item is merely cleared. The table and playlist_items refer to each other, so
  // next_item_id has to be NULL until the item exists.
  s["playlists"] = table(
      {id(),
       col("parent_id", "INTEGER"),
       col("kind", "TEXT", NN, "'section'"),
       col("name", "TEXT", NN),
       col("course_id", "INTEGER"),
       col("topic_id", "INTEGER"),
       col("semester", "TEXT"),
       col("preamble_md", "TEXT"),
       col("skipped", "INTEGER", NN, "0"),
       col("sort_order", "INTEGER", NN, "0"),
       col("created_at", "TEXT"),
       col("updated_at", "TEXT"),
       col("is_sample", "INTEGER", NN, "0"),
       col("scenario_id", "INTEGER"),
       col("next_node_id", "INTEGER"),
       col("next_item_id", "INTEGER"),
       col("i18n_json", "TEXT", NN, OBJ),
       col("archived", "INTEGER", NN, "0"),
       col("note", "TEXT", NN, E),
       col("pool_n", "INTEGER", NN, "0"),
       col("uid", "TEXT")},
      {fk("parent_id", "playlists", "CASCADE"), fk("course_id", "courses"), fk("topic_id", "topics"),
       fk("scenario_id", "scenarios"), fk("next_node_id", "playlists", "SET NULL"),
       fk("next_item_id", "playlist_items", "SET NULL")},
      {idx("idx_pl_parent", {"parent_id"}), idx("idx_pl_scn", {"scenario_id"}), idx("playlists_uid", {"uid"}, true)});
  // Items vanish with their playlist but hold on to their question: a question cannot be deleted
  // while an item uses it.
  s["playlist_items"] = table({id(), col("playlist_id", "INTEGER", NN), col("question_id", "INTEGER", NN),
                               col("sort_order", "INTEGER", NN, "0"), col("peer_instruction", "INTEGER", NN, "0"),
                               col("priority", "INTEGER", NN, "2")},
                              {fk("playlist_id", "playlists", "CASCADE"), fk("question_id", "questions")},
                              {idx("idx_pli_pl", {"playlist_id"})});
  // The probe and open indexes both list id as their only column, so in this description just the
  // name tells them apart. Both entries are needed.
  s["sessions"] =
      table({id(), col("course_id", "INTEGER"), col("join_mode", "TEXT", NN), col("join_code", "TEXT", NN),
             col("started_at", "TEXT", NN), col("ended_at", "TEXT"), col("playlist_id", "INTEGER"),
             col("question_lang", "TEXT", NN, "'de'"), col("suspended_at", "TEXT"), col("suspend_json", "TEXT"),
             col("probe", "INTEGER", NN, "0"), col("probe_basis", "TEXT"), col("join_verified", "INTEGER", NN, "0"),
             col("playlist_name", "TEXT"), col("playlist_i18n_json", "TEXT")},
            {fk("course_id", "courses"), fk("playlist_id", "playlists")},
            {idx("idx_sessions_probe", {"id"}), idx("idx_sessions_open", {"id"}),
             idx("idx_sessions_started", {"started_at"})});
  // participant_id may be NULL, so a session can hold someone who is not on a course list. Where
  // it is set, it blocks deletion of that participant while the session exists.
  s["session_participants"] =
      table({id(), col("session_id", "INTEGER", NN), col("participant_id", "INTEGER"), col("display_label", "TEXT", NN),
             col("client_id", "TEXT", NN), col("joined_at", "TEXT", NN), col("picked_count", "INTEGER", false, "0"),
             col("short_code", "TEXT")},
            {fk("session_id", "sessions", "CASCADE"), fk("participant_id", "participants")},
            {idx("idx_sp_session_client", {"session_id", "client_id"})});
  // group_sp_id has no cascade of its own, yet a session with groups can be deleted. SQLite checks
  // NO ACTION keys at the end of the statement, and by then the cascade from sessions has removed
  // both the group and the row it points to.
  s["session_groups"] = table({id(), col("session_id", "INTEGER", NN), col("round", "INTEGER", NN, "1"),
                               col("name", "TEXT", NN), col("group_sp_id", "INTEGER", NN)},
                              {fk("session_id", "sessions", "CASCADE"), fk("group_sp_id", "session_participants")},
                              {idx("idx_sg_session", {"session_id"}), idx("idx_sg_sp", {"group_sp_id"})});
  // The automatic index starts with group_id and is no help in finding a participant's groups,
  // hence the second index. It also serves the cascade from session_participants, which has to
  // look up members by that column.
  s["session_group_members"] = table(
      {col("group_id", "INTEGER", NN, {}, 1), col("session_participant_id", "INTEGER", NN, {}, 2)},
      {fk("group_id", "session_groups", "CASCADE"), fk("session_participant_id", "session_participants", "CASCADE")},
      {auto_pk("session_group_members", {"group_id", "session_participant_id"}),
       idx("idx_sgm_sp", {"session_participant_id"})});
  // Rows go with their session, but a question that was put in a session stays undeletable as long
  // as such a row exists. Each of the four foreign keys has an index, so a delete in a parent
  // table need not scan this one.
  s["session_questions"] =
      table({id(), col("session_id", "INTEGER", NN), col("question_id", "INTEGER", NN),
             col("round", "INTEGER", NN, "1"), col("opened_at", "TEXT"), col("closed_at", "TEXT"),
             col("revealed_at", "TEXT"), col("sort_order", "INTEGER", NN), col("playlist_item_id", "INTEGER"),
             col("group_id", "INTEGER"), col("excluded_at", "TEXT"), col("shuffle", "INTEGER")},
            {fk("session_id", "sessions", "CASCADE"), fk("question_id", "questions"),
             fk("playlist_item_id", "playlist_items"), fk("group_id", "session_groups")},
            {idx("idx_sq_pli", {"playlist_item_id"}), idx("idx_sq_session", {"session_id"}),
             idx("idx_sq_question", {"question_id"}), idx("idx_sq_group", {"group_id"})});
  // The unique constraint allows one answer per question and participant within a session, so a
  // changed answer has to update the existing row. submitted_by_sp_id has no cascade: removing
  // only the submitter is refused while another participant's answer names them.
  s["answers"] = table(
      {id(), col("session_question_id", "INTEGER", NN), col("session_participant_id", "INTEGER", NN),
       col("payload_json", "TEXT", NN), col("submitted_at", "TEXT", NN), col("time_taken_s", "REAL"),
       col("updated_at", "TEXT"), col("submitted_by_sp_id", "INTEGER"), col("excluded_at", "TEXT"),
       col("grade", "INTEGER"), col("grade_comment", "TEXT", NN, E), col("graded_at", "TEXT"),
       col("cluster", "TEXT", NN, E)},
      {fk("session_question_id", "session_questions", "CASCADE"),
       fk("session_participant_id", "session_participants", "CASCADE"),
       fk("submitted_by_sp_id", "session_participants")},
      {idx("sqlite_autoindex_answers_1", {"session_question_id", "session_participant_id"}, true, "u"),
       idx("idx_answers_sp", {"session_participant_id"}), idx("idx_answers_submitted_by", {"submitted_by_sp_id"})});
  // The log belongs to the playlist, not to the session: deleting the session clears session_id
  // and keeps the recorded times, deleting the playlist removes them.
  s["playlist_time_log"] = table({id(), col("playlist_id", "INTEGER", NN), col("session_id", "INTEGER"),
                                  col("started_at", "TEXT", NN), col("ended_at", "TEXT")},
                                 {fk("playlist_id", "playlists", "CASCADE"), fk("session_id", "sessions", "SET NULL")},
                                 {idx("idx_ptl_pl", {"playlist_id"}), idx("idx_ptl_session", {"session_id"})});
  // qa_no is unique within a session only, so two sessions can both have a number 1.
  s["session_qa"] =
      table({id(), col("session_id", "INTEGER", NN), col("qa_no", "INTEGER", NN), col("author_label", "TEXT", NN, E),
             col("text", "TEXT", NN), col("votes", "INTEGER", NN, "0"), col("status", "TEXT", NN),
             col("created_at", "TEXT", NN), col("reach", "TEXT", NN, "'all'"), col("group_name", "TEXT"),
             col("file_json", "TEXT"), col("downvotes", "INTEGER", NN, "0"), col("tag", "TEXT", NN, E)},
            {fk("session_id", "sessions", "CASCADE")},
            {idx("sqlite_autoindex_session_qa_1", {"session_id", "qa_no"}, true, "u")});
  s["course_group_sets"] =
      table({id(), col("course_id", "INTEGER", NN), col("session_id", "INTEGER"), col("created_at", "TEXT", NN, NOW),
             col("rounds_json", "TEXT", NN), col("used_json", "TEXT", NN, OBJ), col("name", "TEXT", NN, E)},
            {fk("course_id", "courses", "CASCADE"), fk("session_id", "sessions", "SET NULL")},
            {idx("idx_course_group_sets_course", {"course_id"}), idx("idx_cgs_session", {"session_id"})});
  // entity_id can mean a row in different tables depending on entity, so no foreign key can be
  // declared; deleting the row it names does not remove the entry here.
  s["sample_sets"] =
      table({col("entity", "TEXT", NN, {}, 1), col("entity_id", "INTEGER", NN, {}, 2), col("set_name", "TEXT", NN)}, {},
            {auto_pk("sample_sets", {"entity", "entity_id"})});
  // SQLite does not infer NOT NULL from a TEXT primary key, so the flag is false here although the
  // column is the key. The same holds for einstellungen, uploads and staffelstab; the composite
  // keys declare NOT NULL themselves.
  s["sample_stand"] = table({col("set_name", "TEXT", false, {}, 1), col("stand", "TEXT", NN), col("lang", "TEXT")}, {},
                            {auto_pk("sample_stand", {"set_name"})});
  s["papierkorb"] = table({id(), col("art", "TEXT", NN), col("titel", "TEXT", NN, E),
                           col("geloescht_am", "TEXT", NN, NOW), col("inhalt", "TEXT", NN)});
  s["einstellungen"] = table({col("schluessel", "TEXT", false, {}, 1), col("wert", "TEXT", NN)}, {},
                             {auto_pk("einstellungen", {"schluessel"})});
  s["uploads"] = table({col("file_ref", "TEXT", false, {}, 1), col("created_at", "TEXT", NN)}, {},
                       {auto_pk("uploads", {"file_ref"})});
  s["staffelstab"] = table({col("wurzel_uid", "TEXT", false, {}, 1), col("art", "TEXT", NN), col("inhaber", "TEXT", NN),
                            col("partner", "TEXT", NN, E), col("seit", "TEXT", NN), col("lauf", "INTEGER", NN, "0"),
                            col("weitergegeben_am", "TEXT"), col("stab_gewechselt", "INTEGER", NN, "0")},
                           {}, {auto_pk("staffelstab", {"wurzel_uid"})});
  // staffelstab holds one row per wurzel_uid, this table any number. No foreign key ties them, so
  // these rows outlive the other one. The index over wurzel_uid and zeit yields one root's entries
  // in order of time.
  s["staffelstab_verlauf"] =
      table({id(), col("wurzel_uid", "TEXT", NN), col("zeit", "TEXT", NN), col("ereignis", "TEXT", NN),
             col("partner", "TEXT", NN, E), col("lauf", "INTEGER", NN, "0")},
            {}, {idx("idx_stab_verlauf", {"wurzel_uid", "zeit"})});
  s["zusammenfuehren_herkunft"] =
      table({col("tabelle", "TEXT", NN, {}, 1), col("uid", "TEXT", NN, {}, 2), col("herkunft_uid", "TEXT", NN)}, {},
            {auto_pk("zusammenfuehren_herkunft", {"tabelle", "uid"})});
  // Made by the store at every open (the mark by which it knows its own file), not by a migration.
  s["datei_kennung"] = table({id(), col("zaehler", "INTEGER", NN), col("kennung", "BLOB", NN)});
  return s;
}

// SQLite creates the four suffixed tables itself to store the full-text index, and they appear
// among the ordinary tables. They count in the comparison of table names, but their columns are
// not described, since their layout belongs to FTS5.
const std::set<std::string> fts_tables = {"questions_fts", "questions_fts_data", "questions_fts_idx",
                                          "questions_fts_docsize", "questions_fts_config"};

// Maps each trigger to the table it is attached to. A wrong trigger body would pass this
// comparison; what the triggers do is tested by inserting, updating and deleting rows in the
// SchemaBehaviour tests.
const std::map<std::string, std::string> expected_triggers = {
    {"questions_fts_ai", "questions"},  {"questions_fts_ad", "questions"},  {"questions_fts_au", "questions"},
    {"topics_uid_neu", "topics"},       {"scenarios_uid_neu", "scenarios"}, {"questions_uid_neu", "questions"},
    {"playlists_uid_neu", "playlists"},
};

// Compares the whole structure and names the first table that differs.
void expect_version_57(SQLite::Database& db) {
  EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA user_version"), 57);
  EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA application_id"), 0x5A56494F);  // "ZVIO", set at opening
  const auto expected = version_57();
  std::set<std::string> expected_tables = fts_tables;
  for (const auto& [name, t] : expected) expected_tables.insert(name);
  // Comparing whole sets catches a surplus table as well as a missing one, such as a temporary
  // copy that a migration left behind. The loop below would miss it, since it visits only the
  // expected names.
  EXPECT_EQ(names_of(db, "table"), expected_tables);
  EXPECT_TRUE(names_of(db, "view").empty());
  for (const auto& [name, t] : expected) {
    const auto actual = table_info(db, name);
    // EXPECT lets the loop go on after a difference, so one run reports every table that deviates,
    // each with its name.
    EXPECT_EQ(actual.columns, t.columns) << name;
    EXPECT_EQ(actual.foreign_keys, t.foreign_keys) << name;
    EXPECT_EQ(actual.indexes, t.indexes) << name;
  }
  EXPECT_EQ(triggers_of(db), expected_triggers);
  // External content: the index's columns, but its rows come from `questions` (no content table).
  EXPECT_EQ(columns_of(db, "questions_fts").size(), 3u);
}

TEST(Schema, NewFileHasExactlyVersion57) {
  TempDir dir;
  // Declared after dir and therefore destroyed before it, so that the store is finished with the
  // file before the directory object goes.
  auto store = Store::open(dir / "zentavio.db");
  store.with([](SQLite::Database& db) {
    expect_version_57(db);
    // These two are checked on a real file because an in-memory database cannot use WAL. Foreign
    // keys are a setting of the connection, not of the file, so they must be switched on at every
    // open; without that, none of the cascades above would take effect.
    EXPECT_EQ(sql::one<std::string>(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sql::one<std::int64_t>(db, "PRAGMA foreign_keys"), 1);
  });
}

TEST(Schema, FilesMigratedFromEveryEraEndInTheSameStructure) {
  // Each round builds a file at version k in a directory of its own, then opens it through the
  // store, which has to bring it up to 57. The trace adds the starting version to any failure
  // message, as the comparison itself knows only table names.
  for (const std::uint32_t k : {1u, 4u, 11u, 12u, 17u, 18u, 23u, 24u, 28u, 30u, 44u, 48u, 53u, 54u, 55u}) {
    SCOPED_TRACE("from version " + std::to_string(k));
    TempDir dir;
    make_file_at(dir / "zentavio.db", k);
    auto store = Store::open(dir / "zentavio.db");
    store.with([](SQLite::Database& db) { expect_version_57(db); });
  }
}

// The behaviour tests below run on this kind of store, so their results carry over to files only
// if its layout is the same.
TEST(Schema, InMemoryStoreHasVersion57) {
  auto store = Store::open_in_memory();
  store.with([](SQLite::Database& db) { expect_version_57(db); });
}

// ---- Behaviour the schema carries by itself --------------------------------------------------

class SchemaBehaviour : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so each one starts with an empty
  // database and can use fixed ids.
  Store store = Store::open_in_memory();

  // Accepts several statements separated by semicolons. An error throws and fails the test, but
  // statements before the failing one have already taken effect.
  void run(const std::string& q) {
    store.with([&](SQLite::Database& db) { db.exec(q); });
  }
  template <class T>
  T value(const std::string& q) {
    return store.with([&](SQLite::Database& db) { return sql::one<T>(db, q); });
  }
  // Tells whether the database takes a statement. An accepted change stays in place, and later
  // cases build on it. Any SQLite error counts as a refusal, even a misspelt column, so a
  // statement meant to be refused should differ from an accepted one only in the value under test.
  bool accepted(const std::string& q) {
    try {
      store.with([&](SQLite::Database& db) { sql::in_savepoint(db, "t", [&] { db.exec(q); }); });
      return true;
    } catch (const SQLite::Exception&) {
      return false;
    }
  }
  // Provides the parent rows that the tests refer to as topic 1, course 1 and playlist 1. Foreign
  // keys are enforced, so inserts that depend on them would fail otherwise.
  void SetUp() override {
    run("INSERT INTO topics (id, name) VALUES (1, 'T');"
        "INSERT INTO courses (id, name, semester, created_at) VALUES (1, 'K', 'WS', '2024-01-01');"
        "INSERT INTO playlists (id, kind, name) VALUES (1, 'root', 'P');");
  }
  // Returns the SQL without running it, so that it can go to either run() or accepted(). qtype is
  // pasted between quotes unchanged and must not contain a quote itself.
  static std::string question(const std::string& qtype, int id) {
    return "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (" + std::to_string(id) +
           ", 1, '" + qtype + "', 'q', 'x', 'x')";
  }
};

// CHECK constraints are not part of the table descriptions above, so they are tested by trying
// values on both sides of each limit.
TEST_F(SchemaBehaviour, ChecksAcceptTheListedValuesOnly) {
  const char* tags[] = {"open",    "mc_single",  "mc_multi", "numeric", "estimate", "order", "matching",
                        "poll",    "poll_multi", "info",     "cloze",   "hotspot",  "scale", "wordcloud",
                        "ranking", "budget",     "ideas",    "grid",    "formula"};
  int id = 10;
  // The id is raised before use, so the 19 types get ids 11 to 29, and "open" is question 11,
  // which the playlist items below refer to. The refused "essay" would have been 30.
  for (const char* tag : tags) EXPECT_TRUE(accepted(question(tag, ++id))) << tag;
  EXPECT_FALSE(accepted(question("essay", ++id)));

  struct Case {
    std::string sql;
    bool ok;
  };
  const std::string item = "INSERT INTO playlist_items (playlist_id, question_id, priority) VALUES (1, 11, ";
  const std::string session = "INSERT INTO sessions (join_mode, join_code, started_at) VALUES (";
  const std::string qa = "INSERT INTO session_qa (session_id, qa_no, text, status, created_at) VALUES (1, ";
  const std::string stab = "INSERT INTO staffelstab (wurzel_uid, art, inhaber, seit) VALUES (";
  const std::string verlauf = "INSERT INTO staffelstab_verlauf (wurzel_uid, zeit, ereignis) VALUES ('u', 'z', ";
  // The order matters: number 1 in session_qa must be accepted first for its repetition to be
  // refused. Priorities 0 and 4 lie just outside the allowed range, 1 and 3 are its ends.
  const Case cases[] = {
      {item + "0)", false},
      {item + "1)", true},
      {item + "3)", true},
      {item + "4)", false},
      {session + "'anonymous', 'A', 'x')", true},
      {session + "'named', 'B', 'x')", true},
      {session + "'secret', 'C', 'x')", false},
      {qa + "1, 'a', 'pending', 'x')", true},
      {qa + "2, 'a', 'hidden', 'x')", true},
      {qa + "3, 'a', 'gone', 'x')", false},
      {qa + "1, 'again', 'open', 'x')", false},  // one number per session
      {"INSERT INTO playlists (kind, name) VALUES ('complex', 'c')", true},
      {"INSERT INTO playlists (kind, name) VALUES ('folder', 'c')", false},
      {"INSERT INTO sample_sets VALUES ('course', 1, 's')", true},
      {"INSERT INTO sample_sets VALUES ('question', 1, 's')", false},
      {stab + "'a', 'topic', 'ich', 'x')", true},
      {stab + "'b', 'course', 'ich', 'x')", false},
      {stab + "'c', 'playlist', 'jemand', 'x')", false},
      {verlauf + "'erstkontakt')", true},
      {verlauf + "'verloren')", false},
      {"INSERT INTO questions (topic_id, qtype, title, created_at, updated_at) VALUES (99, 'open', 'q', 'x', 'x')",
       false},  // foreign keys are enforced
  };
  // Must come before the loop, because the session_qa cases refer to session 1. The sessions
  // inserted by the cases get later ids.
  run("INSERT INTO sessions (id, join_mode, join_code, started_at) VALUES (1, 'anonymous', 'Z', 'x')");
  for (const auto& c : cases) EXPECT_EQ(accepted(c.sql), c.ok) << c.sql;
  // The case with priority 0 was refused and left no row, so the oldest item is the one with
  // priority 1. This also shows that accepted inserts remain.
  EXPECT_EQ(value<std::int64_t>("SELECT priority FROM playlist_items WHERE id = (SELECT min(id) FROM playlist_items)"),
            1);
  run("INSERT INTO playlist_items (playlist_id, question_id) VALUES (1, 11)");
  // The newest row is the one inserted without a priority, so it shows the column default of 2.
  EXPECT_EQ(value<std::int64_t>("SELECT priority FROM playlist_items ORDER BY id DESC LIMIT 1"), 2);
}

TEST_F(SchemaBehaviour, UidsAreFilledKeptAndUnique) {
  run(question("open", 1));
  run("INSERT INTO scenarios (topic_id, title) VALUES (1, 's');"
      "INSERT INTO playlists (kind, name, uid) VALUES ('section', 'x', 'own');");
  for (const char* t : {"topics", "scenarios", "questions"}) {
    // None of these rows was given a uid: the topic comes from SetUp, the other two from the
    // inserts above. The value can only have been filled in by the database.
    const auto uid = value<std::string>(std::string("SELECT uid FROM ") + t + " ORDER BY id LIMIT 1");
    EXPECT_EQ(uid.size(), 32u) << t;
    EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
  }
  EXPECT_EQ(value<std::string>("SELECT uid FROM playlists WHERE name = 'x'"), "own");
  EXPECT_NE(value<std::string>("SELECT uid FROM playlists WHERE id = 1"), "own");
  // Kind and name are acceptable, as the earlier insert with 'section' shows, so only the repeated
  // uid can cause the refusal.
  EXPECT_FALSE(accepted("INSERT INTO playlists (kind, name, uid) VALUES ('section', 'y', 'own')"));
}

TEST_F(SchemaBehaviour, FullTextFindsEveryLanguageAndFollowsChanges) {
  // The German text sits in the ordinary columns, the English and French in i18n_json. All of it
  // has to be found through the one index row of question 5. The search words are in lower case
  // because the index ignores case.
  run("INSERT INTO questions (id, topic_id, qtype, title, body_md, tags, created_at, updated_at, i18n_json) VALUES"
      " (5, 1, 'open', 'Ohmsches Gesetz', 'Spannung', 'physik', 'x', 'x',"
      "  '{\"en\":{\"title\":\"Ohm law\",\"body_md\":\"voltage\"},\"fr\":{\"title\":\"loi\"}}')");
  auto hits = [&](const std::string& word) {
    return value<std::int64_t>("SELECT count(*) FROM questions_fts WHERE questions_fts MATCH '" + word + "'");
  };
  for (const char* word : {"ohmsches", "law", "voltage", "loi", "spannung", "physik"}) EXPECT_EQ(hits(word), 1) << word;
  // A fingerprint of the stored index: the number of blocks and their total length. It reveals
  // writes that hits() cannot, such as removing a row's text and adding the same text again.
  const auto index_state = [&] {
    return value<std::string>("SELECT count(*) || ':' || total(length(block)) FROM questions_fts_data");
  };
  const auto before = index_state();
  run("UPDATE questions SET archived = 1, sort_order = 7 WHERE id = 5");
  EXPECT_EQ(index_state(), before);  // columns outside the index leave it alone
  run("UPDATE questions SET i18n_json = '{\"en\":{\"title\":\"resistance\"}}' WHERE id = 5");
  EXPECT_NE(index_state(), before);
  // An external-content index keeps no copy of the text, so the old words can only be removed by
  // handing it the old values. If the update trigger passed the new ones instead, "law" would
  // still be found.
  EXPECT_EQ(hits("law"), 0);
  EXPECT_EQ(hits("resistance"), 1);
  // Text that is not a JSON object counts as having no language versions.
  run("UPDATE questions SET i18n_json = 'kaputt' WHERE id = 5");
  EXPECT_EQ(hits("resistance"), 0);
  EXPECT_EQ(hits("ohmsches"), 1);
  run("DELETE FROM questions WHERE id = 5");
  EXPECT_EQ(hits("ohmsches"), 0);
  // This stores no row. Written to the column named after the table, the text is a command to
  // FTS5, which makes the INSERT fail if the index is inconsistent.
  EXPECT_NO_THROW(run("INSERT INTO questions_fts (questions_fts) VALUES ('integrity-check')"));
}

TEST_F(SchemaBehaviour, DeletingASessionCascades) {
  // Parents come before children, since each foreign key is checked as its statement ends. The
  // data reaches every table that hangs on a session, including an answer for each of two
  // participants and a group that has both as members.
  run("INSERT INTO participants (id, course_id, display_name) VALUES (1, 1, 'Anna');"
      "INSERT INTO sessions (id, course_id, join_mode, join_code, started_at) VALUES (1, 1, 'named', 'X', 'x');"
      "INSERT INTO session_participants (id, session_id, participant_id, display_label, client_id, joined_at)"
      "  VALUES (1, 1, 1, 'A', 'c', 'x'), (2, 1, 1, 'B', 'd', 'x');"
      "INSERT INTO session_groups (id, session_id, name, group_sp_id) VALUES (1, 1, 'G', 1);"
      "INSERT INTO session_group_members VALUES (1, 1), (1, 2);"
      "INSERT INTO questions (id, topic_id, qtype, title, created_at, updated_at) VALUES (1, 1, 'open', 'q', 'x', 'x');"
      "INSERT INTO session_questions (id, session_id, question_id, sort_order) VALUES (1, 1, 1, 0);"
      "INSERT INTO answers (session_question_id, session_participant_id, payload_json, submitted_at)"
      "  VALUES (1, 1, '{}', 'x'), (1, 2, '{}', 'x');"
      "INSERT INTO session_qa (session_id, qa_no, text, status, created_at) VALUES (1, 1, 't', 'open', 'x');"
      "INSERT INTO playlist_time_log (id, playlist_id, session_id, started_at) VALUES (1, 1, 1, 'x');"
      "INSERT INTO course_group_sets (id, course_id, session_id, rounds_json) VALUES (1, 1, 1, '[]');");
  // Answers and group members have no key to sessions. They disappear in a second step, through
  // session_questions, session_groups and session_participants.
  run("DELETE FROM sessions WHERE id = 1");
  for (const char* t : {"session_participants", "session_groups", "session_group_members", "session_questions",
                        "answers", "session_qa"})
    EXPECT_EQ(value<std::int64_t>(std::string("SELECT count(*) FROM ") + t), 0) << t;
  // These two rows must survive with their session_id cleared, as they belong to the playlist and
  // the course.
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM playlist_time_log WHERE session_id IS NULL"), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM course_group_sets WHERE session_id IS NULL"), 1);
  EXPECT_EQ(value<std::int64_t>("SELECT count(*) FROM participants"), 1);
  // A referenced question blocks its deletion.
  run("INSERT INTO playlist_items (playlist_id, question_id) VALUES (1, 1)");
  // The cascade has already removed the session_questions row for question 1, so the new playlist
  // item is the only thing left that can block the deletion.
  EXPECT_FALSE(accepted("DELETE FROM questions WHERE id = 1"));
}

}  // namespace
}  // namespace zv::store::testing
