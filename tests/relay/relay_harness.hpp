#pragma once
// The real relay executable as a child process, and small loopback clients for it.
#include <arpa/inet.h>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zv::testing::relay {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

inline std::filesystem::path fresh_dir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("zv-relay-" + name + "-" + std::to_string(::getpid()) + "-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::remove_all(dir);
  return dir;
}

// The process's soft descriptor limit while it lives; the earlier one after.
class SoftLimit {
 public:
  explicit SoftLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    rlimit l = before_;
    l.rlim_cur = std::min(soft, before_.rlim_max);
    ok_ = ::setrlimit(RLIMIT_NOFILE, &l) == 0;
  }
  ~SoftLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  bool ok() const { return ok_; }
  static rlim_t hard() {
    rlimit l{};
    ::getrlimit(RLIMIT_NOFILE, &l);
    return l.rlim_max;
  }

 private:
  rlimit before_{};
  bool ok_ = false;
};

// Whether the relay has closed the connection (it is readable: only its end is left to read).
inline bool closed_by_relay(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// A connection to the relay from the loopback address `source` (each 127.0.0.x stands for a device
// of its own), nothing sent on it yet; -1 when it could not bind or connect.
inline int connect_from(int port, const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket: out of descriptors in the test");
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class RelayProcess {
 public:
  explicit RelayProcess(std::filesystem::path data, std::vector<std::string> extra = {}) : data_(std::move(data)) {
    std::filesystem::create_directories(data_);
    log_ = data_.parent_path() / (data_.filename().string() + ".log");
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {ZV_RELAY_EXE, "--listen", "127.0.0.1:0", "--data", data_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int err = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(err, 2);
      close(out[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') line += c;
    const std::string prefix = "listening on http://127.0.0.1:";
    if (!line.starts_with(prefix)) throw std::runtime_error("relay did not start: " + line);
    port = std::stoi(line.substr(prefix.size()));
    first_line = line;
  }
  ~RelayProcess() { stop(); }

  // SIGTERM; the exit status, or -1 when already stopped.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(out_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // SIGKILL: a stop without any goodbye.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(out_);
  }

  std::string log_text() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  int port = 0;
  std::string first_line;

 private:
  std::filesystem::path data_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int out_ = -1;
};

// A WebSocket client that reads in the background of its own io_context while a call waits.
class Ws {
 public:
  // `source` is the loopback address it connects from (127.0.0.2 and further stand for other devices);
  // a `receive_buffer` in bytes makes it a slow reader that the relay's writes soon wait for.
  explicit Ws(int port, const std::string& target = "/relay", const std::string& source = "127.0.0.1",
              int receive_buffer = 0)
      : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receive_buffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receive_buffer));
    socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    ws_.read_message_max(128u << 20);
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
  }

  void send(const std::string& text) {
    bool done = false;
    beast::error_code result;
    ws_.async_write(net::buffer(text), [&](beast::error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    io_.restart();
    while (!done && io_.run_one_for(10s) > 0) {
    }
    if (!done || result) throw std::runtime_error("send failed: " + result.message());
  }
  void send(const nlohmann::json& j) { send(j.dump()); }

  // The next text message, or nothing when none comes within the time or the socket closed.
  std::optional<std::string> read_text(std::chrono::milliseconds timeout = 3000ms) {
    start_reading();
    const auto until = std::chrono::steady_clock::now() + timeout;
    io_.restart();
    while (inbox_.empty() && !closed_ && std::chrono::steady_clock::now() < until)
      io_.run_one_for(until - std::chrono::steady_clock::now());
    if (inbox_.empty()) return std::nullopt;
    auto m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
  }

  std::optional<nlohmann::json> read(std::chrono::milliseconds timeout = 3000ms) {
    auto t = read_text(timeout);
    if (!t) return std::nullopt;
    return nlohmann::json::parse(*t);
  }

  // Reads (and discards) until the relay closes the socket; false when it stays open.
  bool closed_within(std::chrono::milliseconds timeout = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < until) {
      inbox_.clear();
      read_text(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    }
    return closed_;
  }

  bool closed() const { return closed_; }
  std::size_t received() const { return received_; }

 private:
  void start_reading() {
    if (reading_ || closed_) return;
    reading_ = true;
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      reading_ = false;
      if (ec) {
        closed_ = true;
        return;
      }
      ++received_;
      inbox_.push_back(beast::buffers_to_string(buffer_.data()));
      buffer_.consume(buffer_.size());
      start_reading();
    });
  }

  net::io_context io_;
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> inbox_;
  bool reading_ = false;
  bool closed_ = false;
  std::size_t received_ = 0;
};

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Status -1 with the error text in the body when the exchange itself fails.
inline Reply request(int port, http::verb verb, const std::string& target, const std::string& body = {},
                     const std::string& authorization = {}, const std::map<std::string, std::string>& headers = {},
                     const std::string& source = "127.0.0.1") try {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.socket().open(tcp::v4());
  stream.socket().bind(tcp::endpoint(net::ip::make_address(source), 0));
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  if (!authorization.empty()) req.set(http::field::authorization, authorization);
  for (const auto& [name, value] : headers) req.set(name, value);
  if (verb == http::verb::put || !body.empty()) {
    req.body() = body;
    req.prepare_payload();
  }
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(128u << 20);
  parser.skip(verb == http::verb::head);
  http::read(stream, buffer, parser);
  Reply reply{static_cast<int>(parser.get().result_int()), parser.get().body(), {}};
  for (const auto& f : parser.get()) reply.headers[std::string(f.name_string())] = std::string(f.value());
  return reply;
} catch (const std::exception& e) {
  return {-1, e.what(), {}};
}

// Frames as the host and the participant client write them.
// `confirms`: the host tells the relay which browsers hold the key, as the program does.
inline nlohmann::json host_hello(const std::string& room, const std::string& token, std::optional<int> days = {},
                                 bool confirms = false) {
  nlohmann::json d = {{"role", "host"}, {"room", room}, {"host_token", token}, {"max_participants", 500}};
  if (days) d["reserve_days"] = *days;
  if (confirms) d["confirms"] = true;
  return {{"v", 1}, {"t", "hello"}, {"d", d}};
}
inline nlohmann::json browser_hello(const std::string& room) {
  return {{"v", 2}, {"t", "hello"}, {"d", {{"role", "participant"}, {"room", room}, {"c", "page-1"}}}};
}
inline nlohmann::json msg(const std::string& payload, std::optional<std::string> to = {}, int v = 1) {
  nlohmann::json d = {{"payload", payload}};
  if (to) d["to"] = *to;
  return {{"v", v}, {"t", "msg"}, {"d", d}};
}

}  // namespace zv::testing::relay
