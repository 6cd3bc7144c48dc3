// The real relay process crowded by one pupil's device beside a class: connections that never send a
// byte, at the school address's share and past the listener's, and new phones that must still get in.
#include <gtest/gtest.h>

#include <thread>

#include "relay_harness.hpp"

namespace {

using namespace zv::testing::relay;
using nlohmann::json;

// The teacher's program as a host: it confirms a browser on the first payload it can open, its
// sealed join.
struct ConfirmingHost {
  ConfirmingHost(const RelayProcess& relay, std::string name) : port(relay.port), room(std::move(name)) {
    ws = std::make_unique<Ws>(port, "/relay?role=host");
    ws->send(host_hello(room, "tok", std::nullopt, true));
    const auto ok = ws->read(10s);
    greeted = ok && (*ok)["t"] == "hello_ok";
  }

  // A new phone from `source`: the time from its connect to its hello_ok; it sends its join and
  // its host confirms it. Nothing when it was refused or closed. The phone is kept in `phones`.
  std::optional<std::chrono::milliseconds> phone(const std::string& source, std::vector<std::unique_ptr<Ws>>& phones,
                                                 std::string& why) {
    const auto started = std::chrono::steady_clock::now();
    try {
      phones.push_back(std::make_unique<Ws>(port, "/relay", source));
    } catch (const std::exception& e) {
      why = std::string("closed during handshake: ") + e.what();
      return std::nullopt;
    }
    phones.back()->send(browser_hello(room));
    const auto ok = phones.back()->read(10s);
    if (!ok || (*ok)["t"] != "hello_ok") {
      why = ok ? ok->dump() : "no answer";
      return std::nullopt;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const std::string join = "join-" + std::to_string(++joins_);
    phones.back()->send(msg(join, {}, 2));
    for (;;) {
      const auto frame = ws->read(5s);
      if (!frame) {
        why = "the host got no join";
        return std::nullopt;
      }
      if ((*frame)["t"] != "msg" || (*frame)["d"]["payload"] != join) continue;
      ws->send(json{{"v", 1}, {"t", "peer_ok"}, {"d", {{"cid", (*frame)["d"]["from"]}}}});
      return took;
    }
  }

  int port;
  std::string room;
  std::unique_ptr<Ws> ws;
  bool greeted = false;
  int joins_ = 0;
};

// Every phone of the class still reads what its host sends to all.
void class_hears_its_host(ConfirmingHost& host, std::vector<std::unique_ptr<Ws>>& phones) {
  host.ws->send(msg("still-here"));
  for (std::size_t i = 0; i < phones.size(); ++i) {
    std::optional<json> got;
    while ((got = phones[i]->read(5s)) && (*got)["d"].value("payload", "") != "still-here") {
    }
    ASSERT_TRUE(got) << "phone " << i << " of the class was closed";
    EXPECT_EQ((*got)["d"]["payload"], "still-here");
  }
}

// One device behind the school's address holds connections that never send a byte, up to the
// address's share of 1,536 beside the class's 200 phones: new phones of the school still join
// within 5 s each, the silent connections closing for them; no phone of the class goes.
TEST(RelayCrowd, SilentConnectionsAtTheSchoolsShareMakeWayForItsNewPhones) {
  constexpr int kShare = 1536;
  constexpr int kClass = 200;
  constexpr int kNew = 35;
  const std::string school = "127.0.0.9";
  if (SoftLimit::hard() < 4096) GTEST_SKIP() << "the hard descriptor limit " << SoftLimit::hard() << " is below 4,096";
  SoftLimit limit(4096);
  ASSERT_TRUE(limit.ok());
  RelayProcess relay(fresh_dir("school-share"));
  ConfirmingHost host(relay, "SCHOOL");
  ASSERT_TRUE(host.greeted);
  std::vector<std::unique_ptr<Ws>> klass;
  std::string why;
  for (int i = 0; i < kClass; ++i) ASSERT_TRUE(host.phone(school, klass, why)) << "class phone " << i << ": " << why;

  std::vector<int> silent;
  for (int i = 0; i < kShare - kClass; ++i)
    if (const int fd = connect_from(relay.port, school); fd >= 0) silent.push_back(fd);
  ASSERT_EQ(silent.size(), static_cast<std::size_t>(kShare - kClass));

  std::vector<std::unique_ptr<Ws>> newcomers;
  for (int i = 0; i < kNew; ++i) {
    const auto took = host.phone(school, newcomers, why);
    ASSERT_TRUE(took) << "new phone " << i << ": " << why;
    EXPECT_LT(*took, 5s) << "new phone " << i;
  }
  class_hears_its_host(host, klass);
  std::size_t made_room = 0;
  for (const int fd : silent) made_room += closed_by_relay(fd);
  EXPECT_GE(made_room, static_cast<std::size_t>(kNew)) << "the new phones came in past the share";
  for (const int fd : silent) ::close(fd);
}

// Three devices hold silent connections at their addresses' shares, more than the relay's listener
// holds under 4,096 descriptors (3,584), and open a new one for each the relay closes: the
// teacher's host still greets in, and every new phone of another address joins within 5 s.
TEST(RelayCrowd, SilentConnectionsPastTheListenersShareMakeWayForTheHostAndNewPhones) {
  constexpr int kPerAddress = 1536;
  constexpr int kPhones = 14;
  if (SoftLimit::hard() < 5200) GTEST_SKIP() << "the hard descriptor limit " << SoftLimit::hard() << " is below 5,200";
  std::unique_ptr<RelayProcess> relay;
  {
    SoftLimit for_the_relay(4096);
    ASSERT_TRUE(for_the_relay.ok());
    relay = std::make_unique<RelayProcess>(fresh_dir("listener-share"));
  }
  SoftLimit for_the_test(5200);
  ASSERT_TRUE(for_the_test.ok());
  const std::vector<std::string> sources = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::map<std::string, std::vector<int>> silent;
  const auto top_up = [&] {
    for (const auto& source : sources) {
      auto& fds = silent[source];
      std::erase_if(fds, [](int fd) {
        if (!closed_by_relay(fd)) return false;
        ::close(fd);
        return true;
      });
      while (fds.size() < static_cast<std::size_t>(kPerAddress))
        if (const int fd = connect_from(relay->port, source); fd >= 0) fds.push_back(fd);
    }
  };
  top_up();
  top_up();
  ConfirmingHost host(*relay, "LISTENER");
  ASSERT_TRUE(host.greeted) << "the teacher's host was closed behind the silent connections";
  std::vector<std::unique_ptr<Ws>> phones;
  std::string why;
  for (int i = 0; i < kPhones; ++i) {
    top_up();
    const auto took = host.phone("127.0.1." + std::to_string(i + 1), phones, why);
    ASSERT_TRUE(took) << "new phone " << i << ": " << why;
    EXPECT_LT(*took, 5s) << "new phone " << i;
  }
  class_hears_its_host(host, phones);
  for (const auto& [source, fds] : silent)
    for (const int fd : fds) ::close(fd);
}

// The device tops its silent connections up faster than a phone joins: between the phone's hello
// and its sealed join, as many new ones come from the school's address as it may hold. They close
// the silent ones before them (past their grace) and one another, never the phone that has
// greeted; its host still hears its join and the phone its host.
TEST(RelayCrowd, SilentConnectionsToppedUpFasterThanAJoinCloseEachOtherNotThePhone) {
  constexpr int kShare = 1536;
  const std::string school = "127.0.0.9";
  if (SoftLimit::hard() < 4096) GTEST_SKIP() << "the hard descriptor limit " << SoftLimit::hard() << " is below 4,096";
  SoftLimit limit(4096);
  ASSERT_TRUE(limit.ok());
  RelayProcess relay(fresh_dir("topped-up"));
  ConfirmingHost host(relay, "TOPPED");
  ASSERT_TRUE(host.greeted);
  std::vector<int> before;
  for (int i = 0; i < kShare - 1; ++i)
    if (const int fd = connect_from(relay.port, school); fd >= 0) before.push_back(fd);
  std::vector<std::unique_ptr<Ws>> phone;
  phone.push_back(std::make_unique<Ws>(relay.port, "/relay", school));
  phone.back()->send(browser_hello("TOPPED"));
  const auto ok = phone.back()->read(10s);
  ASSERT_TRUE(ok && (*ok)["t"] == "hello_ok") << (ok ? ok->dump() : "no answer");
  // The relay took the silent ones before the phone; a just-admitted one has a grace of 150 ms.
  std::this_thread::sleep_for(400ms);
  std::vector<int> after;
  for (int i = 0; i < kShare; ++i)
    if (const int fd = connect_from(relay.port, school); fd >= 0) after.push_back(fd);
  ASSERT_EQ(after.size(), static_cast<std::size_t>(kShare));
  // The last of them makes room by closing one of its own burst. The kernel completes the
  // connections before the relay takes them from its backlog, which on a busy machine takes a
  // while: wait for the closes themselves.
  const auto closed_of = [&](const std::vector<int>& fds) {
    std::size_t closed = 0;
    for (const int fd : fds) closed += closed_by_relay(fd);
    return closed;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t closed_before = 0;
  while (((closed_before = closed_of(before)) < before.size() || closed_of(after) == 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(closed_before, before.size()) << "the silent ones before the phone";
  EXPECT_EQ(closed_of(after), 1u) << "one of the burst after the phone";
  phone.back()->send(msg("join-on-its-way", {}, 2));
  std::optional<json> join;
  while ((join = host.ws->read(5s)) && (*join)["t"] != "msg") {
  }
  ASSERT_TRUE(join) << "the host got no join: the phone that had greeted was closed";
  host.ws->send(json{{"v", 1}, {"t", "peer_ok"}, {"d", {{"cid", (*join)["d"]["from"]}}}});
  class_hears_its_host(host, phone);
  for (const int fd : before) ::close(fd);
  for (const int fd : after) ::close(fd);
}

// A device behind the school's address sends hello after hello with the projected room code alone,
// past the address's budget of hellos that come to nothing, and holds more of them open in every
// round: the school's new phones still join within 5 s in each of six rounds, and the oldest of the
// held hellos close for them.
TEST(RelayCrowd, HellosWithOnlyTheRoomCodeKeepNoNewPhoneOfTheSchoolOut) {
  const std::string school = "127.0.0.9";
  RelayProcess relay(fresh_dir("hellos"));
  ConfirmingHost host(relay, "HELLOS");
  ASSERT_TRUE(host.greeted);
  for (int i = 0; i < 2100; ++i) {
    Ws knock(relay.port, "/relay", school);
    knock.send(browser_hello("HELLOS"));
    knock.read();
  }
  std::vector<std::unique_ptr<Ws>> held;
  std::vector<std::unique_ptr<Ws>> phones;
  std::string why;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 80; ++i) {
      held.push_back(std::make_unique<Ws>(relay.port, "/relay", school));
      held.back()->send(browser_hello("HELLOS"));
    }
    for (int i = 0; i < 5; ++i) {
      const auto took = host.phone(school, phones, why);
      ASSERT_TRUE(took) << "round " << round << ", new phone " << i << ": " << why;
      EXPECT_LT(*took, 5s) << "round " << round << ", new phone " << i;
    }
  }
  class_hears_its_host(host, phones);
  EXPECT_TRUE(held.front()->closed_within(5s)) << "the oldest held hello stays beside the phones";

  // More held hellos than may wait come between a phone's sealed join and its host's confirmation:
  // they close one another, not the phone that has sent its join.
  std::vector<std::unique_ptr<Ws>> joining;
  joining.push_back(std::make_unique<Ws>(relay.port, "/relay", school));
  joining.back()->send(browser_hello("HELLOS"));
  const auto ok = joining.back()->read(10s);
  ASSERT_TRUE(ok && (*ok)["t"] == "hello_ok") << (ok ? ok->dump() : "no answer");
  joining.back()->send(msg("join-before-the-hellos", {}, 2));
  std::optional<json> join;
  while ((join = host.ws->read(5s)) && (*join)["d"].value("payload", "") != "join-before-the-hellos") {
  }
  ASSERT_TRUE(join) << "the host got no join";
  for (int i = 0; i < 80; ++i) {
    held.push_back(std::make_unique<Ws>(relay.port, "/relay", school));
    held.back()->send(browser_hello("HELLOS"));
    ASSERT_TRUE(held.back()->read(5s)) << "held hello " << i;
  }
  host.ws->send(json{{"v", 1}, {"t", "peer_ok"}, {"d", {{"cid", (*join)["d"]["from"]}}}});
  class_hears_its_host(host, joining);
}

}  // namespace
