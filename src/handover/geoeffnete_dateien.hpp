#pragma once
// Files handed to the application (command line, later instances); the interface collects them.
#include <mutex>
#include <string>
#include <vector>

namespace zv::handover {

class GeoeffneteDateien {
 public:
  std::mutex mutex;
  std::vector<std::string> pfade;

  void anhaengen(const std::vector<std::string>& neu) {
    std::lock_guard lock(mutex);
    pfade.insert(pfade.end(), neu.begin(), neu.end());
  }
};

}  // namespace zv::handover
