#pragma once
// A dispatcher over a fresh registry with a fake application handle: for tests of command bindings.
// Bench b; area::bind(b.registry); b.state.store = ...; auto a = b.call("name", R"({"id":5})");
// a->ok, a->json (the answer text), a->value() (parsed). Asynchronous commands are awaited too.
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.hpp"
#include "app/app.hpp"
#include "run/dispatcher.hpp"
#include "commands/state.hpp"

namespace zv::testing {

class FakeApp : public app::App {
 public:
  std::optional<std::filesystem::path> dir;
  std::optional<std::filesystem::path> resources;
  std::expected<std::filesystem::path, std::string> data_dir() const override {
    if (!dir) return std::unexpected(std::string("no home"));
    return *dir;
  }
  std::expected<std::filesystem::path, std::string> resource_dir() const override {
    if (!resources) return std::unexpected(std::string("no resources"));
    return *resources;
  }
  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view>) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

struct Answer {
  bool ok = false;
  std::string json;
  std::thread::id thread;
  nlohmann::json value() const { return nlohmann::json::parse(json); }
};

struct Bench {
  commands::Registry registry = commands::Registry::standard();
  commands::AppState state;
  FakeApp app;
  run::Dispatcher dispatcher{registry, state, app};

  // Starts a call; the future gets the answer. Returns nullopt for an unknown name.
  std::optional<std::future<Answer>> start(const std::string& name, std::string_view args_text = "{}") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    run::Call call{name, commands::Args::from_text(args_text), {}, [promise](bool ok, std::string json) {
                     promise->set_value(Answer{ok, std::move(json), std::this_thread::get_id()});
                   }};
    if (!dispatcher.dispatch(std::move(call))) return std::nullopt;
    return future;
  }

  // Calls and waits for the answer (at most 10 s).
  std::optional<Answer> call(const std::string& name, std::string_view args_text = "{}") {
    auto f = start(name, args_text);
    if (!f) return std::nullopt;
    if (f->wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Answer{false, "\"timeout\"", {}};
    return f->get();
  }
};

}  // namespace zv::testing
