/*
 * Runs the program's GTK windows, each holding a WebKit view, and carries messages between their
 * pages and the commands. A page's message goes through Handler::nachricht to Shell::nachricht,
 * which hands invocations to a dialog or the dispatcher; replies and events travel back as scripts
 * evaluated in the view. fenster_ maps labels to windows and belongs to the main thread, so calls
 * from other threads are posted there or wait for it. antworten_unterwegs_ counts the replies a
 * page has not yet run, and auslaufen waits at the end for it to reach zero.
 */
#include "platform/gtk/shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "commands/registry.hpp"
#include "common/i18n.hpp"
#include "media/media.hpp"
#include "platform/assets.hpp"
#include "run/bridge.hpp"
#include "platform/gtk/dialog.hpp"
#include "platform/gtk/hauptthread.hpp"
#include "platform/gtk/keybinder_kuerzel.hpp"
#include "platform/gtk/overlay_panel.hpp"
#include "platform/gtk/print.hpp"
#include "run/dispatcher.hpp"

namespace zv::platform::gtk {

namespace {

// Invalid UTF-8 in a string becomes the replacement character; with the library's default handler
// dump would throw instead. The indent of -1 keeps the text on one line, which the log relies on.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, kReplace); }

// The interface's address inside the "zv" scheme, e.g. "/#/cockpit" -> "zv://app/#/cockpit".
std::string seiten_uri(std::string_view adresse) {
  while (adresse.starts_with('/')) adresse.remove_prefix(1);
  return "zv://app/" + std::string(adresse);
}

// Takes over the caller's stream and releases it at the end; the response holds a reference of its
// own. The headers pass to the response and are not freed here. A null mime or cache leaves that
// header out.
void antwort_senden(WebKitURISchemeRequest* request, GInputStream* stream, gint64 laenge, int status, const char* mime,
                    const char* cache) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, laenge);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (mime) webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (cache) soup_message_headers_append(kopf, "Cache-Control", cache);
  webkit_uri_scheme_response_set_http_headers(response, kopf);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void nicht_gefunden(WebKitURISchemeRequest* request) {
  antwort_senden(request, g_memory_input_stream_new(), 0, 404, nullptr, nullptr);
}

// Set by a termination signal; one that comes before the main loop runs ends it at its start.
bool ende_verlangt = false;

// GLib calls this from a main loop, not inside the signal itself, so GTK calls are allowed here.
// The flag covers a signal handled before gtk_main runs, when there is no main loop to quit yet;
// laufen looks at it.
gboolean ende_signal(gpointer) {
  ende_verlangt = true;
  // A dialog runs a loop of its own (the start's error, the print dialog): it is answered as
  // closed, so that its caller goes on and the end reaches the main loop.
  GList* fenster = gtk_window_list_toplevels();
  for (GList* f = fenster; f; f = f->next)
    if (GTK_IS_DIALOG(f->data) && gtk_widget_get_visible(GTK_WIDGET(f->data)))
      gtk_dialog_response(GTK_DIALOG(f->data), GTK_RESPONSE_DELETE_EVENT);
  g_list_free(fenster);
  // A signal after the loop ended (while the program winds down) changes nothing.
  if (gtk_main_level() > 0) gtk_main_quit();
  // The source stays installed for a second signal. Removing it would bring back the signal's
  // default action, which kills the process while it is still winding down.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// The user data of one window's signal handlers. It carries the label, not the view, so that a
// handler looks the window up in fenster_ and notices when it has gone.
struct Shell::Kontext {
  Shell* shell;
  std::string label;
};

// Callbacks in the plain function form GTK and WebKit call. Their last argument is the Shell for
// the media scheme and a Kontext for window and message signals.
struct Handler {
  static void zv_schema(WebKitURISchemeRequest* request, gpointer) {
    const char* pfad = webkit_uri_scheme_request_get_path(request);
    const auto asset = assets::finden(pfad ? pfad : "/");
    if (!asset) return nicht_gefunden(request);
    // The bundle lives as long as the program: the stream borrows it.
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->data.data(), gssize(asset->data.size()), nullptr);
    const std::string mime(asset->mime);
    // With no-cache WebKit may store the file but has to ask again before using it.
    antwort_senden(request, stream, gint64(asset->data.size()), 200, mime.c_str(), "no-cache");
  }

  static void media_schema(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* pfad = webkit_uri_scheme_request_get_path(request);
    auto antwort = media::scheme_answer(shell->daten_ / "media", pfad ? pfad : "");
    // Any status other than 200 reaches the page as a 404 with an empty body; the answer's own
    // status and headers are dropped.
    if (antwort.status != 200) return nicht_gefunden(request);
    // The body moves to the heap because WebKit reads the stream after this function has returned.
    // The GBytes owns the string and deletes it when the last reference goes, which is the
    // stream's after the unref below.
    auto* inhalt = new std::string(std::move(antwort.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        inhalt->data(), inhalt->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, inhalt);
    const gint64 laenge = gint64(g_bytes_get_size(bytes));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, laenge);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* kopf = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, wert] : antwort.headers) {
      // WebKit keeps the content type apart from the other headers, so it goes through its own
      // setter.
      if (name == "Content-Type")
        webkit_uri_scheme_response_set_content_type(response, wert.c_str());
      else
        soup_message_headers_append(kopf, name.c_str(), wert.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, kopf);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // Checks a message in three steps before passing it on: the window still exists, its current
  // address is on the zv scheme, and the value is a string. A message that fails one is dropped
  // without an answer, as no call id has been read yet.
  static void nachricht(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* k = static_cast<Shell::Kontext*>(data);
    WebKitWebView* view = k->shell->view_von(k->label);
    // Only the program's own pages may use the bridge.
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri || !g_str_has_prefix(uri, "zv:")) return;
    JSCValue* wert = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(wert)) return;
    char* text = jsc_value_to_string(wert);
    const std::string nachricht(text);
    g_free(text);
    k->shell->nachricht(k->label, nachricht);
  }

  // Decides what the close button does. The cockpit ends the main loop, the projector window is
  // only hidden so that it can be shown again, and other windows are destroyed. TRUE stops GTK's
  // default handler, which would destroy the window; FALSE lets it run.
  static gboolean schliessen(GtkWidget*, GdkEvent*, gpointer data) {
    auto* k = static_cast<Shell::Kontext*>(data);
    if (k->label == app::kCockpit) {
      gtk_main_quit();
      return FALSE;
    }
    if (k->label == app::kBeamer) {
      (void)k->shell->hide(app::kBeamer);
      k->shell->emit("beamer://visibility", false, std::nullopt);
      return TRUE;
    }
    return FALSE;
  }

  // Reports which cockpit window got the focus, to all windows, but only while the second one
  // exists. FALSE lets GTK go on with its own focus handling.
  static gboolean fokus(GtkWidget*, GdkEvent*, gpointer data) {
    auto* k = static_cast<Shell::Kontext*>(data);
    if ((k->label == app::kCockpit || k->label == app::kCockpit2) && k->shell->fenster_.contains(app::kCockpit2))
      k->shell->emit("cockpit://refocus", k->label, std::nullopt);
    return FALSE;
  }

  // Removes the entry only if it still holds this widget: by now a new window may be registered
  // under the same label, and that one must stay.
  static void zerstoert(GtkWidget* widget, gpointer data) {
    auto* k = static_cast<Shell::Kontext*>(data);
    auto it = k->shell->fenster_.find(k->label);
    if (it != k->shell->fenster_.end() && it->second.window == widget) k->shell->fenster_.erase(it);
  }

  // The windows stay on the program's pages; nothing opens a second browser inside them.
  static gboolean entscheiden(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // Other decisions, such as those on responses, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // FALSE leaves the navigation to WebKit, which allows it. A missing address counts as foreign
    // and is refused.
    if (uri && (g_str_has_prefix(uri, "zv:") || g_str_has_prefix(uri, "about:"))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
};

// Sets up what the windows share before one is built: signal sources, the web context with its
// storage under the data folder, both address schemes, the log, and the overlay's window and
// shortcut services. The callbacks registered here hold this, so the Shell must not move.
Shell::Shell(std::filesystem::path daten) : daten_(std::move(daten)) {
  // The desktop's logout, kill and Ctrl-C end the program as closing the cockpit does.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, ende_signal, nullptr);
  const std::string web = (daten_ / "webview").string();
  const std::string cache = (daten_ / "webview" / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", web.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  kontext_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(kontext_, "zv", Handler::zv_schema, this, nullptr);
  webkit_web_context_register_uri_scheme(kontext_, "media", Handler::media_schema, this, nullptr);
  WebKitSecurityManager* sicherheit = webkit_web_context_get_security_manager(kontext_);
  for (const char* schema : {"zv", "media"}) {
    // A secure scheme does not count as mixed content, and a CORS-enabled one may be the target of
    // cross-origin requests, for instance from a zv page to media.
    webkit_security_manager_register_uri_scheme_as_secure(sicherheit, schema);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicherheit, schema);
  }
  // The log is opened only if the variable is set and not empty, and it is appended to, so earlier
  // runs stay in it.
  if (const char* log = std::getenv("ZV_BRIDGE_LOG"); log && *log) protokoll_.open(log, std::ios::app);
  // Reads fenster_ without a lock, so it may run on the main thread only; GtkOverlayFenster calls
  // it inside its main-loop tasks.
  overlay_fenster_ = std::make_unique<overlay_panel::GtkOverlayFenster>([this](std::string_view label) -> GtkWindow* {
    auto it = fenster_.find(label);
    return it == fenster_.end() ? nullptr : GTK_WINDOW(it->second.window);
  });
  kuerzel_ = std::make_unique<KeybinderKuerzel>([this](std::string_view k, platform::Tastenzustand z) {
    // Without an environment for the overlay the key press is dropped.
    if (auto u = shell::overlay::umgebung(*this)) shell::overlay::kuerzel_ereignis(*u, k, z);
  });
}

Shell::~Shell() {
  if (kontext_) g_object_unref(kontext_);
}

platform::OverlayFenster& Shell::overlay_fenster() { return *overlay_fenster_; }
platform::Kuerzeldienst& Shell::kuerzeldienst() { return *kuerzel_; }

// Has an effect only once fenster_bauen has registered the overlay window; before that it returns
// without doing anything.
void Shell::overlay_einrichten() {
  if (auto it = fenster_.find(app::kOverlay); it != fenster_.end())
    overlay_panel::einrichten(GTK_WINDOW(it->second.window));
}

// Builds one window in a fixed order: script and message handler, view, window properties,
// signals, the entry in fenster_, and the page load last. By the time the page runs, its messages
// can find their window. An error comes back before the view and window exist, so there is nothing
// on screen to undo.
app::App::Outcome Shell::fenster_bauen(const shell::fenster::Startfenster& art, std::string_view titel) {
  WebKitUserContentManager* inhalt = webkit_user_content_manager_new();
  const std::string start = run::bridge::start_skript(art.label);
  // The start script goes only into top frames of zv pages, and at document start, so that it has
  // run before the page's own scripts.
  const char* nur_eigene[] = {"zv://*/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nur_eigene, nullptr);
  webkit_user_content_manager_add_script(inhalt, script);
  webkit_user_script_unref(script);

  auto* kontext = new Kontext{this, std::string(art.label)};
  // The signal is connected before the handler name is registered, so that no message can arrive
  // between the two unheard.
  g_signal_connect(inhalt, "script-message-received::zv", G_CALLBACK(Handler::nachricht), kontext);
  if (!webkit_user_content_manager_register_script_message_handler(inhalt, "zv")) {
    g_object_unref(inhalt);
    // Nothing owns the Kontext yet, so this early return deletes it by hand. Later the window's
    // "destroy" closure does.
    delete kontext;
    return std::unexpected("script message handler not registered");
  }

  // Context and content manager can be set only at construction, hence g_object_new with
  // properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", kontext_, "user-content-manager", inhalt, nullptr));
  g_object_unref(inhalt);
  g_signal_connect(view, "decide-policy", G_CALLBACK(Handler::entscheiden), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(titel).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), art.groesse.breite, art.groesse.hoehe);
  if (art.mindestens) {
    GdkGeometry g{};
    g.min_width = art.mindestens->breite;
    g.min_height = art.mindestens->hoehe;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), art.veraenderbar);
  gtk_window_set_decorated(GTK_WINDOW(window), art.dekoriert);
  if (art.transparent) {
    // The overlay: floating above everything, on every desktop, never taking the focus.
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_stick(GTK_WINDOW(window));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    // The visual has to be set before the window is realized further down. Without an RGBA visual
    // the window keeps its normal one and stays opaque.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
      gtk_widget_set_visual(window, rgba);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    const GdkRGBA klar{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &klar);
  } else {
    const GdkRGBA grund{shell::fenster::HINTERGRUND[0], shell::fenster::HINTERGRUND[1], shell::fenster::HINTERGRUND[2],
                        shell::fenster::HINTERGRUND[3]};
    webkit_web_view_set_background_color(view, &grund);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  g_signal_connect(window, "delete-event", G_CALLBACK(Handler::schliessen), kontext);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(Handler::fokus), kontext);
  // From here the window owns the Kontext: GLib deletes it along with this closure, after
  // zerstoert has run. Nothing else may delete it.
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(Handler::zerstoert), kontext,
      +[](gpointer d, GClosure*) { delete static_cast<Kontext*>(d); }, GConnectFlags(0));
  // Assignment would replace an entry with the same label, so callers must not build a label
  // twice; build_second_window checks this first.
  fenster_[std::string(art.label)] = Fenster{window, view};

  webkit_web_view_load_uri(view, seiten_uri(art.adresse).c_str());
  if (art.sichtbar)
    gtk_widget_show(window);
  else
    gtk_widget_realize(window);  // a hidden window exists for the window system too, with its title
  if (art.label == app::kBeamer) {
    // The projector window asks for the dark variant of the window decorations.
    GdkWindow* gdk = gtk_widget_get_window(window);
    // The variant is a property of the X11 window, so it can be set only after the show or realize
    // above, and not on other display systems.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) gdk_x11_window_set_theme_variant(gdk, const_cast<char*>("dark"));
  }
  return {};
}

