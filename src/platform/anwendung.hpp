#pragma once
// The application handle as the backend sees it: windows by label and the event bus.
// The GTK shell implements it; tests use a recording fake. Every member may be called from
// any thread; the shell carries the request over to its main loop.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zv::platform {

// A refused window request carries the shell's text.
using Ergebnis = std::expected<void, std::string>;

class Anwendung {
 public:
  virtual ~Anwendung() = default;

  // A backend event for every window, or only for the window labelled `an`.
  virtual void emit(std::string_view event, const nlohmann::json& payload,
                    std::optional<std::string_view> an = std::nullopt) = 0;

  virtual bool fenster_da(std::string_view label) = 0;
  virtual Ergebnis titel_setzen(std::string_view label, std::string_view titel) = 0;
  virtual Ergebnis zeigen(std::string_view label) = 0;
  virtual Ergebnis verstecken(std::string_view label) = 0;
  virtual Ergebnis fokussieren(std::string_view label) = 0;
  virtual Ergebnis entminimieren(std::string_view label) = 0;
  // Closes the window at once, without a close request its page could refuse.
  virtual Ergebnis zerstoeren(std::string_view label) = 0;
  // Creates and shows the second cockpit window on the interface address `adresse` ("/#/cockpit...").
  virtual Ergebnis zweites_fenster_bauen(std::string_view adresse) = 0;
};

}  // namespace zv::platform
