/*
 * Passes each probe script to the main loop, where the cockpit's webview is looked up anew, since
 * it may have gone by then.
 */
#include "platform/gtk/probe_gtk.hpp"

#include <memory>
#include <string>

#include "platform/gtk/hauptthread.hpp"
#include "shell/probe.hpp"

namespace zv::platform::gtk::probe_gtk {

void starten(std::function<WebKitWebView*()> cockpit) {
  // One shared copy serves the starter's callback and each queued task, whichever lives longer.
  auto lookup = std::make_shared<std::function<WebKitWebView*()>>(std::move(cockpit));
  shell::probe::aus_umgebung_starten([lookup](std::string script) {
    auf_hauptthread([lookup, script = std::move(script)] {
      WebKitWebView* view = (*lookup)();
      if (view == nullptr) return;  // no cockpit: the run ends silently
      webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  });
}

}  // namespace zv::platform::gtk::probe_gtk
