#pragma once
// A real session for adding questions: prepared from the test playlist (or without one) on a port
// of its own, with its store writer, engine and forwarder, and the live commands on a bench.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/live_add.hpp"
#include "common/i18n.hpp"
#include "commands/live_pause.hpp"
#include "commands/live_start.hpp"
#include "commands/live_steer.hpp"
#include "start_fixture.hpp"

namespace zv::live::testing {

struct AddLesson {
  // Questions of the plan: open (1), poll (2).
  explicit AddLesson(const std::string& name, bool from_playlist = true) : db(name) {
    ::zv::commands::live_add::bind(bench.registry);
    ::zv::commands::live_start::bind(bench.registry);
    ::zv::commands::live_steer::bind(bench.registry);
    ::zv::commands::live_pause::bind(bench.registry);
    bench.state.store = db.store;
    bench.state.session_manager = std::shared_ptr<SessionManager>(std::shared_ptr<void>(), &db.mgr);
    auto a = db.args({db.open, db.poll});
    if (from_playlist) a.playlist_id = db.root;
    info = db.prepare(std::move(a));
    session_id = db.mgr.active_session_id().value_or(0);
  }

  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name << " " << args.dump() << ": " << (a ? a->json : "unbound");
    return a && a->ok ? a->value() : nlohmann::json();
  }
  // The AppError object of a call that must fail.
  nlohmann::json failure(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a && !a->ok) << name << " " << args.dump() << " succeeded";
    return a ? a->value() : nlohmann::json();
  }
  std::string refusal(const std::string& name, const nlohmann::json& args) {
    const auto f = failure(name, args);
    EXPECT_EQ(f.value("code", ""), "invalid") << f;
    return f.value("message", "");
  }

  std::int64_t next_sq_id() {
    return db.mgr.with_active([](ActiveSession& s) { return s.next_sq_id; }).value_or(-1);
  }
  void set_next_sq_id(std::int64_t n) {
    (void)db.mgr.with_active([n](ActiveSession& s) { return s.next_sq_id = n; });
  }
  std::map<std::int64_t, std::int64_t> sq_rows() {
    return db.mgr
        .with_active([](ActiveSession& s) {
          std::lock_guard lock(s.sq_rows->mutex);
          return s.sq_rows->rows;
        })
        .value_or(std::map<std::int64_t, std::int64_t>{});
  }
  std::int64_t count(const std::string& table) { return db.one<std::int64_t>("SELECT count(*) FROM " + table); }

  // Whether the newest cockpit snapshot the interface got comes to satisfy `match`.
  bool latest(const std::function<bool(const nlohmann::json&)>& match) {
    ok("session_request_state");
    return eventually([&] {
      std::lock_guard lock(db.app.mutex);
      for (auto e = db.app.events.rbegin(); e != db.app.events.rend(); ++e)
        if (e->first == "session://state") return match(e->second);
      return false;
    });
  }
  // The plan's numbers in plan order, as the newest snapshot shows them.
  bool plan_is(const std::vector<std::int64_t>& sq_ids) {
    return latest([&](const nlohmann::json& snap) {
      std::vector<std::int64_t> seen;
      for (const auto& entry : snap.at("playlist")) seen.push_back(entry.at("sq_id").get<std::int64_t>());
      return seen == sq_ids;
    });
  }

  StartDb db;
  zv::testing::Bench bench;
  JoinInfo info;
  std::int64_t session_id = 0;
};

// Sets the interface language for one scope.
struct InterfaceLanguage {
  explicit InterfaceLanguage(const char* tag) { common::i18n::set_locale(tag); }
  ~InterfaceLanguage() { common::i18n::set_locale("de"); }
};

}  // namespace zv::live::testing
