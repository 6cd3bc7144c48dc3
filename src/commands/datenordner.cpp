#include "commands/datenordner.hpp"

#include "commands/bind.hpp"
#include "datenordner/datenordner.hpp"

namespace zv::commands::datenordner {

namespace dn = zv::datenordner;

void bind(Registry& reg) {
  commands::bind(reg, "datenordner_status", [](dn::Datenordner& ordner) { return dn::status_json(ordner.status()); });
}

}  // namespace zv::commands::datenordner
