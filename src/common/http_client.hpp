#pragma once
// The blocking HTTP(S) client (libcurl): update check, link and relay checks, assistant-tool server.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace zv::common::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // whole request
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
  bool follow_redirects = true;
  // An answer with status 400 or above is a failure of kind Status.
  bool fail_on_status = true;
  // Bodies above this size end the transfer with a failure of kind Other.
  std::size_t max_body = 16 * 1024 * 1024;
  std::string user_agent = "ZentaVio";
};

struct Response {
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string header(std::string_view name) const;
};

struct Failure {
  enum class Kind {
    Status,         // the server answered with an error status
    Io,             // an operating-system failure; os_error holds errno
    UnexpectedEof,  // the peer closed before a complete answer
    Timeout,        // the client's own time limit elapsed
    Resolve,        // the host name did not resolve
    Connect,        // the connection could not be established
    Other,
  };
  Kind kind = Kind::Other;
  long status = 0;  // also for a transfer that failed after the status line came (0 before)
  int os_error = 0;
  std::string text;  // the client's own description
};

std::expected<Response, Failure> fetch(const Request& request);

}  // namespace zv::common::http
