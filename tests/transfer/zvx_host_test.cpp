// The transfer commands through the test host: exports with and without notes, note counts,
// previews, import, check and import as sample; then a whole bank carried into a second host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "courses/courses.hpp"
#include "playlists/playlists.hpp"
#include "bank/questions.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "zvx_fixture.hpp"
#include "support/testhost_process.hpp"

namespace zv::transfer::testing {
namespace {
using nlohmann::json;

// The test host on a data folder, in German.
struct GermanHost : zv::testing::TestHostProcess {
  explicit GermanHost(const fs::path& data) : TestHostProcess(ZV_TESTHOST, data, {"--locale", "de"}) {}
};

struct Bank {
  std::int64_t topic = 0, sub = 0, course = 0, playlist = 0;
  std::vector<std::int64_t> questions;
};

// A bank with two topics, 30 questions each showing its own image, notes, a playlist with a child
// and a course with participants; the images lie in data/media.
Bank fill(const fs::path& data, int images) {
  fs::create_directories(data / "media");
  auto store = store::Store::open(data / "zentavio.db");
  Bank bank;
  store.with([&](SQLite::Database& db) {
    bank.topic = bank::questions::topic_create(db, std::nullopt, "Physik");
    bank.sub = bank::questions::topic_create(db, bank.topic, "Optik");
    for (int i = 0; i < images; ++i) {
      const Image img = image(i + 1, 1000 + 37 * static_cast<std::size_t>(i));
      spit(data / "media" / img.name, img.content);
      bank::questions::QuestionInput in;
      in.topic_id = i % 2 ? bank.sub : bank.topic;
      in.qtype = "open";
      in.title = "Frage " + std::to_string(i);
      in.body_md = "Sieh ![Bild](media/" + img.name + ")";
      in.options_json = "{}";
      bank.questions.push_back(bank::questions::question_create(db, in));
    }
    store::sql::execute(db, "UPDATE topics SET note = 'Themen-Notiz' WHERE id = ?1", bank.sub);
    store::sql::execute(db, "UPDATE questions SET note = 'Fragen-Notiz' WHERE id = ?1", bank.questions[1]);
    store::sql::execute(db, "UPDATE questions SET note = '   ' WHERE id = ?1", bank.questions[2]);
    bank.playlist = playlists::playlist_create(db, std::nullopt, "Vorlesung");
    const auto child = playlists::playlist_create(db, bank.playlist, "Teil 2");
    playlists::playlist_add_questions(db, bank.playlist, {bank.questions[0], bank.questions[1]});
    playlists::playlist_add_questions(db, child, {bank.questions[3]});
    store::sql::execute(db, "UPDATE playlists SET note = 'Ablauf' WHERE id = ?1", bank.playlist);
    bank.course = courses::course_create(db, "Kurs A", "WS", "", std::nullopt, std::nullopt);
    courses::participant_add(db, bank.course, "Ada", std::nullopt, std::nullopt, std::string("Notiz zu Ada"));
    courses::participant_add(db, bank.course, "Bert", std::nullopt, std::nullopt, std::nullopt);
  });
  return bank;
}

class TransferHost : public ::testing::Test {
 protected:
  void SetUp() override { common::i18n::set_locale("de"); }
  TempDir tmp;
  fs::path data_a = tmp.path / "a";
  fs::path data_b = tmp.path / "b";
  fs::path out(const std::string& name) const { return tmp.path / name; }
};

TEST_F(TransferHost, ExportsNotesPreviewsImportAndCheck) {
  const Bank bank = fill(data_a, 4);
  GermanHost host(data_a);

  // The notes flag: absent, null and false strip, true keeps; the counts match the note count.
  const json topic_notes = host.ok("transfer_export_note_count", {{"what", "topic"}, {"topicId", bank.topic}});
  EXPECT_EQ(topic_notes, 2);
  struct NotesCase {
    std::string label;
    std::optional<json> notes;  // none: the key is left out
    int expected;
  };
  for (const auto& c : {NotesCase{"absent", std::nullopt, 0}, NotesCase{"null", json(nullptr), 0},
                        NotesCase{"false", json(false), 0}, NotesCase{"true", json(true), 2}}) {
    json args = {{"topicId", bank.topic}, {"path", out("t.zvx").string()}};
    if (c.notes) args["notes"] = *c.notes;
    const json report = host.ok("transfer_export_topic", args);
    EXPECT_EQ(report["notes"], c.expected) << c.label;
    EXPECT_EQ(report["topics"], 2) << c.label;
    EXPECT_EQ(report["questions"], 4) << c.label;
    EXPECT_EQ(report["media"], 4) << c.label;
    const Bundle written = zvx::read(out("t.zvx")).bundle;
    EXPECT_EQ(written.topics[0].children[0].note, c.expected ? "Themen-Notiz" : "") << c.label;
  }

  // The seven exports and what each report shows.
  const auto ids = json(bank.questions);
  struct ExportCase {
    std::string command;
    json args;
    int topics, questions, media;
  };
  const std::vector<ExportCase> exports = {
      {"transfer_export_topic", {{"topicId", bank.sub}}, 1, 2, 2},
      {"transfer_export_all_topics", json::object(), 2, 4, 4},
      {"transfer_export_questions", {{"questionIds", json{bank.questions[0]}}}, 0, 1, 1},
      {"transfer_export_course", {{"courseId", bank.course}}, 0, 0, 0},
      {"transfer_export_all_courses", json::object(), 0, 0, 0},
      {"transfer_export_playlist", {{"playlistId", bank.playlist}}, 2, 3, 3},
      {"transfer_export_all_playlists", {{"notes", true}}, 2, 3, 3},
  };
  for (const auto& c : exports) {
    json args = c.args;
    args["path"] = out(c.command + ".zvx").string();
    const json report = host.ok(c.command, args);
    EXPECT_EQ(report["topics"], c.topics) << c.command;
    EXPECT_EQ(report["questions"], c.questions) << c.command;
    EXPECT_EQ(report["media"], c.media) << c.command;
    EXPECT_EQ(report["missing_media"], json::array()) << c.command;
    const json preview = host.ok("transfer_import_preview", {{"path", args["path"]}});
    EXPECT_EQ(preview["media"], c.media) << c.command;
    EXPECT_EQ(preview["media_missing"], 0) << c.command;
  }
  EXPECT_EQ(host.ok("transfer_export_all_playlists", {{"path", out("p.zvx").string()}, {"notes", true}})["notes"], 3);
  // A course carries its participants' notes whatever the flag.
  const auto course = zvx::read(out("transfer_export_course.zvx")).bundle;
  ASSERT_EQ(course.courses.size(), 1u);
  EXPECT_EQ(course.courses[0].participants[0].note, "Notiz zu Ada");
  EXPECT_NE(
      host.invoke("transfer_export_questions", {{"questionIds", json::array()}, {"path", out("x.zvx").string()}}).first,
      200);

  // A bare JSON export: the preview counts every image as missing.
  host.ok("transfer_export_all_topics", {{"path", out("alle.JSON").string()}});
  const json bare = host.ok("transfer_import_preview", {{"path", out("alle.JSON").string()}});
  EXPECT_EQ(bare["media"], 0);
  EXPECT_EQ(bare["media_missing"], 4);

  // The check leaves the real database unchanged; the import adds to it.
  const std::string text = slurp(out("alle.JSON"));
  const json check = host.ok("transfer_check_json", {{"text", "Hier:\n```json\n" + text + "\n```"}});
  EXPECT_TRUE(check["error"].is_null()) << check.dump();
  EXPECT_EQ(check["questions"].size(), 4u);
  EXPECT_EQ(host.ok("transfer_export_note_count", {{"what", "all_topics"}}), 2);
  const json before = host.ok("transfer_export_note_count", {{"what", "questions"}, {"questionIds", ids}});
  const json counts = host.ok("transfer_import", {{"path", out("transfer_export_questions.zvx").string()}});
  EXPECT_EQ(counts["questions"], 1);
  EXPECT_EQ(counts["topics"], 1);  // a new root topic for the loose question
  EXPECT_EQ(before, 1);

  // Import as sample: the first topic and playlist are marked; without the flag nothing is.
  host.ok("transfer_export_all_playlists", {{"path", out("p.json").string()}});
  for (const bool sample : {true, false}) {
    const json c = host.ok("transfer_import_json", {{"text", slurp(out("p.json"))}, {"alsBeispiel", sample}});
    ASSERT_TRUE(c["first_topic_id"].is_number()) << c.dump();
    ASSERT_TRUE(c["first_playlist_id"].is_number()) << c.dump();
    auto store = store::Store::open(data_a / "zentavio.db");
    store.with([&](SQLite::Database& db) {
      const auto marks = store::sql::one<std::int64_t>(
          db,
          "SELECT (SELECT count(*) FROM sample_sets WHERE set_name = 'fragetypen' AND ((entity = 'topic' AND entity_id "
          "= ?1) "
          "OR (entity = 'playlist' AND entity_id = ?2))) + (SELECT is_sample FROM topics WHERE id = ?1) + "
          "(SELECT is_sample FROM playlists WHERE id = ?2)",
          c["first_topic_id"].get<std::int64_t>(), c["first_playlist_id"].get<std::int64_t>());
      EXPECT_EQ(marks, sample ? 4 : 0);
    });
  }
}

// Everything of a bundle but the time of its export.
json as_data(const fs::path& p) {
  Bundle b = zvx::read(p).bundle;
  b.exported_at.reset();
  return json::parse(bundle_to_json(b));
}

TEST_F(TransferHost, RoundTripIntoAFreshInstallation) {
  const Bank bank = fill(data_a, 30);
  // The import keeps notes trimmed, so a note of blanks would come back empty.
  store::Store::open(data_a / "zentavio.db").with([](SQLite::Database& db) {
    db.exec("UPDATE questions SET note = '' WHERE trim(note) = ''");
  });
  fs::create_directories(data_b);
  std::vector<std::string> files;
  {
    GermanHost a(data_a);
    const std::vector<std::pair<std::string, json>> exports = {
        {"transfer_export_all_topics", {{"notes", true}}},
        {"transfer_export_all_playlists", {{"notes", true}}},
        {"transfer_export_all_courses", json::object()},
        {"transfer_export_topic", {{"topicId", bank.sub}}},
        {"transfer_export_questions", {{"questionIds", json{bank.questions[0], bank.questions[5]}}}},
        {"transfer_export_course", {{"courseId", bank.course}}},
        {"transfer_export_playlist", {{"playlistId", bank.playlist}}},
    };
    for (const auto& [command, args] : exports) {
      json with_path = args;
      with_path["path"] = out(command + ".zvx").string();
      a.ok(command, with_path);
      files.push_back(with_path["path"]);
    }
  }
  {
    // Each whole export, imported into the fresh bank, comes out again as the same data.
    GermanHost b(data_b);
    const std::vector<std::pair<std::string, std::string>> whole = {
        {"transfer_export_all_topics", "topics"},
        {"transfer_export_all_playlists", "playlists"},
        {"transfer_export_all_courses", "courses"},
    };
    for (std::size_t i = 0; i < whole.size(); ++i) {
      b.ok("transfer_import", {{"path", files[i]}});
      const fs::path again = out("b_" + whole[i].second + ".zvx");
      json args = {{"path", again.string()}};
      if (i < 2) args["notes"] = true;
      b.ok(whole[i].first, args);
      EXPECT_EQ(as_data(again)[whole[i].second], as_data(files[i])[whole[i].second]) << whole[i].first;
    }
    EXPECT_EQ(as_data(out("b_topics.zvx")), as_data(files[0]));
    for (std::size_t i = 3; i < files.size(); ++i) b.ok("transfer_import", {{"path", files[i]}});
  }
  // The media folders hold the same files, byte for byte.
  std::map<std::string, std::string> media_a, media_b;
  for (const auto& f : fs::directory_iterator(data_a / "media")) media_a[f.path().filename()] = slurp(f.path());
  for (const auto& f : fs::directory_iterator(data_b / "media")) media_b[f.path().filename()] = slurp(f.path());
  EXPECT_EQ(media_a.size(), 30u);
  EXPECT_EQ(media_a, media_b);
}

}  // namespace
}  // namespace zv::transfer::testing
