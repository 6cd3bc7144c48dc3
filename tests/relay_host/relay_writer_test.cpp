/*
 * Checks how outgoing session messages become sealed relay frames and how they reach the socket.
 * versiegeln takes a message, adds the pictures its text refers to in the way the message's mode
 * asks for, and seals the result; the tests open it again with the same key. Medien carries the
 * picture directory, the optional file track and a cache from one message to the next. The queue
 * tests fix order, limits and closing, and the last test runs the writer coroutine against a
 * connection that breaks.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base64.hpp"
#include "media/media.hpp"
#include "relay_host/fakes.hpp"
#include "server/relay_writer.hpp"
#include "session/protocol.hpp"

namespace zv::server::relay_writer {
namespace {

using namespace std::chrono_literals;
namespace proto = session::protocol;
using relay_testing::FakeHttp;
using relay_testing::FakeRelay;

crypto::SessionKey test_key() {
  crypto::SessionKey::Bytes b{};
  b.fill(4);
  return crypto::SessionKey(b);
}

// Gives each test its own media directory with two small pictures, named stored and failing after
// the part they play in the file track test.
class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("zv-relay-writer-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    stored_ = picture("stored picture");
    failing_ = picture("failing picture");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The file name is derived from the content, so it can be used directly as a reference in a
  // message text.
  std::string picture(std::string_view content) {
    const auto name = media::content_name(content, "png");
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return name;
  }
  // The data URL that versiegeln must produce for a picture with this content.
  static std::string url_of(std::string_view content) {
    return "data:image/png;base64," + common::base64::encode(content);
  }
  // Uses a question because its body_md is Markdown, the place where picture references are looked
  // for.
  Nachricht message(std::string body, Bildmodus modus) {
    proto::QuestionOpen q;
    q.sq_id = 1;
    q.qtype = "single";
    q.body_md = std::move(body);
    q.options = nlohmann::json::object();
    return Nachricht{proto::ServerMsg(q).to_envelope_json(), std::nullopt, modus};
  }
  // If opening fails, the expectation records it and the result is a JSON null. ASSERT cannot be
  // used in a function that returns a value.
  nlohmann::json opened(const std::string& sealed) {
    const auto plain = key_.open(sealed);
    EXPECT_TRUE(plain);
    return nlohmann::json::parse(plain.value_or("null"));
  }
  // Starts with an empty cache of size 0; without an argument there is no file track.
  Medien medien(std::optional<relay_files::Spur> spur = std::nullopt) { return Medien{dir_, std::move(spur), {}, 0}; }

  std::filesystem::path dir_;
  std::string stored_;
  std::string failing_;
  crypto::SessionKey key_ = test_key();
};

// A message frame with plain strings is written by hand; it must be the JSON writer's frame.
TEST(MessageFrame, WrittenAsTheJsonWriterWritesIt) {
  // No target, a plain one, one that needs escaping, and an empty one, which must still write a
  // "to" key.
  const std::optional<std::string> tos[] = {std::nullopt, "42", "a\"b", ""};
  // The last text has a quote, a backslash and a two-byte UTF-8 character, so the escaping is
  // compared as well.
  const std::string sealed[] = {"AbC-_09", "", "a/b+c=", "q\"\\\xc3\xbc"};
  for (const auto& to : tos)
    for (const auto& s : sealed) {
      nlohmann::json d = {{"payload", s}};
      if (to) d["to"] = *to;
      EXPECT_EQ(msg_frame(s, to), roh_frame("msg", d).text) << s << " to " << to.value_or("all");
    }
}

TEST_F(Writer, PictureModes) {
  const std::string text = "![](media/" + stored_ + ")";
  auto m = medien();
  // mode 0: the data URL stands inside the text
  auto inline_msg = opened(versiegeln(m, message(text, 0), key_, {}));
  EXPECT_NE(inline_msg["d"]["body_md"].get<std::string>().find(url_of("stored picture")), std::string::npos);
  EXPECT_FALSE(inline_msg.contains("m"));
  // mode 1, and mode 2 without a track: a media table
  for (const Bildmodus modus : {1, 2}) {
    auto table_msg = opened(versiegeln(m, message(text, modus), key_, {}));
    EXPECT_EQ(table_msg["m"]["media/" + stored_], url_of("stored picture")) << modus;
    EXPECT_EQ(table_msg["d"]["body_md"], text);
  }
  // Three messages used the picture but it was encoded once. The size counts the data URL: 22
  // characters of prefix and 20 of base64 for 14 bytes give 42.
  EXPECT_EQ(m.cache.size(), 1u);
  EXPECT_EQ(m.cache_size, url_of("stored picture").size());
}

// With a file track, mode 2 sends references under "mf" and uploads the files in the background. A
// picture whose upload failed goes as a data URL under "m" from then on.
TEST_F(Writer, FileTrackReferencesAndFailedPictures) {
  FakeHttp store([&](const relay_testing::SeenRequest& r) {
    // Answers that a file is not there yet, so that the track goes on to upload it.
    if (r.method == "HEAD") return std::pair{404, std::string()};
    // Refuses exactly one upload, recognised by the id at the end of the request's path.
    const bool fails = r.target.ends_with(relay_files::kennung(key_, failing_));
    return std::pair{fails ? 507 : 201, std::string()};
  });
  auto spur = relay_files::Spur::neu("ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host", "R",
                                     std::string("tok"), key_);
  auto m = medien(std::move(spur));
  const std::string handout = std::string(64, 'e') + ".pdf";
  std::ofstream(dir_ / handout) << "%PDF";
  const std::string text = "media/" + stored_ + " media/" + failing_ + " datei/" + handout;
  ::testing::internal::CaptureStderr();
  // Sealed before any upload result is known, so the picture that will fail is still referenced
  // like the others.
  auto first = opened(versiegeln(m, message(text, 2), key_, {}));
  EXPECT_EQ(first["mf"]["media/" + stored_]["id"], relay_files::kennung(key_, stored_));
  EXPECT_EQ(first["mf"]["media/" + failing_]["t"], "image/png");
  EXPECT_EQ(first["mf"]["datei/" + handout]["t"], "application/pdf");
  EXPECT_FALSE(first.contains("m"));
  // The failure arrives from the background upload, so it is polled for up to five seconds.
  const auto until = std::chrono::steady_clock::now() + 5s;
  std::vector<relay_files::Fehlbild> failed;
  while (failed.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    failed = m.spur->gescheiterte();
  }
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].verweis, failing_);
  auto later = opened(versiegeln(m, message(text, 2), key_, {}));
  // The failure changes only its own picture; the stored one keeps its reference.
  EXPECT_TRUE(later["mf"].contains("media/" + stored_));
  EXPECT_FALSE(later["mf"].contains("media/" + failing_));
  EXPECT_EQ(later["m"]["media/" + failing_], url_of("failing picture"));
  // A handout gains its entry for a mode-0 target as well.
  auto mode0 = opened(versiegeln(m, message("datei/" + handout, 0), key_, {}));
  EXPECT_TRUE(mode0["mf"].contains("datei/" + handout));
}

TEST_F(Writer, OversizedMessageGoesWithoutPictures) {
  const std::string text = "media/" + stored_;
  auto m = medien();
  Limits limits;
  // Low enough that the message with its picture table exceeds it.
  limits.sealed_max = 200;
  const auto msg = message(text, 1);
  ::testing::internal::CaptureStderr();
  auto plain = opened(versiegeln(m, msg, key_, limits));
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Relay: Nachricht mit Bildern zu groß (0 MB) — geht ohne eingebettete Bilder\n");
  EXPECT_FALSE(plain.contains("m"));
  // Without the table the message is the original envelope. Parsing and dumping both sides evens
  // out the key order.
  EXPECT_EQ(plain.dump(), nlohmann::json::parse(msg.envelope).dump());
}

// The limit is checked before a message, not after an insertion. Each picture's data URL is 42
// characters, over the limit of 10, yet the first stays cached until the second message empties
// the cache and adds its own.
TEST_F(Writer, CacheOverItsLimitIsDroppedWhole) {
  auto m = medien();
  Limits limits;
  limits.cache_max = 10;
  versiegeln(m, message("media/" + stored_, 1), key_, limits);
  EXPECT_EQ(m.cache.size(), 1u);
  versiegeln(m, message("media/" + failing_, 1), key_, limits);
  EXPECT_EQ(m.cache.size(), 1u) << "emptied before the second message";
  EXPECT_TRUE(m.cache.contains(failing_));
}

TEST(WriterQueues, PriorityFirstAndCloseMarker) {
  // Room for 2 priority and 3 ordinary items. The close marker takes up a priority place, which is
  // why p2 no longer fits.
  Queues q(2, 3);
  auto text = [](std::string t) { return Out(Roh{Roh::Art::Text, std::move(t)}); };
  EXPECT_EQ(q.push(text("a")), Push::Sent);
  EXPECT_EQ(q.push(text("b")), Push::Sent);
  EXPECT_EQ(q.push_priority(text("p1")), Push::Sent);
  EXPECT_EQ(q.push_priority(Out(Roh{Roh::Art::Close, {}})), Push::Sent);
  EXPECT_EQ(q.push_priority(text("p2")), Push::Full);
  EXPECT_EQ(q.push(text("c")), Push::Sent);
  EXPECT_EQ(q.push(text("d")), Push::Full);
  // Refuses new items but keeps those already queued, which are still handed out below.
  q.close_senders();
  EXPECT_EQ(q.push(text("e")), Push::Closed);
  std::vector<std::string> order;
  relay_testing::run_on_runtime([&]() -> boost::asio::awaitable<void> {
    for (;;) {
      auto item = co_await q.next();
      // An empty result means closed and drained, the only way out of this loop.
      if (!item) break;
      order.push_back(std::get<Roh>(*item).text);
    }
  }());
  // The marker is not handed out; it ends the priority queue, after which the ordinary items
  // follow in their order.
  EXPECT_EQ(order, (std::vector<std::string>{"p1", "a", "b", "c"}));
}

TEST(WriterQueues, BatchesKeepTheOrderOfSingleReadsWithinTheirLimit) {
  auto text = [](std::string t) { return Out(Roh{Roh::Art::Text, std::move(t)}); };
  auto texts = [](const std::vector<Out>& batch) {
    std::vector<std::string> out;
    for (const auto& item : batch) out.push_back(std::get<Roh>(item).text);
    return out;
  };
  Queues q(4, 8);
  for (const char* t : {"a", "b", "c"}) q.push(text(t));
  q.push_priority(text("p1"));
  // What is queued behind this marker is accepted but must never come out.
  q.push_priority(Out(Roh{Roh::Art::Close, {}}));
  q.push_priority(text("after close"));
  std::vector<std::vector<std::string>> batches;
  relay_testing::run_on_runtime([&]() -> boost::asio::awaitable<void> {
    batches.push_back(texts(co_await q.next_batch(3)));
    // Joins the c left over from the first batch. The second batch returns these two at once and
    // does not wait for a third.
    q.push(text("d"));
    batches.push_back(texts(co_await q.next_batch(3)));
    q.close_senders();
    batches.push_back(texts(co_await q.next_batch(3)));
  }());
  const std::vector<std::vector<std::string>> expected = {{"p1", "a", "b"}, {"c", "d"}, {}};
  EXPECT_EQ(batches, expected) << "a batch stops at its limit and at what is ready; the close marker ends the "
                                  "priority queue; drained and closed gives an empty batch";
}

TEST(WriterQueues, ASenderOfManyIsToldToWaitAtHalfAndCalledBackOnceAtAQuarter) {
  // Of the 16 ordinary places, half is 8, where senders are told to wait, and a quarter is 4,
  // where they are called back.
  Queues q(4, 16);
  int called = 0;
  const std::function<void()> room = [&] { ++called; };
  for (int i = 0; i < 7; ++i) q.push(Out(Roh{Roh::Art::Text, "m"}));
  EXPECT_TRUE(q.has_room(room)) << "7 of 16 waiting";
  q.push(Out(Roh{Roh::Art::Text, "m"}));
  EXPECT_FALSE(q.has_room(room)) << "8 of 16 waiting";
  EXPECT_FALSE(q.has_room(room)) << "a second call replaces the first";
  std::vector<int> called_after;  // after each batch of two
  relay_testing::run_on_runtime([&]() -> boost::asio::awaitable<void> {
    // The 8 waiting items shrink to 6, 4, 2 and 0. The callback fires at 4 and is then forgotten,
    // so the later batches do not repeat it.
    for (int b = 0; b < 4; ++b) {
      (void)co_await q.next_batch(2);
      called_after.push_back(called);
    }
  }());
  EXPECT_EQ(called_after, (std::vector<int>{0, 1, 1, 1})) << "6 left: not yet; 4 left: once, and only once";
  EXPECT_TRUE(q.has_room(room));
}

// When sending fails, the writer must call its end callback, close the queue to senders and hand
// back its Medien.
TEST_F(Writer, SendFailureEndsAndSignals) {
  FakeRelay relay([](FakeRelay::Socket& ws) { ws.next_layer().close(); });
  auto socket = relay_testing::run_on_runtime(relay_socket::connect(relay.address(), 2s, 1 << 20));
  ASSERT_TRUE(socket);
  auto queues = std::make_shared<Queues>();
  std::atomic<bool> ended{false};
  for (int i = 0; i < 50; ++i) queues->push(Out(Roh{Roh::Art::Text, std::string(10000, 'x')}));
  // On a busy machine the relay may close only after the socket's buffer took every frame: more
  // keep coming until the writer has ended, so that one of them meets the closed connection.
  std::thread more([&] {
    // A full queue is no reason to stop: the thread tries again until the writer has ended or the
    // queue is closed.
    while (!ended && queues->push(Out(Roh{Roh::Art::Text, std::string(10000, 'x')})) != Push::Closed)
      std::this_thread::sleep_for(10ms);
  });
  // The writer is started on the socket's own executor, while the test thread waits for its
  // result.
  auto returned = relay_testing::run_on_runtime(
      boost::asio::co_spawn((*socket)->executor(), writer(*socket, medien(), queues, key_, [&] { ended = true; }),
                            boost::asio::use_awaitable));
  more.join();
  EXPECT_TRUE(ended);
  // The directory comes back with the returned Medien, so they can be used again for another
  // connection.
  EXPECT_EQ(returned.ordner, dir_);
  // Senders learn of the broken connection from this result.
  EXPECT_EQ(queues->push(Out(Roh{})), Push::Closed);
}

}  // namespace
}  // namespace zv::server::relay_writer
