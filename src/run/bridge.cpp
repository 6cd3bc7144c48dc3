/*
 * Translates between the JSON text a page posts and the JavaScript source sent back to it. Reading
 * sorts a message by its kind into one alternative of the variant, and malformed input becomes
 * Unlesbar with a reason instead of an exception. The script builders splice serialized JSON into
 * a call guarded by window.__zvBridge, so a page without that object skips the call.
 */
#include "run/bridge.hpp"

#include <charconv>
#include <cmath>

#include "commands/registry.hpp"

namespace zv::run::bridge {

namespace {

// With the default handler, dump throws on a string holding invalid UTF-8; replace writes U+FFFD
// instead, so a script can still be built.
constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, kReplace); }

std::string zahl(double v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

}  // namespace

Nachricht lesen(std::string_view text) {
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return Unlesbar{"not a JSON object"};
  const auto kind = msg.find("kind");
  if (kind == msg.end() || !kind->is_string()) return Unlesbar{"no kind"};
  const auto id = msg.find("id");
  const bool has_id = id != msg.end() && id->is_number() && std::isfinite(id->get<double>());
  if (*kind == "invoke") {
    const auto name = msg.find("name");
    if (!has_id) return Unlesbar{"no id"};
    if (name == msg.end() || !name->is_string()) return Unlesbar{"no name"};
    nlohmann::json args = nlohmann::json::object();
    // An explicit null counts as no arguments; any other JSON type passes through unchecked.
    if (const auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = *a;
    return Invoke{id->get<double>(), name->get<std::string>(), std::move(args)};
  }
  if (*kind == "commands") {
    if (!has_id) return Unlesbar{"no id"};
    return Befehle{id->get<double>()};
  }
  if (*kind == "emit") {
    const auto event = msg.find("event");
    if (event == msg.end() || !event->is_string()) return Unlesbar{"no event"};
    Emit e{event->get<std::string>(), msg.value("payload", nlohmann::json()), std::nullopt};
    // A `to` that is not a string is treated as absent, which addresses every window.
    if (const auto to = msg.find("to"); to != msg.end() && to->is_string()) e.to = to->get<std::string>();
    return e;
  }
  return Unlesbar{"unknown kind"};
}

nlohmann::json befehlsliste(const commands::Registry& registry) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : registry.entries())
    list.push_back({{"name", e.name},
                    {"kind", e.kind == commands::Kind::sync ? "sync" : "async"},
                    {"bound", registry.bound(e.name)}});
  return list;
}

// The json text goes in verbatim as an expression, so it must already be valid JSON.
std::string antwort_skript(double id, bool ok, std::string_view json) {
  return "window.__zvBridge&&window.__zvBridge.resolve(" + zahl(id) + "," + (ok ? "true" : "false") + "," +
         std::string(json) + ");";
}

std::string event_skript_roh(std::string_view event, std::string_view payload_json) {
  return "window.__zvBridge&&window.__zvBridge.event(" + dump(nlohmann::json(std::string(event))) + "," +
         std::string(payload_json) + ");";
}

std::string event_skript(std::string_view event, const nlohmann::json& payload) {
  return event_skript_roh(event, dump(payload));
}

std::string start_skript(std::string_view label) {
  return "window.__ZV_WINDOW__=" + dump(nlohmann::json(std::string(label))) + ";window.__ZV_NATIVE__=true;";
}

}  // namespace zv::run::bridge
