/*
 * Binds key combinations through keybinder and passes each press to one handler. The set of active
 * combinations is shared by all methods but has no lock: access from other threads is carried to
 * the main thread instead. Registering and querying wait for the outcome there, whereas releasing
 * only queues the work.
 */
#include "platform/gtk/keybinder_kuerzel.hpp"

#include <keybinder.h>

#include "common/i18n.hpp"
#include "platform/gtk/hauptthread.hpp"

namespace zv::platform::gtk {

// The static makes the library setup run once per process, however many objects are created.
KeybinderKuerzel::KeybinderKuerzel(Handler handler) : handler_(std::move(handler)) {
  static const bool initialised = [] {
    keybinder_init();
    // Raw accelerators: with "cooked" ones a combination that includes Shift never fires.
    keybinder_set_use_cooked_accelerators(FALSE);
    return true;
  }();
  (void)initialised;
}

// Each binding holds a pointer to this object, so all are released before it goes. This calls
// keybinder directly and therefore belongs on the main thread.
KeybinderKuerzel::~KeybinderKuerzel() {
  for (const auto& k : aktiv_) keybinder_unbind(k.c_str(), &KeybinderKuerzel::on_key);
}

void KeybinderKuerzel::on_key(const char* keystring, void* self) {
  auto* me = static_cast<KeybinderKuerzel*>(self);
  // X11 grabs report presses only.
  if (me->handler_) me->handler_(keystring, Tastenzustand::Gedrueckt);
}

std::expected<void, std::string> KeybinderKuerzel::anmelden(std::string_view kuerzel) {
  const std::string k(kuerzel);
  return auf_hauptthread_warten<std::expected<void, std::string>>([this, k]() -> std::expected<void, std::string> {
    // A repeated registration succeeds without a second binding, so one release is enough to free
    // the keys.
    if (aktiv_.contains(k)) return {};
    if (!keybinder_supported())
      return std::unexpected(
          std::string(tr("globale Tastenkürzel gibt es nur unter X11", "global shortcuts need X11")));
    if (!keybinder_bind(k.c_str(), &KeybinderKuerzel::on_key, this))
      return std::unexpected(
          k + std::string(tr(" ist schon von einem anderen Programm belegt", " is already taken by another program")));
    // Entered only after the binding succeeded, so the set lists just what has to be released
    // later.
    aktiv_.insert(k);
    return {};
  });
}

// Success is returned before the release has run, and also for a combination that was not
// registered. The text is copied because the caller's view may be gone by then.
std::expected<void, std::string> KeybinderKuerzel::abmelden(std::string_view kuerzel) {
  // Ending a session from a worker thread does not wait for the main loop: it may have stopped.
  auf_hauptthread([this, k = std::string(kuerzel)] {
    if (aktiv_.erase(k) != 0) keybinder_unbind(k.c_str(), &KeybinderKuerzel::on_key);
  });
  return {};
}

// From another thread this waits for the main loop, and so sees releases which that thread queued
// before.
bool KeybinderKuerzel::angemeldet(std::string_view kuerzel) const {
  const std::string k(kuerzel);
  return auf_hauptthread_warten<bool>([this, k] { return aktiv_.contains(k); });
}

}  // namespace zv::platform::gtk
