#include "commands/all.hpp"

#include "commands/media.hpp"
#include "commands/papierkorb.hpp"
#include "commands/questions.hpp"
#include "commands/scenarios.hpp"
#include "commands/topics.hpp"
#include "run/dispatcher.hpp"

namespace zv::commands {

void bind_all(Registry& registry) {
  run::bind_own_commands(registry);
  media::bind(registry);
  papierkorb::bind(registry);
  topics::bind(registry);
  questions::bind(registry);
  scenarios::bind(registry);
}

}  // namespace zv::commands
