#pragma once
// The window commands of the shell: the interface's language, which backend texts and titles follow.
#include "commands/registry.hpp"

namespace zv::commands::fenster {

// Binds ui_locale_set.
void bind(Registry& registry);

}  // namespace zv::commands::fenster
