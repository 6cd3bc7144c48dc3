// Load driver for the relay: browsers send one message each through the relay to an echoing host
// and wait for the answer, against the same browsers on a bare WebSocket echo in the same run.
// Reports round-trip p50/p99 and their ratios, a message to every browser, and the relay's
// resident memory per browser. Usage: relay_bench [RELAY_EXE]
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fmt/format.h>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
using Ws = websocket::stream<beast::tcp_stream>;

namespace {

const std::string kPayload(160, 'P');  // about the size of a sealed answer
constexpr int kRounds = 5;

struct Relay {
  pid_t pid = -1;
  int port = 0;
};

Relay start_relay(const std::string& exe, const std::string& data) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  Relay r;
  r.pid = fork();
  if (r.pid == 0) {
    dup2(out[1], 1);
    execl(exe.c_str(), exe.c_str(), "--listen", "127.0.0.1:0", "--data", data.c_str(), "--room-limit", "5000",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  r.port = std::stoi(line.substr(line.rfind(':') + 1));
  return r;
}

long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key)
    if (key == "VmRSS:") {
      long v = 0;
      in >> v;
      return v;
    }
  return 0;
}

// --- the bare echo baseline -------------------------------------------------------------------

net::awaitable<void> echo_session(tcp::socket socket) {
  Ws ws(std::move(socket));
  auto [ec] = co_await ws.async_accept(use_tuple);
  if (ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [rec, n] = co_await ws.async_read(buffer, use_tuple);
    if (rec) co_return;
    ws.text(true);
    auto [wec, m] = co_await ws.async_write(buffer.data(), use_tuple);
    if (wec) co_return;
    buffer.consume(buffer.size());
  }
}

net::awaitable<void> echo_accept(tcp::acceptor& acceptor) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    net::co_spawn(acceptor.get_executor(), echo_session(std::move(socket)), net::detached);
  }
}

// --- browsers ---------------------------------------------------------------------------------

// Each browser comes from its own loopback address, as phones do, so the relay's per-address
// hello limit does not apply to the driver.
net::ip::address_v4 source_address(int i) {
  return net::ip::address_v4((127u << 24) | (1u << 16) | (static_cast<unsigned>(i / 250) << 8) |
                             static_cast<unsigned>(i % 250 + 1));
}

net::awaitable<void> connect_browser(std::unique_ptr<Ws>& ws, int index, int port, bool relay, int& ready) {
  auto ex = co_await net::this_coro::executor;
  ws = std::make_unique<Ws>(ex);
  auto& socket = beast::get_lowest_layer(*ws).socket();
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(source_address(index), 0));
  co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), net::use_awaitable);
  co_await ws->async_handshake("127.0.0.1", "/relay", net::use_awaitable);
  ws->text(true);
  if (relay) {
    const std::string hello = R"({"v":2,"t":"hello","d":{"role":"participant","room":"BENCH","c":"b"}})";
    co_await ws->async_write(net::buffer(hello), net::use_awaitable);
    beast::flat_buffer b;
    co_await ws->async_read(b, net::use_awaitable);
  }
  ++ready;
}

net::awaitable<void> round_trip(Ws& ws, const std::string& text, std::vector<double>& samples) {
  beast::flat_buffer b;
  const auto t0 = Clock::now();
  co_await ws.async_write(net::buffer(text), net::use_awaitable);
  co_await ws.async_read(b, net::use_awaitable);
  samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
}

net::awaitable<void> receive_one(Ws& ws, int& received, Clock::time_point& last) {
  beast::flat_buffer b;
  co_await ws.async_read(b, net::use_awaitable);
  ++received;
  last = Clock::now();
}

// The host: answers every browser message to its sender.
net::awaitable<void> echo_host(Ws& host) {
  beast::flat_buffer b;
  for (;;) {
    auto [ec, n] = co_await host.async_read(b, use_tuple);
    if (ec) co_return;
    const auto frame = nlohmann::json::parse(beast::buffers_to_string(b.data()), nullptr, false);
    b.consume(b.size());
    if (!frame.is_object() || frame.value("t", "") != "msg") continue;
    const nlohmann::json out = {
        {"v", 1}, {"t", "msg"}, {"d", {{"to", frame["d"]["from"]}, {"payload", frame["d"]["payload"]}}}};
    auto [wec, m] = co_await host.async_write(net::buffer(out.dump()), use_tuple);
    if (wec) co_return;
  }
}

template <class F>
void run_until(net::io_context& io, F done) {
  io.restart();
  const auto until = Clock::now() + 120s;
  while (!done() && Clock::now() < until) io.run_one_for(1s);
}

