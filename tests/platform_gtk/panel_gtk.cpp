// The overlay panel and the global shortcut on a real X display: an Xvfb of its own (1920x1080,
// no window manager), so that a developer's desktop neither disturbs nor receives the key
// presses. Skipped when Xvfb cannot be started.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/overlay.hpp"
#include "shell/periphery_fakes.hpp"
#include "platform/gtk/keybinder_kuerzel.hpp"
#include "platform/gtk/overlay_panel.hpp"

// Xlib's macros (None, Bool, Status) come last, after every C++ header.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

// posix_spawnp takes the environment as an argument; passing environ hands each child the DISPLAY
// that setenv has put there.
extern char** environ;

namespace zv {
namespace {

using platform::gtk::overlay_panel::GtkOverlayFenster;

// Written once in main before the tests run; while it is false, the Panel fixture skips its tests.
bool g_display = false;

// Lets GTK handle pending work for a while.
void pump(std::chrono::milliseconds d = std::chrono::milliseconds(300)) {
  const auto end = std::chrono::steady_clock::now() + d;
  // Loops for the whole duration even when the queue is empty, because answers from the X server
  // and from xdotool's key presses arrive later. The inner loop drains what is there without
  // blocking.
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs a program found on PATH and waits for it to end. Answers its exit code, or -1 when it could
// not be started or was ended by a signal, so a caller comparing with 0 catches these cases too.
int run(std::initializer_list<const char*> argv) {
  std::vector<char*> args;
  for (const char* a : argv) args.push_back(const_cast<char*>(a));
  // The argument vector has to end with a null pointer.
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Panel : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, but googletest still calls TearDown, which
    // is why that checks window for null.
    if (!g_display) GTEST_SKIP() << "no X display";
    window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, "ZentaVio — Overlay");
    gtk_window_set_default_size(window, 380, 156);
    gtk_window_set_resizable(window, FALSE);
    // As the shell builds its hidden windows: realized, not shown.
    gtk_widget_realize(GTK_WIDGET(window));
    platform::gtk::overlay_panel::einrichten(window);
  }
  void TearDown() override {
    if (window) gtk_widget_destroy(GTK_WIDGET(window));
    // Lets GTK and the X server finish the destruction before the next test opens its window.
    pump(std::chrono::milliseconds(50));
  }
  GtkWindow* window = nullptr;
};

TEST_F(Panel, WindowBecomesAFloatingPanel) {
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_accept_focus(window));
  EXPECT_FALSE(gtk_window_get_focus_on_map(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_TRUE(gtk_window_get_skip_pager_hint(window));
  EXPECT_EQ(gtk_window_get_type_hint(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  // Up to here the hints are read from the hidden window; the rest needs it mapped, and shown
  // without becoming active.
  gtk_widget_show(GTK_WIDGET(window));
  pump();
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  ASSERT_NE(gdk, nullptr);
  EXPECT_FALSE(gtk_window_is_active(window));
  // The window manager learns the type from the window itself.
  EXPECT_EQ(gdk_window_get_type_hint(gdk), GDK_WINDOW_TYPE_HINT_UTILITY);
  // Clicks pass through: the window's input shape is empty.
  int count = -1, ordering = 0;
  // A window without an input shape of its own reports one rectangle covering it, so a count of 0
  // means that an empty shape was really set.
  XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (rects) XFree(rects);
}

TEST_F(Panel, ModesPlaceTheWindowOnTheMainScreen) {
  // Only the label "overlay" leads to a window. For "beamer" the callback answers null, and the
  // lookup of its screen gives no value.
  GtkOverlayFenster fenster([this](std::string_view label) { return label == "overlay" ? window : nullptr; });
  const auto screen = fenster.hauptbildschirm();
  ASSERT_TRUE(screen.has_value());
  EXPECT_EQ(screen->breite, 1920u);
  EXPECT_EQ(screen->hoehe, 1080u);
  EXPECT_FALSE(fenster.bildschirm_von("beamer").has_value());

  shell::overlay::Overlay ov;
  testing::FakeKuerzel kuerzel;
  testing::EventApp app;
  testing::FakeSitzung sitzung;
  shell::overlay::Umgebung u{ov, fenster, kuerzel, app};
  // The large mode is asked for on "beamer", which has no window here; the expected places below
  // are on the main screen all the same.
  shell::overlay::overlay_aktivieren(u, sitzung, "unten-rechts", "beamer", 60, "unten-mitte");

  struct Step {
    shell::overlay::Modus modus;
    bool visible;
    int x, y, w, h;
  };
  // Both boxes end 24 pixels above the lower edge: 900 + 156 and 394 + 662 are 1056 of 1080. The
  // small one also ends 24 pixels from the right, 1516 + 380 = 1896. The large one takes 60
  // percent of 1920, which is 1152, and is centred at (1920 - 1152) / 2 = 384.
  const Step steps[] = {
      {shell::overlay::Modus::Klein, true, 1516, 900, 380, 156},
      {shell::overlay::Modus::Gross, true, 384, 394, 1152, 662},
      {shell::overlay::Modus::Aus, false, 0, 0, 0, 0},
  };
  for (const auto& s : steps) {
    shell::overlay::overlay_setzen(u, s.modus);
    pump();
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(window)), s.visible);
    // The zeros in the row for the hidden window are fillers and are not compared.
    if (!s.visible) continue;
    int x = 0, y = 0;
    // Asks for the position in root window coordinates, which is what the table holds.
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    EXPECT_EQ(x, s.x);
    EXPECT_EQ(y, s.y);
    EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(window)), s.w);
    EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(window)), s.h);
    EXPECT_FALSE(gtk_window_is_active(window));
  }
}

