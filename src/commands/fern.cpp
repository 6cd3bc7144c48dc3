/*
 * Binds three commands that read, set and end the remote control's state through free functions of
 * server::fernbedienung, so none of them takes the app or the store.
 */
#include "commands/fern.hpp"

#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "server/fernbedienung.hpp"

namespace zv::commands::fern {

void bind(Registry& registry) {
  commands::bind(registry, "fern_status",
                 [] { return server::fernbedienung::to_json(server::fernbedienung::status()); });
  commands::bind(registry, "fern_stand",
                 [](nlohmann::json stand) { server::fernbedienung::stand_setzen(std::move(stand)); });
  commands::bind(registry, "fern_beenden", [] { server::fernbedienung::beenden(); });
}

}  // namespace zv::commands::fern
