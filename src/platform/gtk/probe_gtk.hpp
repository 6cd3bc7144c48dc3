#pragma once
// The diagnostic probes' road into the cockpit page: at start-up the shell calls
//   probe_gtk::starten([&] { return cockpit_webview_or_nullptr(); });
// which watches the folders named by ZV_PRINT_PROBE and ZV_EVAL_PROBE (when set) and has the
// cockpit's webview evaluate each run's script without waiting for it.
#include <webkit2/webkit2.h>

#include <functional>

namespace zv::platform::gtk::probe_gtk {

// `cockpit` runs on the main thread and answers the cockpit's webview, or nullptr when there is none.
void starten(std::function<WebKitWebView*()> cockpit);

}  // namespace zv::platform::gtk::probe_gtk
