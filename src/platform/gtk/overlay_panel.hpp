#pragma once
// The overlay window as a floating panel on GTK (X11), the nearest form of a non-activating
// macOS panel: undecorated, transparent, above other windows, on every workspace, outside the
// task bar and pager, never focused, and every click passes through to what lies below.
// There is no screen-saver window level and no full-screen auxiliary state on X11: "keep
// above" is the closest the window manager offers.
//
// The shell calls, once the window "overlay" exists (before it is first shown):
//   overlay_panel::einrichten(window);
// Its application handle (run::App) also implements overlay::Anbindung, answering the one
// overlay::Overlay of the shared state, a GtkOverlayFenster built from its window lookup, and
// the KeybinderKuerzel it created at start-up with this handler:
//   [&app](std::string_view k, platform::Tastenzustand z) {
//     if (auto u = overlay::umgebung(app)) overlay::kuerzel_ereignis(*u, k, z);
//   }
#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "platform/overlay_fenster.hpp"

namespace zv::platform::gtk::overlay_panel {

// Turns the window into the panel. Safe to call again. Main thread.
void einrichten(GtkWindow* window);

// The shell's windows as the overlay needs them. Every call may come from any thread; window
// requests run on the main loop in the order made, queries wait for it.
class GtkOverlayFenster : public OverlayFenster {
 public:
  using Fenster = std::function<GtkWindow*(std::string_view label)>;  // main thread; nullptr when missing

  explicit GtkOverlayFenster(Fenster fenster);

  bool da() override;
  std::optional<Bildschirm> bildschirm_von(std::string_view label) override;
  std::optional<Bildschirm> hauptbildschirm() override;
  void verstecken() override;
  void position_setzen(std::int32_t x, std::int32_t y) override;
  void groesse_setzen(std::uint32_t breite, std::uint32_t hoehe) override;
  void nach_vorn() override;

 private:
  GtkWindow* overlay() const;
  Fenster fenster_;
};

}  // namespace zv::platform::gtk::overlay_panel
