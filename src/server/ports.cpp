/*
 * Holds the process's one list of ports to try and words the message for when none is free.
 * Readers get a reference into that list, so replacing it changes what they see.
 */
#include "server/ports.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <utility>

#include "common/i18n.hpp"

namespace zv::server {
namespace {

std::vector<std::uint16_t>& ports() {
  static std::vector<std::uint16_t> list = {8712, 8713, 8714, 8715};
  return list;
}

}  // namespace

const std::vector<std::uint16_t>& participant_ports() { return ports(); }

void set_participant_ports(std::vector<std::uint16_t> list) { ports() = std::move(list); }

std::string no_free_port(const std::vector<std::uint16_t>& list) {
  // 8712, 8713 is a run; 8712, 8714 gets listed, as does a single port or an empty list.
  bool consecutive = list.size() > 1;
  for (std::size_t i = 1; i < list.size(); ++i) consecutive = consecutive && list[i] == list[i - 1] + 1;
  const std::string named =
      consecutive ? fmt::format("{}–{}", list.front(), list.back()) : fmt::format("{}", fmt::join(list, ", "));
  const auto lang = common::i18n::locale();
  return fmt::format(fmt::runtime(common::i18n::tr_in(lang, "Kein Port aus {} frei", "No free port in {}")), named);
}

}  // namespace zv::server
