/*
 * Performs one blocking HTTP or HTTPS exchange with libcurl and turns its outcome into either a
 * Response or a classified Failure. fetch creates an easy handle per call and lends the callbacks
 * a Transfer on its own stack; on_header and on_body fill that while curl_easy_perform runs.
 * Afterwards fetch checks the result in order: oversized body, transport error through classify,
 * then an error status if the request asks for that.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

namespace zv::common::http {
namespace {

// Both callbacks receive its address as their user pointer, so it has to outlive
// curl_easy_perform.
struct Transfer {
  Response response;
  std::size_t max_body = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the body never grows past max_body; a body of exactly max_body
  // bytes is still accepted.
  if (t->response.body.size() + n > t->max_body) {
    t->too_large = true;
    // Returning fewer bytes than were delivered makes libcurl abort the transfer with a write
    // error; too_large lets fetch tell this case from other failures.
    return 0;
  }
  t->response.body.append(data, n);
  return n;
}

// The web views' child processes must not inherit a connection (see rt/close_on_exec.hpp).
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC sets the flag as the socket is created, leaving no moment in which another thread
  // could fork and exec with it open. A failed call returns -1, which libcurl reads as a bad
  // socket.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // The data is not null-terminated, hence the view with an explicit length.
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) t->response.headers.clear();  // a new answer after a redirect
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    // Repeated names stay separate entries in arrival order. For example, "Content-Type:
    // text/html\r\n" is stored as "content-type" and "text/html".
    t->response.headers.emplace_back(std::move(name), std::string(value));
  }
  return n;
}

bool is_io_errno(int e) {
  return e == ECONNREFUSED || e == ECONNRESET || e == ECONNABORTED || e == EPIPE || e == EHOSTUNREACH ||
         e == ENETUNREACH || e == ENETDOWN || e == ETIMEDOUT;
}

// The kind comes from the curl code, refined by errno for connect, send and receive errors: a
// refused connection becomes Io with os_error set, while a failed connect without a listed errno
// becomes Connect.
Failure classify(CURLcode code, long os_errno, const char* errbuf) {
  Failure f;
  f.text = curl_easy_strerror(code);
  if (errbuf && *errbuf) f.text += std::string(": ") + errbuf;
  f.os_error = static_cast<int>(os_errno);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: f.kind = Failure::Kind::Resolve; break;
    case CURLE_OPERATION_TIMEDOUT: f.kind = Failure::Kind::Timeout; break;
    case CURLE_COULDNT_CONNECT: f.kind = is_io_errno(f.os_error) ? Failure::Kind::Io : Failure::Kind::Connect; break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: f.kind = is_io_errno(f.os_error) ? Failure::Kind::Io : Failure::Kind::Other; break;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: f.kind = Failure::Kind::UnexpectedEof; break;
    default: f.kind = Failure::Kind::Other; break;
  }
  return f;
}

}  // namespace

// Names compare without regard to ASCII case and the first match wins; an absent header and an
// empty one both give an empty string.
std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return v;
  return {};
}

std::expected<Response, Failure> fetch(const Request& request) {
  static std::once_flag init;
  // The global setup must run once before any handle is made; call_once makes concurrent first
  // calls wait for it.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(Failure{Failure::Kind::Other, 0, 0, "curl_easy_init"});
  CURL* h = curl.get();

  Transfer transfer;
  transfer.max_body = request.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_slist* header_list = nullptr;
  for (const auto& [k, v] : request.headers) header_list = curl_slist_append(header_list, (k + ": " + v).c_str());
  // libcurl keeps the pointer and does not copy the list, so the guard holds it until after the
  // transfer.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_guard(header_list, &curl_slist_free_all);

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its time limits, which would disturb a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl does not copy this data; request.body stays alive because fetch blocks. The size is
    // passed separately, so the body may contain zero bytes. CUSTOMREQUEST replaces the POST verb
    // this option implies.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }

  const CURLcode code = curl_easy_perform(h);
  // Read before the error check so that a transfer failing midway still reports the status it had
  // received.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
  if (code != CURLE_OK) {
    if (transfer.too_large)
      return std::unexpected(Failure{Failure::Kind::Other, transfer.response.status, 0, "response body too large"});
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    auto failure = classify(code, os_errno, errbuf);
    failure.status = transfer.response.status;
    return std::unexpected(std::move(failure));
  }
  // With fail_on_status off, a 404 comes back as an ordinary Response.
  if (request.fail_on_status && transfer.response.status >= 400) {
    Failure f{Failure::Kind::Status, transfer.response.status, 0,
              "HTTP status " + std::to_string(transfer.response.status)};
    return std::unexpected(std::move(f));
  }
  // A member is not moved implicitly on return; without the move the whole body would be copied.
  return std::move(transfer.response);
}

}  // namespace zv::common::http
