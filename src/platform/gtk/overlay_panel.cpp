/*
 * Turns a GTK window into the overlay panel and carries out the overlay's requests on it. Callers
 * work in physical pixels, GTK in application pixels, so physical multiplies by the monitor's
 * scale on the way out and to_logical divides by it on the way in. GtkOverlayFenster looks the
 * window up by label inside each main-loop task, so a request for a missing window does nothing.
 */
#include "platform/gtk/overlay_panel.hpp"

#include <webkit2/webkit2.h>

#include <cmath>
#include <string>

#include "platform/gtk/hauptthread.hpp"

namespace zv::platform::gtk::overlay_panel {
namespace {

constexpr std::string_view OVERLAY = "overlay";

// A web view paints a background of its own, which would hide the window's transparency. The
// search descends through containers and stops at a web view; only the list is freed, as its
// widgets stay GTK's.
void transparent_views(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(widget), &clear);
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) transparent_views(GTK_WIDGET(c->data));
    g_list_free(children);
  }
}

// Work area in physical pixels: GDK reports it in application pixels.
Bildschirm physical(GdkMonitor* monitor) {
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  // At scale 2 an area of 1920x1053 at (0, 27) becomes 3840x2106 at (0, 54). A negative width is
  // raised to 0 before the cast, since unsigned it would turn into a huge number.
  return Bildschirm{static_cast<double>(s), area.x * s, area.y * s,
                    static_cast<std::uint32_t>(std::max(0, area.width)) * s,
                    static_cast<std::uint32_t>(std::max(0, area.height)) * s};
}

// Takes the monitor under the window. An unrealized window has no GdkWindow, so the primary
// monitor's scale is used, and 1 without a monitor; the result can always serve as a divisor.
int scale_of(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// Rounds to the nearest pixel, halves away from zero: 101 at scale 2 gives 51, -51 gives -26. The
// 64-bit parameter holds signed positions and unsigned sizes alike.
int to_logical(std::int64_t physical, int scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

void einrichten(GtkWindow* window) {
  if (window == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_window_set_decorated(window, FALSE);
  // The window manager reads the type when the window is mapped; the visual is fixed when the
  // window is realized (the shell may already have done both for a hidden window).
  if (!gtk_widget_get_mapped(widget)) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (!gtk_widget_get_realized(widget)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
      gtk_widget_set_visual(widget, rgba);
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  transparent_views(widget);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_focus_on_map(window, FALSE);
  // The panel is placed and sized by the overlay alone.
  gtk_window_set_resizable(window, TRUE);
  // An empty input shape: every click goes to the window below.
  cairo_region_t* none = cairo_region_create();
  // The region has to be empty, not null: null would remove the shape and the panel would take
  // clicks again.
  gtk_widget_input_shape_combine_region(widget, none);
  cairo_region_destroy(none);
}

GtkOverlayFenster::GtkOverlayFenster(Fenster fenster) : fenster_(std::move(fenster)) {}

GtkWindow* GtkOverlayFenster::overlay() const { return fenster_(OVERLAY); }

bool GtkOverlayFenster::da() {
  return auf_hauptthread_warten<bool>([this] { return overlay() != nullptr; });
}

std::optional<Bildschirm> GtkOverlayFenster::bildschirm_von(std::string_view label) {
  const std::string name(label);
  return auf_hauptthread_warten<std::optional<Bildschirm>>([this, name]() -> std::optional<Bildschirm> {
    GtkWindow* window = fenster_(name);
    if (window == nullptr) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // An unrealized window gets no answer here, whereas scale_of falls back to the primary
    // monitor.
    if (gdk == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window)), gdk);
    if (monitor == nullptr) return std::nullopt;
    return physical(monitor);
  });
}

std::optional<Bildschirm> GtkOverlayFenster::hauptbildschirm() {
  return auf_hauptthread_warten<std::optional<Bildschirm>>([]() -> std::optional<Bildschirm> {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // X servers without RandR primary output: the first monitor is the main one.
    if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return std::nullopt;
    return physical(monitor);
  });
}

// The task captures this, so the object has to outlive whatever it has posted.
void GtkOverlayFenster::verstecken() {
  auf_hauptthread([this] {
    if (GtkWindow* w = overlay()) gtk_widget_hide(GTK_WIDGET(w));
  });
}

void GtkOverlayFenster::position_setzen(std::int32_t x, std::int32_t y) {
  auf_hauptthread([this, x, y] {
    if (GtkWindow* w = overlay()) {
      const int s = scale_of(w);
      gtk_window_move(w, to_logical(x, s), to_logical(y, s));
    }
  });
}

void GtkOverlayFenster::groesse_setzen(std::uint32_t breite, std::uint32_t hoehe) {
  auf_hauptthread([this, breite, hoehe] {
    if (GtkWindow* w = overlay()) {
      const int s = scale_of(w);
      // GTK wants sizes above zero: 1 physical pixel at scale 3 rounds to 0 and is raised to 1.
      const int lw = std::max(1, to_logical(breite, s));
      const int lh = std::max(1, to_logical(hoehe, s));
      gtk_window_resize(w, lw, lh);
    }
  });
}

void GtkOverlayFenster::nach_vorn() {
  auf_hauptthread([this] {
    GtkWindow* w = overlay();
    if (w == nullptr) return;
    // Shown without activation (accept-focus and focus-on-map are off), then raised.
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_set_keep_above(w, TRUE);
    // Raising comes after the show, which creates the GdkWindow if there was none yet.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_raise(gdk);
  });
}

Panelteile::Panelteile(std::shared_ptr<shell::overlay::Overlay> ov, app::App& app, GtkOverlayFenster::Fenster fenster)
    : ov_(std::move(ov)), fenster_(std::move(fenster)), kuerzel_(nullptr) {
  // The handler refers to kuerzel_ itself, so it is set once the member exists. It holds this and
  // a reference to app: the object must stay in place and app must outlive it.
  kuerzel_.handler_setzen([this, &app](std::string_view k, platform::Tastenzustand z) {
    shell::overlay::Umgebung u{*ov_, fenster_, kuerzel_, app};
    shell::overlay::kuerzel_ereignis(u, k, z);
  });
}

}  // namespace zv::platform::gtk::overlay_panel
