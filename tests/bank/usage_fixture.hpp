/*
 * Sets up a store in a temporary directory for a test, sends commands to it as JSON text and reads
 * rows back by SQL. ok() and fails() check which kind of answer came and hand back its parsed
 * value; code_of() builds on fails(). Topics, questions and scenarios are made through the
 * commands and so obey their rules, while playlists, items and sessions are plain inserts that no
 * command checks. SetUp has to fill the bench state before the first call.
 */
#pragma once
// The second half of the question bank driven through its commands: a store on a temporary file,
// every area bound, the dispatcher answering as for the teacher interface, and small builders for
// the playlist and session rows that refer to questions.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/all.hpp"
#include "support/command_bench.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/session_manager.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::bank::usage_testing {

using nlohmann::json;

class BankUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The message texts compared in the tests are English. The locale is not part of the bench, so
    // TearDown sets it to "de" again, whatever a test switched to in between.
    common::i18n::set_locale("en");
    bench_.state.store = std::make_shared<store::Store>(store::Store::open(dir_ / "zv.db"));
    bench_.state.session_manager = std::make_shared<live::SessionManager>();
    commands::bind_all(bench_.registry);
  }
  void TearDown() override { common::i18n::set_locale("de"); }

  json ok(const std::string& name, const json& args = json::object()) {
    auto a = bench_.call(name, args.dump());
    // This records a failure without stopping, because a function that returns a value cannot use
    // ASSERT. The caller then gets a null json, and a builder's get<std::int64_t>() throws on it,
    // which ends the test there.
    EXPECT_TRUE(a && a->ok) << name << " " << args.dump() << " -> " << (a ? a->json : "no command");
    return a && a->ok ? a->value() : json();
  }
  // The AppError object of a command that must fail.
  json fails(const std::string& name, const json& args = json::object()) {
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a && !a->ok) << name << " " << args.dump() << " -> " << (a ? a->json : "no command");
    return a && !a->ok ? a->value() : json();
  }
  // An error that is not a JSON object has no code and is reported as "refused"; an object without
  // a code gives an empty string. A command that wrongly succeeds also ends in "refused", but by
  // then fails() has recorded the failure.
  std::string code_of(const std::string& name, const json& args) {
    const json e = fails(name, args);
    return e.is_object() ? e.value("code", "") : "refused";
  }
  // The answer text exactly as sent.
  std::string raw(const std::string& name, const json& args) {
    // The text is left unparsed because json would sort the keys and hide their order.
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name;
    return a ? a->json : std::string();
  }

  template <class F>
  auto db(F&& f) {
    return bench_.state.store->with(std::forward<F>(f));
  }
  // T cannot be deduced and has to be named by the caller; the arguments fill ?1, ?2 and so on.
  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return db([&](SQLite::Database& d) { return store::sql::one<T>(d, query, args...); });
  }
  template <class... A>
  std::int64_t insert(const std::string& query, const A&... args) {
    // The row id is read in the same callback as the insert and from the same connection, since it
    // belongs to that connection's latest insert.
    return db([&](SQLite::Database& d) {
      store::sql::execute(d, query, args...);
      return d.getLastInsertRowid();
    });
  }
  // Takes no parameters, so callers join ids into the text with std::to_string.
  void exec(const std::string& query) {
    db([&](SQLite::Database& d) { d.exec(query); });
  }

  std::int64_t topic(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
    json args{{"name", name}};
    if (parent) args["parentId"] = *parent;
    return ok("topic_create", args).get<std::int64_t>();
  }
  std::int64_t question(std::optional<std::int64_t> topic_id, const std::string& title,
                        const std::string& qtype = "open", const std::string& options = "{}",
                        const std::string& i18n = "{}") {
    // The options and variants are strings that contain JSON, not nested objects. Without a
    // topic_id the key is left out and the question belongs to no topic.
    json in{{"qtype", qtype}, {"title", title}, {"options_json", options}, {"i18n_json", i18n}};
    if (topic_id) in["topic_id"] = *topic_id;
    return ok("question_create", {{"input", in}}).get<std::int64_t>();
  }
  std::int64_t scenario(std::int64_t topic_id, const std::string& title) {
    return ok("scenario_create", {{"topicId", topic_id}, {"title", title}, {"bodyMd", "Text"}, {"i18nJson", "{}"}})
        .get<std::int64_t>();
  }
  // The kind does not follow from the parent: a section needs both, as in playlist("A", p1,
  // "section").
  std::int64_t playlist(const std::string& name, std::optional<std::int64_t> parent = std::nullopt,
                        const std::string& kind = "root") {
    return insert("INSERT INTO playlists (parent_id, kind, name) VALUES (?1, ?2, ?3)", parent, kind, name);
  }
  // Returns the id of the playlist row entry, not of the question; a test needs it to remove the
  // reference again.
  std::int64_t item(std::int64_t node, std::int64_t question_id, std::int64_t sort_order = 0) {
    return insert("INSERT INTO playlist_items (playlist_id, question_id, sort_order) VALUES (?1, ?2, ?3)", node,
                  question_id, sort_order);
  }
  std::int64_t session(const std::string& started_at, std::optional<std::int64_t> playlist_id = std::nullopt,
                       std::optional<std::string> playlist_name = std::nullopt) {
    return insert(
        "INSERT INTO sessions (join_mode, join_code, started_at, playlist_id, playlist_name) "
        "VALUES ('anonymous', 'ABCD', ?1, ?2, ?3)",
        started_at, playlist_id, playlist_name);
  }
  void asked(std::int64_t session_id, std::int64_t question_id, std::int64_t round = 1) {
    insert("INSERT INTO session_questions (session_id, question_id, round, sort_order) VALUES (?1, ?2, ?3, 0)",
           session_id, question_id, round);
  }
  std::int64_t trash_count() { return one<std::int64_t>("SELECT count(*) FROM papierkorb"); }
  // The local start time as the session list shows it.
  std::string local(const std::string& utc) {
    // SQLite converts from UTC to the zone of the machine, so the expected titles fit wherever the
    // tests run. Sixteen characters keep the minutes and cut the seconds: "2025-03-01 09:00".
    return one<std::string>("SELECT substr(datetime(?1, 'localtime'), 1, 16)", utc);
  }

  // Members are destroyed in reverse order, so bench_ must stay declared after this one.
  store::testing::TempDir dir_;  // outlives the store in the bench
  zv::testing::Bench bench_;
};

}  // namespace zv::bank::usage_testing
