#pragma once
// The teacher commands on whole topic subtrees: duplicate, usage, deep deletion through the trash.
#include "commands/registry.hpp"

namespace zv::commands::topic_copy {
void bind(Registry& registry);
}
