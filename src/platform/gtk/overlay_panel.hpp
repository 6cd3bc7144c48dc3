#pragma once
// The overlay window as a floating panel on GTK (X11), the nearest form of a non-activating
// macOS panel: undecorated, transparent, above other windows, on every workspace, outside the
// task bar and pager, never focused, and every click passes through to what lies below.
// There is no screen-saver window level and no full-screen auxiliary state on X11: "keep
// above" is the closest the window manager offers.
//
// The shell calls, once the window "overlay" exists (before it is first shown):
//   overlay_panel::einrichten(window);
// and its application handle also implements shell::overlay::Anbindung, most simply through one
// Panelteile (below).
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

#include "shell/overlay.hpp"
#include "platform/gtk/keybinder_kuerzel.hpp"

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

// Everything the overlay needs of the windowed program in one piece: the shared state, the panel
// window and the shortcut facility, whose presses step the mode. The shell keeps one and answers
// shell::overlay::Anbindung with it:
//   class Shell : public app::App, public shell::overlay::Anbindung {
//     shell::overlay::Overlay& overlay_zustand() override { return teile_->overlay_zustand(); } ...
//   };
//   teile_ = std::make_unique<Panelteile>(state.overlay, *this, [this](auto l) { return window_of(l); });
class Panelteile : public shell::overlay::Anbindung {
 public:
  // Main thread, after gtk_init; `app` is the application handle whose events reach the windows.
  Panelteile(std::shared_ptr<shell::overlay::Overlay> ov, app::App& app, GtkOverlayFenster::Fenster fenster);

  shell::overlay::Overlay& overlay_zustand() override { return *ov_; }
  platform::OverlayFenster& overlay_fenster() override { return fenster_; }
  platform::Kuerzeldienst& kuerzeldienst() override { return kuerzel_; }

 private:
  std::shared_ptr<shell::overlay::Overlay> ov_;
  GtkOverlayFenster fenster_;
  KeybinderKuerzel kuerzel_;
};

}  // namespace zv::platform::gtk::overlay_panel
