#pragma once
// The question bank driven through its commands: a store on a temporary file, every area bound,
// and the dispatcher answering as it does for the teacher interface.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/all.hpp"
#include "support/command_bench.hpp"
#include "common/i18n.hpp"
#include "store/helpers.hpp"
#include "store/sql.hpp"
#include "store/store.hpp"

namespace zv::bank::testing {

using nlohmann::json;

class BankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::i18n::set_locale("en");
    bench_.state.store = std::make_shared<store::Store>(store::Store::open(dir_ / "zv.db"));
    commands::bind_all(bench_.registry);
  }
  void TearDown() override { common::i18n::set_locale("de"); }

  // The answer of a command that must succeed.
  json ok(const std::string& name, const json& args = json::object()) {
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name << " " << args.dump() << " -> " << (a ? a->json : "no command");
    return a && a->ok ? a->value() : json();
  }
  // The rejection of a command that must fail: the AppError object, or the dispatcher's refusal text.
  json fails(const std::string& name, const json& args = json::object()) {
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a && !a->ok) << name << " " << args.dump() << " -> " << (a ? a->json : "no command");
    return a && !a->ok ? a->value() : json();
  }
  // (resolved, answer text) of a call with the arguments given as text.
  std::pair<bool, std::string> bench_call(const std::string& name, const std::string& args_text) {
    auto a = bench_.call(name, args_text);
    EXPECT_TRUE(a.has_value()) << name;
    return a ? std::pair{a->ok, a->json} : std::pair{false, std::string()};
  }
  // The answer's JSON text as sent, for checks of key order.
  std::string bench_answer(const std::string& name, const json& args = json::object()) {
    auto a = bench_.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name;
    return a ? a->json : std::string();
  }
  std::string code_of(const std::string& name, const json& args) {
    const json e = fails(name, args);
    return e.is_object() ? e.value("code", "") : "refused";
  }

  template <class F>
  auto db(F&& f) {
    return bench_.state.store->with(std::forward<F>(f));
  }
  template <class T, class... A>
  T one(const std::string& query, const A&... args) {
    return db([&](SQLite::Database& d) { return store::sql::one<T>(d, query, args...); });
  }
  void exec(const std::string& query) {
    db([&](SQLite::Database& d) { d.exec(query); });
  }

  std::int64_t topic(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
    json args{{"name", name}};
    if (parent) args["parentId"] = *parent;
    return ok("topic_create", args).get<std::int64_t>();
  }
  std::int64_t scenario(std::int64_t topic_id, const std::string& title) {
    return ok("scenario_create", {{"topicId", topic_id}, {"title", title}, {"bodyMd", "Text"}, {"i18nJson", "{}"}})
        .get<std::int64_t>();
  }
  static json input(std::optional<std::int64_t> topic_id, const std::string& title, const std::string& qtype = "open",
                    const std::string& options = "{}") {
    json in{{"qtype", qtype}, {"title", title}, {"options_json", options}};
    if (topic_id) in["topic_id"] = *topic_id;
    return in;
  }
  std::int64_t question(std::optional<std::int64_t> topic_id, const std::string& title, json extra = json::object()) {
    json in = input(topic_id, title);
    in.update(extra);
    return ok("question_create", {{"input", in}}).get<std::int64_t>();
  }

 private:
  store::testing::TempDir dir_;
  zv::testing::Bench bench_;
};

}  // namespace zv::bank::testing
