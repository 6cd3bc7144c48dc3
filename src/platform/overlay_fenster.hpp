#pragma once
// What the overlay needs of the shell's windows: the "overlay" window and the screens.
// The GTK shell implements it (platform/gtk/overlay_panel); tests use a recording fake.
// Window requests are handed to the shell's main loop in the order they are made; their
// failures are not reported, because none of them changes anything for the teacher.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zv::platform {

// A screen's work area (without panels and docks) in physical pixels of the desktop, y downwards.
struct Bildschirm {
  double skala = 1;  // physical pixels per point
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t breite = 0;
  std::uint32_t hoehe = 0;
};

class OverlayFenster {
 public:
  virtual ~OverlayFenster() = default;

  // Whether the window "overlay" exists.
  virtual bool da() = 0;
  // The screen that shows the window `label`; nothing when the window or its screen is missing.
  virtual std::optional<Bildschirm> bildschirm_von(std::string_view label) = 0;
  virtual std::optional<Bildschirm> hauptbildschirm() = 0;

  virtual void verstecken() = 0;
  // Outer position and inner size of the overlay window, in physical pixels.
  virtual void position_setzen(std::int32_t x, std::int32_t y) = 0;
  virtual void groesse_setzen(std::uint32_t breite, std::uint32_t hoehe) = 0;
  // Shows the panel above every other window without taking the focus.
  virtual void nach_vorn() = 0;
};

}  // namespace zv::platform
