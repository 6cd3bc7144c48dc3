// The test host as a child process, driven over loopback like a browser would.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <thread>

#include "common/embedded.hpp"
#include "common/http_client.hpp"

// POSIX leaves it to the program to declare this variable; the child process is given the
// environment of the test through it.
extern char** environ;

namespace zv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts one host process per test with a data directory of its own and talks to it over HTTP and
// WebSocket. SetUp returns once the host has printed its port, so a test can send requests at
// once. Whoever reaps the process has to set pid to -1, because TearDown kills and waits for
// whatever pid still names.
class TestHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zv-testhost-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // The child's standard output goes into this pipe: out[1] becomes its descriptor 1, and the
    // read end is closed on its side.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string data = (dir / "data").string();
    // Port 0 lets the system pick a free port, so hosts of parallel tests do not collide. The
    // locale is fixed to English, which is why the messages expected in this file are English.
    const char* argv[] = {ZV_TESTHOST, "--data-dir", data.c_str(), "--port", "0", "--locale", "en", nullptr};
    // The cast is needed because posix_spawn takes pointers to non-const characters; it does not
    // change the strings.
    ASSERT_EQ(posix_spawn(&pid, ZV_TESTHOST, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its own write end by now. Otherwise a host that dies before printing
    // would leave fgets waiting forever instead of giving it end of file.
    stdout_ = ::fdopen(out[0], "r");
    char line[256] = {};
    // Blocks until the host prints its first line, which also serves as the signal that it is
    // ready.
    ASSERT_NE(std::fgets(line, sizeof line, stdout_), nullptr) << "the test host printed nothing";
    const std::string first = line;
    const std::string prefix = "listening on http://127.0.0.1:";
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    // stoi stops at the line break that fgets leaves at the end.
    port = std::stoi(first.substr(prefix.size()));
    ASSERT_GT(port, 0);
  }

  void TearDown() override {
    // The check matters: kill with -1 would signal every process this user may signal. Killing and
    // reaping come before the files are removed, so the host can no longer write into the
    // directory.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // Closed after the host is gone, since a host that still printed into a pipe without a reader
    // would get SIGPIPE.
    if (stdout_) std::fclose(stdout_);
    fs::remove_all(dir);
  }

  // Sends SIGTERM and returns the exit status (-1 when the host did not end within 10 s).
  int terminate() {
    ::kill(pid, SIGTERM);
    // 1000 rounds of 10 ms make up the 10 s. After a timeout pid keeps its value, and TearDown
    // kills the host.
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // The process is reaped, and the system may give its number to another one, so TearDown
        // must not signal it.
        pid = -1;
        // A host ended by a signal also gives -1, so 0 means that it exited by itself with status
        // 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  common::http::Response request(const std::string& method, const std::string& path, std::string body = {},
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::chrono::seconds timeout = std::chrono::seconds(30)) {
    common::http::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(port) + path;
    r.body = std::move(body);
    r.headers = std::move(headers);
    // A status such as 400 or 404 is an answer the tests want to look at, not a failed request.
    r.fail_on_status = false;
    r.timeout = timeout;
    auto res = common::http::fetch(r);
    // EXPECT and not ASSERT, because an ASSERT can return only from a void function. After a
    // failed request the caller gets an empty response, and its own checks fail as well.
    EXPECT_TRUE(res.has_value()) << method << " " << path << ": " << (res ? "" : res.error().text);
    return res ? *res : common::http::Response{};
  }
  common::http::Response invoke(const std::string& name, std::string body = "{}") {
    return request("POST", "/invoke/" + name, std::move(body));
  }

  fs::path dir;
  // -1 means that there is no process to end: not started yet or already reaped.
  pid_t pid = -1;
  FILE* stdout_ = nullptr;
  int port = 0;
};

