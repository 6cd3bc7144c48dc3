// Starting a session over a scripted relay on loopback: the greeting, the answers, a taken room,
// the hall switch and the relay's state in the interface.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "live/current.hpp"
#include "live/launch.hpp"
#include "live/relay_launch.hpp"
#include "live/relay_reserve.hpp"
#include "api/api_server.hpp"
#include "relay_host/fakes.hpp"
#include "server/relay_host.hpp"
#include "session/relay_state.hpp"
#include "start_fixture.hpp"
#include "archive/archive.hpp"
#include "store/einstellungen.hpp"

namespace zv::live {
namespace {

using server::relay_testing::FakeRelay;
using testing::StartDb;
namespace websocket = boost::beast::websocket;

const std::string kOk = R"({"v":1,"t":"hello_ok","d":{"files":false}})";

// A relay whose connections answer the hello with the next of the given answers (the last one
// repeats), record every hello and then read until the host goes away.
class ScriptedRelay {
 public:
  using Answer = std::function<void(FakeRelay::Socket&)>;
  // Captures the text by value, since the answer runs later on a relay thread.
  static Answer says(std::string text) {
    return [text](FakeRelay::Socket& ws) { ws.write(boost::asio::buffer(text)); };
  }

  // The list must not be empty, because serve indexes up to size() - 1. The handler captures this,
  // and relay_ comes last in the initialisation, so the answers are in place before a connection
  // can arrive.
  explicit ScriptedRelay(std::vector<Answer> answers)
      : answers_(std::move(answers)), relay_([this](FakeRelay::Socket& ws) { serve(ws); }) {}

  std::string url() const { return "http://127.0.0.1:" + std::to_string(relay_.port); }
  std::vector<nlohmann::json> hellos() {
    std::lock_guard lock(mutex_);
    return hellos_;
  }
  std::vector<std::string> hello_texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

 private:
  void serve(FakeRelay::Socket& ws) {
    // Read before the lock is taken, so a connection that is slow to greet does not block the
    // getters or another connection.
    const auto text = FakeRelay::read_text(ws);
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(text);
      hellos_.push_back(nlohmann::json::parse(text));
      // With three answers, connections one to three use indexes 0, 1 and 2, and later ones stay
      // at 2.
      answer = answers_[std::min(next_++, answers_.size() - 1)];
    }
    // Runs outside the lock, since an answer may sleep for seconds while the test asks for the
    // hellos.
    answer(ws);
    boost::beast::flat_buffer b;
    boost::system::error_code ec;
    // Keeps the connection open and discards what arrives. The loop ends with the first read
    // error, which is also what a closed connection gives.
    while (!ec) {
      b.clear();
      ws.read(b, ec);
    }
  }

  std::mutex mutex_;
  std::vector<Answer> answers_;
  std::size_t next_ = 0;
  std::vector<nlohmann::json> hellos_;
  std::vector<std::string> texts_;
  FakeRelay relay_;  // last: its threads stop before the script's state goes
};

// Catches only AppError; another exception passes through and fails the test instead of being
// taken for an expected refusal.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.message();
  }
  return "no failure";
}

struct English {
  English() { common::i18n::set_locale("en"); }
  ~English() { common::i18n::set_locale("de"); }
};

// Arguments for a start with one open question over the given relay; saal is the hall switch.
PrepareArgs relayed(StartDb& db, const std::string& url, bool saal = false) {
  auto a = db.args({db.open});
  a.relay_url = url;
  a.saal = saal;
  return a;
}

