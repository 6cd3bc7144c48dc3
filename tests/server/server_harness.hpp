#pragma once
#include <atomic>
// A participant server on a loopback port of its own, a scripted engine behind it, and plain
// blocking HTTP and WebSocket clients that talk to it through real sockets.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime.hpp"
#include "server/participant_server.hpp"
#include "session/engine.hpp"
#include "session/events.hpp"

namespace zv::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Stands in for the session engine: admits every device (refuses client ids starting with
// "refused"), acknowledges answers and keeps every command it received.
class ScriptedEngine {
 public:
  // `ring`: how many events the broadcast keeps for readers that fall behind.
  explicit ScriptedEngine(std::size_t ring = session::event_capacity) {
    auto commands = rt::mpsc::channel<session::EngineCmd>(session::command_capacity);
    auto [events, first] = rt::broadcast::channel<session::Event>(ring);
    { auto dropped = std::move(first); }
    handle = session::EngineHandle{std::move(commands.sender), events};
    asio::co_spawn(rt::io(), serve(std::move(commands.receiver), events, log_), asio::detached);
  }
  ~ScriptedEngine() { handle.cmd.try_send(session::EngineCmd(session::cmd::End{})); }

  struct Log {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> entries;  // "join:ID", "leave:ID", "answer:ID:SUBMIT", "rejected", "qa_whole:ID", ...
  };

  std::vector<std::string> entries() {
    std::lock_guard lock(log_->mutex);
    return log_->entries;
  }
  bool wait_for(const std::string& entry, std::chrono::milliseconds limit = 3s) {
    return wait_for_count(entry, 1, limit);
  }
  // Waits until the entry was logged at least `times` times.
  bool wait_for_count(const std::string& entry, std::size_t times, std::chrono::milliseconds limit = 3s) {
    std::unique_lock lock(log_->mutex);
    return log_->cv.wait_for(lock, limit, [&] { return count_held(entry) >= times; });
  }
  std::size_t count(const std::string& entry) {
    std::lock_guard lock(log_->mutex);
    return count_held(entry);
  }
  void broadcast(session::protocol::ServerMsg msg) { handle.events.send(session::to_all(std::move(msg))); }
  void to_client(const std::string& id, session::protocol::ServerMsg msg) {
    handle.events.send(session::to_client(id, std::move(msg)));
  }

  session::EngineHandle handle;

 private:
  // The caller holds the log's lock.
  std::size_t count_held(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(log_->entries.begin(), log_->entries.end(), entry));
  }

  static asio::awaitable<void> serve(rt::mpsc::Receiver<session::EngineCmd> rx,
                                     rt::broadcast::Sender<session::Event> events, std::shared_ptr<Log> log) {
    auto note = [&](std::string e) {
      std::lock_guard lock(log->mutex);
      log->entries.push_back(std::move(e));
      log->cv.notify_all();
    };
    for (;;) {
      auto next = co_await rx.recv();
      if (!next) break;
      if (auto* j = std::get_if<session::cmd::Join>(&*next)) {
        note("join:" + j->client_id);
        if (j->client_id.starts_with("refused"))
          j->reply.send(std::unexpected(session::engine_error_msg("closed", "Beitritt geschlossen")));
        else {
          session::protocol::StateSync s;
          s.label = "P-" + j->client_id;
          s.phase = "lobby";
          j->reply.send(session::JoinOutcome(std::move(s)));
        }
      } else if (auto* a = std::get_if<session::cmd::Answer>(&*next)) {
        note("answer:" + a->client_id + ":" + a->submit_id);
        events.send(session::to_client(a->client_id, session::protocol::msg::AnswerAck{a->submit_id}));
      } else if (auto* l = std::get_if<session::cmd::Leave>(&*next)) {
        note("leave:" + l->client_id);
      } else if (std::holds_alternative<session::cmd::DeviceRejected>(*next)) {
        note("rejected");
      } else if (auto* w = std::get_if<session::cmd::QaWhole>(&*next)) {
        note("qa_whole:" + w->client_id);
      } else if (auto* t = std::get_if<session::cmd::Tempo>(&*next)) {
        note("tempo:" + t->client_id + ":" + t->value);
      } else if (std::holds_alternative<session::cmd::End>(*next)) {
        break;
      } else {
        note("other");
      }
    }
  }

  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

inline ServerOptions quick_options() {
  ServerOptions o;
  o.ports = {0};
  o.join_timeout = 300ms;
  o.ping_period = 200ms;
  o.silence_limit = 500ms;
  o.drain_limit = 300ms;
  o.send_timeout = 500ms;
  o.request_timeout = 2s;
  o.upload_timeout = 2s;
  return o;
}

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One HTTP/1.1 request on a fresh connection.
// `source`: the local address it connects from.
inline Reply request(std::uint16_t port, http::verb method, const std::string& target, std::string body = {},
                     std::map<std::string, std::string> headers = {},
                     std::optional<asio::ip::address> source = std::nullopt) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  beast::error_code ec;
  if (source) {
    stream.socket().open(tcp::v4());
    stream.socket().bind(tcp::endpoint(*source, 0));
  }
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return {};
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req, ec);  // a server that answers early may close before the body is sent
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser, ec);
  Reply r;
  if (ec) return r;
  const auto& res = parser.get();
  r.status = res.result_int();
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  r.body = res.body();
  return r;
}
inline Reply get(std::uint16_t port, const std::string& target) { return request(port, http::verb::get, target); }

