#include "commands/all.hpp"

#include "commands/media.hpp"
#include "run/dispatcher.hpp"

namespace zv::commands {

void bind_all(Registry& registry) {
  run::bind_own_commands(registry);
  media::bind(registry);
}

}  // namespace zv::commands
