#pragma once
// The backend's share of setup and exit, the same for the windowed program and the test host:
// the data directory, the database, the first instance's clean-up, the managed objects and the
// background work that exists in this build. Window, dialog and instance handling stay with the
// caller.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "commands/state.hpp"

namespace zv::run {

struct StartOptions {
  // Decided by the single-instance guard; the clean-up of old data runs only in the first.
  bool first_instance = true;
  // The data folder's look interval (a save attempt every tenth look); none keeps 30 s. Only test
  // hosts shorten it.
  std::optional<std::chrono::milliseconds> datenordner_blick = std::nullopt;
};

struct StartFailure {
  enum class Kind {
    fatal,     // data directory unknown or not creatable: the start ends, reporting message
    database,  // the database did not open: show message (dialog in the windowed program), exit 1
  };
  Kind kind = Kind::fatal;
  std::string message;
};

// The managed objects a start needs before the database opens (the list of exchange files that
// later starts hand over). start_backend places them too when the caller has not.
void place_early_objects(commands::AppState& state);

// Runs the backend's setup steps in their order and fills `state`. Call it on the thread that will
// deliver synchronous commands, before any command is dispatched.
std::expected<void, StartFailure> start_backend(commands::AppState& state, app::App& app,
                                                const StartOptions& options = {});

// The backend's exit handling (final save into the data folder, checkpoint of the database). Call
// once when the event loop ends.
void stop_backend(commands::AppState& state);

// The names of the managed objects that `state` holds, in a fixed order ("st", "store", "mgr", "ov", ...).
std::vector<std::string> managed_objects(const commands::AppState& state);

}  // namespace zv::run
