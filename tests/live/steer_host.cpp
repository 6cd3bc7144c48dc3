// Steering a session through the test host: commands over HTTP, the cockpit's states over /events.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "live_fixture.hpp"
#include "support/testhost_process.hpp"

namespace zv::live {
namespace {

using nlohmann::json;

// The status of plan item 1 in every "session://state" the host sent, in order, without repeats.
class StatusLog {
 public:
  explicit StatusLog(int port) : ws_(io_) {
    ws_.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    ws_.handshake("127.0.0.1", "/events");
    reader_ = std::thread([this] {
      for (;;) {
        boost::beast::flat_buffer buf;
        boost::beast::error_code ec;
        ws_.read(buf, ec);
        if (ec) return;
        note(json::parse(boost::beast::buffers_to_string(buf.data()), nullptr, false));
      }
    });
  }
  ~StatusLog() {
    boost::beast::error_code ec;
    ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
    reader_.join();
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

 private:
  void note(const json& e) {
    if (!e.is_object() || e.value("event", "") != "session://state") return;
    const auto& playlist = e.at("payload").at("playlist");
    for (const auto& item : playlist)
      if (item.at("sq_id") == 1) {
        std::lock_guard lock(mutex_);
        if (statuses_.empty() || statuses_.back() != item.at("status")) statuses_.push_back(item.at("status"));
      }
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<std::string> statuses_;
};

TEST(SteerHost, OpenCloseRevealShowInTheCockpitState) {
  const auto dir = testing::fresh_dir("steer-host");
  {
    zv::testing::TestHostProcess host(ZV_TESTHOST, dir / "data");
    StatusLog log(host.port());
    const json input{{"qtype", "mc_single"},
                     {"title", "Welche?"},
                     {"options_json", R"({"choices":[{"id":"a","text_md":"A"},{"id":"b","text_md":"B"}],"correct":["a"]})"}};
    const auto question = host.ok("question_create", {{"input", input}});
    host.ok("session_prepare", {{"joinMode", "anonymous"}, {"questionIds", {question}}});
    const auto reveal_early = host.invoke("session_reveal", {{"sqId", 1}});
    EXPECT_EQ(reveal_early.first, 400);
    EXPECT_EQ(reveal_early.second.at("message"), "Übergang im aktuellen Status nicht erlaubt");
    // Snapshots are throttled, so each step waits for its own state before the next one runs.
    const std::vector<std::pair<const char*, const char*>> steps{
        {"session_open_question", "open"}, {"session_close_question", "closed"}, {"session_reveal", "revealed"}};
    for (const auto& [step, status] : steps) {
      EXPECT_EQ(host.ok(step, {{"sqId", 1}}), json(nullptr)) << step;
      EXPECT_TRUE(testing::eventually([&] {
        const auto seen = log.statuses();
        return !seen.empty() && seen.back() == status;
      })) << step << " " << json(log.statuses());
    }
    EXPECT_TRUE(host.terminate());
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zv::live
