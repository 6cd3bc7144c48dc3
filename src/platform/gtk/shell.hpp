#pragma once
// The windowed shell: GTK windows with WebKitGTK views that share one web context, the command
// bridge into the dispatcher, backend events into the windows, and the "zv" and "media" schemes.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "shell/fenster.hpp"
#include "shell/overlay.hpp"
#include "app/app.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zv::run {
class Dispatcher;
}

namespace zv::platform::gtk {
namespace overlay_panel {
class GtkOverlayFenster;
}
class KeybinderKuerzel;

class Shell : public app::App, public shell::overlay::Anbindung {
 public:
  // Call on the main thread after gtk_init; `daten` is the application data directory.
  explicit Shell(std::filesystem::path daten);
  ~Shell() override;

  std::expected<std::filesystem::path, std::string> data_dir() const override { return daten_; }
  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> to) override;
  bool window_exists(std::string_view label) override;
  Outcome set_title(std::string_view label, std::string_view title) override;
  Outcome show(std::string_view label) override;
  Outcome hide(std::string_view label) override;
  Outcome focus(std::string_view label) override;
  Outcome unminimize(std::string_view label) override;
  Outcome destroy(std::string_view label) override;
  Outcome build_second_window(std::string_view address) override;
  Outcome print(std::string_view label, const std::optional<std::filesystem::path>& pdf) override;

  // The overlay's surroundings: its state in the shared objects, its window and the shortcuts.
  shell::overlay::Overlay& overlay_zustand() override { return *overlay_; }
  platform::OverlayFenster& overlay_fenster() override;
  platform::Kuerzeldienst& kuerzeldienst() override;
  void overlay_setzen(std::shared_ptr<shell::overlay::Overlay> ov) { overlay_ = std::move(ov); }

  // The cockpit's web view, or nullptr (main thread).
  WebKitWebView* cockpit_view() { return view_von(app::kCockpit); }
  // Turns the window "overlay" into its floating panel (main thread).
  void overlay_einrichten();

  // Writes the managed objects the start-up placed into the bridge log (compared with the test host's).
  void objekte_melden(const std::vector<std::string>& namen);

  // Every call of a page goes here from now on; must outlive the shell's main loop.
  void dispatcher_setzen(const run::Dispatcher* dispatcher) { dispatcher_ = dispatcher; }

  // Creates the start windows in their order; the cockpit is shown.
  Outcome start_fenster_bauen();

  // Runs the main loop until the cockpit is closed or a termination signal (SIGTERM, SIGINT, SIGHUP)
  // arrives; both end the program alike.
  void laufen();

  // After laufen: goes on serving the windows' main loop until `fertig` holds and every answer
  // handed to a page has reached it, or until `bis`. True when all of it happened in time.
  bool auslaufen(const std::function<bool()>& fertig, std::chrono::steady_clock::time_point bis);

 private:
  struct Fenster {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
  };
  struct Kontext;  // what the signal handlers of one window know

  Outcome fenster_bauen(const shell::fenster::Startfenster& art, std::string_view titel);
  WebKitWebView* view_von(std::string_view label);
  void skript(std::string_view label, const std::string& js);
  void nachricht(const std::string& label, const std::string& text);
  void aufrufen(const std::string& label, double id, const std::string& name, const nlohmann::json& args);
  void antworten(const std::string& label, double id, const std::string& name, bool ok, std::string json);
  // The answer's way into its page, counted in antworten_unterwegs_ by the caller.
  void zustellen(const std::string& label, double id, const std::string& name, bool ok, std::string json);
  void event_verteilen(std::string_view event, const std::string& payload_json, std::optional<std::string_view> to);
  void protokoll(const std::string& zeile);

  friend struct Handler;  // the GTK and WebKit signal handlers

  std::filesystem::path daten_;
  WebKitWebContext* kontext_ = nullptr;
  const run::Dispatcher* dispatcher_ = nullptr;
  std::map<std::string, Fenster, std::less<>> fenster_;  // main thread only
  std::shared_ptr<shell::overlay::Overlay> overlay_;
  std::unique_ptr<overlay_panel::GtkOverlayFenster> overlay_fenster_;
  std::unique_ptr<KeybinderKuerzel> kuerzel_;
  std::ofstream protokoll_;                           // ZV_BRIDGE_LOG: bridge traffic, for tests
  std::atomic<std::size_t> antworten_unterwegs_ = 0;  // answers given, not yet run by their page
};

}  // namespace zv::platform::gtk
