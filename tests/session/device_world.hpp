#pragma once
// A lesson in miniature for the engine's device side: the engine with its real codec, a fake
// clock, a store writer stub whose queue the test can watch (instant, or held shut until opened),
// and simulated devices that read their messages as the wire carries them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <functional>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "common/i18n.hpp"
#include "engine_harness.hpp"

namespace zv::session::testing {

// The store writer stub: takes operations in order and runs an answer's completion.
class StubWriter {
 public:
  StubWriter(boost::asio::io_context& io, bool open)
      : io_(io), channel_(rt::mpsc::channel<PersistOp>(persist_capacity)) {
    if (open) this->open();
  }
  rt::mpsc::Sender<PersistOp> sender() { return channel_.sender; }
  void open() {
    opened = true;
    boost::asio::co_spawn(io_, drain(), boost::asio::detached);
  }
  std::atomic<bool> opened{false};
  std::size_t queued() const { return channel_.receiver.queued(); }
  std::vector<PersistOp> applied() {
    std::lock_guard lock(mutex_);
    return applied_;
  }
  template <class Op>
  std::vector<Op> applied_of() {
    std::vector<Op> out;
    for (auto& op : applied())
      if (auto* o = std::get_if<Op>(&op)) out.push_back(*o);
    return out;
  }

 private:
  boost::asio::awaitable<void> drain() {
    while (auto op = co_await channel_.receiver.recv()) {
      // An answer is listed as applied before its device is told: a check that reads the list
      // after the acknowledgement finds it there.
      std::function<void()> committed;
      if (auto* a = std::get_if<persist::RecordAnswer>(&*op)) {
        std::optional<persist::StoredAnswer> stored;
        if (lose && lose(*a, stored)) {
          // The write failed: as the real writer, off the engine's thread.
          std::thread([f = std::move(a->after_failure), stored]() mutable {
            if (f) f(std::move(stored));
          }).detach();
          continue;
        }
        committed = std::exchange(a->after_commit, nullptr);
      }
      // A teacher's change is told it is stored, as the real writer does after its commit.
      std::visit(
          [](auto& o) {
            if constexpr (requires { o.done(persist::Stored::yes); })
              if (o.done) std::exchange(o.done, nullptr)(persist::Stored::yes);
          },
          *op);
      {
        std::lock_guard lock(mutex_);
        applied_.push_back(std::move(*op));
      }
      if (committed) committed();
    }
  }

 public:
  // When set and true for an answer, its write fails; `stored` is what the database still holds.
  std::function<bool(const persist::RecordAnswer&, std::optional<persist::StoredAnswer>& stored)> lose;

 private:
  boost::asio::io_context& io_;
  rt::mpsc::Channel<PersistOp> channel_;
  std::mutex mutex_;
  std::vector<PersistOp> applied_;
};

struct WorldOptions {
  bool writer = true;       // with a store writer at all
  bool writer_open = true;  // its queue drained from the start
  RateLimits limits = {};
  std::chrono::milliseconds wall_period{1000};
};

class World {
 public:
  explicit World(state::SessionState s = state::SessionState("ABC123", {}), WorldOptions o = {})
      : work_(boost::asio::make_work_guard(io)), writer(io, o.writer_open) {
    EngineOptions options;
    options.clock = clock.clock();
    options.limits = o.limits;
    options.wall_period = o.wall_period;
    std::optional<rt::mpsc::Sender<PersistOp>> persist;
    if (o.writer) persist = writer.sender();
    handle = spawn_on(io.get_executor(), std::move(s), std::move(persist), std::move(options));
    thread_ = std::thread([this] { io.run(); });
  }
  ~World() {
    work_.reset();
    io.stop();
    thread_.join();
  }

  void send(EngineCmd c) { ASSERT_TRUE(handle.send_blocking(std::move(c), 5000ms)); }
  template <class T, class Make>
  std::optional<T> ask(Make make) {
    auto [tx, rx] = rt::oneshot::channel<T>();
    send(make(std::move(tx)));
    return rx.recv_blocking(5000ms);
  }
  Result result(const std::function<EngineCmd(ResultReply)>& make) {
    auto r = ask<Result>(make);
    EXPECT_TRUE(r.has_value()) << "no reply";
    return r ? *r : Result();
  }
  void ack(const std::function<EngineCmd(AckReply)>& make) { EXPECT_TRUE(ask<Ack>(make)); }

