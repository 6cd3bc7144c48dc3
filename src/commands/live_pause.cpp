/*
 * Puts the commands that pause, suspend, end and resume a session into the registry. Each handler
 * is a thin lambda: it takes shared objects such as the store and the session manager together
 * with the values of one call, and forwards them to a function in zv::live. No state is kept here.
 */
#include "commands/live_pause.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/bind_async.hpp"
#include "live/pause.hpp"
#include "live/resume.hpp"
#include "store/store.hpp"

namespace zv::commands::live_pause {

void bind(Registry& registry) {
  commands::bind(registry, "session_pause",
                 [](app::App& app, store::Store& store, zv::live::SessionManager& mgr, bool paused, bool talk) {
                   return zv::live::session_pause(mgr, store, app, paused, talk);
                 });
  commands::bind(registry, "session_suspend", [](app::App& app, store::Store& store, zv::live::SessionManager& mgr) {
    return zv::live::session_suspend(mgr, store, app);
  });
  commands::bind(registry, "session_end", [](app::App& app, store::Store& store, zv::live::SessionManager& mgr) {
    return zv::live::session_end(mgr, store, app);
  });
  commands::bind(registry, "session_suspended_list", [](store::Store& store) {
    // Starts as an explicit array: a default-constructed value would be null, and null would be
    // the reply when no session is suspended.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& s : zv::live::session_suspended_list(store)) list.push_back(s);
    return list;
  });
  commands::bind(registry, "session_discard_suspended", [](store::Store& store, std::int64_t session_id) {
    zv::live::session_discard_suspended(store, session_id);
  });
  commands::bind(registry, "session_record_plenum_answer",
                 [](store::Store& store, zv::live::SessionManager& mgr, std::int64_t sq_id, nlohmann::json payload) {
                   zv::live::session_record_plenum_answer(store, mgr, sq_id, payload);
                 });
  commands::bind(
      registry, "session_resume",
      [](app::App& app, const app::Window& window, std::shared_ptr<store::Store> store, zv::live::SessionManager& mgr,
         std::int64_t session_id, std::optional<std::string> relay_url, std::optional<bool> saal) {
        // A missing saal counts as false, while a missing relay_url is passed on as absent, so
        // session_resume can tell it from a given one. The store is handed over as the shared_ptr
        // itself, not as a reference like in the other handlers.
        return zv::live::to_json(zv::live::resume::session_resume(store, mgr, app, window.label, session_id, relay_url,
                                                                  saal.value_or(false)));
      });
}

}  // namespace zv::commands::live_pause
