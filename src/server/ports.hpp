#pragma once
// The ports a participant server (and the connection self-test) tries, in order: 8712-8715.
// A test host may name others, 0 for any free port, so that checks running side by side do not
// queue for the same four ports; it does so once, before any server starts.
#include <cstdint>
#include <vector>

namespace zv::server {

const std::vector<std::uint16_t>& participant_ports();
void set_participant_ports(std::vector<std::uint16_t> ports);

}  // namespace zv::server
