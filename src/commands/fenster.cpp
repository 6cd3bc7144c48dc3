/*
 * Binds one command that passes the chosen interface language, together with the app, on to the
 * shell's window code.
 */
#include "commands/fenster.hpp"

#include <string>

#include "commands/bind.hpp"
#include "app/app.hpp"
#include "shell/fenster.hpp"

namespace zv::commands::fenster {

void bind(Registry& registry) {
  commands::bind(registry, "ui_locale_set",
                 [](app::App& app, const std::string& locale) { shell::fenster::ui_locale_set(app, locale); });
}

}  // namespace zv::commands::fenster
