/*
 * Binds the commands that store handout files, send files to the running session and call
 * fern_code_neu. The two add commands differ only in where the content comes from, base64 text or
 * a file, and then share handout_ablegen. Sending needs the session manager but not the store.
 */
#include "commands/handouts.hpp"

// g++ 12 pairs Asio's coroutine-frame operator new and delete wrongly in -Wmismatched-new-delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/bind_async.hpp"
#include "live/handouts.hpp"
#include "store/store.hpp"

namespace zv::commands::handouts {

void bind(Registry& registry) {
  commands::bind(registry, "handout_add_bytes",
                 [](app::App& app, store::Store& store, std::string name, std::string data_base64) {
                   // An exception while decoding ends the command before handout_ablegen is
                   // reached.
                   const auto content = live::handout_aus_base64(name, data_base64);
                   return live::handout_ablegen(app, store, content, name);
                 });
  commands::bind(registry, "handout_add_path", [](app::App& app, store::Store& store, std::string path) {
    // The path also takes the place of the name in handout_ablegen.
    const auto content = live::handout_aus_datei(path);
    return live::handout_ablegen(app, store, content, path);
  });
  commands::bind(registry, "session_send_files",
                 [](live::SessionManager& mgr, std::vector<nlohmann::json> files, std::optional<std::string> text,
                    std::vector<std::string> groups, std::vector<std::string> clients) {
                   // The lambda owns its decoded arguments, so the lists are moved on rather than
                   // copied.
                   return live::session_send_files(mgr, std::move(files), std::move(text), std::move(groups),
                                                   std::move(clients));
                 });
  commands::bind(registry, "fern_code_neu", [](live::SessionManager& mgr) { return live::fern_code_neu(mgr); });
}

}  // namespace zv::commands::handouts