TEST_F(TestHost, InvokesCommandsOverHttp) {
  auto version = invoke("app_version");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, R"("1.22.0")");
  EXPECT_EQ(version.header("content-type"), "application/json");

  struct Case {
    std::string name, body;
    long status;
    std::string answer;
  };
  // The cases run in order on one host. app_version takes no keys, so even a body that is not JSON
  // gets its answer. Names are percent-decoded before the lookup: %20 leaves a space before "not
  // found", and %00 a zero byte, which is why that text is given with its length, 8 + 5 + 10 = 23.
  // In the case with trailing characters the object ends at column 40, a space follows, and the
  // bracket at column 42 is reported.
  const Case cases[] = {
      {"app_version", "not json at all", 200, R"("1.22.0")"},
      {"App_version", "{}", 404, "Command App_version not found"},
      {"app_version%20", "{}", 404, "Command app_version  not found"},
      {"no_such_thing", "{}", 404, "Command no_such_thing not found"},
      {"%2e%2e%2F%00x", "{}", 404, std::string("Command ../\0x not found", 23)},
      {"media_store", "{}", 400,
       json("invalid args `dataBase64` for command `media_store`: command media_store missing required key dataBase64")
           .dump()},
      {"media_store", R"({"dataBase64":"aGk=","mime":"image/png"} [])", 400,
       json("invalid args `dataBase64` for command `media_store`: trailing characters after the value at line 1 column "
            "42")
           .dump()},
      {"media_store", R"({"dataBase64":"aGk=","mime":"image/png"})", 200,
       R"("8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4.png")"},
      {"papierkorb_frist", "", 200, "30"},
      {"papierkorb_frist_set", R"({"tage":0})", 400,
       R"({"code":"invalid","message":"The retention period must be between 1 and 3650 days"})"},
      {"api_status", "{}", 200,
       R"({"gesperrt":false,"aktiv":false,"im_netz":false,"laeuft":false,"adressen":[],"hat_schluessel":false,)"
       R"("gueltig_bis":null,"abgelaufen":false,"anonym":true,"nutzer_anonym":false,"beispiele":false,)"
       R"("mindestgroesse":false,"rundung":"keine","abrufe":0,"letzter_zugriff":null,"fehler":null})"},
  };
  for (const auto& c : cases) {
    auto res = invoke(c.name, c.body);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.answer) << c.name;
  }
  // The folder is there because one of the cases above stored an image.
  EXPECT_TRUE(fs::exists(dir / "data" / "media"));
  EXPECT_TRUE(fs::exists(dir / "data" / "zentavio.db"));
  EXPECT_EQ(request("GET", "/invoke/app_version").status, 405);
}

TEST_F(TestHost, RefusesAHugeBodyAndGoesOn) {
  // 65 MiB is over the limit for a body. The size alone decides: the answer is 413 and not a
  // complaint about the JSON.
  auto res = invoke("media_store", std::string(65 * 1024 * 1024, '{'));
  EXPECT_EQ(res.status, 413);
  EXPECT_EQ(res.body, R"("Request too large")");
  // Here the name in the request line is too long, so the request cannot be read and no command is
  // looked up.
  auto long_name = invoke(std::string(20000, 'a'));
  EXPECT_EQ(long_name.status, 400);
  EXPECT_EQ(long_name.body, R"("Request not readable")");
  EXPECT_EQ(invoke("app_version").body, R"("1.22.0")");
}

TEST_F(TestHost, SpecialFilesNeverHoldUpTheOtherCommands) {
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.png");
  const auto store_file = [&](const fs::path& p) {
    // 10 s instead of the usual 30: a host stuck on the pipe or on the endless zeros shows up as a
    // failed request.
    return request("POST", "/invoke/media_store_file", json{{"path", p.string()}}.dump(), {}, std::chrono::seconds(10));
  };
  const std::string refused = R"({"code":"invalid","message":"Cannot read image: not a regular file"})";
  for (const char* special : {"pipe.png", "zero.png"}) {
    SCOPED_TRACE(special);
    // The lambda refers to the loop variable, which is fine because get() below waits for the
    // thread within the same round.
    auto pending = std::async(std::launch::async, [&] { return store_file(dir / special); });
    // Other commands, the store's among them, are answered meanwhile and afterwards.
    EXPECT_EQ(request("POST", "/invoke/papierkorb_frist", "{}", {}, std::chrono::seconds(10)).body, "30");
    const auto answer = pending.get();
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, refused);
    EXPECT_EQ(invoke("app_version").body, R"("1.22.0")");
  }
  // A write to the database still goes through, and the new value can be read back.
  EXPECT_EQ(invoke("papierkorb_frist_set", R"({"tage":12})").status, 200);
  EXPECT_EQ(invoke("papierkorb_frist").body, "12");
}

