/*
 * Writes the window titles in the current language; a language change stores the locale first,
 * because the titles are then read from it.
 */
#include "shell/fenster.hpp"

#include "common/i18n.hpp"
#include "app/app.hpp"

namespace zv::shell::fenster {

std::string zweitfenster_titel(std::string_view sprache) {
  return std::string(common::i18n::tr_in(sprache, "ZentaVio — Zweites Fenster", "ZentaVio — Second window"));
}

void fenster_titel_setzen(app::App& app) {
  // Kept in a local because the table below holds only a view of the text.
  const std::string zweit = zweitfenster_titel(common::i18n::locale());
  const std::pair<std::string_view, std::string_view> titel[] = {
      {app::kCockpit, "ZentaVio — Cockpit"}, {app::kBeamer, "ZentaVio — Beamer"}, {app::kCockpit2, zweit}};
  for (const auto& [label, text] : titel)
    if (app.window_exists(label)) (void)app.set_title(label, text);
}

void ui_locale_set(app::App& app, std::string_view locale) {
  common::i18n::set_locale(locale);
  fenster_titel_setzen(app);
}

}  // namespace zv::shell::fenster