// Stops at the first window that fails; those built before it stay open and registered.
app::App::Outcome Shell::start_fenster_bauen() {
  for (const auto& art : shell::fenster::START)
    if (auto gebaut = fenster_bauen(art, art.titel); !gebaut) return gebaut;
  return {};
}

// Main thread only. The pointer is null once the window has gone and should not be kept across a
// return to the main loop.
WebKitWebView* Shell::view_von(std::string_view label) {
  auto it = fenster_.find(label);
  return it == fenster_.end() ? nullptr : it->second.view;
}

// Sends the script without waiting for its result and does not count it in antworten_unterwegs_,
// so auslaufen does not wait for events.
void Shell::skript(std::string_view label, const std::string& js) {
  if (WebKitWebView* view = view_von(label))
    webkit_web_view_evaluate_javascript(view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void Shell::objekte_melden(const std::vector<std::string>& namen) {
  std::string zeile = "managed";
  for (const auto& n : namen) zeile += " " + n;
  protokoll(zeile);
}

void Shell::protokoll(const std::string& zeile) {
  // std::endl flushes every line, so that a reader sees it at once and a crash does not lose it.
  if (protokoll_.is_open()) protokoll_ << zeile << std::endl;
}

// Sorts a page's message into one of four kinds: a command call, a request for the command list,
// an event for the windows, or unreadable text, which is only logged.
void Shell::nachricht(const std::string& label, const std::string& text) {
  const run::bridge::Nachricht n = run::bridge::lesen(text);
  if (const auto* inv = std::get_if<run::bridge::Invoke>(&n)) {
    aufrufen(label, inv->id, inv->name, inv->args);
  } else if (const auto* b = std::get_if<run::bridge::Befehle>(&n)) {
    // Answered by the bridge itself: the page hides the controls of commands this build lacks.
    if (!dispatcher_) return antworten(label, b->id, "(commands)", false, dump(nlohmann::json("no dispatcher")));
    antworten(label, b->id, "(commands)", true, dump(run::bridge::befehlsliste(dispatcher_->registry())));
  } else if (const auto* e = std::get_if<run::bridge::Emit>(&n)) {
    const std::string payload = dump(e->payload);
    protokoll("emit " + label + " " + e->event + " " + (e->to ? *e->to : "*") + " " + payload);
    // Without a target the event goes to every window, the sender included.
    event_verteilen(e->event, payload, e->to ? std::optional<std::string_view>(*e->to) : std::nullopt);
  } else {
    // std::get relies on Unlesbar being the only kind left here. A new kind of message needs a
    // branch above, or this throws.
    protokoll("refused " + label + " " + std::get<run::bridge::Unlesbar>(n).grund);
  }
}

void Shell::aufrufen(const std::string& label, double id, const std::string& name, const nlohmann::json& args) {
  // Tests see when a command began, not only when it answered.
  protokoll("call " + label + " " + name);
  // The reply function may be called from any thread and long after this method has returned, so
  // it holds copies of label, id and name. On the main thread it answers at once, elsewhere it
  // posts zustellen.
  commands::Responder::Reply antwort = [this, label, id, name](bool ok, std::string json) {
    if (ist_hauptthread()) return antworten(label, id, name, ok, std::move(json));
    // Counted before it is queued: a command counts as running until its reply returns.
    ++antworten_unterwegs_;
    auf_hauptthread([this, label, id, name, ok, json = std::move(json)]() mutable {
      zustellen(label, id, name, ok, std::move(json));
    });
  };
  auto it = fenster_.find(label);
  // Dialog commands are tried first, as they need the calling window as their parent. If
  // dialog_oeffnen takes the call, the dispatcher never sees it.
  if (it != fenster_.end() && dialog_oeffnen(GTK_WINDOW(it->second.window), name, args, antwort)) return;
  // A missing dispatcher and an unknown name end alike, with an error reply, so that the page is
  // not left waiting.
  if (!dispatcher_ ||
      !dispatcher_->dispatch(run::Call{name, commands::Args::from_text(dump(args)), app::Window{label}, antwort}))
    antwort(false, dump(nlohmann::json(run::not_found_text(name))));
}

// For replies made on the main thread: counts and delivers in one go. A reply from another thread
// is counted when it is queued and goes straight to zustellen, so none is counted twice.
void Shell::antworten(const std::string& label, double id, const std::string& name, bool ok, std::string json) {
  ++antworten_unterwegs_;
  zustellen(label, id, name, ok, std::move(json));
}

// Expects the reply to be counted already and takes the count back exactly once, either here when
// the window has gone or in the callback once the page has run the script. A way out that skips
// this would keep auslaufen waiting to its limit.
void Shell::zustellen(const std::string& label, double id, const std::string& name, bool ok, std::string json) {
  protokoll("invoke " + label + " " + name + " " + (ok ? "ok " : "err ") + json);
  WebKitWebView* view = view_von(label);
  if (!view) {
    --antworten_unterwegs_;
    return;
  }
  // Counted until the page has run it: the program's end waits for answers still on their way.
  const std::string js = run::bridge::antwort_skript(id, ok, json);
  webkit_web_view_evaluate_javascript(
      view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr,
      +[](GObject* quelle, GAsyncResult* ergebnis, gpointer data) {
        GError* fehler = nullptr;
        // The finish call collects the result and any error, and both are released unread: a
        // script that failed in the page counts as delivered too.
        if (JSCValue* wert = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(quelle), ergebnis, &fehler))
          g_object_unref(wert);
        if (fehler) g_error_free(fehler);
        --static_cast<Shell*>(data)->antworten_unterwegs_;
      },
      this);
}

void Shell::event_verteilen(std::string_view event, const std::string& payload_json,
                            std::optional<std::string_view> to) {
  // The payload is already JSON text and goes into the script as it is; the script is built once
  // for all windows.
  const std::string js = run::bridge::event_skript_roh(event, payload_json);
  if (to) return skript(*to, js);
  for (const auto& [label, f] : fenster_) skript(label, js);
}

// On the main thread the event is sent before emit returns. From another thread it is posted with
// copies of event and target, since the caller's views may be gone when the task runs.
void Shell::emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string_view> to) {
  std::string payload_json = dump(payload);
  if (ist_hauptthread()) {
    protokoll("event " + std::string(event) + " " + payload_json);
    return event_verteilen(event, payload_json, to);
  }
  std::optional<std::string> an = to ? std::optional<std::string>(std::string(*to)) : std::nullopt;
  auf_hauptthread([this, event = std::string(event), payload_json = std::move(payload_json), an] {
    protokoll("event " + event + " " + payload_json);
    event_verteilen(event, payload_json, an);
  });
}