TEST_F(TestHost, AQuestionOfAHundredThousandChoicesLeavesTheOtherCommandsAnswered) {
  constexpr int n = 100'000;
  json choices = json::array(), correct = json::array();
  for (int i = 0; i < n; ++i) {
    choices.push_back({{"id", std::to_string(i)}, {"text_md", "Antwort"}});
    // The correct ids run against the order of the choices: 99999 comes first and 0 last. Looking
    // each one up by walking through the choices would take about n * n / 2, or five billion,
    // comparisons.
    correct.push_back(std::to_string(n - 1 - i));
  }
  const json options{{"choices", choices}, {"correct", correct}};
  // options_json is a string that itself holds JSON, so the options are dumped here and parsed a
  // second time when the question is read back.
  const json input{{"qtype", "mc_multi"}, {"title", "Viele"}, {"options_json", options.dump()}};
  auto created = std::async(std::launch::async, [&] {
    return invoke("question_create", json{{"input", input}}.dump());
  });
  // Sent while the question is being created; the answer has to come within 20 s.
  EXPECT_EQ(request("POST", "/invoke/papierkorb_frist", "{}", {}, std::chrono::seconds(20)).body, "30");
  const auto answer = created.get();
  // The answer is cut to 200 characters so that a failure does not flood the log.
  ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
  const auto got = json::parse(invoke("question_get", json{{"id", json::parse(answer.body)}}.dump()).body);
  EXPECT_EQ(json::parse(got["options_json"].get<std::string>())["choices"].size(), static_cast<std::size_t>(n));
  EXPECT_EQ(invoke("app_version").body, R"("1.22.0")");
}

