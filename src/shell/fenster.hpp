#pragma once
// The application's windows: labels, start configuration and titles.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.hpp"

namespace zv::shell::fenster {

struct Groesse {
  int breite;
  int hoehe;
};

// One window that start-up creates, in creation order.
struct Startfenster {
  std::string_view label;
  std::string_view adresse;  // page address inside the interface
  std::string_view titel;    // title at creation
  Groesse groesse;
  std::optional<Groesse> mindestens;
  bool sichtbar;
  bool veraenderbar;
  bool dekoriert;
  bool transparent;   // no background colour, always on top, no focus, not in the task bar
  bool datei_ablage;  // the platform's own file drop handling
};

inline constexpr std::array<Startfenster, 3> START = {{
    {app::kCockpit,
     "/#/cockpit",
     "ZentaVio — Cockpit",
     {1280, 800},
     Groesse{1000, 680},
     true,
     true,
     true,
     false,
     false},
    {app::kBeamer, "/#/beamer", "ZentaVio — Beamer", {1024, 640}, std::nullopt, false, true, true, false, true},
    {app::kOverlay, "/#/overlay", "ZentaVio — Overlay", {380, 156}, std::nullopt, false, false, false, true, false},
}};

// The second cockpit window: created on demand, never at start.
inline constexpr Groesse COCKPIT2_GROESSE{1280, 800};
inline constexpr Groesse COCKPIT2_MINDESTENS{1000, 680};

// Window background of both cockpits and the beamer: #23272E.
inline constexpr std::array<double, 4> HINTERGRUND{35 / 255.0, 39 / 255.0, 46 / 255.0, 1.0};

// The title of the second cockpit window in the given language.
std::string zweitfenster_titel(std::string_view sprache);

// Sets the titles of those of "cockpit", "beamer", "cockpit2" that exist, in this order.
void fenster_titel_setzen(app::App& app);

// Command ui_locale_set: the interface reports its language; backend texts and titles follow.
void ui_locale_set(app::App& app, std::string_view locale);

}  // namespace zv::shell::fenster
