#include "commands/all.hpp"

#include "commands/media.hpp"
#include "commands/papierkorb.hpp"
#include "commands/playlists.hpp"
#include "run/dispatcher.hpp"

namespace zv::commands {

void bind_all(Registry& registry) {
  run::bind_own_commands(registry);
  media::bind(registry);
  papierkorb::bind(registry);
  playlists::bind(registry);
}

}  // namespace zv::commands