// Waits for the main loop, because fenster_ may only be read there.
bool Shell::window_exists(std::string_view label) {
  return auf_hauptthread_warten<bool>([this, l = std::string(label)] { return fenster_.contains(l); });
}

namespace {
std::string fehlt(std::string_view label) { return "window " + std::string(label) + " not found"; }
}  // namespace

// Runs TUN on the main thread with w as the window's widget, or returns an error for an unknown
// label. It contains the return, so it has to be the whole function body. After TUN the iterator
// is not used again: destroying the window makes zerstoert erase the entry.
#define ZV_FENSTER_AUFTRAG(TUN)                                                        \
  return auf_hauptthread_warten<Outcome>([this, l = std::string(label)]() -> Outcome { \
    auto it = fenster_.find(l);                                                        \
    if (it == fenster_.end()) return std::unexpected(fehlt(l));                        \
    GtkWidget* w = it->second.window;                                                  \
    TUN;                                                                               \
    return {};                                                                         \
  })

// Written out because the macro captures only the label, while this task also needs the title.
app::App::Outcome Shell::set_title(std::string_view label, std::string_view title) {
  const std::string t(title);
  return auf_hauptthread_warten<Outcome>([this, l = std::string(label), t]() -> Outcome {
    auto it = fenster_.find(l);
    if (it == fenster_.end()) return std::unexpected(fehlt(l));
    gtk_window_set_title(GTK_WINDOW(it->second.window), t.c_str());
    return {};
  });
}
app::App::Outcome Shell::show(std::string_view label) { ZV_FENSTER_AUFTRAG(gtk_widget_show(w)); }
app::App::Outcome Shell::hide(std::string_view label) { ZV_FENSTER_AUFTRAG(gtk_widget_hide(w)); }
app::App::Outcome Shell::focus(std::string_view label) { ZV_FENSTER_AUFTRAG(gtk_window_present(GTK_WINDOW(w))); }
app::App::Outcome Shell::unminimize(std::string_view label) { ZV_FENSTER_AUFTRAG(gtk_window_deiconify(GTK_WINDOW(w))); }
// gtk_widget_destroy sends no "delete-event", so schliessen is not asked: even the projector
// window is really destroyed, and the cockpit goes without ending the main loop.
app::App::Outcome Shell::destroy(std::string_view label) { ZV_FENSTER_AUFTRAG(gtk_widget_destroy(w)); }
#undef ZV_FENSTER_AUFTRAG