  JoinOutcome join(cmd::Join j) {
    auto r = ask<JoinOutcome>([&](rt::oneshot::Sender<JoinOutcome> tx) {
      j.reply = std::move(tx);
      return std::move(j);
    });
    EXPECT_TRUE(r.has_value()) << "no join reply";
    return r ? std::move(*r) : JoinOutcome(std::unexpected(engine_error_msg("none", "")));
  }
  JoinOutcome join_named(std::string id, std::string name) {
    cmd::Join j;
    j.client_id = std::move(id);
    j.name = std::move(name);
    return join(std::move(j));
  }
  // Waits until the engine has handled everything sent before, and an open writer has taken it.
  void settle() {
    ASSERT_TRUE(ask<std::uint32_t>([](auto tx) { return cmd::NextParticipantNo{std::move(tx)}; }));
    if (!writer.opened) return;
    ASSERT_TRUE(eventually([&] { return writer.queued() == 0; }));
    // The writer runs on the engine's thread: once this runs, what it took is applied.
    std::atomic<bool> passed{false};
    boost::asio::post(io, [&] { passed = true; });
    ASSERT_TRUE(eventually([&] { return passed.load(); }));
  }

  Device device(std::string id) { return Device(std::move(id), handle.subscribe()); }
  Subscriber subscriber() { return Subscriber(handle.subscribe()); }

  FakeClock clock;
  boost::asio::io_context io;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;

 public:
  StubWriter writer;
  EngineHandle handle;

 private:
  std::thread thread_;
};

// The messages of one type a device received, their payloads in order.
inline std::vector<nlohmann::json> received(Device& d, std::string_view type) {
  std::vector<nlohmann::json> out;
  for (const auto& w : d.wire()) {
    auto env = nlohmann::json::parse(w);
    if (env["t"] == type) out.push_back(env.contains("d") ? env["d"] : nlohmann::json());
  }
  return out;
}

inline const protocol::msg::Error& refusal(const JoinOutcome& o) {
  return std::get<protocol::msg::Error>(o.error().value);
}

// Runs a block under an interface language and restores German.
struct Locale {
  explicit Locale(std::string_view tag) { common::i18n::set_locale(tag); }
  ~Locale() { common::i18n::set_locale("de"); }
};

inline state::PlaylistItem item(std::int64_t sq_id, std::string qtype = "mc_single",
                                nlohmann::json options = nlohmann::json::object()) {
  state::PlaylistItem i;
  i.sq_id = sq_id;
  i.question_id = sq_id;
  i.qtype = std::move(qtype);
  i.title = "Q" + std::to_string(sq_id);
  i.options = std::move(options);
  return i;
}

// The expected outcome of a command the engine refuses.
inline Result failed(SessionError::Code c) { return std::unexpected(SessionError(c)); }

// The "t" of every message the device received, in order.
inline std::vector<std::string> types(Device& d) {
  std::vector<std::string> out;
  for (const auto& w : d.wire()) out.push_back(nlohmann::json::parse(w)["t"]);
  return out;
}

// Every client id that got a message of this type, and how often.
inline std::multiset<std::string> receivers(Subscriber& sub, std::string_view type) {
  sub.pump();
  std::multiset<std::string> out;
  for (const auto& e : sub.events)
    if (const auto* t = std::get_if<event::ToClient>(e.get()); t && nlohmann::json::parse(t->wire)["t"] == type)
      out.insert(t->client_id);
  return out;
}

// Two choices; the graded form marks "a" correct.
inline const nlohmann::json kChoices =
    nlohmann::json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}]})");
inline const nlohmann::json kGradedChoices =
    nlohmann::json::parse(R"({"choices":[{"id":"a","text":"A"},{"id":"b","text":"B"}],"correct":["a"]})");

}  // namespace zv::session::testing
