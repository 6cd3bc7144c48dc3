// Load driver for the relay: browsers send one message each through the relay to an echoing host
// and wait for the answer, against the same browsers on a bare WebSocket echo in the same run.
// Reports round-trip p50/p99 and their ratios, a message to every browser, and the relay's
// resident memory per browser. Usage: relay_bench [RELAY_EXE]
//
// Measured 2026-12-18 05:05 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, a
// two-core test run beside it), every program allocating through mimalloc, two runs: p50/p99
// 1.73/3.09x and 2.23/3.03x at 1,000 browsers, 2.02/1.94x and 2.64/2.58x at 4,096; a message to
// all 4,096 in 48-52 ms. Relay 19.5-19.7 KiB per browser.
//
// Measured 2026-12-17 16:00-17:25 (ci build, Release -O2, taskset -c 2-7), the relay on one event
// loop per usable core against the same hour's single-threaded relay: p50/p99 1.78/2.93x -> 1.95/
// 2.73x, 2.00/2.90x and 1.75/2.92x at 1,000 browsers, 1.68/1.67x -> 1.74/1.57x, 1.99/2.13x and
// 1.93/2.02x at 4,096; a message to all 4,096 in 95.9 ms -> 42-55 ms. The round trips barely move:
// this driver's one thread plays every browser and the echoing host (a JSON tree per message) and
// takes most of the time itself. Relay 18.2-18.4 KiB per browser.
//
// Measured 2026-12-16 06:50 (Debug dev build, load average 21-22 on 8 cores, shared machine):
//   1,000 browsers p50/p99 603/1,073 ms against the echo's 122/226 ms (4.95x / 4.76x); 4,096
//   browsers 2,647/4,318 ms against 536/1,305 ms (4.94x / 3.31x); relay RSS 18.6 KiB per browser;
//   a message to all 4,096 in 603 ms.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ws_driver.hpp"

using namespace zv::bench::ws;

namespace {

const std::string kPayload(160, 'P');  // about the size of a sealed answer
constexpr int kRounds = 5;

// --- browsers ---------------------------------------------------------------------------------

net::awaitable<void> connect_browser(std::unique_ptr<Ws>& ws, int index, int port, bool relay, int& ready) {
  ws = co_await open_device(index, port, "127.0.0.1", "/relay");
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

const auto kWaitLimit = 120s;

Stats rounds(net::io_context& io, std::vector<std::unique_ptr<Ws>>& browsers, const std::string& text) {
  std::vector<double> samples;
  for (int r = 0; r < kRounds; ++r) {
    const auto before = samples.size();
    for (auto& ws : browsers) net::co_spawn(io, round_trip(*ws, text, samples), net::detached);
    run_until(
        io, [&] { return samples.size() == before + browsers.size(); }, kWaitLimit);
  }
  return percentiles(std::move(samples));
}

std::vector<std::unique_ptr<Ws>> connect_all(net::io_context& io, int port, int n, bool relay) {
  std::vector<std::unique_ptr<Ws>> browsers(n);
  int ready = 0;
  for (int i = 0; i < n; ++i) net::co_spawn(io, connect_browser(browsers[i], i, port, relay, ready), net::detached);
  run_until(
      io, [&] { return ready == n; }, kWaitLimit);
  if (ready != n) throw std::runtime_error(fmt::format("only {} of {} browsers connected", ready, n));
  return browsers;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = argc > 1 ? argv[1] : ZV_RELAY_EXE;
  char tmpl[] = "/tmp/zv-relay-bench-XXXXXX";
  const std::string data = mkdtemp(tmpl);

  // Baseline: a bare echo on its own thread.
  Echo echo("");
  const int echo_port = echo.port();

  const auto relay = start_relay(exe, data, "", 5000);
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
    fmt::print("{:>8} {:>12.0f} {:>12.0f} {:>12.0f} {:>12.0f} {:>8.2f} {:>8.2f}\n", n, b.p50, b.p99, r.p50, r.p99,
               r.p50 / b.p50, r.p99 / b.p99);
    std::fflush(stdout);
  }
  const long rss_after = rss_kib(relay.pid);
  fmt::print("relay RSS: {} KiB before browsers, {} KiB with {} -> {:.1f} KiB per browser (goal < 64)\n", rss_before,
             rss_after, relayed.size(),
             static_cast<double>(rss_after - rss_before) / static_cast<double>(relayed.size()));

  // One message to all browsers of the room.
  int received = 0;
  Clock::time_point last;
  for (auto& ws : relayed) net::co_spawn(io, receive_one(*ws, received, last), net::detached);
  const std::string all = R"({"v":1,"t":"msg","d":{"payload":")" + kPayload + "\"}}";
  const auto t0 = Clock::now();
  host.async_write(net::buffer(all), [](beast::error_code, std::size_t) {});
  run_until(
      io, [&] { return received == static_cast<int>(relayed.size()); }, kWaitLimit);
  fmt::print("message to all {}: {} received, last after {:.1f} ms\n", relayed.size(), received,
             std::chrono::duration<double, std::milli>(last - t0).count());

  kill(relay.pid, SIGTERM);
  waitpid(relay.pid, nullptr, 0);
  std::filesystem::remove_all(data);
}
