/*
 * Gives tests TCP peers on the loopback address, each on a port the kernel picks. RawServer runs
 * one thread that takes a client, collects its request head, passes it to the handler, writes back
 * the returned bytes and closes, so clients are served one after another. SilentServer uses the
 * same listening socket but has no thread to answer. Port probing works the other way round and
 * looks for a number that can be bound.
 */
#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace zv::testing {
namespace {

int listen_on_loopback(int& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel choose a free port, so the number is known only after bind and is read
  // back with getsockname below.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

bool bindable_on_any_address(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // The socket is bound but never put into listening, so closing it leaves the port without a
  // listener.
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

int closed_port() {
  // Below the kernel's ephemeral range (32768 and up): a port the kernel handed out for a moment is
  // soon some other test's outgoing connection, and the test that wanted it free finds it taken.
  static std::mt19937 pick{std::random_device{}()};
  std::uniform_int_distribution<int> range(20000, 32000);
  for (int tries = 0; tries < 200; ++tries)
    if (const int port = range(pick); bindable_on_any_address(port)) return port;
  throw std::runtime_error("no free port below the ephemeral range");
}

std::string http_answer(int status, const std::string& body, const std::string& content_type) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  // Listening starts before the thread does, so port_ is set and clients can connect as soon as
  // the constructor returns.
  listen_fd_ = listen_on_loopback(port_, 16);
  thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
}

std::string RawServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

void RawServer::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit brings the loop back to stop_ even when no client comes.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) continue;
    std::string head;
    char buf[4096];
    // A head may arrive in several pieces. Two seconds of silence or a closed connection ends the
    // wait, and the handler then gets what has come so far.
    while (head.find("\r\n\r\n") == std::string::npos) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 2000) <= 0) break;
      const auto n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string answer = handler_(head);
    std::size_t sent = 0;
    // send may take only part of the answer, so the loop goes on from the first unsent byte.
    while (sent < answer.size()) {
      const auto n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

SilentServer::SilentServer() { listen_fd_ = listen_on_loopback(port_, 16); }
SilentServer::~SilentServer() { ::close(listen_fd_); }

}  // namespace zv::testing
