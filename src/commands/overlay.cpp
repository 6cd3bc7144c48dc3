/*
 * Binds the commands that read and change the overlay's mode. A mode arrives as a string, which
 * Decode checks, and goes back as the string that name gives. The two changing commands first
 * fetch the Umgebung from the app, while overlay_stand needs just the Overlay object.
 */
#include "commands/overlay.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "commands/args.hpp"
#include "commands/bind.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "shell/overlay.hpp"

namespace zv::commands {

// A mode is one of its three strings; any other value is an argument error.
template <>
struct Decode<shell::overlay::Modus> {
  static shell::overlay::Modus from(const nlohmann::json& v) {
    if (!v.is_string()) invalid_type(v, "one of `aus`, `klein`, `gross`");
    // get_ref is valid only for strings, hence the check above it. An unknown word yields an empty
    // optional, which must not be dereferenced.
    const auto m = shell::overlay::modus_aus(v.get_ref<const std::string&>());
    if (!m) invalid_value(v, "one of `aus`, `klein`, `gross`");
    return *m;
  }
};

}  // namespace zv::commands

namespace zv::commands::overlay {

using shell::overlay::Modus;
using shell::overlay::Overlay;
using shell::overlay::Umgebung;

namespace {

// Turns a missing Umgebung into an error for the caller, so the handlers can use the result
// without a check of their own.
Umgebung umgebung_oder_fehler(app::App& app) {
  auto u = shell::overlay::umgebung(app);
  if (!u) throw AppError::invalid(std::string(tr("Overlay-Fenster nicht gefunden", "Overlay window not found")));
  return *u;
}

}  // namespace

void bind(Registry& registry) {
  commands::bind(registry, "overlay_stand", [](Overlay& ov) { return shell::overlay::overlay_stand(ov); });
  commands::bind(registry, "overlay_setzen", [](app::App& app, Modus modus) {
    auto u = umgebung_oder_fehler(app);
    // The reply names the mode that overlay_setzen returns, not the requested one.
    return std::string(shell::overlay::name(shell::overlay::overlay_setzen(u, modus)));
  });
  commands::bind(registry, "overlay_weiter", [](app::App& app) {
    auto u = umgebung_oder_fehler(app);
    return std::string(shell::overlay::name(shell::overlay::weiter(u)));
  });
}

}  // namespace zv::commands::overlay
