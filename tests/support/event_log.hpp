#pragma once
// The test host's interface events (its /events WebSocket), collected in the background.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zv::testing {

class EventLog {
 public:
  // Connects to the test host on 127.0.0.1:`port`; throws when it cannot.
  explicit EventLog(int port);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // The payloads of every event of this name so far, in order.
  std::vector<nlohmann::json> named(const std::string& event) const;

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace zv::testing