app::App::Outcome Shell::build_second_window(std::string_view address) {
  return auf_hauptthread_warten<Outcome>([this, a = std::string(address)]() -> Outcome {
    // Check and construction run in one main-thread task, so two callers at the same time cannot
    // both build the window.
    if (fenster_.contains(app::kCockpit2)) return std::unexpected(std::string("window cockpit2 exists"));
    const shell::fenster::Startfenster art{
        app::kCockpit2, a,     "",   shell::fenster::COCKPIT2_GROESSE, shell::fenster::COCKPIT2_MINDESTENS, true, true,
        true,           false, false};
    // The title depends on the current language, so art leaves its own empty and the text is
    // passed beside it.
    return fenster_bauen(art, shell::fenster::zweitfenster_titel(common::i18n::locale()));
  });
}

// The main thread stays inside drucken for the whole print, but its nested loop keeps serving
// events and posted tasks. The caller waits until the end.
app::App::Outcome Shell::print(std::string_view label, const std::optional<std::filesystem::path>& pdf) {
  return auf_hauptthread_warten<Outcome>([this, l = std::string(label), pdf]() -> Outcome {
    WebKitWebView* view = view_von(l);
    if (!view) return std::unexpected(fehlt(l));
    return print::drucken(view, pdf);
  });
}

