/*
 * Prints a web view's page, either through the dialog or straight into a PDF, and blocks in a
 * nested main loop until the operation ends or the time limit passes. drucken prepares page setup
 * and settings; drucken_und_warten starts the operation and reads its outcome from a Warten on its
 * own stack, which the signal handlers fill.
 */
#include "platform/gtk/print.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zv::platform::gtk::print {
namespace fs = std::filesystem;

namespace {

GtkPageSetup* ohne_raender() {
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_POINTS);
  gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_POINTS);
  return setup;
}

// GTK's file backend, PDF format, into the file at `uri`.
GtkPrintSettings* in_datei(const char* uri) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  return settings;
}

// GLib builds a URI only from an absolute path, so a relative one is resolved against the working
// directory first: "a b.pdf" in /tmp ends up as /tmp/a%20b.pdf behind the file scheme.
std::expected<std::string, std::string> datei_uri(const fs::path& pfad) {
  std::error_code ec;
  const fs::path absolut = fs::absolute(pfad, ec);
  if (ec) return std::unexpected(ec.message());
  GError* fehler = nullptr;
  gchar* uri = g_filename_to_uri(absolut.c_str(), nullptr, &fehler);
  if (!uri) {
    std::string text = fehler ? fehler->message : "invalid path";
    g_clear_error(&fehler);
    return std::unexpected(text);
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// The operation lives until WebKit reports it finished.
void bis_fertig_halten(WebKitPrintOperation* op) {
  // Drops the reference that webkit_print_operation_new gave. Its user data is null, so the
  // disconnect by &w in drucken_und_warten leaves it connected, and an operation that outlasts the
  // time limit is still released.
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer) { g_object_unref(o); }), nullptr);
}

constexpr guint kHoechstens = 120;  // seconds until the page may go on without the outcome

struct Warten {
  GMainLoop* schleife = g_main_loop_new(nullptr, FALSE);
  bool fertig = false;
  std::optional<std::string> fehler;
};

// Starts the printing (after the dialog, if one ran) and waits for its end: WebKit renders the
// pages while the page's content is in place, and the page may remove it once this returns.
std::expected<void, std::string> drucken_und_warten(WebKitPrintOperation* op, bool mit_dialog, GtkWindow* fenster) {
  g_object_ref(op);  // ours until the end here, whatever WebKit does meanwhile
  Warten w;
  g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer data) {
                     static_cast<Warten*>(data)->fehler = e ? e->message : "print failed";
                   }),
                   &w);
  g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                     auto* w = static_cast<Warten*>(data);
                     w->fertig = true;
                     g_main_loop_quit(w->schleife);
                   }),
                   &w);
  bis_fertig_halten(op);
  bool gestartet = true;
  if (mit_dialog)
    gestartet = webkit_print_operation_run_dialog(op, fenster) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT;
  else
    webkit_print_operation_print(op);
  // If the end was signalled before this point, its quit went to a loop that was not running and
  // is lost; without the check the wait would last the full 120 seconds.
  if (gestartet && !w.fertig) {
    const guint uhr = g_timeout_add_seconds(
        kHoechstens,
        +[](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        w.schleife);
    g_main_loop_run(w.schleife);
    // A timer that fired has removed itself, so only one still waiting is removed here.
    if (w.fertig) g_source_remove(uhr);
  }
  // w lies on this stack frame: after a timeout a late signal would otherwise write into dead
  // memory.
  g_signal_handlers_disconnect_by_data(op, &w);
  g_main_loop_unref(w.schleife);
  if (!gestartet) g_object_unref(op);  // cancelled: nothing will finish
  g_object_unref(op);
  // A timeout leaves fehler empty and so returns success.
  if (w.fehler) return std::unexpected(*w.fehler);
  return {};
}

}  // namespace

std::expected<void, std::string> drucken(WebKitWebView* view, const std::optional<fs::path>& pdf) {
  std::optional<std::string> uri;
  // The path is converted before the operation exists, so a bad path returns with nothing to
  // release.
  if (pdf) {
    auto u = datei_uri(*pdf);
    if (!u) return std::unexpected(u.error());
    uri = std::move(*u);
  }
  GtkWidget* fenster = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // gtk_widget_get_toplevel answers the topmost parent even if it is no window, hence the test
  // before the cast below.
  if (!gtk_widget_is_toplevel(fenster)) return std::unexpected(std::string("the page has no window"));
  WebKitPrintOperation* op = webkit_print_operation_new(view);
  GtkPageSetup* setup = ohne_raender();
  webkit_print_operation_set_page_setup(op, setup);
  g_object_unref(setup);
  if (uri) {
    GtkPrintSettings* settings = in_datei(uri->c_str());
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
  }
  return drucken_und_warten(op, !uri, GTK_WINDOW(fenster));
}

}  // namespace zv::platform::gtk::print
