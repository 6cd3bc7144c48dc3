#pragma once
// The native command bridge's messages: what a page posts and the script that answers it.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace zv::commands {
class Registry;
}

namespace zv::run::bridge {

struct Invoke {
  double id;  // the page's number, echoed back as it came
  std::string name;
  nlohmann::json args;  // as sent; an empty object when the page sent none
};

struct Emit {
  std::string event;
  nlohmann::json payload;
  std::optional<std::string> to;  // none: every window
};

// The page asks which commands exist and which of them this build binds.
struct Befehle {
  double id;
};

struct Unlesbar {
  std::string grund;
};

using Nachricht = std::variant<Invoke, Emit, Befehle, Unlesbar>;

// Reads one posted message (the JSON text the page handed to postMessage).
Nachricht lesen(std::string_view text);

// Every registry entry in its order as {"name", "kind": "sync"|"async", "bound"}, the answer to Befehle.
nlohmann::json befehlsliste(const commands::Registry& registry);

// `window.__zvBridge.resolve(id, ok, json)`; json is the answer's JSON text.
std::string antwort_skript(double id, bool ok, std::string_view json);

// `window.__zvBridge.event(name, payload)`; the raw form takes the payload as JSON text.
std::string event_skript(std::string_view event, const nlohmann::json& payload);
std::string event_skript_roh(std::string_view event, std::string_view payload_json);

// The user script injected at document start: the window label and the native marker.
std::string start_skript(std::string_view label);

}  // namespace zv::run::bridge