TEST(RelayLaunch, Addresses) {
  struct Case {
    std::string given, basis, host;
  };
  // Spaces around the address and slashes at its end are dropped, while a path in between is kept.
  // The host address turns http into ws and https into wss. Without a scheme the basis stays as
  // typed and the host address uses wss.
  const Case cases[] = {
      {"https://relay.example.org/", "https://relay.example.org", "wss://relay.example.org/relay?role=host"},
      {"https://relay.example.org/base//", "https://relay.example.org/base",
       "wss://relay.example.org/base/relay?role=host"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", "ws://127.0.0.1:9000/relay?role=host"},
      {"relay.example.org/", "relay.example.org", "wss://relay.example.org/relay?role=host"},
      {"  https://r.example  ", "https://r.example", "wss://r.example/relay?role=host"},
  };
  for (const auto& c : cases) {
    const auto a = relay_adressen(c.given);
    EXPECT_EQ(a.basis, c.basis) << c.given;
    EXPECT_EQ(a.host, c.host) << c.given;
  }
}

TEST(RelayLaunch, ReserveDaysReading) {
  // Whole numbers from 1 to 366 count, with spaces around them or a plus in front. Everything else
  // in the table gives 180: 0 and 367 just outside the range, a negative number, a lone plus,
  // trailing letters, empty text and no setting.
  const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
      {std::nullopt, 180}, {"0", 180},   {"367", 180}, {"abc", 180}, {"", 180},  {" 42 ", 42},
      {"+7", 7},           {"366", 366}, {"1", 1},     {"-3", 180},  {"+", 180}, {"7x", 180},
  };
  for (const auto& [text, days] : cases) EXPECT_EQ(relay_reserve_tage_aus(text), days) << text.value_or("(none)");
}

TEST(RelayLaunch, StartMessages) {
  English en;
  EXPECT_EQ(relay_start_fehler(RelayFehlerArt::Abgelehnt, "room_taken"),
            "The relay rejected the session. Please try again in a moment. (room_taken)");
  EXPECT_EQ(relay_start_fehler(RelayFehlerArt::Unerreichbar, "no answer to hello"),
            "The relay cannot be reached. Please check your internet connection or choose a Wi-Fi access path on the "
            "“Connection” page. (no answer to hello)");
}

TEST(RelayLaunch, StartsOverTheRelay) {
  // The relay is declared before the database in these tests, so the database and its session
  // manager are destroyed first, while the relay is still there.
  ScriptedRelay relay({ScriptedRelay::says(kOk)});
  StartDb db("relay-start");
  // Stored with spaces on purpose: the hello below must carry the number 42, which shows that the
  // setting went through the same reading as above.
  db.store->with([](SQLite::Database& d) { store::einstellungen::schreiben(d, "relay_reserve_tage", " 42 "); });
  // This value is shared by the whole process. Setting it to 1 first proves that the 300 checked
  // below comes from this start and not from an earlier one.
  server::relay_host::RELAY_HOECHSTZAHL = 1;
  const auto info = db.prepare(relayed(db, relay.url() + "/"));

  const auto code = db.one<std::string>("SELECT join_code FROM sessions");
  EXPECT_EQ(info.code, code);
  // The address was passed with a slash at its end, so a single slash before j shows that it was
  // cleaned. The key stands after the #, a part that browsers do not send to the server, and is
  // captured to be compared with the session's own.
  const std::regex link("http://127\\.0\\.0\\.1:[0-9]+/j/" + code + "#k=([A-Za-z0-9_-]{43})");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(info.join_url, m, link)) << info.join_url;
  EXPECT_FALSE(info.saal_url);
  EXPECT_FALSE(info.saal_qr_svg);
  EXPECT_EQ(server::relay_host::RELAY_HOECHSTZAHL.load(), 300);  // hello_ok without a limit
  EXPECT_EQ(server::relay_host::SAAL_ZUSATZ.load(), 0);

  // The result is an optional that is empty when no session is active; a session without a token
  // gives an empty text, which fails the size check.
  const auto token = db.mgr.with_active([&](ActiveSession& s) {
    EXPECT_EQ(s.join_url, info.join_url);
    EXPECT_EQ(s.relay_key, m[1].str());
    EXPECT_TRUE(s.relay_task);
    EXPECT_FALSE(s.zwei_wege);
    return s.relay_host_token.value_or("");
  });
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 43u);
  ASSERT_EQ(relay.hello_texts().size(), 1u);
  // Compares the exact text. The keys come in alphabetical order because nlohmann's default object
  // is sorted, so a field added to the hello has to be put in its sorted place here.
  EXPECT_EQ(relay.hello_texts()[0], R"({"d":{"confirms":true,"host_token":")" + *token +
                                        R"(","max_participants":500,"reserve_days":42,"role":"host","room":")" + code +
                                        R"("},"t":"hello","v":1})");
  // The supervisor reports the connection.
  EXPECT_TRUE(testing::eventually([&] {
    // Events arrive from other threads, so each poll takes the app's lock, and the condition is
    // tried again until the connected report is there.
    std::lock_guard lock(db.app.mutex);
    for (const auto& [name, payload] : db.app.events)
      if (name == "session://relay" && payload == nlohmann::json{{"connected", true}, {"reason", nullptr}}) return true;
    return false;
  }));
  EXPECT_EQ(session_current(db.mgr).at("relay_connected"), true);
  EXPECT_FALSE(info.warning);
  EXPECT_FALSE(session_current(db.mgr).contains("relay_warnung"));
}

