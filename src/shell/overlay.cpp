/*
 * Runs the overlay panel of a session, which cycles through off, small and large, and computes the
 * window frame for each size. State changes go through `aendern`, which hands back a copy; the
 * window calls and the mode event then work from that copy. `overlay_aktivieren` has to come
 * first, since switching is refused while the state is not active, and `beenden` puts everything
 * back to off. Commands and the shortcut share the same switching path.
 */
#include "shell/overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/i18n.hpp"

namespace zv::shell::overlay {
namespace {

constexpr std::array<std::string_view, 4> ECKEN = {"oben-links", "oben-rechts", "unten-links", "unten-rechts"};
constexpr std::array<std::string_view, 6> LAGEN = {"oben-links",  "oben-mitte",  "oben-rechts",
                                                   "unten-links", "unten-mitte", "unten-rechts"};
constexpr std::string_view EREIGNIS = "overlay://modus";

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Rounded to the nearest integer, halves away from zero, clamped to the signed 32-bit range.
std::int32_t rnd(double v) {
  const double r = std::round(v);
  // Written as a negated comparison so that NaN, which fails every comparison, also ends here and
  // never reaches the cast.
  if (!(r >= static_cast<double>(std::numeric_limits<std::int32_t>::min())))
    return std::numeric_limits<std::int32_t>::min();
  if (r > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

// Sizes are unsigned; a negative result, as on a screen smaller than its margins, becomes 0
// instead of a huge number.
std::uint32_t as_size(std::int32_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }

struct Groesse {
  std::uint32_t breite;
  std::uint32_t hoehe;
};

// Points times the screen's scale: at 1.5 the panel is 570 by 234 pixels, or 750 by 234 with
// `zwei_wege`.
Groesse klein_groesse(const Zustand& z, double s) {
  return {as_size(rnd((z.zwei_wege ? 500.0 : 380.0) * s)), as_size(rnd(156.0 * s))};
}

// Keeps the area inside the border at 16:9, not the whole window. On 1920 by 1080 at scale 1,
// margin 24 and 60 percent, the width is 1152 and the height (1152 - 32) * 9 / 16 + 32 = 662.
Groesse gross_groesse(const Zustand& z, const platform::Bildschirm& b, std::int32_t m) {
  const double s = b.skala;
  const double p = 32.0 * s;  // a border of 16 points on each side
  const double w = b.breite;
  const double h = b.hoehe;
  const double w0 = std::min(w - 2.0 * m, static_cast<double>(rnd(z.gross_anteil * w / 100.0)));
  const double h0 = (w0 - p) * 9.0 / 16.0 + p;
  double width = w0;
  double height = h0;
  // Too high for the screen, so the height leads and the width follows. At 100 percent on the same
  // screen, 1872 wide would need 1067 of the 1032 available, which gives 1810 by 1032.
  if (h - 2.0 * m < h0) {
    height = h - 2.0 * m;
    width = (height - p) * 16.0 / 9.0 + p;
  }
  return {as_size(rnd(width)), as_size(rnd(height))};
}

// Starts from the left and top edges and lets the ending and beginning of `lage` override them. A
// panel of 380 by 156 at "unten-rechts" on 1920 by 1080 with margin 24 lands at 1516, 900, plus
// the screen's own origin.
Rahmen platzieren(std::string_view lage, Groesse g, const platform::Bildschirm& b, std::int32_t m) {
  // 64 bits keep the sums and differences from overflowing before the result is narrowed.
  const std::int64_t x = b.x, y = b.y, w = b.breite, h = b.hoehe, W = g.breite, H = g.hoehe;
  std::int64_t px = x + m;
  if (lage.ends_with("-mitte")) px = x + (w - W) / 2;
  if (lage.ends_with("-rechts")) px = x + w - m - W;
  const std::int64_t py = lage.starts_with("unten") ? y + h - m - H : y + m;
  return {static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), g.breite, g.hoehe};
}

[[noreturn]] void nicht_aktiv() {
  throw AppError::invalid(std::string(
      tr("Das Overlay gibt es nur während einer Session.", "The overlay is only available during a session.")));
}

void melden(Umgebung& u, Modus modus) { u.app.emit(EREIGNIS, nlohmann::json(std::string(name(modus)))); }

// Stand-ins where the application has no overlay window or no shortcut facility.
class KeinFenster : public platform::OverlayFenster {
 public:
  // Makes `anwenden` throw its "window not found" error before any other call on this class.
  bool da() override { return false; }
  std::optional<platform::Bildschirm> bildschirm_von(std::string_view) override { return std::nullopt; }
  std::optional<platform::Bildschirm> hauptbildschirm() override { return std::nullopt; }
  void verstecken() override {}
  void position_setzen(std::int32_t, std::int32_t) override {}
  void groesse_setzen(std::uint32_t, std::uint32_t) override {}
  void nach_vorn() override {}
};

class KeinKuerzel : public platform::Kuerzeldienst {
 public:
  // The refusal does not stop `overlay_aktivieren`, which logs it and reports "kuerzel" as false.
  std::expected<void, std::string> anmelden(std::string_view) override {
    return std::unexpected(
        std::string(tr("keine globalen Tastenkürzel in diesem Programm", "no global shortcuts in this program")));
  }
  std::expected<void, std::string> abmelden(std::string_view) override { return {}; }
  bool angemeldet(std::string_view) const override { return false; }
};

}  // namespace

std::string_view name(Modus modus) {
  switch (modus) {
    case Modus::Aus: return "aus";
    case Modus::Klein: return "klein";
    case Modus::Gross: return "gross";
  }
  return "aus";
}

// Searches through `name`, so both directions share one list of words. The match is exact,
// including case.
std::optional<Modus> modus_aus(std::string_view text) {
  for (Modus m : {Modus::Aus, Modus::Klein, Modus::Gross})
    if (name(m) == text) return m;
  return std::nullopt;
}

Modus nachfolger(Modus modus) {
  switch (modus) {
    case Modus::Aus: return Modus::Klein;
    case Modus::Klein: return Modus::Gross;
    case Modus::Gross: return Modus::Aus;
  }
  return Modus::Aus;
}

void to_json(nlohmann::json& j, Modus modus) { j = std::string(name(modus)); }

// Text other than the three words, or a value that is no string, throws and leaves `modus`
// unchanged.
void from_json(const nlohmann::json& j, Modus& modus) {
  if (!j.is_string())
    throw nlohmann::json::type_error::create(
        302, std::string("invalid type: ") + j.type_name() + ", expected a mode string", &j);
  const auto m = modus_aus(j.get_ref<const std::string&>());
  if (!m)
    throw nlohmann::json::type_error::create(
        302, "unknown variant `" + j.get<std::string>() + "`, expected one of `aus`, `klein`, `gross`", &j);
  modus = *m;
}

std::optional<Umgebung> umgebung(app::App& app, Overlay* ov) {
  if (auto* a = dynamic_cast<Anbindung*>(&app))
    return Umgebung{ov != nullptr ? *ov : a->overlay_zustand(), a->overlay_fenster(), a->kuerzeldienst(), app};
  // Static, because the returned environment refers to these objects after the function has ended.
  static KeinFenster kein_fenster;
  static KeinKuerzel kein_kuerzel;
  if (ov != nullptr) return Umgebung{*ov, kein_fenster, kein_kuerzel, app};
  return std::nullopt;
}

// Copies under the lock, so the fields belong together and the caller works on without holding it.
Zustand Overlay::lesen() const {
  std::lock_guard lock(mutex_);
  return zustand_;
}

// The margin is 24 points times the scale. Every mode but the large one gets the small frame;
// `anwenden` does not ask for a frame when the mode is off.
Rahmen rahmen(Modus modus, const Zustand& z, const platform::Bildschirm& b) {
  const std::int32_t m = rnd(24.0 * b.skala);
  if (modus == Modus::Gross) return platzieren(z.gross_lage, gross_groesse(z, b, m), b, m);
  return platzieren(z.ecke, klein_groesse(z, b.skala), b, m);
}

// Carries out a mode already stored in the state. A missing window throws before the event, so the
// interface hears of no change.
void anwenden(Umgebung& u, Modus modus, const Zustand& z) {
  if (!u.fenster.da())
    throw AppError::invalid(std::string(tr("Overlay-Fenster nicht gefunden", "Overlay window not found")));
  if (modus == Modus::Aus) {
    u.fenster.verstecken();
  } else {
    std::optional<platform::Bildschirm> screen;
    if (z.bildschirm == "beamer") screen = u.fenster.bildschirm_von("beamer");
    // Used for the setting "haupt", and also when the beamer has no screen to offer.
    if (!screen) screen = u.fenster.hauptbildschirm();
    // Without any screen the window stays as it is, but the mode is still announced.
    if (screen) {
      const Rahmen r = rahmen(modus, z, *screen);
      u.fenster.position_setzen(r.x, r.y);
      u.fenster.groesse_setzen(r.breite, r.hoehe);
      u.fenster.nach_vorn();
    }
  }
  melden(u, modus);
}

namespace {

// Without a target it moves on to the next mode. While inactive it changes nothing, and the error
// is thrown only after `aendern` has returned.
Modus schalten(Umgebung& u, std::optional<Modus> ziel) {
  const auto [aktiv, kopie] = u.ov.aendern([&](Zustand& z) {
    if (z.aktiv) z.modus = ziel ? *ziel : nachfolger(z.modus);
    return std::pair{z.aktiv, z};
  });
  if (!aktiv) nicht_aktiv();
  anwenden(u, kopie.modus, kopie);
  return kopie.modus;
}

}  // namespace

Modus weiter(Umgebung& u) { return schalten(u, std::nullopt); }

Modus overlay_setzen(Umgebung& u, Modus modus) { return schalten(u, modus); }

void beenden(Umgebung& u) noexcept {
  try {
    // The state goes off first, so a shortcut pressed during the remaining steps is refused by
    // `schalten`.
    const bool war_aktiv = u.ov.aendern([](Zustand& z) {
      const bool vorher = z.aktiv;
      z.aktiv = false;
      z.modus = Modus::Aus;
      return vorher;
    });
    // Hiding a missing window does nothing; no query, so that a worker thread never waits for
    // the main loop here (it may already have stopped during exit).
    u.fenster.verstecken();
    // Only an active overlay had asked for the shortcut. The event goes out in either case.
    if (war_aktiv) (void)u.kuerzel.abmelden(KUERZEL);
    melden(u, Modus::Aus);
  } catch (...) {
    // Ending a session must not fail because of its panel.
  }
}

// Reads everything from one copy; the ordered JSON type keeps the keys in the order written here.
nlohmann::ordered_json overlay_stand(const Overlay& ov) {
  const Zustand z = ov.lesen();
  nlohmann::ordered_json j;
  j["aktiv"] = z.aktiv;
  j["bildschirm"] = z.bildschirm;
  j["ecke"] = z.ecke;
  j["grossAnteil"] = z.gross_anteil;
  j["grossLage"] = z.gross_lage;
  j["modus"] = std::string(name(z.modus));
  return j;
}

nlohmann::ordered_json overlay_aktivieren(Umgebung& u, const Sitzungsabfrage& mgr, std::string_view ecke,
                                          std::string_view bildschirm, std::uint32_t gross_anteil,
                                          std::string_view gross_lage) {
  // Checked before anything changes, so a refused call leaves state and shortcut alone.
  if (!mgr.is_active()) throw AppError::invalid(std::string(tr("Keine laufende Session", "No session running")));

  // Unknown settings fall back to a default instead of failing: a share of 75 becomes 60, an
  // unknown corner "unten-rechts".
  const std::string e(one_of(ECKEN, ecke) ? ecke : "unten-rechts");
  const std::string b(bildschirm == "haupt" ? "haupt" : "beamer");
  const std::uint32_t a = (gross_anteil == 60 || gross_anteil == 80 || gross_anteil == 100) ? gross_anteil : 60;
  const std::string l(one_of(LAGEN, gross_lage) ? gross_lage : "unten-mitte");
  const bool zwei = mgr.zwei_wege();

  // Leaves `modus` alone. After `beenden` it is off, so a new session starts without a visible
  // panel, while a repeated call keeps the current mode.
  const auto [war_aktiv, kopie] = u.ov.aendern([&](Zustand& z) {
    z.ecke = e;
    z.bildschirm = b;
    z.gross_anteil = a;
    z.gross_lage = l;
    z.zwei_wege = zwei;
    const bool vorher = z.aktiv;
    z.aktiv = true;
    return std::pair{vorher, z};
  });

  // A repeated call does not register the shortcut twice, but tries again if the earlier attempt
  // failed.
  bool kuerzel = war_aktiv && u.kuerzel.angemeldet(KUERZEL);
  if (!kuerzel) {
    const auto angemeldet = u.kuerzel.anmelden(KUERZEL);
    kuerzel = angemeldet.has_value();
    if (!angemeldet) std::fprintf(stderr, "Overlay-Kürzel nicht angemeldet: %s\n", angemeldet.error().c_str());
  }

  // A panel already showing moves to the new place and size at once.
  if (kopie.modus != Modus::Aus) anwenden(u, kopie.modus, kopie);

  nlohmann::ordered_json j;
  j["kuerzel"] = kuerzel;
  j["modus"] = std::string(name(kopie.modus));
  return j;
}

void kuerzel_ereignis(Umgebung& u, std::string_view kuerzel, platform::Tastenzustand zustand) {
  // Reacts to the press alone; counting the release as well would advance two modes for one
  // stroke.
  if (zustand != platform::Tastenzustand::Gedrueckt || kuerzel != KUERZEL) return;
  try {
    (void)weiter(u);
  } catch (const AppError&) {
    // The shortcut outside a session does nothing.
  }
}

}  // namespace zv::shell::overlay
