#pragma once
// The teacher commands of question usage, deletion through the trash, archiving, scenarios of
// several questions and swapping two places.
#include "commands/registry.hpp"

namespace zv::commands::question_usage {
void bind(Registry& registry);
}
