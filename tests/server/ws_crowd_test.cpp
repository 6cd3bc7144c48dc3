// A full lecture hall on one server: thousands of joined devices, each with its own messages and a
// question for all, while one phone has stopped reading.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server_harness.hpp"

namespace zv::server::testing {
namespace {

using Ws = websocket::stream<beast::tcp_stream>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Both ends of every device live in this process.
bool raise_file_limit(rlim_t wanted) {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
  r.rlim_cur = std::max(r.rlim_cur, std::min(r.rlim_max, wanted));
  setrlimit(RLIMIT_NOFILE, &r);
  return getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur >= wanted;
}

std::string tag_of(const beast::flat_buffer& b) {
  const auto j = nlohmann::json::parse(beast::buffers_to_string(b.data()), nullptr, false);
  if (!j.is_object()) return "?";
  const auto d = j.value("d", nlohmann::json::object());
  const auto t = j.value("t", "");
  if (t == "answer_ack") return t + ":" + d.value("submit_id", "");
  if (t == "error") return t + ":" + d.value("code", "");
  return t;
}

// One device: connects, joins as `id` and reads its state; then reads `expect` messages.
struct CrowdDevice {
  std::string id;
  Ws ws;
  std::vector<std::string> got;
  bool joined = false;
  std::string failure;

  CrowdDevice(asio::io_context& io, std::string client_id) : id(std::move(client_id)), ws(io) {}

  asio::awaitable<void> join(std::uint16_t port, int& done) {
    auto [cec] = co_await beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::address_v4::loopback(), port), use_tuple);
    if (!cec) {
      auto [hec] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/ws", use_tuple);
      if (!hec) {
        ws.text(true);
        const std::string hello = R"({"v":2,"t":"join","d":{"client_id":")" + id + R"(","session_code":"123456"}})";
        co_await ws.async_write(asio::buffer(hello), use_tuple);
        beast::flat_buffer b;
        auto [rec, n] = co_await ws.async_read(b, use_tuple);
        joined = !rec && tag_of(b) == "state";
        if (!joined) failure = rec ? rec.message() : tag_of(b);
      } else {
        failure = hec.message();
      }
    } else {
      failure = cec.message();
    }
    ++done;
  }

  asio::awaitable<void> read(std::size_t expect, int& done) {
    beast::flat_buffer b;
    while (got.size() < expect) {
      auto [ec, n] = co_await ws.async_read(b, use_tuple);
      if (ec) {
        failure = ec.message();
        break;
      }
      got.push_back(tag_of(b));
      b.consume(b.size());
    }
    ++done;
  }
};

template <class F>
void run_until(asio::io_context& io, F finished, std::chrono::seconds limit) {
  io.restart();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!finished() && std::chrono::steady_clock::now() < until) io.run_one_for(1s);
}

TEST(WsCrowd, EveryDeviceGetsItsOwnMessagesAndTheQuestionWhileOnePhoneReadsNothing) {
  constexpr int kDevices = 4096;
  ASSERT_TRUE(raise_file_limit(2 * kDevices + 512)) << "needs a descriptor for both ends of every device";
  auto o = quick_options();
  o.max_connections = kDevices + 16;
  // The crowd stands for devices of many addresses.
  o.max_joined_per_address = o.max_open_per_address = kDevices + 16;
  // Nothing may end a connection during the test: no limit on the upgrade request, the join,
  // pings, silence or sends. This one thread drives every device, so a device's upgrade request
  // can follow its connect by seconds.
  o.request_timeout = 600s;
  o.first_request_timeout = o.crowded_first_request_timeout = 600s;
  o.join_timeout = 600s;
  o.ping_period = 600s;
  o.silence_limit = 600s;
  o.send_timeout = 600s;
  Fixture fx(Fixture::default_args(), o);

  asio::io_context io;
  std::vector<std::unique_ptr<CrowdDevice>> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(std::make_unique<CrowdDevice>(io, "d" + std::to_string(i)));
  int joined = 0;
  for (auto& d : devices) asio::co_spawn(io, d->join(fx.port(), joined), asio::detached);
  run_until(
      io, [&] { return joined == kDevices; }, 300s);
  ASSERT_EQ(joined, kDevices);
  for (const auto& d : devices) ASSERT_TRUE(d->joined) << d->id << ": " << d->failure;

  // The stuck phone: far more than its socket buffers hold, so its connection waits in a write.
  auto& stuck = *devices[0];
  constexpr int kPads = 40;
  for (int i = 0; i < kPads; ++i)
    fx.engine.to_client(
        stuck.id, session::protocol::msg::Error{"pad-" + std::to_string(i), std::string(256 * 1024, 'x'), std::nullopt,
                                                std::nullopt});
  // Every other device gets a message of its own, then the question for all.
  for (int i = 1; i < kDevices; ++i)
    fx.engine.to_client(devices[i]->id, session::protocol::msg::AnswerAck{"own-" + devices[i]->id});
  session::protocol::QuestionOpen question;
  question.sq_id = 7;
  fx.engine.broadcast(question);

  int read = 0;
  for (int i = 1; i < kDevices; ++i) asio::co_spawn(io, devices[i]->read(2, read), asio::detached);
  run_until(
      io, [&] { return read == kDevices - 1; }, 300s);
  ASSERT_EQ(read, kDevices - 1);
  for (int i = 1; i < kDevices; ++i) {
    const auto& d = *devices[i];
    ASSERT_EQ(d.got, (std::vector<std::string>{"answer_ack:own-" + d.id, "question_open"})) << d.id << " " << d.failure;
  }

  // The stuck phone reads again and finds all of its own messages, then the question, in order.
  int stuck_read = 0;
  asio::co_spawn(io, stuck.read(kPads + 1, stuck_read), asio::detached);
  run_until(
      io, [&] { return stuck_read == 1; }, 120s);
  std::vector<std::string> expected;
  for (int i = 0; i < kPads; ++i) expected.push_back("error:pad-" + std::to_string(i));
  expected.push_back("question_open");
  EXPECT_EQ(stuck.got, expected) << stuck.failure;
}

}  // namespace
}  // namespace zv::server::testing