struct Stats {
  double p50 = 0, p99 = 0;
};

Stats rounds(net::io_context& io, std::vector<std::unique_ptr<Ws>>& browsers, const std::string& text) {
  std::vector<double> samples;
  for (int r = 0; r < kRounds; ++r) {
    const auto before = samples.size();
    for (auto& ws : browsers) net::co_spawn(io, round_trip(*ws, text, samples), net::detached);
    run_until(io, [&] { return samples.size() == before + browsers.size(); });
  }
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return {};
  return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

std::vector<std::unique_ptr<Ws>> connect_all(net::io_context& io, int port, int n, bool relay) {
  std::vector<std::unique_ptr<Ws>> browsers(n);
  int ready = 0;
  for (int i = 0; i < n; ++i) net::co_spawn(io, connect_browser(browsers[i], i, port, relay, ready), net::detached);
  run_until(io, [&] { return ready == n; });
  if (ready != n) throw std::runtime_error(fmt::format("only {} of {} browsers connected", ready, n));
  return browsers;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : ZV_RELAY_EXE;
  char tmpl[] = "/tmp/zv-relay-bench-XXXXXX";
  const std::string data = mkdtemp(tmpl);

  // Baseline: a bare echo on its own thread.
  net::io_context echo_io(1);
  tcp::acceptor acceptor(echo_io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  acceptor.listen(8192);
  const int echo_port = acceptor.local_endpoint().port();
  net::co_spawn(echo_io, echo_accept(acceptor), net::detached);
  auto guard = net::make_work_guard(echo_io);
  std::thread echo_thread([&] { echo_io.run(); });

  const auto relay = start_relay(exe, data);
  net::io_context io(1);
  Ws host(io);
  host.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), relay.port));
  host.handshake("127.0.0.1", "/relay?role=host");
  host.text(true);
  host.write(net::buffer(std::string(
      R"({"v":1,"t":"hello","d":{"role":"host","room":"BENCH","host_token":"bench","max_participants":5000}})")));
  beast::flat_buffer hb;
  host.read(hb);
  net::co_spawn(io, echo_host(host), net::detached);

  const std::string bare_text = kPayload;
  const std::string relay_text = R"({"v":2,"t":"msg","d":{"payload":")" + kPayload + "\"}}";
  fmt::print("{:>8} {:>12} {:>12} {:>12} {:>12} {:>8} {:>8}\n", "browsers", "bare p50 us", "bare p99 us",
             "relay p50 us", "relay p99 us", "p50 x", "p99 x");
  std::vector<std::unique_ptr<Ws>> relayed;
  const long rss_before = rss_kib(relay.pid);
  for (const int n : {1000, 4096}) {
    auto bare = connect_all(io, echo_port, n, false);
    const auto b = rounds(io, bare, bare_text);
    for (auto& ws : bare) beast::get_lowest_layer(*ws).close();
    bare.clear();
    relayed.clear();
    relayed = connect_all(io, relay.port, n, true);
    const auto r = rounds(io, relayed, relay_text);
    std::fflush(stdout);
  fmt::print("{:>8} {:>12.0f} {:>12.0f} {:>12.0f} {:>12.0f} {:>8.2f} {:>8.2f}\n", n, b.p50, b.p99, r.p50, r.p99,
               r.p50 / b.p50, r.p99 / b.p99);
  }
  const long rss_after = rss_kib(relay.pid);
  fmt::print("relay RSS: {} KiB before browsers, {} KiB with {} -> {:.1f} KiB per browser (goal < 64)\n",
             rss_before, rss_after, relayed.size(),
             static_cast<double>(rss_after - rss_before) / static_cast<double>(relayed.size()));

  // One message to all browsers of the room.
  int received = 0;
  Clock::time_point last;
  for (auto& ws : relayed) net::co_spawn(io, receive_one(*ws, received, last), net::detached);
  const std::string all = R"({"v":1,"t":"msg","d":{"payload":")" + kPayload + "\"}}";
  const auto t0 = Clock::now();
  host.async_write(net::buffer(all), [](beast::error_code, std::size_t) {});
  run_until(io, [&] { return received == static_cast<int>(relayed.size()); });
  fmt::print("message to all {}: {} received, last after {:.1f} ms\n", relayed.size(), received,
             std::chrono::duration<double, std::milli>(last - t0).count());

  kill(relay.pid, SIGTERM);
  waitpid(relay.pid, nullptr, 0);
  guard.reset();
  echo_io.stop();
  echo_thread.join();
  std::filesystem::remove_all(data);
}
