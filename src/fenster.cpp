/*
 * Gives the application's windows their localized titles, again after a language change.
 */
#include "fenster.hpp"

#include "i18n.hpp"
#include "platform/anwendung.hpp"

namespace zv::fenster {

std::string zweitfenster_titel(std::string_view sprache) {
  return std::string(i18n::tr_in(sprache, "ZentaVio — Zweites Fenster", "ZentaVio — Second window"));
}

void fenster_titel_setzen(platform::Anwendung& app) {
  const std::string zweit = zweitfenster_titel(i18n::locale());
  // The third entry only views `zweit`, which therefore has to outlive the loop.
  const std::pair<std::string_view, std::string_view> titel[] = {
      {COCKPIT, "ZentaVio — Cockpit"}, {BEAMER, "ZentaVio — Beamer"}, {COCKPIT2, zweit}};
  for (const auto& [label, text] : titel)
    if (app.fenster_da(label)) (void)app.titel_setzen(label, text);
}

void ui_locale_set(platform::Anwendung& app, std::string_view locale) {
  // The locale changes first, since the titles are built from i18n::locale().
  i18n::set_locale(locale);
  fenster_titel_setzen(app);
}

}  // namespace zv::fenster
