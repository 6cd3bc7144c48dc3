/*
 * Drives a child process through three channels: its standard output names the port, HTTP requests
 * to that port carry the commands, and signals end it. The constructor returns only once the port
 * is known, so invoke can be called at once. After a restart await_restart must run first, because
 * port_ still holds the old number until then.
 */
#include "support/testhost_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
  // The parent closes its copy of the write end right after the start; while it stayed open, read
  // could not report the end of the output when the host dies.
  const auto started = platform::spawn::start(program, args, {.stdout_fd = fds[1]});
  ::close(fds[1]);
  if (!started) {
    ::close(fds[0]);
    throw std::runtime_error("the test host did not start: " + program);
  }
  pid_ = *started;
  out_ = fds[0];
  // The destructor does not run for an object whose constructor throws, so the child and the pipe
  // are cleaned up here.
  try {
    read_port(std::chrono::seconds(120));
  } catch (...) {
    kill_now();
    throw;
  }
}

void TestHostProcess::await_restart(std::chrono::seconds within) { read_port(within); }

void TestHostProcess::read_port(std::chrono::seconds within) {
  const std::string prefix = "listening on http://127.0.0.1:";
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    // One read may bring half a line or several lines. What follows the newline stays in pending_
    // for the next call.
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      const std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line.starts_with(prefix)) throw std::runtime_error("the test host named no port: " + line);
      port_ = std::stoi(line.substr(prefix.size()));
      return;
    }
    // The time left is worked out anew each round, so output in small pieces does not extend the
    // deadline. A negative value must not reach poll, which would wait without limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{out_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      throw std::runtime_error("the test host named no port in time");
    char buf[256];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("the test host ended before naming its port");
    pending_.append(buf, static_cast<std::size_t>(n));
  }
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
    // waitpid also reaps the child; pid_ becomes -1 so that no later signal goes to a reused
    // process id. On a timeout pid_ stays set, and kill_now can still end the host.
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
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

}  // namespace zv::testing
