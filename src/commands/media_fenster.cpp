#include "commands/media_fenster.hpp"

#include "commands/bind.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "shell/zweitfenster.hpp"
#include "app/app.hpp"

namespace zv::commands::media {

void bind_fenster(Registry& registry) {
  commands::bind(registry, "second_window_busy", [](bool busy) { shell::zweitfenster::second_window_busy(busy); });
  commands::bind(registry, "beamer_set_visible",
                 [](app::App& app, bool visible) { shell::zweitfenster::beamer_set_visible(app, visible); });
  // "second_window_open" needs the live session manager to refuse during a session; it is bound
  // together with that manager.
}

}  // namespace zv::commands::media
