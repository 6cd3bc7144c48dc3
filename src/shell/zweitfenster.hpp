#pragma once
// The second cockpit window and the projector window as the commands and a session start use them.
#include <atomic>
#include <string_view>

namespace zv::app {
class App;
}

namespace zv::shell::zweitfenster {

// A dialog is open in the second window (set by its page through second_window_busy).
extern std::atomic<bool> SECOND_BUSY;

// The page route for the second window: the given one when it lies below "/cockpit".
std::string_view zweitfenster_route(std::string_view route);

// Command second_window_open. Brings an existing "cockpit2" forward, else builds it.
// Throws AppError::Invalid during a live session or when the window cannot be built.
void second_window_open(app::App& app, bool session_gehalten, std::string_view route);

// Command second_window_busy.
void second_window_busy(bool busy);

// Command beamer_set_visible; emits "beamer://visibility" after the request succeeded.
void beamer_set_visible(app::App& app, bool visible);

// Before a session is created: refuses while a dialog is open in "cockpit2", unless the
// request comes from "cockpit2" itself.
void second_window_guard(app::App& app, std::string_view aufrufer);

// After a session was launched: closes "cockpit2" and brings the main cockpit to its live page.
void second_window_close_for_session(app::App& app);

}  // namespace zv::shell::zweitfenster
