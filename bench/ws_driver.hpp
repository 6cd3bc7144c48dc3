#pragma once
// The WebSocket load driver the server benchmarks share: many devices on one io_context, the bare
// echo they are measured against, server child processes and their memory, and the percentiles of
// the samples.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <array>
#include <deque>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json/plain_form.hpp"
#include "rt/runtime.hpp"
#include "server/crypto.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"

namespace zv::bench::ws {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
inline constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
using Ws = websocket::stream<beast::tcp_stream>;

// Thousands of sockets need more than the default soft limit of descriptors.
inline void raise_file_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) == 0) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// A figure in kiB from a process's status ("VmRSS:" now, "VmHWM:" its peak).
inline long status_kib(pid_t pid, const std::string& key_wanted) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key)
    if (key == key_wanted) {
      long v = 0;
      in >> v;
      return v;
    }
  return 0;
}

inline long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }
inline long peak_rss_kib(pid_t pid) { return status_kib(pid, "VmHWM:"); }

// One line from a child's pipe, without its line feed; what arrived when the time ran out.
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, static_cast<int>(limit.count())) > 0 && read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The participant server of session "123456" for an engine, in a child process: its port goes
// to the parent through the pipe, then the child waits until it is killed.
[[noreturn]] inline void serve_participants(int out_fd, zv::session::EngineHandle handle) {
  zv::server::StartArgs args;
  args.code = "123456";
  args.media_dir = "/tmp";
  args.mode = "pseudonym";
  zv::server::ServerOptions options;
  options.ports = {0};
  options.max_connections = 10'000;
  auto server = zv::server::start_with(args, handle, options);
  if (!server) _exit(2);
  const auto line = fmt::format("{}\n", server->port);
  if (write(out_fd, line.data(), line.size()) < 0) _exit(3);
  for (;;) pause();
}

struct Child {
  pid_t pid = -1;
  int port = 0;
};

// Forks a server child that runs `serve(out_fd)` and writes its port as the first line.
template <class F>
Child start_child(F&& serve) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  Child c;
  c.pid = fork();
  if (c.pid == 0) {
    close(out[0]);
    serve(out[1]);
  }
  close(out[1]);
  c.port = std::stoi(read_line(out[0], std::chrono::seconds(10)));
  close(out[0]);
  return c;
}

// Each device comes from its own loopback address, as phones do, so per-address limits of the
// server under test do not apply to the driver.
inline net::ip::address_v4 source_address(int i) {
  return net::ip::address_v4((127u << 24) | (1u << 16) | (static_cast<unsigned>(i / 250) << 8) |
                             static_cast<unsigned>(i % 250 + 1));
}

// The session key of the relayed benchmarks' sessions.
inline zv::server::crypto::SessionKey bench_key() {
  zv::server::crypto::SessionKey::Bytes b{};
  b.fill(42);
  return zv::server::crypto::SessionKey(b);
}

// A relay process on a free loopback port (`room_limit`: the most devices a room may hold), its
// errors into `log` (empty: this program's); `descriptors`: its soft descriptor limit, when not the
// driver's own.
struct RelayProcess {
  pid_t pid = -1;
  int port = 0;
};

inline RelayProcess start_relay(const std::string& exe, const std::string& data, const std::string& log, int room_limit,
                                rlim_t descriptors = 0) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  RelayProcess r;
  r.pid = fork();
  if (r.pid == 0) {
    if (descriptors) {
      rlimit l{};
      getrlimit(RLIMIT_NOFILE, &l);
      l.rlim_cur = std::min(descriptors, l.rlim_max);
      setrlimit(RLIMIT_NOFILE, &l);
    }
    dup2(out[1], 1);
    if (!log.empty()) dup2(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    const auto limit = std::to_string(room_limit);
    execl(exe.c_str(), exe.c_str(), "--listen", "127.0.0.1:0", "--data", data.c_str(), "--room-limit", limit.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  const auto line = read_line(out[0], 10s);
  r.port = std::stoi(line.substr(line.rfind(':') + 1));
  return r;
}

// The capabilities today's participant page announces in its join (without "media_files"); its
// payloads' nonces carry the time ("nonce_time"), by which the host judges copies.
inline constexpr std::string_view kPageCaps = R"(["media_table","app_1_17","nonce_time","qa_changes"])";

// A device's message to the relay, sealed in the participant page's own form (its JSON.stringify
// of {v, t, d}).
inline std::string sealed_frame(const std::string& envelope) {
  return R"({"v":2,"t":"msg","d":{"payload":")" + bench_key().seal_stamped(envelope, session::now_ms()) + R"("}})";
}

// The host's message in a frame from the relay, opened; none for the relay's own messages.
inline std::optional<std::string> opened(const std::string& frame) {
  // A phone reads only its own messages; one driver thread reads for all of them, so it takes the
  // relay's form of a message without a JSON tree, lest its own parsing weigh on the figures.
  static constexpr std::array<std::string_view, 2> kMessageToBrowser = {R"({"d":{"payload":")",
                                                                        R"("},"t":"msg","v":1})"};
  std::string payload;
  if (const auto plain = zv::common::json::plain_form::match(frame, kMessageToBrowser)) {
    payload = (*plain)[0];
  } else {
    const auto parsed = nlohmann::json::parse(frame, nullptr, false);
    if (!parsed.is_object() || parsed.value("t", "") != "msg") return std::nullopt;
    payload = parsed["d"].value("payload", "");
  }
  return bench_key().open(payload);
}