TEST(RelayLaunch, PlainHttpAwayFromThisComputer) {
  // The host alone decides, not the start of the text: a name that only begins with localhost or a
  // loopback address is still remote, and what stands before an @ is not the host. Upper case,
  // names ending in .localhost and the whole IPv4 loopback range count as this computer. The
  // wildcard address does not. A missing scheme is not plain, in line with the wss it gets in
  // relay_adressen.
  const std::pair<std::string_view, bool> cases[] = {
      {"http://relay.example.org", true},
      {"HTTP://10.0.0.7:8080/", true},
      {"http://localhost.example.org", true},
      {"http://0.0.0.0:9000", true},
      {"http://127.0.0.1.example.org", true},
      {"http://localhost@evil.example", true},
      {"http://[::2]:9000", true},
      {"http://localhost", false},
      {"http://LOCALHOST:9000/relay", false},
      {"http://zv.localhost", false},
      {"http://127.4.5.6:9000", false},
      {"http://[::1]:9000", false},
      {"http://user@127.0.0.1:9000", false},
      {"https://relay.example.org", false},
      {"relay.example.org", false},
      {"  http://relay.example.org/ ", true},
  };
  for (const auto& [url, plain] : cases) EXPECT_EQ(relay_without_tls(url), plain) << url;
}

TEST(RelayLaunch, PlainHttpRelayStartsWithAWarning) {
  ScriptedRelay relay({ScriptedRelay::says(kOk)});
  StartDb db("relay-plain-http");
  auto url = relay.url();
  // 9 is the length of the loopback address being replaced; the port behind it stays.
  url.replace(url.find("127.0.0.1"), 9, "0.0.0.0");  // reaches this host, yet no browser's secure context
  English en;
  const auto info = db.prepare(relayed(db, url));
  const std::string warning =
      "Warning: the relay is only reachable over http://. Phones then load their page without a secure connection, "
      "cannot encrypt and show a notice instead of the session. Please serve the relay with a certificate over "
      "https://.";
  EXPECT_EQ(info.warning, warning);
  // The same warning goes out three ways: in the start's result, in its JSON, and in the current
  // session's JSON, so that it can still be read after the start.
  EXPECT_EQ(to_json(info).at("warnung"), warning);
  EXPECT_TRUE(info.join_url.starts_with(url + "/j/")) << info.join_url;
  ASSERT_EQ(relay.hellos().size(), 1u);
  EXPECT_EQ(session_current(db.mgr).at("relay_warnung"), warning);
}

