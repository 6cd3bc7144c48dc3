#pragma once
// The overlay: a small always-on-top panel above every application during a live session,
// either a small box with the join code ("klein") or a 16:9 mirror of the projector ("gross").
// Its state, its commands, the geometry of each mode and the global shortcut that steps modes.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/kuerzel.hpp"
#include "platform/overlay_fenster.hpp"
#include "app/app.hpp"

namespace zv::shell::overlay {

enum class Modus { Aus, Klein, Gross };

std::string_view name(Modus modus);
std::optional<Modus> modus_aus(std::string_view text);
// "aus" -> "klein" -> "gross" -> "aus".
Modus nachfolger(Modus modus);
// Serialised as the mode string; any other string is refused with a JSON type error.
void to_json(nlohmann::json& j, Modus modus);
void from_json(const nlohmann::json& j, Modus& modus);

// The shortcut that steps the modes. Command+Option+L has no counterpart on Linux desktops, and
// Ctrl+Alt+L locks the screen on GNOME, KDE, Xfce and Cinnamon; with Shift added the combination
// is free on all of them and keeps the letter.
inline constexpr std::string_view KUERZEL = "<Ctrl><Alt><Shift>L";

struct Zustand {
  std::string ecke = "unten-rechts";       // corner of the small box
  std::string bildschirm = "beamer";       // "beamer" or "haupt"
  std::string gross_lage = "unten-mitte";  // position of the large frame
  std::uint32_t gross_anteil = 60;         // width of the large frame in % of the work area: 60, 80, 100
  bool zwei_wege = false;                  // two ways to join: the small box is wider
  bool aktiv = false;                      // activated for the running session
  Modus modus = Modus::Aus;
};

// The one shared overlay state of the process.
class Overlay {
 public:
  Zustand lesen() const;
  template <typename F>
  auto aendern(F&& f) {
    std::lock_guard lock(mutex_);
    return f(zustand_);
  }

 private:
  mutable std::mutex mutex_;
  Zustand zustand_;
};

// What the overlay reaches through the application: its state, the window, the shortcut
// facility and the event bus.
struct Umgebung {
  Overlay& ov;
  platform::OverlayFenster& fenster;
  platform::Kuerzeldienst& kuerzel;
  app::App& app;
};

// Implemented by an application handle that has the overlay window (the windowed program):
// the shell's App derives from app::App and from this.
class Anbindung {
 public:
  virtual ~Anbindung() = default;
  virtual Overlay& overlay_zustand() = 0;
  virtual platform::OverlayFenster& overlay_fenster() = 0;
  virtual platform::Kuerzeldienst& kuerzeldienst() = 0;
};

// The overlay's surroundings as the application handle offers them. Without an Anbindung (the
// test host) the given state is used with a missing window and no shortcut facility; without
// either there is none.
std::optional<Umgebung> umgebung(app::App& app, Overlay* ov = nullptr);

// The session manager's two answers the overlay needs.
class Sitzungsabfrage {
 public:
  virtual ~Sitzungsabfrage() = default;
  virtual bool is_active() const = 0;
  virtual bool zwei_wege() const = 0;
};

// Outer position and inner size of the panel, physical pixels.
struct Rahmen {
  std::int32_t x;
  std::int32_t y;
  std::uint32_t breite;
  std::uint32_t hoehe;
};
// The frame of the small box or the large frame on the screen's work area (Modus::Aus has none).
Rahmen rahmen(Modus modus, const Zustand& zustand, const platform::Bildschirm& bildschirm);

// Applies the mode with a copy of the state to the window and announces it ("overlay://modus").
void anwenden(Umgebung& u, Modus modus, const Zustand& zustand);
// Steps to the next mode; AppError while the overlay is not activated.
Modus weiter(Umgebung& u);
// Deactivates and hides the overlay; never fails; callable from any thread.
void beenden(Umgebung& u) noexcept;

// Commands.
nlohmann::ordered_json overlay_stand(const Overlay& ov);
Modus overlay_setzen(Umgebung& u, Modus modus);
nlohmann::ordered_json overlay_aktivieren(Umgebung& u, const Sitzungsabfrage& mgr, std::string_view ecke,
                                          std::string_view bildschirm, std::uint32_t gross_anteil,
                                          std::string_view gross_lage);

// The shortcut facility's handler: a press of KUERZEL steps the mode; errors stay silent.
void kuerzel_ereignis(Umgebung& u, std::string_view kuerzel, platform::Tastenzustand zustand);

}  // namespace zv::shell::overlay
