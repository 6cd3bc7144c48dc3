#pragma once
// The ports a participant server (and the connection self-test) tries, in order: 8712-8715.
// A test host may name others, 0 for any free port, so that checks running side by side do not
// queue for the same four ports; it does so once, before any server starts.
#include <cstdint>
#include <string>
#include <vector>

namespace zv::server {

const std::vector<std::uint16_t>& participant_ports();
void set_participant_ports(std::vector<std::uint16_t> ports);

// "Kein Port aus 8712–8715 frei" / "No free port in 8712–8715" in the interface language, naming
// the ports that were tried: a run of consecutive ports as "first–last", any others listed.
std::string no_free_port(const std::vector<std::uint16_t>& ports);

}  // namespace zv::server