// A loopback address of its own for each simulated phone, as every phone of the hall network has
// one (Linux answers all of 127/8 on lo): 127.0.2.1, 127.0.2.2, ...
inline asio::ip::address another_phone_address() {
  static std::atomic<std::uint32_t> next{0};
  const std::uint32_t n = next++ % (250u * 250u);
  return asio::ip::address_v4((127u << 24) | ((2u + n / 250u) << 8) | (1u + n % 250u));
}

// A device's WebSocket, read and written from the test's thread.
class Device {
 public:
  // `source`: the local address the device connects from (127.0.0.2 stands for a second device).
  // `upgrade_now`: false for a phone whose request lags its connection (then `upgrade` sends it).
  explicit Device(std::uint16_t port, std::map<std::string, std::string> headers = {},
                  std::optional<asio::ip::address> source = std::nullopt, bool upgrade_now = true)
      : ws_(io_), port_(port) {
    auto& socket = beast::get_lowest_layer(ws_).socket();
    if (source) {
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(*source, 0));
    }
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(8 * 1024 * 1024);
    if (upgrade_now) upgrade();
  }
  bool upgrade() {
    ws_.handshake("127.0.0.1:" + std::to_string(port_), "/ws", ec_);
    return open();
  }
  bool open() const { return !ec_; }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
    ws_.text(true);
  }
  void join(const std::string& client_id, const std::string& code, int v = 2) {
    send(R"({"v":)" + std::to_string(v) + R"(,"t":"join","d":{"client_id":")" + client_id + R"(","session_code":")" +
         code + R"("}})");
  }

  // The next text, or none when the connection closed (or `limit` passed).
  std::optional<std::string> read(std::chrono::milliseconds limit = 3s) {
    beast::get_lowest_layer(ws_).expires_after(limit);
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) {
      closed_with_ = ec;
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until a message of this type ("t") arrives; none when the connection ends first.
  std::optional<nlohmann::json> read_until(const std::string& type, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto text = read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
      if (!text) return std::nullopt;
      auto j = nlohmann::json::parse(*text, nullptr, false);
      if (j.is_object() && j.value("t", "") == type) return j;
    }
    return std::nullopt;
  }
  beast::error_code closed_with() const { return closed_with_; }
  bool got_close_frame() const { return closed_with_ == websocket::error::closed; }
  websocket::stream<beast::tcp_stream>& stream() { return ws_; }

 private:
  asio::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  std::uint16_t port_;
  beast::error_code ec_;
  beast::error_code closed_with_;
};

// A running server over a scripted engine.
struct Fixture {
  explicit Fixture(StartArgs args = default_args(), ServerOptions options = quick_options(),
                   std::size_t ring = session::event_capacity)
      : engine(ring) {
    auto started = start_with(std::move(args), engine.handle, std::move(options));
    if (!started) throw std::runtime_error(started.error().message());
    server = std::move(*started);
  }
  ~Fixture() { server.stop(); }

  static StartArgs default_args() {
    StartArgs a;
    a.code = "123456";
    a.media_dir = std::filesystem::temp_directory_path();
    a.mode = "pseudonym";
    return a;
  }

  ScriptedEngine engine;
  ServerHandle server;
  std::uint16_t port() const { return server.port; }
};

}  // namespace zv::server::testing