// Runs a coroutine on the program's runtime and waits for its value.
template <class T>
T on_runtime(net::awaitable<T> a) {
  std::promise<T> p;
  auto f = p.get_future();
  net::co_spawn(zv::rt::io(), std::move(a), [&p](std::exception_ptr e, T v) {
    if (e)
      p.set_exception(e);
    else
      p.set_value(std::move(v));
  });
  return f.get();
}

// Runs the driver's io_context until done() or the time limit.
template <class F>
void run_until(net::io_context& io, F done, std::chrono::seconds limit) {
  io.restart();
  const auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) io.run_one_for(1s);
}

struct Stats {
  double p50 = 0, p99 = 0;
};

inline Stats percentiles(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

// The baseline: a bare WebSocket echo on its own thread. A message "go" sends `broadcast` to every
// connected device instead of an echo.
class Echo {
 public:
  explicit Echo(std::string broadcast)
      : broadcast_(std::move(broadcast)), acceptor_(io_, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
    acceptor_.listen(8192);
    net::co_spawn(io_, accept(), net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  Echo(const Echo&) = delete;
  Echo& operator=(const Echo&) = delete;
  ~Echo() {
    guard_.reset();
    io_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  net::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
      if (ec) co_return;
      net::co_spawn(io_, session(std::move(socket)), net::detached);
    }
  }

  net::awaitable<void> session(tcp::socket socket) {
    Ws ws(std::move(socket));
    auto [ec] = co_await ws.async_accept(use_tuple);
    if (ec) co_return;
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back(&ws);
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto [rec, n] = co_await ws.async_read(buffer, use_tuple);
      if (rec) break;
      ws.text(true);
      const auto text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (text == "go") {
        send_to_all();
        continue;
      }
      auto [wec, m] = co_await ws.async_write(net::buffer(text), use_tuple);
      if (wec) break;
    }
    std::lock_guard lock(mutex_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &ws), sessions_.end());
  }

  void send_to_all() {
    std::vector<Ws*> all;
    {
      std::lock_guard lock(mutex_);
      all = sessions_;
    }
    const auto msg = std::make_shared<std::string>(broadcast_);
    for (auto* other : all) other->async_write(net::buffer(*msg), [msg](beast::error_code, std::size_t) {});
  }

  std::string broadcast_;
  net::io_context io_{1};
  tcp::acceptor acceptor_;
  net::executor_work_guard<net::io_context::executor_type> guard_ = net::make_work_guard(io_);
  std::vector<Ws*> sessions_;
  std::mutex mutex_;
  std::thread thread_;
};

// Opens a device's WebSocket from its own source address (see source_address).
inline net::awaitable<std::unique_ptr<Ws>> open_device(int index, int port, std::string host, std::string target) {
  auto ex = co_await net::this_coro::executor;
  auto ws = std::make_unique<Ws>(ex);
  auto& socket = beast::get_lowest_layer(*ws).socket();
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(source_address(index), 0));
  co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
  co_await ws->async_handshake(host, target, net::use_awaitable);
  ws->text(true);
  co_return ws;
}

// Writes of one device must not overlap: its messages go out one at a time, in order.
class Outbox {
 public:
  explicit Outbox(Ws& ws) : ws_(ws) {}
  void push(std::string text) {
    queue_.push_back(std::move(text));
    if (!writing_) next();
  }

 private:
  void next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    ws_.async_write(net::buffer(current_), [this](beast::error_code ec, std::size_t) {
      if (ec) {
        writing_ = false;
        return;
      }
      next();
    });
  }
  Ws& ws_;
  std::deque<std::string> queue_;
  std::string current_;
  bool writing_ = false;
};

// Waits for one message on each device; the time of the last arrival, counted in `received`.
inline net::awaitable<void> receive_one(Ws& ws, int& received, Clock::time_point& last) {
  beast::flat_buffer b;
  auto [ec, n] = co_await ws.async_read(b, use_tuple);
  if (ec) co_return;
  ++received;
  last = Clock::now();
}

}  // namespace zv::bench::ws
