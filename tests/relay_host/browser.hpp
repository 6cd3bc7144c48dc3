#pragma once
// A participant's browser on the real relay process: greets as a participant, seals what it sends
// with the session key and opens what it receives; every opened message is kept in order.
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "relay/relay_harness.hpp"
#include "server/crypto.hpp"
#include "session/engine.hpp"

namespace zv::server::relay_testing {

inline crypto::SessionKey test_key() {
  crypto::SessionKey::Bytes b{};
  b.fill(11);
  return crypto::SessionKey(b);
}

class Browser {
 public:
  Browser(int port, const std::string& room, const std::string& page, const std::string& source = "127.0.0.1")
      : ws_(port, "/relay", source) {
    ws_.send(nlohmann::json{{"v", 2}, {"t", "hello"}, {"d", {{"role", "participant"}, {"room", room}, {"c", page}}}});
    auto ok = ws_.read();
    if (!ok || (*ok)["t"] != "hello_ok")
      throw std::runtime_error("browser hello refused: " + (ok ? ok->dump() : "nothing"));
    up = (*ok)["d"].value("up", "");
  }
  // Sealed as the page does, stamped with the host's clock as this browser believes it to be; an
  // older page's nonce is fully random.
  void send(const nlohmann::json& envelope, const crypto::SessionKey& key = test_key()) {
    const auto host_ms = static_cast<std::int64_t>(session::now_ms()) + clock_off_ms;
    last_sealed =
        older_page ? key.seal(envelope.dump()) : key.seal_stamped(envelope.dump(), static_cast<std::uint64_t>(host_ms));
    send_sealed(last_sealed);
  }
  // Sends a sealed payload as it is: a copy of another's, as whoever runs the relay could.
  void send_sealed(const std::string& sealed) { ws_.send(zv::testing::relay::msg(sealed, {}, 2)); }
  // A newer page announces its stamped nonces among the join's words.
  void join(const std::string& client_id, std::vector<std::string> caps = {}) {
    if (!older_page) caps.push_back("nonce_time");
    send({{"v", 2}, {"t", "join"}, {"d", {{"client_id", client_id}, {"session_code", "K7Q2"}, {"caps", caps}}}});
  }
  void answer(std::int64_t sq_id, const std::string& submit_id, const nlohmann::json& payload) {
    send({{"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", sq_id}, {"submit_id", submit_id}, {"payload", payload}}}});
  }
  // The next opened message with this tag (pings and others skipped but kept), or none.
  std::optional<nlohmann::json> next(const std::string& tag,
                                     std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto frame =
          ws_.read(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      if ((*frame)["t"] != "msg") {
        frames.push_back((*frame)["t"]);
        continue;
      }
      const auto plain = test_key().open((*frame)["d"]["payload"].get<std::string>());
      if (!plain) continue;
      auto m = nlohmann::json::parse(*plain);
      seen.push_back(m);
      if (m["t"] == tag) return m;
    }
    return std::nullopt;
  }
  // Every message kept so far with this tag.
  std::vector<nlohmann::json> seen_of(const std::string& tag) const {
    std::vector<nlohmann::json> out;
    for (const auto& m : seen)
      if (m.value("t", "") == tag) out.push_back(m);
    return out;
  }
  // Reads on until the relay closes this browser's socket.
  bool closed_within(std::chrono::milliseconds limit) { return ws_.closed_within(limit); }

  std::string up;
  std::int64_t clock_off_ms = 0;     // how far this browser's belief of the host's clock is off
  bool older_page = false;           // a page from before stamped nonces
  std::string last_sealed;           // the payload sent last, as sealed
  std::vector<nlohmann::json> seen;  // opened messages, in order
  std::vector<std::string> frames;   // types of the relay's own frames ("host_gone", "error", ...)

 private:
  zv::testing::relay::Ws ws_;
};

}  // namespace zv::server::relay_testing
