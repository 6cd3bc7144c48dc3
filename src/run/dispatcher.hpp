#pragma once
// The one handler of every named command of the teacher interface: looks the name up, answers
// unbound entries, and hands the call to the bound function (synchronous ones run before dispatch
// returns, asynchronous ones as tasks that answer later).
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "commands/registry.hpp"
#include "app/app.hpp"
#include "commands/state.hpp"

namespace zv::run {

struct Call {
  std::string name;
  commands::Args args;
  app::Window window;
  commands::Responder::Reply reply;  // called exactly once, unless dispatch returns false
};

class Dispatcher {
 public:
  // All three must outlive the dispatcher and every call in flight.
  Dispatcher(const commands::Registry& registry, commands::AppState& state, app::App& app)
      : registry_(registry), state_(state), app_(app) {}

  // false: the name is no command; the reply is not called and the bridge rejects the call with
  // not_found_text(name).
  bool dispatch(Call call) const;

  // The program ends: every later call is refused with closing_json(), calls already running go on
  // and answer as usual.
  void close() const noexcept { closed_->store(true); }
  // Calls that work on the program's objects (the store, the lesson, the data folder, ...) whose
  // reply has not been given yet (or was dropped unanswered). Look-ups that use none of them (a
  // link or relay check, the update check) may be left behind when the program ends.
  std::size_t running() const noexcept { return running_->load(); }

  const commands::Registry& registry() const { return registry_; }
  const commands::AppState& state() const { return state_; }

 private:
  const commands::Registry& registry_;
  commands::AppState& state_;
  app::App& app_;
  // Shared with the replies in flight, which may outlive the dispatcher.
  std::shared_ptr<std::atomic<std::size_t>> running_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);
};

// "Command NAME not found".
std::string not_found_text(std::string_view name);

// The AppError JSON of an entry whose function is not part of this build.
std::string unbound_json(std::string_view name);

// The AppError JSON of a call that arrives while the program ends.
std::string closing_json();

}  // namespace zv::run
