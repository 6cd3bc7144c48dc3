#include "support/testhost_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "common/http_client.hpp"
#include "platform/spawn.hpp"

namespace zv::testing {

TestHostProcess::TestHostProcess(std::string program, const std::filesystem::path& data_dir,
                                 std::vector<std::string> extra) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> args{"--data-dir", data_dir.string(), "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto started = platform::spawn::start(program, args, {.stdout_fd = fds[1]});
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    throw std::runtime_error("the test host did not start: " + program);
  }
  pid_ = *started;
  out_ = ::fdopen(fds[0], "r");
  char line[256] = {};
  const std::string prefix = "listening on http://127.0.0.1:";
  if (!std::fgets(line, sizeof line, out_) || !std::string(line).starts_with(prefix)) {
    kill_now();
    throw std::runtime_error("the test host named no port: " + std::string(line));
  }
  port_ = std::stoi(std::string(line).substr(prefix.size()));
}

TestHostProcess::~TestHostProcess() {
  if (pid_ > 0 && !terminate()) kill_now();
  close_output();
}

std::pair<long, nlohmann::json> TestHostProcess::invoke(const std::string& name, const nlohmann::json& args,
                                                        std::chrono::seconds timeout) const {
  common::http::Request r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(port_) + "/invoke/" + name;
  r.body = args.dump();
  r.headers = {{"Content-Type", "application/json"}};
  r.fail_on_status = false;
  r.timeout = timeout;
  const auto res = common::http::fetch(r);
  if (!res) return {0, nullptr};
  return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
}

nlohmann::json TestHostProcess::ok(const std::string& name, const nlohmann::json& args) const {
  auto [status, answer] = invoke(name, args);
  EXPECT_EQ(status, 200) << name << ": " << answer.dump();
  return answer;
}

bool TestHostProcess::terminate(std::chrono::seconds within) {
  if (pid_ <= 0) return true;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void TestHostProcess::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  close_output();
}

void TestHostProcess::close_output() {
  if (out_) std::fclose(out_);
  out_ = nullptr;
}

}  // namespace zv::testing