TEST_F(TestHost, RefusesUnreadableBodiesWithTheReadersMessage) {
  std::string deep = R"({"dataBase64":"aGk=","mime":)";
  // The text before the brackets is 28 characters long, and its object is level 1. 127 brackets
  // reach level 128; the next one, at column 28 + 128 = 156, is one too deep and is where the
  // message points.
  for (int i = 0; i < 200; ++i) deep += "[";
  struct Case {
    const char* what;
    std::string body;
    std::string fault;  // the reader's description
  };
  // Columns count bytes from 1 up to the last one read. The repeated key starts at column 22 and
  // is 12 bytes long with its quotes, so it ends at 33. A byte that is not valid UTF-8 appears in
  // the message as EF BF BD, the replacement character, so that the answer itself is valid UTF-8.
  const Case cases[] = {
      {"a repeated key", R"({"dataBase64":"aGk=","dataBase64":"aGk=","mime":"image/png"})",
       "repeated key `dataBase64` at line 1 column 33"},
      {"invalid UTF-8 in a text", "{\"dataBase64\":\"a\xff\",\"mime\":\"image/png\"}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"a\xEF\xBF\xBD' "
       "at line 1 column 17"},
      {"invalid UTF-8 outside texts", "{\"dataBase64\":\"aGk=\",\xc3\"mime\":\"image/png\"}",
       "syntax error while parsing object key - invalid literal; last read: '\"aGk=\",\xEF\xBF\xBD'; expected "
       "string literal at line 1 column 22"},
      {"nesting deeper than the reader takes", deep, "nesting deeper than 128 levels at line 1 column 156"},
      {"no JSON at all", "not json",
       "syntax error while parsing value - invalid literal; last read: 'no' at line 1 column 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto res = invoke("media_store", c.body);
    EXPECT_EQ(res.status, 400);
    // The reader's fault is reported under dataBase64, even where another part of the body is at
    // fault.
    EXPECT_EQ(res.body, json("invalid args `dataBase64` for command `media_store`: " + c.fault).dump());
    EXPECT_EQ(invoke("papierkorb_frist").body, "30");
  }
  // A well-formed value that is no object is still a payload without keys.
  EXPECT_EQ(invoke("media_store", "[1]").body,
            json("invalid args `dataBase64` for command `media_store`: command media_store expected a value for key "
                 "dataBase64 but the IPC call used a bytes payload")
                .dump());
  // Several of the bodies above carried readable image data before the fault, yet nothing was
  // stored.
  EXPECT_FALSE(
      fs::exists(dir / "data" / "media" / "8f434346648f6b96df89dda901c5176b10a6d83961dd3c1ac88b59b2dc327aa4.png"));
}

TEST_F(TestHost, ListsEveryCommandWithItsKindAndBinding) {
  auto res = request("GET", "/commands");
  ASSERT_EQ(res.status, 200);
  const auto list = json::parse(res.body);
  ASSERT_EQ(list.size(), 301u);
  std::map<std::string, json> by_name;
  int async = 0;
  // The index by name allows the single checks below; a name that is not listed would give null
  // there and fail the comparison.
  for (const auto& e : list) {
    by_name[e.at("name")] = e;
    async += e.at("kind") == "async";
  }
  EXPECT_EQ(async, 81);
  // The whole object is compared, so a further member in the listing would fail here.
  EXPECT_EQ(by_name["app_version"], (json{{"name", "app_version"}, {"kind", "sync"}, {"bound", true}}));
  EXPECT_EQ(by_name["media_store_file"]["bound"], true);
  EXPECT_EQ(by_name["link_check"]["kind"], "async");
  // It asks the network for the computer's address: never on the caller's thread.
  EXPECT_EQ(by_name["session_current"]["kind"], "async");
  EXPECT_EQ(by_name["session_prepare"]["bound"], true);
}

TEST_F(TestHost, ServesTheTeacherInterface) {
  auto res = request("GET", "/");
  // The interface may or may not be embedded in a build; the test asks the same lookup and expects
  // a page or a 404 accordingly.
  if (common::embedded::find("teacher", "index.html")) {
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.header("content-type"), "text/html; charset=utf-8");
  } else {
    EXPECT_EQ(res.status, 404);
  }
  EXPECT_EQ(request("GET", "/no/such/file.js").status, 404);
}

