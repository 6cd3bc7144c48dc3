// Lines to the assistant-tool server, answered as the server answers them; its tools reach the
// program's API at an address where nothing listens, as when the program is not running.
#include <sstream>

#include "api/mcp.hpp"
#include "eingabe.hpp"

namespace zv::fuzz {

void one_mcp(Bytes bytes) {
  static const api::mcp::Konfiguration konfiguration{"zv_fuzz", "http://127.0.0.1:1"};
  std::istringstream ein{std::string(text(bytes))};
  std::ostringstream aus;
  (void)api::mcp::schleife(ein, aus, konfiguration);
}

}  // namespace zv::fuzz
