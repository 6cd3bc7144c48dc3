/*
 * Lets blocking test code drive coroutines on the runtime and gives them local servers to talk to.
 * Both servers work alike: the constructor binds a loopback port and starts an accepting thread,
 * which hands each socket to a further thread where the caller's callback decides the reply.
 * Callbacks can therefore run at the same time on several threads, and state they share needs its
 * own locking. Destroying a server waits for all these threads, so connections have to end first.
 */
#pragma once
// Small loopback stand-ins for the relay: an HTTP file store that answers from a script and
// records what it was asked, and a WebSocket server whose every connection runs a scripted
// function on a thread of its own.
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rt/runtime.hpp"

namespace zv::server::relay_testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Runs an awaitable on the runtime and waits for its result.
template <class T>
T run_on_runtime(net::awaitable<T> a) {
  // The handler refers to this local promise, which holds because get() below blocks until the
  // handler has set it. An exception from the coroutine is rethrown there, in the caller's thread.
  // Calling this from a thread the runtime needs to make progress would block for good.
  std::promise<T> p;
  auto f = p.get_future();
  net::co_spawn(rt::io(), std::move(a), [&p](std::exception_ptr e, T v) {
    if (e)
      p.set_exception(e);
    else
      p.set_value(std::move(v));
  });
  return f.get();
}
inline void run_on_runtime(net::awaitable<void> a) {
  std::promise<void> p;
  auto f = p.get_future();
  net::co_spawn(rt::io(), std::move(a), [&p](std::exception_ptr e) {
    if (e)
      p.set_exception(e);
    else
      p.set_value();
  });
  f.get();
}

// What is kept of one request: the body's size but not its bytes, and an empty authorization when
// the header is absent.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string authorization;
  std::size_t body_size = 0;
};

class FakeHttp {
 public:
  // status for a method ("HEAD", "PUT", "GET", "DELETE"); body for GET
  using Answer = std::function<std::pair<int, std::string>(const SeenRequest&)>;

  // Port 0 lets the system pick a free port, which is then read back for clients. The thread
  // starts in the body, once every member it uses is constructed.
  explicit FakeHttp(Answer answer) : answer_(std::move(answer)), acceptor_(io_, {net::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // The flag is set before the connection is made: accept() blocks, and the poke wakes it so that
  // serve() sees the flag and returns. Only then is connections_ final and can be joined. A client
  // holding a keep-alive connection open keeps this waiting.
  ~FakeHttp() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect({net::ip::address_v4::loopback(), port}, ec);
    thread_.join();
    for (auto& t : connections_) t.join();
  }

  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t count(const std::string& method) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(seen_.begin(), seen_.end(), [&](const auto& r) { return r.method == method; }));
  }

  std::uint16_t port = 0;

 private:
  void serve() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_ || ec) return;
      // One thread per connection: a slow answer must not hold up the next request.
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { answer_all(s); });
    }
  }

  void answer_all(tcp::socket& socket) {
    boost::system::error_code ec;
    // Kept across requests, since a read may already take in the start of the next one; the parser
    // serves a single message and is made anew.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256u << 20);
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      const auto& req = parser.get();
      SeenRequest r{std::string(req.method_string()), std::string(req.target()),
                    std::string(req[http::field::authorization]), req.body().size()};
      {
        // Recorded before the answer is made, so a client that has its response finds the request
        // in seen(). The lock ends before answer_ runs, so a slow answer blocks neither seen() nor
        // new connections.
        std::lock_guard lock(mutex_);
        seen_.push_back(r);
      }
      auto [status, body] = answer_(r);
      http::response<http::string_body> res{static_cast<http::status>(status), 11};
      res.body() = std::move(body);
      res.prepare_payload();
      if (r.method == "HEAD") res.content_length(0);
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  Answer answer_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::vector<std::thread> connections_;
};

// A WebSocket server; `script` runs for every accepted connection on its own thread.
class FakeRelay {
 public:
  using Socket = websocket::stream<tcp::socket>;
  using Script = std::function<void(Socket&)>;

  explicit FakeRelay(Script script) : script_(std::move(script)), acceptor_(io_, {net::ip::address_v4::loopback(), 0}) {
    port = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  // Same wake-up as in FakeHttp; here each script has to return, or throw, before the join can
  // finish.
  ~FakeRelay() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect({net::ip::address_v4::loopback(), port}, ec);
    thread_.join();
    for (auto& t : connections_) t.join();
  }

  std::string address() const { return "ws://127.0.0.1:" + std::to_string(port) + "/relay?role=host"; }
  int accepted() const { return accepted_.load(); }

  static std::string read_text(Socket& ws) {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }

  std::uint16_t port = 0;

 private:
  void serve() {
    for (;;) {
      tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (stopping_ || ec) return;
      // Counted before the WebSocket handshake, so a connection whose handshake fails still
      // counts, while the destructor's poke does not.
      ++accepted_;
      connections_.emplace_back([this, s = std::move(socket)]() mutable {
        // A peer that closes makes the blocking calls throw; that ends this connection only, where
        // an exception leaving the thread would terminate the process.
        try {
          Socket ws(std::move(s));
          ws.accept();
          script_(ws);
        } catch (const std::exception&) {
        }
      });
    }
  }

  Script script_;
  net::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
};

}  // namespace zv::server::relay_testing
