#include "server/ports.hpp"

#include <utility>

namespace zv::server {
namespace {

std::vector<std::uint16_t>& ports() {
  static std::vector<std::uint16_t> list = {8712, 8713, 8714, 8715};
  return list;
}

}  // namespace

const std::vector<std::uint16_t>& participant_ports() { return ports(); }

void set_participant_ports(std::vector<std::uint16_t> list) { ports() = std::move(list); }

}  // namespace zv::server