void Shell::laufen() {
  // gtk_main_quit has no effect on a loop that starts later, so an end asked for earlier has to be
  // seen here.
  if (!ende_verlangt) gtk_main();
}

// Keeps the main loop turning until fertig() holds and no reply is outstanding, and returns true
// only then. With the work done after 2 seconds, a limit of 30 and one reply never confirmed, it
// gives up at 7 seconds and returns false; with a limit of 4 it stops at 4.
bool Shell::auslaufen(const std::function<bool()>& fertig, std::chrono::steady_clock::time_point bis) {
  // A page that went away may never confirm an answer: once the work is done, its answers get a
  // few seconds more, not the whole time.
  constexpr auto kZustellen = std::chrono::seconds(5);
  // Wakes the loop now and then, so that the condition and the time are looked at without events.
  const guint wecker = g_timeout_add(
      20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  std::optional<std::chrono::steady_clock::time_point> getan;
  bool erreicht = false;
  for (;;) {
    const auto jetzt = std::chrono::steady_clock::now();
    // The first success is remembered with its time, and fertig() is not called again after it.
    if (!getan && fertig()) getan = jetzt;
    erreicht = getan && antworten_unterwegs_ == 0;
    if (erreicht || jetzt >= bis || (getan && jetzt >= *getan + kZustellen)) break;
    // Blocks until something happens, at the latest until the 20 ms timer fires, so the loop does
    // not spin.
    g_main_context_iteration(nullptr, TRUE);
  }
  // The timer keeps itself alive by G_SOURCE_CONTINUE and would go on waking the loop.
  g_source_remove(wecker);
  return erreicht;
}

}  // namespace zv::platform::gtk
