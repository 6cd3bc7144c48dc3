/*
 * Opens GTK dialogs for requests given as a name and JSON arguments, and reports the outcome as
 * JSON text through a callback. Opening returns at once; the callback waits in a heap object tied
 * to the dialog's "response" signal until the user decides. The arguments are read completely
 * before the dialog is shown and are not needed afterwards. The error box is the exception: it
 * blocks until it is dismissed.
 */
#include "platform/gtk/dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/i18n.hpp"

namespace zv::platform::gtk {

namespace {

// File names on Linux are plain bytes and need not be UTF-8. Replacing bad bytes keeps dump from
// throwing inside a GTK callback.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, kReplace); }

// A missing member and one of the wrong type are treated alike: both give the fallback, so a
// malformed request still opens a dialog.
std::string text_von(const nlohmann::json& args, const char* key, std::string_view sonst = "") {
  const auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string(sonst);
}

bool bool_von(const nlohmann::json& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Changes only a to z, independent of the locale; the bytes of UTF-8 letters such as "ä" stay
// intact.
std::string ascii_gross(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Filters that are not objects and extensions that are not texts are skipped one by one; the
// others still apply.
void filter_setzen(GtkFileChooser* chooser, const nlohmann::json& args) {
  const auto filters = args.find("filters");
  if (filters == args.end() || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_von(f, "name", "*").c_str());
    if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext) {
        if (!e.is_string()) continue;
        // Patterns are case-sensitive, so each extension is added as written and in capitals:
        // "jpg" gives "*.jpg" and "*.JPG", but a file ending in ".Jpg" is not shown.
        const std::string muster = "*." + e.get<std::string>();
        gtk_file_filter_add_pattern(filter, muster.c_str());
        gtk_file_filter_add_pattern(filter, ascii_gross(muster).c_str());
      }
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Carries the callback from opening to closing. It is created in datei_dialog and deleted in
// datei_antwort.
struct DateiAuftrag {
  Antwort antwort;
  bool mehrere;
};

// Any response other than accept leaves the result null, also when several files were allowed.
// With ok true in both cases, the page tells a cancelled dialog by the null.
void datei_antwort(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* auftrag = static_cast<DateiAuftrag*>(data);
  nlohmann::json ergebnis = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (auftrag->mehrere) {
      ergebnis = nlohmann::json::array();
      // The list and each name in it belong to the caller, so both are freed. Even a single chosen
      // file comes back as an array in this mode.
      GSList* liste = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = liste; l; l = l->next) {
        ergebnis.push_back(std::string(static_cast<char*>(l->data)));
        g_free(l->data);
      }
      g_slist_free(liste);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      ergebnis = std::string(name);
      g_free(name);
    }
  }
  auftrag->antwort(true, dump(ergebnis));
  delete auftrag;
  // A native chooser is no widget and has no parent that owns it; this drops the reference
  // obtained at its creation.
  g_object_unref(dialog);
}

// Saving takes precedence: "directory" and "multiple" are looked at only when opening.
void datei_dialog(GtkWindow* eltern, bool speichern, const nlohmann::json& args, Antwort antwort) {
  const bool ordner = !speichern && bool_von(args, "directory");
  const GtkFileChooserAction aktion = speichern ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : ordner  ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string titel = text_von(args, "title", "ZentaVio");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(titel.c_str(), eltern, aktion, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const bool mehrere = !speichern && bool_von(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, mehrere);
  if (speichern) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  filter_setzen(chooser, args);
  // For "/home/a/bild.png", unless that is a directory, the dialog starts in "/home/a", and when
  // saving it also suggests "bild.png". A bare "bild.png" sets no folder.
  if (const std::string vorgabe = text_von(args, "defaultPath"); !vorgabe.empty()) {
    const std::filesystem::path p(vorgabe);
    // With the error code, a path that cannot be examined counts as not being a directory instead
    // of throwing.
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (speichern) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  }
  // From here the signal handler owns the object, so it has to be connected before the dialog is
  // shown.
  auto* auftrag = new DateiAuftrag{std::move(antwort), mehrere};
  g_signal_connect(dialog, "response", G_CALLBACK(datei_antwort), auftrag);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The symbol applies to plain messages only; questions get the question symbol whatever "kind"
// says. Unknown kinds count as "info".
GtkMessageType art(const nlohmann::json& args) {
  const std::string kind = text_von(args, "kind", "info");
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

enum class Frage { keine, ja_nein, ok_abbrechen };

void nachricht_dialog(GtkWindow* eltern, Frage frage, const nlohmann::json& args, Antwort antwort) {
  const GtkButtonsType knoepfe = frage == Frage::keine     ? GTK_BUTTONS_OK
                                 : frage == Frage::ja_nein ? GTK_BUTTONS_YES_NO
                                                           : GTK_BUTTONS_OK_CANCEL;
  // The message is passed as an argument to "%s", so a percent sign in the page's text is shown
  // and not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(eltern, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             frage == Frage::keine ? art(args) : GTK_MESSAGE_QUESTION, knoepfe, "%s",
                                             text_von(args, "message").c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), text_von(args, "title", "ZentaVio").c_str());
  struct Auftrag {
    Antwort antwort;
    Frage frage;
  };
  // The callback's object is freed by the signal connection's own cleanup and not in the handler.
  // It is thus released however the dialog ends, including when the parent window takes it down.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* a = static_cast<Auftrag*>(data);
        // Closing the window or pressing Escape sends another response code and so counts as
        // "false".
        const bool ja = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
        a->antwort(true, a->frage == Frage::keine ? "null" : (ja ? "true" : "false"));
        a->antwort = [](bool, std::string) {};  // answered once
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Auftrag{std::move(antwort), frage}, +[](gpointer data, GClosure*) { delete static_cast<Auftrag*>(data); },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

}  // namespace

// gtk_dialog_run spins its own loop, so this needs neither a running main loop nor a parent
// window.
void fehler_zeigen(std::string_view titel, std::string_view text) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             std::string(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(titel).c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Arguments that are not an object count as empty, so the defaults apply. For an unknown name
// nothing opens and the callback is not called.
bool dialog_oeffnen(GtkWindow* eltern, std::string_view name, const nlohmann::json& args, Antwort antwort) {
  const nlohmann::json leer = nlohmann::json::object();
  const nlohmann::json& a = args.is_object() ? args : leer;
  if (name == "plugin:dialog|open")
    datei_dialog(eltern, false, a, std::move(antwort));
  else if (name == "plugin:dialog|save")
    datei_dialog(eltern, true, a, std::move(antwort));
  else if (name == "plugin:dialog|message")
    nachricht_dialog(eltern, Frage::keine, a, std::move(antwort));
  else if (name == "plugin:dialog|ask")
    nachricht_dialog(eltern, Frage::ja_nein, a, std::move(antwort));
  else if (name == "plugin:dialog|confirm")
    nachricht_dialog(eltern, Frage::ok_abbrechen, a, std::move(antwort));
  else
    return false;
  return true;
}

}  // namespace zv::platform::gtk
