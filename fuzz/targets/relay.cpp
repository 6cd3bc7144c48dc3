// Frames through the internet relay: the host's reading of what the relay sends (a participant's
// message in the relay's own form, any other frame), and the relay's own handling of a message
// (its rooms, as the service hands them every text frame) from each kind of connection: a host and
// a browser that greet with it, and a host and a browser of a room who send it.
#include <filesystem>
#include <iostream>
#include <memory>

#include "common/json/strict.hpp"
#include "eingabe.hpp"
#include "file_store.hpp"
#include "reservations.hpp"
#include "rooms.hpp"
#include "server/relay_host.hpp"

namespace zv::fuzz {
namespace {

namespace rooms = relay::rooms;

// A connection that checks what the relay sends it: every frame must be one JSON value.
class Connection final : public rooms::Peer {
 public:
  Connection(bool host, std::string from) {
    is_host = host;
    address = std::move(from);
  }
  void send(rooms::Shared frame) override {
    if (!common::json::parse(*frame, {.max_depth = 64})) __builtin_trap();
  }
  void finish() override {}
};

// The rooms log every host that comes and goes; thousands of runs a second would bury the
// fuzzer's own report.
class Unlogged {
 public:
  Unlogged() : kept_(std::cerr.rdbuf(nullptr)) {}
  ~Unlogged() {
    std::cerr.rdbuf(kept_);
    std::cerr.clear();
  }
  Unlogged(const Unlogged&) = delete;
  Unlogged& operator=(const Unlogged&) = delete;

 private:
  std::streambuf* kept_;
};

void through_the_rooms(std::string_view t) {
  const Unlogged quiet;
  const auto dir = scratch() / "relay";
  // Each input starts from an empty book: claims of earlier inputs would pile up in it.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  constexpr std::int64_t now = 1'800'000'000;
  relay::reservations::Book book(dir / "reservations.json", now);
  relay::file_store::Store store(dir / "files");
  rooms::Relay relay(100, book, store, [] { return now; });
  const auto host = std::make_shared<Connection>(true, "192.0.2.1");
  const auto browser = std::make_shared<Connection>(false, "192.0.2.2");
  relay.on_text(host, R"({"v":1,"t":"hello","d":{"role":"host","room":"fuzz","host_token":"t","confirms":true}})");
  relay.on_text(browser, R"({"v":2,"t":"hello","d":{"role":"participant","room":"fuzz"}})");
  relay.on_text(host, R"({"v":1,"t":"peer_ok","d":{"cid":"1"}})");
  const auto new_host = std::make_shared<Connection>(true, "192.0.2.3");
  const auto new_browser = std::make_shared<Connection>(false, "192.0.2.4");
  relay.on_text(new_host, t);
  relay.on_text(new_browser, t);
  relay.on_text(browser, t);
  relay.on_text(host, t);
  for (const auto& peer : {new_browser, new_host, browser, host}) relay.on_closed(peer);
}

}  // namespace

void one_relay(Bytes bytes) {
  const std::string_view t = text(bytes);
  if (const auto m = server::relay_host::relayed_message(t)) {
    // Views into the text, nothing else.
    if (m->from.data() < t.data() || m->payload.data() + m->payload.size() > t.data() + t.size()) __builtin_trap();
  }
  (void)server::relay_host::parse_frame(t);
  through_the_rooms(t);
}

}  // namespace zv::fuzz
