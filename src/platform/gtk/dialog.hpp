#pragma once
// Native message and file dialogs.
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

typedef struct _GtkWindow GtkWindow;

namespace zv::platform::gtk {

// Shows an error message with one OK button and returns when it is dismissed.
void fehler_zeigen(std::string_view titel, std::string_view text);

using Antwort = std::function<void(bool ok, std::string json)>;

// The dialogs a page may open through the bridge, by invoke name:
//   "plugin:dialog|open"    {title?, multiple?, directory?, defaultPath?, filters?: [{name, extensions}]}
//                           -> path, list of paths (multiple) or null when cancelled
//   "plugin:dialog|save"    {title?, defaultPath?, filters?} -> path or null
//   "plugin:dialog|message" {message, title?, kind?: "info"|"warning"|"error"} -> null
//   "plugin:dialog|ask"     {message, title?, kind?} -> true for "yes"
//   "plugin:dialog|confirm" {message, title?, kind?} -> true for "OK"
// Returns false for any other name. The answer comes on the main loop when the dialog closes.
bool dialog_oeffnen(GtkWindow* eltern, std::string_view name, const nlohmann::json& args, Antwort antwort);

}  // namespace zv::platform::gtk
