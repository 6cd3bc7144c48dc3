#pragma once
// The teacher interface's commands of the local HTTP API: its state, its switches and output
// options, the access key, an example address and the one-time view in the browser.
#include "commands/registry.hpp"

namespace zv::commands::api {

void bind(Registry& registry);

}  // namespace zv::commands::api
