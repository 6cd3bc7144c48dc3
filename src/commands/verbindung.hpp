#pragma once
// The connection checks of the teacher interface: the reachability self-test, the relay address
// check and reservation days, and the Wi-Fi network, networks in range and own hotspot.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/registry.hpp"

namespace zv::commands::verbindung {

// When a relay of this system answers at the address: nothing, or the warning the teacher should
// read (a relay on plain http away from this computer). AppError invalid otherwise.
std::optional<std::string> relay_check(std::string_view url, std::chrono::milliseconds limit = std::chrono::seconds(8));

void bind(Registry& registry);

}  // namespace zv::commands::verbindung
