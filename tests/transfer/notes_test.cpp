/*
 * Checks three helpers around an export: removing notes from a bundle, collecting the media files
 * its texts refer to, and counting the notes an export would carry. The first two work on bundles
 * or plain strings without a database. The count reads a store that NoteCount fills with topics,
 * questions and playlists, and its test builds on one growing set of rows, so the expected numbers
 * depend on the order of the steps.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "transfer/export.hpp"
#include "transfer/notes.hpp"

namespace zv::transfer {
namespace {

using testing::kHash;

// Notes n1 to n7 sit at every nesting the sample has: topic, child topic, their questions, a loose
// question, playlist and child playlist. The search runs over the written JSON, so a level that
// was skipped shows up whatever its type. The two sizes make sure that scenarios and items
// survive.
TEST(StripNotes, TopicsAndPlaylistsLoseEveryNote) {
  Bundle b = testing::read_ok(R"({"format":"zentavio-export","version":2,
    "topics":[{"name":"A","note":"n1","scenarios":[{"key":"s1","title":"S"}],
      "questions":[{"qtype":"open","title":"Q","options_json":{},"note":"n2"}],
      "children":[{"name":"B","note":"n3","questions":[{"qtype":"open","title":"Q2","options_json":{},"note":"n4"}]}]}],
    "questions":[{"qtype":"open","title":"L","options_json":{},"note":"n5"}],
    "playlists":[{"name":"P","note":"n6","items":[{"question":"q1"}],"children":[{"name":"C","note":"n7"}]}]})");
  strip_notes::bundle(b);
  const std::string text = bundle_to_json(b);
  EXPECT_EQ(text.find("\"note\""), std::string::npos) << text;
  EXPECT_EQ(b.topics[0].scenarios.size(), 1u);
  EXPECT_EQ(b.playlists[0].items.size(), 1u);
}

TEST(ScanMedia, ReferencesByTheReferenceRule) {
  const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text;
    std::vector<std::string> names;
  };
  const std::string ref = "media/" + kHash;
  // A name needs 64 hex digits and a known lower-case extension that ends there: ".png2", ".jpeg"
  // and ".PNG" give nothing, while "?" or a quote may follow. Upper-case digits are accepted and
  // kept as written, so the same digits in another case would be another name. After a failed
  // match the scan has to go on inside the text: "media/media/" still yields the second part, and
  // 63 digits followed by a two-byte letter do not hide the reference after them.
  const Case cases[] = {
      {"![x](" + ref + ".png)", {kHash + ".png"}},
      {ref + ".png2 " + ref + ".jpeg " + ref + ".PNG", {}},
      {ref + ".webp?x " + ref + ".svg\"", {kHash + ".svg", kHash + ".webp"}},
      {"media/media/" + kHash + ".gif", {kHash + ".gif"}},
      {"media/" + upper + ".jpg " + ref + ".jpg", {upper + ".jpg", kHash + ".jpg"}},
      {"media/" + std::string(63, 'a') + "\xC3\xA4" + " then " + ref + ".png", {kHash + ".png"}},
      {ref + ".", {}},
      {ref, {}},
  };
  for (const auto& c : cases) {
    std::set<std::string> names;
    scan_media(c.text, names);
    std::vector<std::string> sorted(c.names);
    // The scan fills an ordered set, so the expected names are sorted to match instead of being
    // listed in order of appearance.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), sorted) << c.text;
  }
}

// Each letter marks a group of places. The one in b stands only in a topic's translated name, in
// notes and in a question title, and it is the only one missing from the result. The one in a
// occurs four times and is listed once. Translated playlist names are scanned, as f shows; its
// capital F sorts before the lower-case names.
TEST(MediaRefs, WhichTextsAreScanned) {
  const std::string a = "media/" + kHash + ".png";
  const std::string b = "media/" + std::string(64, 'b') + ".png";
  const std::string c = "media/" + std::string(64, 'c') + ".png";
  const std::string d = "media/" + std::string(64, 'd') + ".png";
  const std::string e = "media/" + std::string(64, 'e') + ".png";
  const std::string f = "media/" + std::string(64, 'F') + ".png";
  const std::string text = std::string(R"({"format":"zentavio-export","version":2,
    "topics":[{"name":")") +
                           a + R"(","i18n":{"en":{"name":")" + b + R"("}},"note":")" + b + R"(",
      "scenarios":[{"key":"s1","title":"S","body_md":")" +
                           c + R"(","i18n":{"en":{"body_md":")" + d + R"("}}}],
      "questions":[{"qtype":"open","title":")" +
                           b + R"(","body_md":")" + a + " " + a + R"(",
        "options_json":{"x":")" +
                           a + R"("},"note":")" + b + R"("}]}],
    "playlists":[{"name":"P","children":[{"name":"C","preamble_md":")" +
                           e + R"(","i18n":{"en":{"name":")" + f + R"("}}}]}]})";
  const auto names = media_refs(testing::read_ok(text));
  EXPECT_EQ(names,
            (std::vector<std::string>{kHash + ".png", std::string(64, 'F') + ".png", std::string(64, 'c') + ".png",
                                      std::string(64, 'd') + ".png", std::string(64, 'e') + ".png"}));
}

class NoteCount : public testing::StoreFixture {
 protected:
  // Forwards to export_note_count; the optional arguments stand in the order topic, question ids,
  // playlist, so a playlist id needs two empty values before it.
  std::int64_t count(std::string_view what, std::optional<std::int64_t> topic_id = std::nullopt,
                     std::optional<std::vector<std::int64_t>> ids = std::nullopt,
                     std::optional<std::int64_t> playlist_id = std::nullopt) {
    return with([&](SQLite::Database& db) { return export_note_count(db, what, topic_id, ids, playlist_id); });
  }
  void note(std::string_view table, std::int64_t id, std::string_view text) {
    with([&](SQLite::Database& db) {
      // A table name cannot be bound as a parameter and is joined into the text; id and note are
      // bound.
      store::sql::execute(db, "UPDATE " + std::string(table) + " SET note = ?2 WHERE id = ?1", id, text);
    });
  }
  std::int64_t playlist(std::optional<std::int64_t> parent, const std::string& name) {
    return with([&](SQLite::Database& db) {
      store::sql::execute(db, "INSERT INTO playlists (parent_id, kind, name) VALUES (?1, ?2, ?3)", parent,
                          parent ? "section" : "root", name);
      return db.getLastInsertRowid();
    });
  }
  void item(std::int64_t playlist_id, std::int64_t question_id) {
    with([&](SQLite::Database& db) {
      store::sql::execute(db, "INSERT INTO playlist_items (playlist_id, question_id) VALUES (?1, ?2)", playlist_id,
                          question_id);
    });
  }
};

TEST_F(NoteCount, CasesAndMessages) {
  // Each kind needs its own argument, and the kind is compared with its case: "Topic" is refused
  // although an id is given.
  EXPECT_EQ(testing::error_of([&] { count("topic"); }), "transfer_export_note_count: topic");
  EXPECT_EQ(testing::error_of([&] { count("Topic", 1); }), "transfer_export_note_count: Topic");
  EXPECT_EQ(testing::error_of([&] { count("questions"); }), "transfer_export_note_count: questions");
  EXPECT_EQ(testing::error_of([&] { count("playlist"); }), "transfer_export_note_count: playlist");

  const auto grand = topic(std::nullopt, "G");
  const auto parent = topic(grand, "P");
  const auto leaf = topic(parent, "L");
  const auto q1 = question(leaf, "Q1");
  const auto q2 = question(leaf, "Q2");
  const auto q3 = question(std::nullopt, "Q3");
  note("topics", grand, "Oma");
  note("topics", leaf, "   ");
  note("questions", q1, "\n");  // only a line break: SQL's trim keeps it, so it counts
  note("questions", q3, "lose");
  // The two are the note "Oma" and q1, two levels further down. From the leaf only q1 counts: its
  // own note is blank, and notes of the topics above it are left out. All topics also give 2,
  // because q3 belongs to no topic.
  EXPECT_EQ(count("topic", grand), 2);
  EXPECT_EQ(count("topic", leaf), 1);
  EXPECT_EQ(count("topic", 999), 0);
  EXPECT_EQ(count("all_topics"), 2);
  // The unknown id 999 adds nothing, and neither does q2, which gets its note further down. An
  // empty list is valid and gives 0, unlike the missing list refused above.
  EXPECT_EQ(count("questions", std::nullopt, std::vector<std::int64_t>{q1, q2, 999, q1}), 2);
  EXPECT_EQ(count("questions", std::nullopt, std::vector<std::int64_t>{}), 0);

  const auto p = playlist(std::nullopt, "P");
  const auto s = playlist(p, "S");
  note("playlists", s, "Abschnitt");
  item(p, q2);
  item(s, q2);
  note("questions", q2, "zweimal");
  EXPECT_EQ(count("playlist", std::nullopt, std::nullopt, p), 3);  // node, q2 once, grandparent topic
  EXPECT_EQ(count("playlist", std::nullopt, std::nullopt, 999), 0);
  // The same 3 as before, since p is the only main playlist and s lies below it.
  EXPECT_EQ(count("all_playlists"), 3);
}

}  // namespace
}  // namespace zv::transfer
