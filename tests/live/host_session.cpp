// A live session on the participant server's real ports 8712-8715: the whole road through the
// test host (commands over HTTP, devices over WebSocket, interface events), its durability when
// the host is killed, and a start when every port is taken.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "common/http_client.hpp"
#include "server/server_harness.hpp"
#include "start_fixture.hpp"
#include "support/event_log.hpp"
#include "support/testhost_process.hpp"

namespace zv::live {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::testing::Device;

// The test host on a data folder; it can be killed and started again on the same folder.
class Host {
 public:
  // The process is started within the constructor, so a Host can take commands and report its port
  // as soon as it exists.
  explicit Host(fs::path data) : data_(std::move(data)) { start(); }

  // emplace destroys a process object still held before it builds the new one. The folder stays
  // the same, so a restart finds the data of the earlier run.
  void start() { process_.emplace(ZV_TESTHOST, data_); }
  void kill_now() { process_->kill_now(); }
  // SIGTERM: the host's exit path; true when it ended within 20 s.
  bool terminate() { return process_->terminate(); }
  // Hands back the HTTP status with the body instead of judging it, so the caller decides what
  // counts as a failure and can print the body.
  std::pair<long, json> invoke(const std::string& name, const json& args) {
    return process_->invoke(name, args, std::chrono::seconds(30));
  }
  // The port for commands and events. Devices join on a different one, which session_prepare
  // returns in its answer.
  int port() const { return process_->port(); }

