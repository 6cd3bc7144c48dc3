#pragma once
// A small running lesson for the steering commands: the real engine on the runtime with five plan
// items (1 single choice with "a" right, 2 free text, 3 and 4 in block 7, 5 a word cloud), two
// devices whose messages are collected, and the commands bound to a dispatcher bench.
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "commands/live_start.hpp"
#include "commands/live_steer.hpp"
#include "live/commands.hpp"
#include "live/session_manager.hpp"
#include "live_fixture.hpp"
#include "session/device_world.hpp"
#include "session/engine.hpp"
#include "support/command_bench.hpp"

namespace zv::live::testing {

namespace state = session::state;

// The place of a command among the live rows, found by its name: a row added before it moves it.
template <std::size_t I = 0>
consteval std::size_t row_index(std::string_view name) {
  if constexpr (I >= std::tuple_size_v<std::remove_cvref_t<decltype(commands::rows)>>) {
    return I;
  } else {
    if (std::get<I>(commands::rows).name == name) return I;
    return row_index<I + 1>(name);
  }
}

inline state::SessionState five_items() {
  using session::testing::item;
  const nlohmann::json choices = {{"choices", {{{"id", "a"}, {"text", "A"}}, {{"id", "b"}, {"text", "B"}}}},
                                  {"correct", {"a"}}};
  std::vector<state::PlaylistItem> items{item(1, "mc_single", choices), item(2, "open"), item(3, "mc_single", choices),
                                         item(4, "open"), item(5, "wordcloud")};
  items[2].complex_id = 7;
  items[3].complex_id = 7;
  state::SessionState s("123456", std::move(items));
  s.complexes[7] = state::ComplexInfo{"Block", "", nullptr};
  s.join_as("a", std::string("Anna"), std::nullopt);
  s.join_as("b", std::string("Ben"), std::nullopt);
  return s;
}

struct Lesson {
  explicit Lesson(const std::function<void(state::SessionState&)>& adjust = {}, int db_questions = 2)
      : db(db_questions, "steer") {
    auto s = five_items();
    if (adjust) adjust(s);
    session::EngineOptions options;
    options.observe = [seen = seen](const session::EngineCmd&) { seen->fetch_add(1); };
    engine = session::spawn(std::move(s), std::nullopt, std::move(options));
    cockpit.emplace(engine.subscribe());
    anna.emplace("a", engine.subscribe());
    ben.emplace("b", engine.subscribe());
    mgr = std::make_shared<SessionManager>();
    ActiveSession record;
    record.cmd = engine.cmd;
    record.session_id = db.session_id;
    mgr->install(std::move(record));
    ::zv::commands::live_steer::bind(bench.registry);
    ::zv::commands::live_start::bind(bench.registry);
    bench.state.store = db.store;
    bench.state.session_manager = mgr;
  }
  ~Lesson() {
    (void)mgr->take();
    engine = {};
  }

  // The answer of a call that must succeed.
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a && a->ok) << name << " " << args.dump() << ": " << (a ? a->json : "unbound");
    return a && a->ok ? a->value() : nlohmann::json();
  }
  // The failure of a call that must fail: the AppError object, or the bridge's own text.
  nlohmann::json failure(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto a = bench.call(name, args.dump());
    EXPECT_TRUE(a && !a->ok) << name << " " << args.dump() << " succeeded";
    return a ? a->value() : nlohmann::json();
  }
  // The message of a refused call.
  std::string refusal(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto f = failure(name, args);
    EXPECT_TRUE(f.is_object()) << f;
    if (!f.is_object()) return f.dump();
    EXPECT_EQ(f.value("code", ""), "invalid");
    return f.value("message", "");
  }
  // Whether the latest cockpit snapshot comes to satisfy `match`.
  bool latest(const std::function<bool(const nlohmann::json&)>& match) {
    ok("session_request_state");  // a fresh snapshot even when nothing changed
    return eventually([&] {
      const auto snaps = cockpit->snapshots();
      return !snaps.empty() && match(snaps.back());
    });
  }
  // Whether the latest snapshot comes to show the plan item in this status.
  bool shows(std::int64_t sq_id, const std::string& status) {
    return latest([&](const nlohmann::json& snap) {
      for (const auto& entry : snap.at("playlist"))
        if (entry.at("sq_id") == sq_id) return entry.at("status") == status;
      return false;
    });
  }

  SessionDb db;
  std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);  // commands the engine took
  session::EngineHandle engine;
  std::optional<session::testing::Subscriber> cockpit;
  std::optional<session::testing::Device> anna, ben;
  std::shared_ptr<SessionManager> mgr;
  zv::testing::Bench bench;
};

}  // namespace zv::live::testing
