/*
 * Checks secure relay connections against the real relay program, started as a child process with
 * certificates made on the spot by the openssl command. One certificate is named as the process's
 * trust store and the other is not, so the same client code must accept the first and refuse the
 * second. A further test uses a bare listening socket to reach the time limit of the set-up.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/i18n.hpp"
#include "relay_host/fakes.hpp"
#include "server/relay_host.hpp"

namespace zv::server::relay_host {
namespace {

namespace fs = std::filesystem;

// The relay with a certificate of its own, on a free loopback port.
class TlsRelay {
 public:
  TlsRelay(const fs::path& dir, const fs::path& cert, const fs::path& key) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    // Built before the fork; argv later points into these strings, so they must stay in place
    // until execv.
    std::vector<std::string> args = {ZV_RELAY_EXE, "--listen",    "127.0.0.1:0", "--data",    (dir / "data").string(),
                                     "--tls-cert", cert.string(), "--tls-key",   key.string()};
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      // Drops the relay's error output, which would otherwise mix with the test's.
      dup2(null, 2);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit leaves without running the exit handlers and buffers
      // copied from the test process.
      _exit(127);
    }
    // With the parent's copy of the write end closed, a relay that dies early shows up as end of
    // file instead of a full wait.
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    const std::string prefix = "listening on https://127.0.0.1:";
    if (!line.starts_with(prefix)) throw std::runtime_error("relay did not start: " + line);
    port = std::stoi(line.substr(prefix.size()));
  }
  // Waits for the child after the signal, so it has stopped using its data directory before the
  // test removes it.
  ~TlsRelay() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port = 0;

 private:
  pid_t pid_ = -1;
};

void self_signed(const fs::path& dir, const std::string& name) {
  const auto cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout " +
      (dir / (name + ".key")).string() + " -out " + (dir / (name + ".pem")).string() + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(RelayTls, TrustedCertificateWorksUntrustedOrWrongHostFails) {
  // The process id keeps test processes that run at the same time apart.
  const auto dir = fs::temp_directory_path() / ("zv-relay-tls-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  self_signed(dir, "trusted");
  self_signed(dir, "stranger");
  // The client's trust store is read once, on the first secure connection of the process.
  ::setenv("SSL_CERT_FILE", (dir / "trusted.pem").c_str(), 1);
  {
    TlsRelay relay(dir / "a", dir / "trusted.pem", dir / "trusted.key");
    const auto base = "wss://127.0.0.1:" + std::to_string(relay.port) + "/relay?role=host";
    auto ok = relay_testing::run_on_runtime(connect_once(base, "TLS1", std::string("tok"), std::nullopt));
    ASSERT_TRUE(ok) << ok.error().shown();
    EXPECT_TRUE(ok->files);
    ok->socket->abort();
    // Same relay and same trusted certificate; only the host name differs, and the certificate
    // does not cover it.
    const auto wrong_host = "wss://localhost:" + std::to_string(relay.port) + "/relay?role=host";
    auto refused = relay_testing::run_on_runtime(connect_once(wrong_host, "TLS2", std::string("tok"), std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, RelayError::Kind::Connection);
  }
  {
    // Here the address matches the certificate, so the missing trust alone must cause the failure.
    TlsRelay relay(dir / "b", dir / "stranger.pem", dir / "stranger.key");
    const auto base = "wss://127.0.0.1:" + std::to_string(relay.port) + "/relay?role=host";
    auto untrusted = relay_testing::run_on_runtime(connect_once(base, "TLS3", std::string("tok"), std::nullopt));
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, RelayError::Kind::Connection);
    EXPECT_FALSE(untrusted.error().text.empty());
  }
  fs::remove_all(dir);
}

// A peer that takes the TCP connection and never answers the TLS greeting: the set-up's limit ends it.
TEST(RelayTls, SilentPeerEndsAtTheSetUpLimit) {
  using namespace std::chrono_literals;
  boost::asio::io_context io;
  // Never accepts; the system still completes the TCP connection, and the TLS greeting then goes
  // unanswered.
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto address = "wss://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/relay?role=host";
  Options o;
  o.connect_timeout = 400ms;
  auto r = relay_testing::run_on_runtime(connect_host_with(address, "TLS4", std::string("tok"), std::nullopt, o));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, RelayError::Kind::Connection);
  // The same wording as for a silent peer without TLS.
  EXPECT_EQ(r.error().text, address + " " + std::string(tr("antwortet nicht", "does not respond")));
}

}  // namespace
}  // namespace zv::server::relay_host
