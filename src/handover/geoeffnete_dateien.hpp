#pragma once
// Files handed to the application (command line, later instances); the interface collects them.
#include <mutex>
#include <string>
#include <utility>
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
  // Every path in arrival order; the list is empty afterwards.
  std::vector<std::string> abholen() {
    std::lock_guard lock(mutex);
    return std::exchange(pfade, {});
  }
};

}  // namespace zv::handover
