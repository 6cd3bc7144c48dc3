#include "commands/handouts.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "commands/bind.hpp"
#include "live/handouts.hpp"
#include "store/store.hpp"

namespace zv::commands::handouts {

void bind(Registry& registry) {
  commands::bind(registry, "handout_add_bytes",
                 [](run::App& app, store::Store& store, std::string name, std::string data_base64) {
                   const auto content = live::handout_aus_base64(name, data_base64);
                   return live::handout_ablegen(app, store, content, name);
                 });
  commands::bind(registry, "handout_add_path", [](run::App& app, store::Store& store, std::string path) {
    const auto content = live::handout_aus_datei(path);
    return live::handout_ablegen(app, store, content, path);
  });
  commands::bind(registry, "fern_code_neu", [](live::SessionManager& mgr) { return live::fern_code_neu(mgr); });
}

}  // namespace zv::commands::handouts
