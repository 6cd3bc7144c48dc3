#pragma once
// The managed objects: the long-lived shared objects that start-up places once and commands receive
// by parameter. Filled before the first call is dispatched and not changed afterwards, so readers
// need no lock. An empty slot means the object is not part of this build (or start-up did not
// reach it); commands asking for it are refused by the dispatcher.
#include <memory>

namespace zv::store {
class Store;
}
namespace zv::live {
class SessionManager;
}
namespace zv::server::selftest {
class ProbeManager;
}
namespace zv::datenordner {
class Datenordner;
}
namespace zv::api {
class Dienst;
}
namespace zv::shell::overlay {
class Overlay;
}
namespace zv::handover {
class GeoeffneteDateien;
}

namespace zv::commands {

struct AppState {
  std::shared_ptr<handover::GeoeffneteDateien> geoeffnete_dateien;  // "st"
  std::shared_ptr<store::Store> store;                              // "store"
  std::shared_ptr<datenordner::Datenordner> datenordner;            // "ordner"
  std::shared_ptr<api::Dienst> dienst;                              // "dienst"
  std::shared_ptr<live::SessionManager> session_manager;            // "mgr"
  std::shared_ptr<server::selftest::ProbeManager> probe_manager;    // "mgr" of the reachability commands
  std::shared_ptr<shell::overlay::Overlay> overlay;                 // "ov"
};

}  // namespace zv::commands
