#pragma once
// The bundle commands that need no exchange file: the check of a bundle text and the count of
// notes an export would carry.
#include "commands/registry.hpp"

namespace zv::commands::transfer {

void bind(Registry& registry);

}  // namespace zv::commands::transfer
