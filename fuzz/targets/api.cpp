// Bytes a client sends the local HTTP API on one connection, sent there: the server this program
// runs, with its own connection loop, parser limits, door and timers, listens on a loopback port of
// this process, and each input is written into a new connection, its sending side closed after it,
// while whatever the server answers is read until it closes the connection. The key below is the
// one the service holds, so that inputs get past the key check too, and the tables run on an empty
// database of the current schema.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "api/dienst.hpp"
#include "api/server.hpp"
#include "eingabe.hpp"
#include "store/store.hpp"

namespace zv::fuzz {

namespace {

constexpr std::string_view kSchluessel = "zv_fuzz";
constexpr std::int64_t kJetzt = 1'900'000'000;

struct Running {
  std::shared_ptr<api::Dienst> dienst;
  std::uint16_t port = 0;
};

// The server of this process, started on the first input and running until the process ends (its
// threads outlive every static object, so it is never torn down).
std::uint16_t server_port() {
  static const Running* running = [] {
    const std::filesystem::path folder = scratch() / "api";
    std::filesystem::create_directories(folder);
    store::Store::open(folder / "zentavio.db").abschliessen();
    api::Zugang zugang;
    zugang.aktiv = true;
    zugang.hash = api::hash_von(kSchluessel);
    zugang.gueltig_bis = kJetzt + 3600;
    auto dienst = std::make_shared<api::Dienst>(folder, zugang);
    dienst->betrieb.ports = {0};
    dienst->betrieb.uhr = [] { return kJetzt; };
    dienst->betrieb.rechnername = "lehrerpult";
    api::abgleichen(dienst, nullptr);
    const auto port = api::laufender_port(*dienst);
    if (!port) throw std::runtime_error("the API server did not start: " + dienst->fehler().value_or("?"));
    return new Running{std::move(dienst), *port};
  }();
  return running->port;
}

class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::runtime_error("no socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("the API server takes no connection");
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  // Closed without the wait of a closed connection (TIME_WAIT), which would hold a port for every input.
  ~Connection() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the bytes and reads at the same time (a server that answers while the client still sends
  // would otherwise fill both ways and wait forever), until the server has closed the connection.
  void exchange(std::string_view bytes) {
    std::array<char, 64 * 1024> answer{};
    bool sending = true;
    for (;;) {
      if (sending && bytes.empty()) {
        ::shutdown(fd_, SHUT_WR);
        sending = false;
      }
      pollfd ready{fd_, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
      if (::poll(&ready, 1, -1) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("poll failed");
      }
      if (sending && (ready.revents & POLLOUT) != 0) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0)
          bytes.remove_prefix(static_cast<std::size_t>(n));
        else if (errno != EAGAIN && errno != EINTR)
          sending = false;  // the server closed first (a refusal): the rest is never read
      }
      if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const ssize_t n = ::recv(fd_, answer.data(), answer.size(), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

// The first call (the fuzzer's, before it watches memory and time) also starts the server.
void one_api(Bytes bytes) { Connection(server_port()).exchange(text(bytes)); }

}  // namespace zv::fuzz