// Goes the whole way of a key press: xdotool sends it to the X server, the registered shortcut
// steps the mode, and the mode change reaches the app as an event.
TEST_F(Panel, ShortcutStepsTheModes) {
  testing::EventApp app;
  testing::FakeSitzung sitzung;
  platform::gtk::overlay_panel::Panelteile teile(
      std::make_shared<shell::overlay::Overlay>(), app,
      [this](std::string_view label) { return label == "overlay" ? window : nullptr; });
  auto& kuerzel = teile.kuerzeldienst();
  // The environment is built from the parts that teile hands out, so the calls below and the
  // shortcut work on the same overlay state.
  shell::overlay::Umgebung u{teile.overlay_zustand(), teile.overlay_fenster(), kuerzel, app};

  EXPECT_EQ(shell::overlay::overlay_aktivieren(u, sitzung, "unten-rechts", "haupt", 60, "unten-mitte").dump(),
            R"({"kuerzel":true,"modus":"aus"})");
  EXPECT_TRUE(kuerzel.angemeldet(shell::overlay::KUERZEL));
  // Three presses make a full round from off: small, large and off again.
  for (int i = 0; i < 3; ++i) {
    // Without xdotool the run gives a non-zero result and the test fails here; it is not skipped.
    ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+shift+l"}), 0);
    pump();
  }
  EXPECT_EQ(app.ereignisse, (std::vector<std::string>{"overlay://modus \"klein\"", "overlay://modus \"gross\"",
                                                      "overlay://modus \"aus\""}));
  // Ctrl+Alt+L alone is the desktops' screen lock, not ours.
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+l"}), 0);
  pump();
  EXPECT_EQ(app.ereignisse.size(), 3u);

  // Ending sends an event of its own although the mode is already off, which takes the count from
  // 3 to 4; the press after it must add none.
  shell::overlay::beenden(u);
  pump();
  EXPECT_FALSE(kuerzel.angemeldet(shell::overlay::KUERZEL));
  ASSERT_EQ(run({"xdotool", "key", "ctrl+alt+shift+l"}), 0);
  pump();
  EXPECT_EQ(app.ereignisse.size(), 4u) << "only the event of the ending";
}

// Starts Xvfb on a free display and points DISPLAY at it; answers its process id (0 for none).
pid_t start_display() {
  // If Xvfb does not start, DISPLAY stays unset and the tests are skipped instead of running on
  // the developer's desktop.
  unsetenv("DISPLAY");
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const std::string fd = std::to_string(fds[1]);
  // With -displayfd the server picks a free display number itself and writes it, with a newline,
  // to the given descriptor. The child inherits the pipe because pipe() does not mark its ends
  // close-on-exec.
  std::vector<char*> args = {
      const_cast<char*>("Xvfb"),      const_cast<char*>("-displayfd"), const_cast<char*>(fd.c_str()),
      const_cast<char*>("-screen"),   const_cast<char*>("0"),          const_cast<char*>("1920x1080x24"),
      const_cast<char*>("-nolisten"), const_cast<char*>("tcp"),        nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, args.data(), environ) != 0) return 0;
  // The parent's copy of the write end must go before reading; otherwise the read would never see
  // the end of the pipe if Xvfb exits without writing a number.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  // The process id is returned even without a number, so that main can still end and reap the
  // child.
  if (number.empty()) return pid;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return pid;
}

}  // namespace
}  // namespace zv

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it returns before a server is started.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const pid_t xvfb = zv::start_display();
  // Must be set before gtk_init_check, or GDK could choose Wayland in a Wayland session.
  setenv("GDK_BACKEND", "x11", 1);
  zv::g_display = std::getenv("DISPLAY") != nullptr && gtk_init_check(&argc, &argv);
  const int rc = RUN_ALL_TESTS();
  if (xvfb > 0) {
    // The server is ended after the last test, and waitpid reaps it so that no zombie is left.
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
  }
  return rc;
}
