#pragma once
// A running API server over an empty database in a temporary folder, switched on with a valid
// key, and a curl client for it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/dienst.hpp"
#include "api/server.hpp"
#include "common/http_client.hpp"
#include "store/helpers.hpp"
#include "store/store.hpp"

namespace zv::api::testing {

inline Zugang eingeschaltet(const std::string& schluessel, std::int64_t bis) {
  Zugang z;
  z.aktiv = true;
  z.hash = hash_von(schluessel);
  z.gueltig_bis = bis;
  return z;
}

struct ApiServer {
  explicit ApiServer(std::vector<std::uint16_t> ports = {0}, bool starten = true) {
    store::Store::open(tmp / "zentavio.db").abschliessen();
    dienst = std::make_shared<Dienst>(tmp.path(), eingeschaltet(schluessel, jetzt() + 86400));
    dienst->betrieb.ports = std::move(ports);
    if (starten) abgleichen(dienst, nullptr);
  }
  ~ApiServer() { anhalten(*dienst); }

  std::uint16_t port() const { return laufender_port(*dienst).value_or(0); }
  std::string url(const std::string& ziel) const { return "http://127.0.0.1:" + std::to_string(port()) + ziel; }

  common::http::Response abrufen(const std::string& ziel, std::vector<std::pair<std::string, std::string>> kopf = {},
                                 const std::string& methode = "GET", std::string body = {}) const {
    common::http::Request r;
    r.method = methode;
    r.url = url(ziel);
    r.headers = std::move(kopf);
    r.body = std::move(body);
    r.fail_on_status = false;
    r.follow_redirects = false;
    r.max_body = 256 * 1024 * 1024;
    auto got = common::http::fetch(r);
    EXPECT_TRUE(got) << ziel << ": " << (got ? "" : got.error().text);
    return got ? *got : common::http::Response{};
  }
  std::pair<std::string, std::string> mit_schluessel() const { return {"Authorization", "Bearer " + schluessel}; }

  store::testing::TempDir tmp;
  std::string schluessel = neuer_schluessel();
  std::shared_ptr<Dienst> dienst;
};

// Holds a port on the loopback address while it lives (0 when it cannot be had).
class PortHalter {
 public:
  explicit PortHalter(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Like the server itself: a closed connection of an earlier test (TIME_WAIT) does not hold the
    // port, a listener does.
    const int ja = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &ja, sizeof ja);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PortHalter() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool gehalten() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whether something accepts connections on that loopback port.
inline bool hoert(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zv::api::testing
