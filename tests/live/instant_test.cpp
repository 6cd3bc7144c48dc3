/*
 * Pins down how an ad-hoc question is built, stored and placed into a running session. The first
 * tests call the option, input and title builders directly, with no database. The later ones send
 * commands to a live lesson and follow the returned sq id to its session_questions row, from there
 * to the question and, where there is one, to the playlist item. Stored sort_order is the sq id
 * minus one, while the plan order tells where the item is shown, so the two are checked
 * separately. Refusals are split by how far they get: bad arguments and a missing session write
 * nothing, an engine refusal leaves the rows behind.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "append_lesson.hpp"
#include "common/error.hpp"
#include "live/exit.hpp"
#include "live/instant.hpp"
#include "server/server_harness.hpp"
#include "shell/freigabe.hpp"
#include "steer_lesson.hpp"

namespace zv::live {
namespace {

using nlohmann::json;
using testing::AddLesson;
using testing::InterfaceLanguage;

// Numbering from 1 makes a cut-off visible in the expected text: of T1 to T12 the last one kept
// must be T10.
std::vector<std::string> texts(int n) {
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back("T" + std::to_string(i));
  return out;
}

// Runs the two builders in a row, as question_input takes the options that options_for returned
// for the same arguments.
TEST(InstantOptions, ChoicesAndTheOtherTypes) {
  struct Case {
    const char* what;
    instant::Args args;
    const char* options;  // as stored: compact, keys sorted
  };
  // Texts are trimmed and blank ones dropped, and ids follow the position after that: " Yes ", "",
  // "No" gives a and b, not a and c. With fewer than two texts left they are ignored and letters
  // are used, as many as the count says, held between 2 and 10, or 4 without a count. So "only"
  // plus a blank with count 3 gives A, B, C. The types from open onwards get fixed options; the
  // open case passes a count and texts to show that they have no effect.
  const std::vector<Case> cases{
      {"blank and empty texts are dropped",
       {"poll", std::nullopt, std::nullopt, std::vector<std::string>{" Yes ", "", "No"}},
       R"({"choices":[{"id":"a","text_md":"Yes"},{"id":"b","text_md":"No"}],"correct":[]})"},
      {"one text left gives letters",
       {"poll", std::nullopt, 3, std::vector<std::string>{"only", "  "}},
       R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"}],"correct":[]})"},
      {"twelve texts keep ten",
       {"poll_multi", std::nullopt, std::nullopt, texts(12)},
       R"({"choices":[{"id":"a","text_md":"T1"},{"id":"b","text_md":"T2"},{"id":"c","text_md":"T3"},)"
       R"({"id":"d","text_md":"T4"},{"id":"e","text_md":"T5"},{"id":"f","text_md":"T6"},{"id":"g","text_md":"T7"},)"
       R"({"id":"h","text_md":"T8"},{"id":"i","text_md":"T9"},{"id":"j","text_md":"T10"}],"correct":[]})"},
      {"count 1 gives two",
       {"poll", std::nullopt, 1, std::nullopt},
       R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":[]})"},
      {"count 0 gives two",
       {"poll", std::nullopt, 0, std::vector<std::string>{}},
       R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":[]})"},
      {"count 15 gives ten",
       {"poll", std::nullopt, 15, std::nullopt},
       R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"},)"
       R"({"id":"d","text_md":"D"},{"id":"e","text_md":"E"},{"id":"f","text_md":"F"},{"id":"g","text_md":"G"},)"
       R"({"id":"h","text_md":"H"},{"id":"i","text_md":"I"},{"id":"j","text_md":"J"}],"correct":[]})"},
      {"no count gives four",
       {"poll", std::nullopt, std::nullopt, std::nullopt},
       R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"},{"id":"c","text_md":"C"},)"
       R"({"id":"d","text_md":"D"}],"correct":[]})"},
      {"open text", {"open", std::nullopt, 3, std::vector<std::string>{"x", "y"}}, R"({"max_len":2000})"},
      {"estimate", {"estimate", {}, {}, {}}, "{}"},
      {"idea wall", {"ideas", {}, {}, {}}, "{}"},
      {"word cloud", {"wordcloud", {}, {}, {}}, R"({"max_len":30,"max_words":3})"},
      {"scale", {"scale", {}, {}, {}}, R"({"label_max":"","label_min":"","max":5,"min":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The second argument says that the gated types are released; with false the word cloud and
    // scale cases would throw here.
    const auto options = instant::options_for(c.args, true);
    const auto input = instant::question_input(c.args, options);
    // This compares text, not parsed JSON, so a change in key order or spacing fails as well.
    EXPECT_EQ(input.options_json, c.options);
    EXPECT_EQ(input.qtype, c.args.qtype);
    EXPECT_FALSE(input.topic_id.has_value());
    // The tag and the empty topic mark the question as an instant one; the engine refusal test
    // below finds its rows by these two values.
    EXPECT_EQ(input.tags, "sofort");
    EXPECT_EQ(input.i18n_json, "{}");
    EXPECT_TRUE(input.body_md.empty() && input.solution_md.empty());
    EXPECT_FALSE(input.difficulty || input.source || input.time_budget_s || input.scenario_id);
  }
}

TEST(InstantOptions, TypesOutsideTheListOrNotReleasedAreRefused) {
  // The flag is the released state passed in. Word cloud and scale are refused because it is
  // false; the other four are refused although it is true. "Poll" shows that the type is matched
  // with its case.
  const std::vector<std::pair<std::string, bool>> refused{{"wordcloud", false}, {"scale", false}, {"mc_single", true},
                                                          {"Poll", true},       {"", true},       {"info", true}};
  // Both causes of refusal share one message, which names the gated types even when they are not
  // released.
  for (const auto& [locale, text] :
       {std::pair{"de",
                  "Sofortfragen: nur Abstimmung, Abstimmung+, Freitext, Schätzfrage, Wortwolke, Skala oder Ideenwand"},
        std::pair{"en", "Instant questions: poll, poll+, open text, estimate, word cloud, scale or idea wall only"}}) {
    // The chosen language lasts as long as this object, so it must stay a named local for the
    // whole inner loop.
    InterfaceLanguage language(locale);
    for (const auto& [qtype, released] : refused) {
      SCOPED_TRACE(qtype);
      try {
        (void)instant::options_for({qtype, {}, {}, {}}, released);
        // A missing exception is recorded without leaving the loop, so the remaining types are
        // still tried. An exception other than AppError is not caught here and fails the test.
        ADD_FAILURE() << "accepted";
      } catch (const AppError& e) {
        EXPECT_EQ(e.code(), "invalid");
        EXPECT_EQ(e.message(), text);
      }
    }
  }
}

// A title is trimmed, and one that is missing or blank becomes a default in the interface
// language. The English object is created last because the lines above it rely on German.
TEST(InstantOptions, Titles) {
  EXPECT_EQ(instant::title_for(std::nullopt), "Sofortfrage");
  EXPECT_EQ(instant::title_for(" \t "), "Sofortfrage");
  EXPECT_EQ(instant::title_for("  Wer war da?  "), "Wer war da?");
  InterfaceLanguage english("en");
  EXPECT_EQ(instant::title_for(""), "Instant question");
}

// The columns are copied into plain values, so the checks can run after the store access has
// ended.
struct StoredQuestion {
  std::optional<std::int64_t> topic_id;
  std::string qtype, title, options, tags, body, solution;
};
StoredQuestion stored(testing::StartDb& db, std::int64_t id) {
  return db.store->with([&](SQLite::Database& c) {
    auto st = store::sql::prepare(c,
                                  "SELECT topic_id, qtype, title, options_json, tags, body_md, solution_md "
                                  "FROM questions WHERE id = ?1",
                                  id);
    // An ASSERT cannot be used here, since it returns void and this lambda returns a value. For an
    // unknown id the failure is recorded and the column reads that follow then throw.
    EXPECT_TRUE(st.executeStep());
    // Read as an optional so that a NULL topic can be told from topic 0.
    return StoredQuestion{store::sql::get<std::optional<std::int64_t>>(st.getColumn(0)),
                          st.getColumn(1).getString(),
                          st.getColumn(2).getString(),
                          st.getColumn(3).getString(),
                          st.getColumn(4).getString(),
                          st.getColumn(5).getString(),
                          st.getColumn(6).getString()};
  });
}

// Adds two questions to one lesson, the second after a switch to English, to show that the section
// made under its German name is used again.
TEST(InstantQuestion, FiledInThePlaylistAndFoundAgainInEnglish) {
  AddLesson l("instant-playlist");
  // The lesson starts with two planned questions, so 3 is the next free number; the literal ids
  // and plans below depend on it.
  ASSERT_EQ(l.next_sq_id(), 3);
  // Question 1 has left the pending state: the new one comes right after it.
  l.ok("session_open_question", {{"sqId", 1}});
  const auto sq = l.ok("session_add_instant_question",
                       {{"qtype", "poll"}, {"title", "  Alles klar?  "}, {"choiceTexts", {" Ja ", "", "Nein"}}});
  // This has to stop the test on failure, because the row lookups below use the literal id 3.
  ASSERT_EQ(sq, 3);
  EXPECT_EQ(l.next_sq_id(), 4);
  // The new item goes behind the last question that is no longer pending, here 1, and in front of
  // the waiting 2.
  EXPECT_TRUE(l.plan_is({1, 3, 2}));

  const auto row = l.sq_rows().at(3);
  const auto question = l.db.one<std::int64_t>("SELECT question_id FROM session_questions WHERE id = ?1", row);
  const auto q = stored(l.db, question);
  EXPECT_FALSE(q.topic_id.has_value());
  EXPECT_EQ(q.qtype, "poll");
  EXPECT_EQ(q.title, "Alles klar?");
  EXPECT_EQ(q.options, R"({"choices":[{"id":"a","text_md":"Ja"},{"id":"b","text_md":"Nein"}],"correct":[]})");
  EXPECT_EQ(q.tags, "sofort");
  EXPECT_TRUE(q.body.empty() && q.solution.empty());
  // One string covers session, round, sort order and shuffle. The sort order is 2, from sq id 3
  // minus one, although the item is also second in the plan.
  EXPECT_EQ(l.db.one<std::string>("SELECT session_id || '/' || round || '/' || sort_order || '/' || shuffle "
                                  "FROM session_questions WHERE id = ?1",
                                  row),
            std::to_string(l.session_id) + "/1/2/0");
  // The joins demand several links at once: the session row points to a playlist item, that item
  // holds the same question, and it lies in a section called Sofortfragen directly below the root
  // playlist.
  const auto section = l.db.one<std::int64_t>(
      "SELECT p.id FROM playlists p JOIN playlist_items i ON i.playlist_id = p.id "
      "JOIN session_questions s ON s.playlist_item_id = i.id WHERE s.id = ?1 AND p.parent_id = ?2 AND p.name = "
      "'Sofortfragen' AND i.question_id = ?3",
      row, l.db.root, question);

  {
    InterfaceLanguage english("en");
    l.ok("session_close_question", {{"sqId", 1}});
    // No title is sent, so the default is taken in the language active at this moment.
    const auto second = l.ok("session_add_instant_question", {{"qtype", "open"}});
    ASSERT_EQ(second, 4);
    const auto second_row = l.sq_rows().at(4);
    // The second item must land in the section found above. A lookup by the current English name
    // alone would miss it and create another.
    EXPECT_EQ(l.db.one<std::int64_t>("SELECT i.playlist_id FROM session_questions s JOIN playlist_items i "
                                     "ON i.id = s.playlist_item_id WHERE s.id = ?1",
                                     second_row),
              section);
    // Counting both names catches a second section in either language.
    EXPECT_EQ(l.db.one<std::int64_t>("SELECT count(*) FROM playlists WHERE parent_id = ?1 AND name IN "
                                     "('Sofortfragen', 'Instant questions')",
                                     l.db.root),
              1);
    EXPECT_EQ(
        stored(l.db, l.db.one<std::int64_t>("SELECT question_id FROM session_questions WHERE id = ?1", second_row))
            .title,
        "Instant question");
  }
  // Question 1 is closed but still the last one to have left the pending state, so 4 goes right
  // behind it and pushes the waiting 3 back. Later additions therefore come before earlier ones
  // that are still queued.
  EXPECT_TRUE(l.plan_is({1, 4, 3, 2}));
  // Checks what clients are told, not just the database: the item must be in the snapshot as a
  // queued first round with an explicit null complex_id.
  EXPECT_TRUE(l.latest([](const json& snap) {
    for (const auto& e : snap.at("playlist"))
      if (e.at("sq_id") == 3) return e.at("round") == 1 && e.at("complex_id").is_null() && e.at("status") == "queued";
    return false;
  }));
}

// The second constructor argument false gives a lesson without a playlist. The question is still
// created and linked to the session, but gets no playlist item and no section.
TEST(InstantQuestion, WithoutAPlaylistNothingIsFiled) {
  AddLesson l("instant-plain", false);
  const auto before = l.count("playlist_items") + l.count("playlists");
  const auto sq = l.ok("session_add_instant_question", {{"qtype", "estimate"}, {"title", " "}});
  ASSERT_EQ(sq, 3);
  EXPECT_TRUE(l.plan_is({3, 1, 2}));  // nothing has left the pending state: at the very front
  EXPECT_EQ(l.count("playlist_items") + l.count("playlists"), before);
  const auto row = l.sq_rows().at(3);
  // SQLite yields 1 for a true IS NULL, so the expected 1 means that no playlist item is linked.
  EXPECT_EQ(l.db.one<std::int64_t>("SELECT playlist_item_id IS NULL FROM session_questions WHERE id = ?1", row), 1);
  const auto q = stored(l.db, l.db.one<std::int64_t>("SELECT question_id FROM session_questions WHERE id = ?1", row));
  EXPECT_EQ(q.title, "Sofortfrage");
  EXPECT_EQ(q.options, "{}");
}

// The bank takes what each type builds; the released types follow the built-in switch.
TEST(InstantQuestion, EveryTypeIsAcceptedByTheBank) {
  AddLesson l("instant-types", false);
  // Read from the build instead of assumed, so the test holds whether or not the gated types are
  // released.
  const bool released = shell::freigabe::neue_funktionen();
  std::int64_t next = 3;
  for (const char* qtype : {"poll", "poll_multi", "open", "estimate", "ideas", "wordcloud", "scale"}) {
    SCOPED_TRACE(qtype);
    const bool gated = std::string(qtype) == "wordcloud" || std::string(qtype) == "scale";
    if (gated && !released) {
      (void)l.refusal("session_add_instant_question", {{"qtype", qtype}});
      continue;
    }
    // The number advances only for accepted types, because a refused one leaves the loop body
    // earlier. With all seven accepted the ids run from 3 to 9; with the two gated types refused
    // they end at 7.
    EXPECT_EQ(l.ok("session_add_instant_question", {{"qtype", qtype}}), next++);
  }
  EXPECT_EQ(l.next_sq_id(), next);
  // The two starting rows plus the accepted ones: 9 with everything released, when next is 10, and
  // 7 otherwise, when next is 8. A refused type must leave no row.
  EXPECT_EQ(l.count("session_questions"), next - 1);
}

// With no session, nothing is created in the bank.
TEST(InstantQuestion, NoSessionLeavesNoQuestionBehind) {
  AddLesson l("instant-none");
  // Ends the session while the fixture and its commands stay usable, so the calls below reach the
  // command and find no session.
  end_session_on_exit(l.db.mgr, *l.db.store);
  // Counted after the session has ended, so a difference later can come only from the refused
  // commands.
  const auto questions = l.count("questions");
  for (const char* locale : {"de", "en"}) {
    InterfaceLanguage language(locale);
    EXPECT_EQ(l.refusal("session_add_instant_question", {{"qtype", "poll"}}),
              std::string(locale) == "de" ? "Keine laufende Session" : "No running session");
  }
  // Two refused calls, one per language, must not have added a question. The bank insert therefore
  // has to come after the session check.
  EXPECT_EQ(l.count("questions"), questions);
  // The type is checked first.
  EXPECT_EQ(l.refusal("session_add_instant_question", {{"qtype", "numeric"}}),
            "Sofortfragen: nur Abstimmung, Abstimmung+, Freitext, Schätzfrage, Wortwolke, Skala oder Ideenwand");
}

TEST(InstantQuestion, MalformedArgumentsWriteNothing) {
  AddLesson l("instant-args");
  const auto questions = l.count("questions");
  // In order: no type, a type that is not a string, a negative count, a fractional count, texts
  // that are not a list, and a list holding a number. A count of -1 fails, whereas 0 is accepted
  // and raised to two choices.
  for (const json& args : {json{{"title", "x"}}, json{{"qtype", 5}}, json{{"qtype", "poll"}, {"choiceCount", -1}},
                           json{{"qtype", "poll"}, {"choiceCount", 2.5}}, json{{"qtype", "poll"}, {"choiceTexts", "a"}},
                           json{{"qtype", "poll"}, {"choiceTexts", {"a", 1}}}}) {
    SCOPED_TRACE(args.dump());
    (void)l.failure("session_add_instant_question", args);
  }
  EXPECT_EQ(l.count("questions"), questions);
  // A rejected call must not use up a number either, so the next item would still be 3.
  EXPECT_EQ(l.next_sq_id(), 3);
}

// The engine refuses an ended session: the question stays in the bank, the number stays used.
TEST(InstantQuestion, AfterAnEngineRefusalTheQuestionStays) {
  // The engine state is set to ended while the manager still holds the session. The command thus
  // passes the check for a running session and is turned down later, by the engine, after its rows
  // are written.
  testing::Lesson l([](session::state::SessionState& s) { s.phase = session::state::Phase::Ended; });
  ::zv::commands::live_add::bind(l.bench.registry);
  (void)l.mgr->with_active([](ActiveSession& s) { return s.next_sq_id = 6; });
  // The next number was set to 6, so the two refused calls take 6 and 7. The engine's text stays
  // German in both languages.
  for (const char* locale : {"de", "en"}) {
    InterfaceLanguage language(locale);
    EXPECT_EQ(l.refusal("session_add_instant_question", {{"qtype", "poll"}, {"title", "Noch da?"}}),
              "Die Session ist beendet");
  }
  EXPECT_EQ(l.db.one<std::int64_t>("SELECT count(*) FROM questions WHERE title = 'Noch da?' AND tags = 'sofort' "
                                   "AND topic_id IS NULL"),
            2);
  // The numbers 6 and 7 give sort orders 5 and 6. The lower bound leaves out the fixture's earlier
  // rows, and the inner ORDER BY feeds group_concat in a fixed order.
  EXPECT_EQ(l.db.one<std::string>("SELECT group_concat(sort_order) FROM (SELECT sort_order FROM session_questions "
                                  "WHERE session_id = ?1 AND sort_order >= 5 ORDER BY sort_order)",
                                  l.db.session_id),
            "5,6");
  // Both numbers stay used after the refusals: 6 plus two calls is 8.
  EXPECT_EQ(l.mgr->with_active([](ActiveSession& s) { return s.next_sq_id; }), 8);
}

// Answers to a new item reach the store: its row is known before the engine hears of the item.
TEST(InstantQuestion, AParticipantsAnswerIsStoredAndThePlenumCanAnswer) {
  AddLesson l("instant-answer");
  server::testing::Device phone(l.info.port);
  ASSERT_TRUE(phone.open());
  phone.join("phone-1", l.info.code);
  // Waiting for the state message makes sure the phone has joined before the item is added and
  // opened.
  ASSERT_TRUE(phone.read_until("state", std::chrono::seconds(5)));

  // Three choices are needed because the phone answers with "c", which two lettered choices would
  // not contain.
  const auto sq = l.ok("session_add_instant_question", {{"qtype", "poll"}, {"choiceCount", 3}});
  l.ok("session_open_question", {{"sqId", sq}});
  const auto open = phone.read_until("question_open", std::chrono::seconds(5));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->at("d").at("sq_id"), sq);
  phone.send(json{
      {"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", sq}, {"submit_id", "s1"}, {"payload", {{"choice", "c"}}}}}}
                 .dump());
  const auto row = l.sq_rows().at(sq.get<std::int64_t>());
  // The answer travels over the socket and is written in the background, so the row is polled for.
  // The query ties it to this phone and to the exact stored payload, not just to some answer.
  EXPECT_TRUE(testing::eventually([&] {
    return l.db.one<std::int64_t>(
               "SELECT count(*) FROM answers a JOIN session_participants p ON p.id = "
               "a.session_participant_id WHERE a.session_question_id = ?1 AND p.client_id = "
               "'phone-1' AND a.payload_json = '{\"choice\":\"c\"}'",
               row) == 1;
  }));
  l.ok("session_record_plenum_answer", {{"sqId", sq}, {"payload", {{"choice", "a"}}}});
  // One answer from the phone and one from the plenum. This is read without waiting, so the plenum
  // answer must be stored when its command returns.
  EXPECT_EQ(l.db.one<std::int64_t>("SELECT count(*) FROM answers WHERE session_question_id = ?1", row), 2);
}

}  // namespace
}  // namespace zv::live