 private:
  fs::path data_;
  std::optional<::zv::testing::TestHostProcess> process_;
};

using ::zv::testing::EventLog;

struct Lesson {
  std::int64_t question = 0;
  std::int64_t playlist = 0;
  json join;
};

// The order matters: the question and the playlist must exist before their ids can be linked, and
// the session is prepared from both. The lesson has a single question, which is why the tests
// address it as sq_id 1.
Lesson start_lesson(Host& host) {
  Lesson l;
  const json input{{"qtype", "open"}, {"title", "Was bleibt?"}, {"options_json", "{}"}};
  auto [s1, q] = host.invoke("question_create", {{"input", input}});
  EXPECT_EQ(s1, 200) << q;
  l.question = q.get<std::int64_t>();
  auto [s2, p] = host.invoke("playlist_create", {{"name", "Stunde"}});
  EXPECT_EQ(s2, 200) << p;
  l.playlist = p.get<std::int64_t>();
  auto [s3, added] = host.invoke("playlist_add_questions", {{"playlistId", l.playlist}, {"questionIds", {l.question}}});
  EXPECT_EQ(s3, 200) << added;
  auto [s4, join] = host.invoke("session_prepare",
                                {{"joinMode", "anonymous"}, {"questionIds", {l.question}}, {"playlistId", l.playlist}});
  EXPECT_EQ(s4, 200) << join;
  l.join = join;
  return l;
}

// Returns null when the socket does not open or no state arrives within ten seconds. Waiting for
// the state means that the join has been answered before the caller opens a question.
std::unique_ptr<Device> joined(int port, const std::string& id, const std::string& code) {
  auto d = std::make_unique<Device>(static_cast<std::uint16_t>(port), std::map<std::string, std::string>{},
                                    server::testing::another_phone_address());
  if (!d->open()) return nullptr;
  d->join(id, code);
  if (!d->read_until("state", std::chrono::seconds(10))) return nullptr;
  return d;
}

// The submit id comes back in the acknowledgement, which lets a sender tell which of its answers
// was confirmed.
std::string answer(const std::string& submit, const std::string& text) {
  return json{
      {"v", 2}, {"t", "answer_submit"}, {"d", {{"sq_id", 1}, {"submit_id", submit}, {"payload", {{"text", text}}}}}}
      .dump();
}

TEST(HostSession, ThirtyDevicesAnswerThroughTheRealServer) {
  const auto dir = testing::fresh_dir("host");
  {
    Host host(dir / "data");
    // The log is attached before the lesson starts, so the presence events of the first joins are
    // not missed.
    EventLog events(host.port());
    const Lesson l = start_lesson(host);
    const auto code = l.join.at("code").get<std::string>();
    const int port = l.join.at("port").get<int>();
    EXPECT_GE(port, 8712);
    EXPECT_LE(port, 8715);

    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < 30; ++i) {
      devices.push_back(joined(port, "dev-" + std::to_string(i), code));
      ASSERT_TRUE(devices.back()) << "device " << i << " did not join";
    }
    auto [open_status, opened] = host.invoke("session_open_question", {{"sqId", 1}});
    ASSERT_EQ(open_status, 200) << opened;
    // The whole round is sent before any acknowledgement is read, so the server has to cope with
    // answers from many devices at once.
    for (int i = 0; i < 30; ++i) devices[i]->send(answer("s" + std::to_string(i), "Antwort " + std::to_string(i)));
    for (int i = 0; i < 30; ++i) {
      const auto ack = devices[i]->read_until("answer_ack", std::chrono::seconds(10));
      ASSERT_TRUE(ack) << "device " << i << " got no acknowledgement";
    }
    const auto current = host.invoke("session_current", json::object()).second;
    EXPECT_EQ(current.at("code"), code);

    // Interface events travel apart from the devices' acknowledgements and may arrive later, hence
    // the wait.
    ASSERT_TRUE(testing::eventually([&] { return events.named("session://answer_in").size() >= 30; }));
    const auto answers = events.named("session://answer_in");
    std::set<std::string> senders;
    for (const auto& a : answers) {
      senders.insert(a.at("client_id").get<std::string>());
      EXPECT_EQ(a.at("sq_id"), 1);
    }
    // The set drops repeats. Thirty events from 29 devices would satisfy the wait above but fail
    // here.
    EXPECT_EQ(senders.size(), 30u);
    const auto presence = events.named("session://presence");
    EXPECT_GE(presence.size(), 30u);
    for (const auto& p : presence) EXPECT_EQ(p.size(), 2u) << p;
    const auto states = events.named("session://state");
    EXPECT_GE(states.size(), 1u);
    // One snapshot per event would give at least as many states as answers and presence events
    // together, for example 60 for 30 of both. Staying below that sum shows that several events
    // share a snapshot.
    EXPECT_LT(states.size(), answers.size() + presence.size()) << "snapshots are not throttled";

    {
      SQLite::Database db((dir / "data" / "zentavio.db").string(), SQLite::OPEN_READONLY);
      SQLite::Statement count(
          db,
          "SELECT count(*) FROM answers a JOIN session_participants p ON p.id = a.session_participant_id "
          "WHERE p.client_id LIKE 'dev-%'");
      ASSERT_TRUE(count.executeStep());
      EXPECT_EQ(count.getColumn(0).getInt(), 30);
    }

    devices.clear();
    EXPECT_TRUE(host.terminate());
  }
  SQLite::Database db((dir / "data" / "zentavio.db").string(), SQLite::OPEN_READONLY);
  // No session_end was sent, so the host's exit on SIGTERM has to close the session row, and the
  // playlist's time log below, by itself.
  SQLite::Statement open_rows(db, "SELECT count(*) FROM sessions WHERE ended_at IS NULL");
  ASSERT_TRUE(open_rows.executeStep());
  EXPECT_EQ(open_rows.getColumn(0).getInt(), 0) << "the exit left the session open";
  SQLite::Statement open_log(db, "SELECT count(*) FROM playlist_time_log WHERE ended_at IS NULL");
  ASSERT_TRUE(open_log.executeStep());
  EXPECT_EQ(open_log.getColumn(0).getInt(), 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(HostSession, EveryAcknowledgedAnswerSurvivesAKill) {
  const auto dir = testing::fresh_dir("durable");
  // Up to 30 × 100 = 3000 answers are sent, far more than the 300 acknowledgements awaited before
  // the kill, so the kill is meant to fall into running traffic.
  constexpr int kDevices = 30, kEach = 100;
  std::map<std::string, int> last_acked;  // client id -> highest acknowledged answer number
  {
    Host host(dir / "data");
    const Lesson l = start_lesson(host);
    const auto code = l.join.at("code").get<std::string>();
    const int port = l.join.at("port").get<int>();
    std::vector<std::unique_ptr<Device>> devices;
    for (int i = 0; i < kDevices; ++i) {
      devices.push_back(joined(port, "dur-" + std::to_string(i), code));
      ASSERT_TRUE(devices.back());
    }
    ASSERT_EQ(host.invoke("session_open_question", {{"sqId", 1}}).first, 200);

    // The main thread polls this counter while the device threads raise it, so it is atomic. The
    // map last_acked needs the mutex, because inserting a key changes the map for the other
    // threads too.
    std::atomic<int> acks{0};
    std::mutex mutex;
    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
      // The index is captured by value, since the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        auto& d = *devices[i];
        const std::string id = "dur-" + std::to_string(i);
        // The kill may come while a device still sends (acknowledgements can outrun the sending);
        // its socket then fails, as a phone's does, and it stops.
        try {
          // The number serves as both submit id and text. The acknowledgement therefore names the
          // same number that the stored payload holds, and the two can be compared after the kill.
          for (int n = 0; n < kEach; ++n) d.send(answer(std::to_string(n), std::to_string(n)));
        } catch (const std::exception&) {
        }
        for (;;) {
          const auto ack = d.read_until("answer_ack", std::chrono::seconds(5));
          // No acknowledgement within five seconds, or a stream ended by the kill, finishes the
          // thread; there is no other way out of the loop.
          if (!ack) return;
          const int n = std::stoi(ack->at("d").at("submit_id").get<std::string>());
          std::lock_guard lock(mutex);
          // Keeps the highest number even if acknowledgements arrive out of order. A device
          // without any gets no entry and is not checked later.
          last_acked[id] = std::max(last_acked[id], n);
          ++acks;
        }
      });
    }
    ASSERT_TRUE(testing::eventually([&] { return acks.load() >= 300; }, std::chrono::seconds(30)));
    host.kill_now();
    // Joining comes after the kill, which ends the streams the threads read from. Once they have
    // ended, last_acked can be read without the lock.
    for (auto& t : threads) t.join();
    // The next start opens the folder again.
    host.start();
    EXPECT_EQ(host.invoke("session_current", json::object()).first, 200);
    // This second host is killed too, so no regular exit tidies the database before it is
    // examined.
    host.kill_now();
  }
  SQLite::Database db((dir / "data" / "zentavio.db").string(), SQLite::OPEN_READONLY);
  ASSERT_FALSE(last_acked.empty());
  for (const auto& [id, n] : last_acked) {
    SQLite::Statement q(
        db,
        "SELECT a.payload_json FROM answers a JOIN session_participants p ON p.id = a.session_participant_id "
        "WHERE p.client_id = ?1");
    q.bind(1, id);
    ASSERT_TRUE(q.executeStep()) << id << " acknowledged but not stored";
    const auto stored = std::stoi(json::parse(q.getColumn(0).getString()).at("text").get<std::string>());
    // The stored number may be ahead of the acknowledged one, because the kill can fall between
    // storing and confirming. With 55 acknowledged, a stored 57 is fine, but 54 would mean a
    // confirmed answer was lost.
    EXPECT_GE(stored, n) << id;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(HostSession, AStartWithEveryPortTakenFails) {
  testing::StartDb db("ports");
  boost::asio::io_context io;
  // The acceptors hold their ports until this vector is destroyed at the end of the test. It is
  // declared after io, so they are closed before their context goes.
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> held;
  for (std::uint16_t port = 8712; port <= 8715; ++port) {
    try {
      // Binding to the any-address occupies the port on all IPv4 interfaces, not just on loopback.
      held.push_back(std::make_unique<boost::asio::ip::tcp::acceptor>(
          io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), port)));
    } catch (const std::exception&) {
      // taken by someone else: just as good
    }
  }
  try {
    session_prepare(db.store, db.mgr, db.app, "cockpit", db.args({db.open}));
    FAIL() << "a start without a free port succeeded";
  } catch (const AppError& e) {
    EXPECT_EQ(e.message(), "Server-Start fehlgeschlagen: Kein Port aus 8712–8715 frei");
  }
  // The failed start must leave nothing half done: no active session in the manager and no open
  // row in the database.
  EXPECT_FALSE(db.mgr.is_active());
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions WHERE ended_at IS NULL"), 0);
}

}  // namespace
}  // namespace zv::live