TEST(RelayLaunch, HallSwitch) {
  // Runs with the hall on first, so that the second run also shows the extra places going back
  // from 500 to 0.
  for (const bool saal : {true, false}) {
    SCOPED_TRACE(saal ? "hall on" : "hall off");
    ScriptedRelay relay({ScriptedRelay::says(kOk)});
    StartDb db(saal ? "relay-hall-on" : "relay-hall-off");
    const auto info = db.prepare(relayed(db, relay.url(), saal));
    // The server's own address exists in both runs; the switch decides whether the start hands it
    // out as saal_url.
    const auto local = db.mgr.with_active([](ActiveSession& s) { return s.server.join_url; });
    ASSERT_TRUE(local);
    EXPECT_EQ(server::relay_host::SAAL_ZUSATZ.load(), saal ? 500 : 0);
    EXPECT_EQ(db.mgr.zwei_wege(), saal);
    if (saal) {
      EXPECT_EQ(info.saal_url, *local);
      EXPECT_TRUE(info.saal_qr_svg && info.saal_qr_svg->find("<svg ") != std::string::npos);
    } else {
      EXPECT_FALSE(info.saal_url);
      EXPECT_FALSE(info.saal_qr_svg);
    }
    // Only with the hall switch does the server answer on the network's address.
    const std::regex host_port("http://([0-9.]+):([0-9]+)/j/.*");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*local, m, host_port)) << *local;
    // A machine without a network address may only have the loopback one to offer. Connecting to
    // that would succeed with or without the hall, so the check is left out.
    if (m[1] != "127.0.0.1") {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect({boost::asio::ip::make_address(m[1].str()), static_cast<std::uint16_t>(std::stoi(m[2].str()))},
                     ec);
      // Connecting must work with the hall and fail without it; the error text is printed for a
      // mismatch in either direction.
      EXPECT_EQ(!ec, saal) << ec.message();
    }
  }
}

TEST(RelayLaunch, FailedStarts) {
  English en;
  const std::string unreachable =
      "The relay cannot be reached. Please check your internet connection or choose a Wi-Fi access path on the "
      "“Connection” page. (";
  const std::string rejected = "The relay rejected the session. Please try again in a moment. (";
  struct Case {
    const char* name;
    ScriptedRelay::Answer answer;
    std::string expected;
  };
  // Two kinds of failure: an error frame means the relay refused, and its code is the detail, or
  // "?" if it has none. All else counts as unreachable. The large frame is 2 x 1,048,576
  // characters and ends like a closed connection, without a hello_ok. The silent relay sends
  // nothing for eleven seconds and afterwards only reads, so the host has to give up by itself,
  // which makes this case slow.
  const std::vector<Case> cases = {
      {"closes", [](FakeRelay::Socket& ws) { ws.close(websocket::close_code::normal); }, unreachable + "no hello_ok)"},
      {"other frame", ScriptedRelay::says(R"({"t":"x"})"), unreachable + "unexpected answer)"},
      {"error without code", ScriptedRelay::says(R"({"v":1,"t":"error","d":{}})"), rejected + "?)"},
      {"error", ScriptedRelay::says(R"({"v":1,"t":"error","d":{"code":"room_full"}})"), rejected + "room_full)"},
      {"2 MiB frame", ScriptedRelay::says(std::string(2u << 20, 'x')), unreachable + "no hello_ok)"},
      {"silence", [](FakeRelay::Socket&) { std::this_thread::sleep_for(std::chrono::seconds(11)); },
       unreachable + "no answer to hello)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new relay and database for each case, so the count of sessions below speaks for this start
    // alone.
    ScriptedRelay relay({c.answer});
    StartDb db("relay-failure");
    EXPECT_EQ(failure_of([&] { db.prepare(relayed(db, relay.url())); }), c.expected);
    EXPECT_FALSE(db.mgr.is_active());
    // A refused start leaves no session for the archive and the evaluations to count.
    EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
  }
  // Nothing listens: the connection error itself is the detail.
  StartDb db("relay-refused");
  const auto text = failure_of([&] { db.prepare(relayed(db, "http://127.0.0.1:1")); });
  // Only the beginning is compared, because the rest is the system's own text for the connection
  // error.
  EXPECT_TRUE(text.starts_with(unreachable)) << text;
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
}

// A spontaneous start makes its playlist with the session: refused, it leaves neither the playlist
// nor an entry in the trash; started on the local network, the playlist is there and named.
TEST(RelayLaunch, ARefusedSpontaneousStartLeavesNothingBehind) {
  StartDb db("relay-spontaneous");
  // The fixture brings playlists of its own, so the test compares with this count instead of with
  // zero.
  const auto playlists = db.one<std::int64_t>("SELECT count(*) FROM playlists");
  // A start without questions needs allow_empty. Passing no relay makes the same start run on the
  // local network.
  const auto spontaneous = [&](std::optional<std::string> relay) {
    auto a = db.args({});
    a.allow_empty = true;
    a.relay_url = std::move(relay);
    a.new_playlist_name = "Spontaneous 2026-12-28";
    return a;
  };
  EXPECT_NE(failure_of([&] { db.prepare(spontaneous("http://127.0.0.1:1")); }), "no failure");
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM playlists"), playlists);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM papierkorb"), 0);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);

  // Uses the same database and manager as the refused start, and so also shows that the refusal
  // does not stand in the way of the next one.
  const auto join = db.prepare(spontaneous(std::nullopt));
  ASSERT_TRUE(join.playlist_id.has_value());
  // The missing parent shows that the new playlist stands at the top level.
  EXPECT_EQ(db.one<std::string>("SELECT name FROM playlists WHERE id = ?1 AND parent_id IS NULL", *join.playlist_id),
            "Spontaneous 2026-12-28");
  EXPECT_EQ(db.one<std::int64_t>("SELECT playlist_id FROM sessions"), *join.playlist_id);
  EXPECT_EQ(to_json(join)["playlist_id"], *join.playlist_id);
}