TEST_F(TestHost, EventsReachEveryClient) {
  namespace asio = boost::asio;
  namespace ws = boost::beast::websocket;
  // The streams use blocking calls, so the context is not run. It has to be declared before them,
  // because it must outlive its sockets.
  asio::io_context ioc;
  auto connect = [&] {
    auto s = std::make_unique<ws::stream<asio::ip::tcp::socket>>(ioc);
    s->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    s->handshake("127.0.0.1", "/events");
    return s;
  };
  auto a = connect();
  auto b = connect();
  // Reads exactly one message on a thread of its own, so that the wait for it can be limited. The
  // stream is held by reference and has to outlive the future.
  auto next = [](ws::stream<asio::ip::tcp::socket>& s) {
    return std::async(std::launch::async, [&s] {
      boost::beast::flat_buffer buf;
      s.read(buf);
      return json::parse(boost::beast::buffers_to_string(buf.data()));
    });
  };
  auto got_a = next(*a);
  auto got_b = next(*b);
  a->write(asio::buffer(std::string(R"({"emit":"beamer://frage","payload":{"n":1},"to":"beamer"})")));
  // The host turns "emit" into "event" and passes payload and addressee on. The sender a gets its
  // own message back, just as b does.
  const json expected{{"event", "beamer://frage"}, {"payload", {{"n", 1}}}, {"to", "beamer"}};
  ASSERT_EQ(got_a.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(got_b.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(got_a.get(), expected);
  EXPECT_EQ(got_b.get(), expected);

  // Messages that are no emits are dropped; the next emit (to every window) still arrives.
  auto again = next(*b);
  a->write(asio::buffer(std::string("[1,2")));
  a->write(asio::buffer(std::string(R"({"emit":"cockpit://ping"})")));
  // The read takes one message, and that message is the ping, so the broken text before it
  // produced no event. An emit without a payload arrives with null, and without an addressee the
  // "to" key is absent.
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(again.get(), (json{{"event", "cockpit://ping"}, {"payload", nullptr}}));

  // Shutdown closes the event clients and ends the process with status 0.
  EXPECT_EQ(terminate(), 0);
  boost::system::error_code ec;
  // The overload with an error code is used because the end of the connection is the expected
  // result here, not an exception.
  for (int i = 0; i < 5 && !ec; ++i) {  // a still holds the ping, then the connection ends
    boost::beast::flat_buffer rest;
    a->read(rest, ec);
  }
  EXPECT_TRUE(ec);
}

TEST_F(TestHost, EndsOnSigtermWithStatusZero) {
  EXPECT_EQ(invoke("app_version").status, 200);
  EXPECT_EQ(terminate(), 0);
  // The database was checkpointed at exit: the write-ahead log is empty.
  const auto wal = dir / "data" / "zentavio.db-wal";
  // SQLite usually removes the log when the last connection closes, so a missing file is as good
  // as an empty one.
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
}

// The test host ends as the program does: a command already running when the signal comes finishes,
// its caller gets the whole answer, and the database holds exactly what it says.
TEST_F(TestHost, ASignalDuringALongImportEndsAfterItsAnswer) {
  // The import needs a topic to put its questions into; its id is the whole body of the answer.
  const auto topic = invoke("topic_create", R"({"parentId":null,"name":"Bestand"})");
  ASSERT_EQ(topic.status, 200) << topic.body;
  // As many as one import takes, in a body under a megabyte (larger ones wait for "100 Continue").
  constexpr int kQuestions = 10000;
  std::string text;
  // GIFT separates questions by blank lines and marks the right answer with = and wrong ones with
  // ~. One question takes about 80 bytes, so 10000 of them make some 800 kB.
  for (int i = 0; i < kQuestions; ++i)
    text += "::Frage " + std::to_string(i) + ":: Welche Antwort stimmt? " + std::to_string(i) +
            " {=richtig ~falsch ~daneben ~vorbei}\n\n";
  const std::string body =
      json{{"topicId", json::parse(topic.body)}, {"format", "gift"}, {"text", text}, {"source", "gross.gift"}}.dump();
  auto answer = std::async(std::launch::async, [&] {
    // The long timeout leaves a slow machine enough time to finish the import.
    return request("POST", "/invoke/import_commit", body, {}, std::chrono::seconds(120));
  });
  // The import itself takes most of a second even on a fast machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // If the import were already done, the signal would reach an idle host and the test would prove
  // nothing.
  ASSERT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "the import ended before the signal: make it larger";
  ::kill(pid, SIGTERM);
  const auto res = answer.get();
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json::parse(res.body).value("created", -1), kQuestions);
  pid_t ended = pid;
  // Cleared before the wait, so that TearDown does not signal a process that has been reaped here.
  pid = -1;
  int status = 0;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  sqlite3* db = nullptr;
  // Opened by the test itself, read-only and after the host has ended, so the count comes from the
  // file and not from the host's answer.
  ASSERT_EQ(sqlite3_open_v2((dir / "data" / "zentavio.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM questions WHERE topic_id = ?", -1, &count, nullptr),
            SQLITE_OK);
  // Counting by topic leaves out questions that belong elsewhere.
  sqlite3_bind_int64(count, 1, json::parse(topic.body).get<std::int64_t>());
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), kQuestions);
  // The statement has to go first: sqlite3_close refuses to close a connection that still has one
  // open.
  sqlite3_finalize(count);
  sqlite3_close(db);
}

}  // namespace
}  // namespace zv
