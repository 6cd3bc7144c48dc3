/*
 * Gives each test its own SQLite store and fills it through the bank functions for topics,
 * scenarios and questions. StoreFixture owns the store, and its content helpers reach the database
 * through with(). exec() sets up states those helpers take no argument for, and one() reads values
 * back. error_of() and read_ok() turn a thrown AppError or a failed parse into something a test
 * can compare or report.
 */
#pragma once
// A store in memory with small helpers to put content into it, and valid options of every type.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "bank/questions.hpp"
#include "bank/scenarios.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"
#include "transfer/bundle.hpp"

namespace zv::transfer::testing {

inline const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// Has to stay below kHash, from which it is built during static initialisation.
inline const std::string kImage = "media/" + kHash + ".png";

struct TypeCase {
  std::string qtype;
  std::string options;  // valid for the type
  // Matters for cloze, where the gap stands in the body and not in the options.
  std::string body;
};

// One valid options text per question type.
inline std::vector<TypeCase> every_type() {
  // Both fragments come without outer braces, so each type can add its own fields. The ids a and b
  // are the ones that correct and correct_order refer to.
  const std::string choices = R"("choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";
  const std::string items = R"("items":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}])";
  return {
      {"open", R"({"max_len":100,"sketch":true})", "Offen"},
      {"mc_single", "{" + choices + R"(,"correct":["a"]})", "Wahl"},
      {"mc_multi", "{" + choices + R"(,"correct":["a","b"],"all_or_nothing":true})", "Mehrfach"},
      {"poll", "{" + choices + R"(,"segment":true})", "Umfrage"},
      {"poll_multi", "{" + choices + R"(,"live_result":true})", "Umfrage 2"},
      {"numeric", R"({"answer":3,"tolerance":0.5,"unit":"V"})", "Zahl"},
      {"estimate", R"({"unit":"m","reference":12.5})", "Schätzen"},
      {"order", "{" + items + R"(,"correct_order":["b","a"]})", "Ordnen"},
      {"ranking", "{" + items + "}", "Rang"},
      {"budget", "{" + items + R"(,"total":50})", "Budget"},
      {"ideas", R"({"max_ideas":2,"max_len":100})", "Ideen"},
      {"grid", "{" + items + R"(,"x_min":"low","quadrants":["a","b","c","d"]})", "Raster"},
      {"formula", R"({"answers":["2x+1"],"variables":["x"]})", "Formel"},
      {"matching",
       R"({"categories":[{"id":"k1","text_md":"K1"},{"id":"k2","region":null,"text_md":"K2"}],)"
       R"("items":[{"id":"i1","text_md":"I1","category":"k1"},{"id":"i2","text_md":"I2","category":"k2"}]})",
       "Zuordnen"},
      {"cloze", R"({"confidence":true})", "Die {{Hauptstadt|Kapitale~Dorf}} und mehr"},
      {"info", R"({"url":"https://example.org","url_label":"Mehr","ack":"yesno","ack_yes":"Ja","ack_no":"Nein"})",
       "Info"},
      {"scale", R"({"min":-3,"max":3,"label_min":"nie","label_max":"immer"})", "Skala"},
      {"wordcloud", R"({"max_words":2,"max_terms":20})", "Wolke"},
      {"hotspot", R"({"image":")" + kImage + R"(","regions":[{"x":0.1,"y":0.1,"w":0.2,"h":0.2}]})", "Bild"},
  };
}

class StoreFixture : public ::testing::Test {
 protected:
  // The locale is shared by the whole process and tests compare German messages. It is reset on
  // both sides, so a test that ends early while in English does not affect the next one.
  void SetUp() override { common::i18n::set_locale("de"); }
  void TearDown() override { common::i18n::set_locale("de"); }

  // The plain auto return type drops references, so a reference returned by f is copied before it
  // leaves this call.
  template <class F>
  auto with(F&& f) {
    return store_.with(std::forward<F>(f));
  }

  std::int64_t topic(std::optional<std::int64_t> parent, const std::string& name) {
    return with([&](SQLite::Database& db) { return bank::questions::topic_create(db, parent, name); });
  }
  // Topics are created first among siblings; this puts the new one last instead.
  std::int64_t topic_last(std::optional<std::int64_t> parent, const std::string& name) {
    const auto id = topic(parent, name);
    with([&](SQLite::Database& db) {
      // The new row is already among the siblings, so the maximum covers it too: positions 0, 1
      // and 2 give 3. IS is needed instead of = because a null parent must match the root topics.
      store::sql::execute(db,
                          "UPDATE topics SET sort_order = (SELECT COALESCE(MAX(sort_order), 0) + 1 FROM topics "
                          "WHERE parent_id IS ?2) WHERE id = ?1",
                          id, parent);
    });
    return id;
  }
  std::int64_t scenario(std::int64_t topic_id, const std::string& title, const std::string& body = "Fall") {
    return with(
        [&](SQLite::Database& db) { return bank::scenarios::scenario_create(db, topic_id, title, body, "{}"); });
  }
  // The scenario may belong to a different topic than the question. Without a topic id the
  // question stands outside every topic.
  std::int64_t question(std::optional<std::int64_t> topic_id, const std::string& title,
                        std::optional<std::int64_t> scenario_id = std::nullopt, const std::string& qtype = "open",
                        const std::string& options = "{}", const std::string& body = "Text") {
    bank::questions::QuestionInput in;
    in.topic_id = topic_id;
    in.qtype = qtype;
    in.title = title;
    in.body_md = body;
    in.options_json = options;
    in.scenario_id = scenario_id;
    return with([&](SQLite::Database& db) { return bank::questions::question_create(db, in); });
  }
  // Bypasses the checks of the bank functions, which lets tests store broken JSON or a parent
  // cycle. The text may hold several statements.
  void exec(const std::string& sql) {
    with([&](SQLite::Database& db) { db.exec(sql); });
  }
  // T must be named by the caller. The arguments fill ?1, ?2 and so on.
  template <class T, class... A>
  T one(const std::string& sql, const A&... args) {
    return with([&](SQLite::Database& db) { return store::sql::one<T>(db, sql, args...); });
  }

  // GoogleTest builds a new fixture object for every test, so no rows carry over from one test to
  // another.
  store::Store store_ = store::Store::open_in_memory();
};

// The AppError message of f(), or "" when it does not throw.
template <class F>
std::string error_of(F&& f) {
  // Only AppError is caught. Other exceptions pass through and fail the test instead of looking
  // like a refusal.
  try {
    f();
  } catch (const AppError& e) {
    return e.message();
  }
  return "";
}

inline Bundle read_ok(std::string_view text) {
  auto b = bundle_from_json_text(text);
  // ASSERT_TRUE cannot be used in a function that returns a value. After a failed parse the test
  // is marked as failed and goes on with an empty Bundle.
  EXPECT_TRUE(b) << (b ? "" : b.error().message);
  return b ? std::move(*b) : Bundle{};
}

}  // namespace zv::transfer::testing