// What a child started as the web views start theirs (no closing of descriptors, only the
// close-on-exec flags) inherits: the socket inodes among its open descriptors.
std::set<std::string> sockets_a_child_inherits() {
  int out[2];
  // Both ends are marked close-on-exec, so the child does not get the pipe itself. The dup2 action
  // below gives it a copy as its standard output, and that copy does not carry the flag.
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The shell lists its own descriptors: $$ is its process id, and readlink prints a socket as
  // socket:[inode].
  const char* argv[] = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\"; done", nullptr};
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  // The end of the output is seen only because the parent has closed its own write end above; with
  // that still open, read would wait forever. A read error ends the loop as well.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::set<std::string> inodes;
  const std::regex socket_link(R"(socket:\[(\d+)\])");
  // Group 1 is the bare inode number, the same form that tcp_sockets uses as its key, so the two
  // can be matched as text.
  for (std::sregex_iterator it(text.begin(), text.end(), socket_link), end; it != end; ++it) inodes.insert((*it)[1]);
  return inodes;
}

// The TCP sockets of this machine's IPv4 table by inode: (local port, remote port).
std::map<std::string, std::pair<unsigned, unsigned>> tcp_sockets() {
  std::map<std::string, std::pair<unsigned, unsigned>> out;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Skips the heading line of the table.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // The inode is the tenth column. The queue sizes and the timer are pairs joined by a colon, so
    // each pair reads as one word.
    row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const auto port = [](const std::string& address) {
      // The port is the hexadecimal part after the colon: 1F90 gives 8080.
      return static_cast<unsigned>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    out[inode] = {port(local), port(remote)};
  }
  return out;
}

