#pragma once
// Small loopback peers for tests of network clients.
#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace zv::testing {

// A port on 127.0.0.1 on which nothing listens.
int closed_port();

// Accepts connections and answers each request with what the handler returns
// (the whole raw HTTP answer). The handler receives the raw request head.
class RawServer {
 public:
  using Handler = std::function<std::string(const std::string& request_head)>;
  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  void run();
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A plain HTTP answer with the given status, content type and body.
std::string http_answer(int status, const std::string& body, const std::string& content_type = "text/plain");

// Listens but never answers: connections are accepted by the kernel and then left silent.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  int port() const { return port_; }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
};

}  // namespace zv::testing
