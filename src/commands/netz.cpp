/*
 * Makes the server module's interface list, interface choice and QR code drawing available as
 * commands.
 */
#include "commands/netz.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "server/adapters.hpp"
#include "server/qr.hpp"

namespace zv::commands::netz {

void bind(Registry& registry) {
  commands::bind(registry, "net_adapters", [] {
    // Created as an array so that no interfaces give an empty list, not null.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& a : server::net_adapters()) rows.push_back(server::to_json(a));
    return rows;
  });
  // An absent name is passed on as an empty optional, not as an empty string.
  commands::bind(registry, "net_adapter_select",
                 [](std::optional<std::string> name) { server::net_adapter_select(name); });
  commands::bind(registry, "qr_svg_for", [](std::string data) { return server::qr_svg(data); });
}

}  // namespace zv::commands::netz