// A connection that a server accepts and holds while the child starts.
struct HeldConnection {
  // The test's own end is close-on-exec as well, so it does not turn up among the child's sockets.
  // The servers' ends are what is being examined.
  explicit HeldConnection(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  // Closing happens at the end of the test, so the accepted connections are still open when the
  // child starts.
  ~HeldConnection() { ::close(fd); }
  int fd;
};

// The listening ports, their accepted connections and the relay link stay with the program: a web
// view's child that inherited one would keep a port open (and unanswered) after the program closed it.
TEST(RelayLaunch, AChildInheritsNoSocketOfTheServersOrTheRelayLink) {
  ScriptedRelay relay({ScriptedRelay::says(kOk)});
  StartDb db("relay-cloexec");
  const auto info = db.prepare(relayed(db, relay.url()));
  api::testing::ApiServer api;
  ASSERT_NE(api.port(), 0);
  // The relay's address ends in its port, so the text after the last colon is the number.
  const auto relay_port = static_cast<unsigned>(std::stoul(relay.url().substr(relay.url().rfind(':') + 1)));
  HeldConnection to_api(api.port());
  HeldConnection to_server(info.port);
  // Both servers have accepted when the table shows a second socket on their port.
  const auto accepted = [&](unsigned port) {
    int n = 0;
    // Counts rows whose local port is the server's: its listener and the accepted end. The
    // client's end has that port as its remote one and is not counted.
    for (const auto& [inode, ports] : tcp_sockets()) n += ports.first == port;
    return n >= 2;
  };
  ASSERT_TRUE(testing::eventually([&] { return accepted(api.port()) && accepted(info.port); }));

  // Taken while both connections are held and before the child starts, so its inodes belong to the
  // sockets the child could have inherited.
  const auto table = tcp_sockets();
  const auto inherited = sockets_a_child_inherits();
  for (const auto& inode : inherited) {
    const auto it = table.find(inode);
    // Inodes outside the IPv4 TCP table belong to other sockets, for example ones the test program
    // was itself started with, and say nothing about the servers.
    if (it == table.end()) continue;
    const auto [local, remote] = it->second;
    EXPECT_NE(local, api.port()) << "the API's listener or connection";
    EXPECT_NE(local, info.port) << "the participant server's listener or connection";
    EXPECT_NE(remote, relay_port) << "the relay link";
  }
  // The table does see the program's sockets: the check above looks at the right rows.
  int ours = 0;
  // Counts the program's own link to the relay. If the table did not list it, the loop above would
  // pass without having checked anything.
  for (const auto& [inode, ports] : table) ours += ports.second == relay_port;
  EXPECT_GE(ours, 1);
}

TEST(RelayLaunch, TakenRoomGetsANewCode) {
  const auto taken = ScriptedRelay::says(R"({"v":1,"t":"error","d":{"code":"room_taken"}})");
  // Two refusals and then an acceptance, so the start needs three connections and has to change
  // the code on the way.
  ScriptedRelay relay({taken, taken, ScriptedRelay::says(kOk)});
  StartDb db("relay-room-taken");
  const auto info = db.prepare(relayed(db, relay.url()));
  const auto hellos = relay.hellos();
  ASSERT_EQ(hellos.size(), 3u);
  const auto first = hellos[0]["d"]["room"].get<std::string>();
  const auto last = hellos[2]["d"]["room"].get<std::string>();
  EXPECT_TRUE(std::regex_match(last, std::regex("[0-9]{6}"))) << last;
  EXPECT_NE(first, last);
  // The new attempts change the room but keep the host token.
  EXPECT_EQ(hellos[0]["d"]["host_token"], hellos[2]["d"]["host_token"]);
  EXPECT_EQ(info.code, last);
  EXPECT_NE(info.join_url.find("/j/" + last + "#k="), std::string::npos);
  EXPECT_EQ(db.one<std::string>("SELECT join_code FROM sessions"), last);
  // Joins the server's address and the session's code so that one comparison covers both: with the
  // code 123456 the text ends in "/j/123456 123456".
  const auto local = db.mgr.with_active([](ActiveSession& s) { return s.server.join_url + " " + s.code; });
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->ends_with("/j/" + last + " " + last)) << *local;
  // The engine has the new code: its next snapshot shows it.
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(db.app.mutex);
    // Events without a join_code give the empty default instead of throwing, and the search goes
    // on.
    for (const auto& [name, payload] : db.app.events)
      if (name == "session://state" && payload.value("join_code", "") == last) return true;
    return false;
  }));
}

TEST(RelayLaunch, FourthTakenRoomFails) {
  English en;
  // A single answer repeats for each connection, so the relay never accepts and the number of
  // hellos shows when the host gives up: the first code and three new ones.
  ScriptedRelay relay({ScriptedRelay::says(R"({"v":1,"t":"error","d":{"code":"room_taken"}})")});
  StartDb db("relay-room-taken-4");
  EXPECT_EQ(failure_of([&] { db.prepare(relayed(db, relay.url())); }),
            "The relay rejected the session. Please try again in a moment. (room_taken)");
  EXPECT_EQ(relay.hellos().size(), 4u);
  // The new codes tried on the way are distinct, and the refused start keeps no session.
  std::set<std::string> rooms;
  for (const auto& hello : relay.hellos()) rooms.insert(hello["d"]["room"].get<std::string>());
  EXPECT_EQ(rooms.size(), 4u);
  EXPECT_EQ(db.one<std::int64_t>("SELECT count(*) FROM sessions"), 0);
}

