#pragma once
// The test host as a child process: started on a data folder with a free port, commands over
// POST /invoke/NAME, ended with SIGTERM (its exit path) or SIGKILL.
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace zv::testing {

class TestHostProcess {
 public:
  // `program` is the test host's path; `extra` further arguments such as {"--locale", "de"}.
  // Throws when the host does not start or does not name its port.
  TestHostProcess(std::string program, const std::filesystem::path& data_dir, std::vector<std::string> extra = {});
  ~TestHostProcess();
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;

  int port() const { return port_; }
  // The host's process id, for reading what /proc tells of it.
  pid_t pid() const { return pid_; }

  // After a command that restarts the host: waits for the new process's "listening on" line on
  // the same output and takes its port. Throws when none comes within `within`.
  void await_restart(std::chrono::seconds within = std::chrono::seconds(60));

  // The HTTP status (0 when no answer came) and the parsed body (discarded when it is no JSON).
  std::pair<long, nlohmann::json> invoke(const std::string& name, const nlohmann::json& args = nlohmann::json::object(),
                                         std::chrono::seconds timeout = std::chrono::seconds(120)) const;
  // The body of an answer that must succeed (a failed expectation otherwise).
  nlohmann::json ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) const;

  // SIGTERM, then waits; true when the host ended within `within`.
  bool terminate(std::chrono::seconds within = std::chrono::seconds(20));
  // SIGKILL: the host ends with no chance to clean up.
  void kill_now();

 private:
  void close_output();
  // The port of the next "listening on" line; throws when none comes in time.
  void read_port(std::chrono::seconds within);

  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  int port_ = 0;
};

}  // namespace zv::testing
