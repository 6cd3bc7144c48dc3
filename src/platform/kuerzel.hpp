#pragma once
// The desktop's global keyboard shortcuts: one facility, set up by the shell at start-up with
// one handler that receives every shortcut event on the main thread.
// Shortcuts are written as GTK accelerators, e.g. "<Ctrl><Alt><Shift>L".
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace zv::platform {

enum class Tastenzustand { Gedrueckt, Losgelassen };

class Kuerzeldienst {
 public:
  using Handler = std::function<void(std::string_view kuerzel, Tastenzustand)>;
  virtual ~Kuerzeldienst() = default;

  // Fails with a readable text, for example when another program holds the combination.
  virtual std::expected<void, std::string> anmelden(std::string_view kuerzel) = 0;
  virtual std::expected<void, std::string> abmelden(std::string_view kuerzel) = 0;
  virtual bool angemeldet(std::string_view kuerzel) const = 0;
};

}  // namespace zv::platform