// A resumed session brings its key and token: its room never changes its code.
TEST(RelayLaunch, StoredKeyKeepsTheCode) {
  English en;
  const std::string stored = server::crypto::SessionKey::random().to_b64();
  struct Case {
    const char* name;
    std::string answer;
    std::string key;
    std::string expected;
  };
  const Case cases[] = {
      {"taken with a key", R"({"v":1,"t":"error","d":{"code":"room_taken"}})", stored,
       "The relay rejected the session. Please try again in a moment. (room_taken)"},
      {"taken with a broken key", R"({"v":1,"t":"error","d":{"code":"room_taken"}})", "not a key",
       "The relay rejected the session. Please try again in a moment. (room_taken)"},
      {"accepted with a key", kOk, stored, ""},
      {"accepted with a broken key", kOk, "not a key", ""},
  };
  // An empty expected text means that the start must succeed. The broken key is used in both
  // outcomes, to show that it changes neither the refusal nor the kept code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRelay relay({ScriptedRelay::says(c.answer)});
    StartDb db("relay-stored-key");
    // launch is called directly here, without prepare, so the session row it belongs to is made
    // first, with the same code.
    const auto session_id = db.store->with(
        [](SQLite::Database& d) { return archive::create_session(d, std::nullopt, "anonymous", "654321"); });
    LaunchArgs a;
    a.code = "654321";
    a.join_mode = "anonymous";
    a.relay_url = relay.url();
    a.relay_key = c.key;
    a.relay_host_token = "stored-token";
    a.session_id = session_id;
    // Port 0 lets the system choose a free port.
    a.server_options.ports = {0};
    std::optional<JoinInfo> info;
    // If launch throws, info stays empty and text holds the reason; after a success text is "no
    // failure".
    const auto text =
        failure_of([&] { info = launch(db.store, db.mgr, db.app, session::state::SessionState("654321", {}), a); });
    // One hello even when the room is taken: with a stored key there is no second try under
    // another code.
    ASSERT_EQ(relay.hellos().size(), 1u);
    EXPECT_EQ(relay.hellos()[0]["d"]["host_token"], "stored-token");
    // Holds after a refusal too, so the row of a resumed session is kept, unlike that of a fresh
    // start.
    EXPECT_EQ(db.one<std::string>("SELECT join_code FROM sessions"), "654321");
    if (!c.expected.empty()) {
      EXPECT_EQ(text, c.expected);
      continue;
    }
    ASSERT_TRUE(info) << text;
    // Skips the three characters of "#k=" and takes the rest of the link as the key.
    const auto key = info->join_url.substr(info->join_url.find("#k=") + 3);
    if (c.key == stored)
      EXPECT_EQ(key, stored);
    else
      EXPECT_TRUE(server::crypto::SessionKey::from_b64(key)) << key;  // a new key, no failure
  }
}

TEST(RelayLaunch, StatusReachesTheInterface) {
  using Kind = server::relay_host::Status::Kind;
  struct Case {
    server::relay_host::Status status;
    bool connected;
    nlohmann::json reason;
  };
  const Case cases[] = {
      {{Kind::Connected, {}}, true, nullptr},
      {{Kind::Disconnected, {}}, false, nullptr},
      {{Kind::Replaced, {}}, false, "replaced"},
      {{Kind::Refused, "room_taken"}, false, "room_taken"},
  };
  zv::testing::FakeApp app;
  // Starts as the opposite of what the first case expects, so the first report has to change it
  // and cannot pass by chance.
  auto flag = std::make_shared<std::atomic<bool>>(!cases[0].connected);
  const auto melder = relay_status_melder(app, flag);
  for (const auto& c : cases) {
    melder(c.status);
    EXPECT_EQ(flag->load(), c.connected);
    // Taken only after melder has returned and released again at the end of each round; the newest
    // event is then the one from this status.
    std::lock_guard lock(app.mutex);
    ASSERT_FALSE(app.events.empty());
    EXPECT_EQ(app.events.back().first, "session://relay");
    EXPECT_EQ(app.events.back().second, (nlohmann::json{{"connected", c.connected}, {"reason", c.reason}}));
  }
}

}  // namespace
}  // namespace zv::live
