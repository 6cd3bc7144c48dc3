#pragma once
// Global shortcuts through keybinder (X11 key grabs on the root window). Under Wayland there
// are none: registration then fails with a text that says so.
#include <set>
#include <string>

#include "platform/kuerzel.hpp"

namespace zv::platform::gtk {

class KeybinderKuerzel : public Kuerzeldienst {
 public:
  // Main thread, after gtk_init; lives as long as the main loop. The handler receives every
  // press on the main thread.
  explicit KeybinderKuerzel(Handler handler);
  ~KeybinderKuerzel() override;
  KeybinderKuerzel(const KeybinderKuerzel&) = delete;
  KeybinderKuerzel& operator=(const KeybinderKuerzel&) = delete;

  // May be set after construction, when the handler needs objects built later.
  void handler_setzen(Handler handler) { handler_ = std::move(handler); }

  std::expected<void, std::string> anmelden(std::string_view kuerzel) override;
  std::expected<void, std::string> abmelden(std::string_view kuerzel) override;
  bool angemeldet(std::string_view kuerzel) const override;

 private:
  static void on_key(const char* keystring, void* self);
  Handler handler_;
  std::set<std::string, std::less<>> aktiv_;
};

}  // namespace zv::platform::gtk
