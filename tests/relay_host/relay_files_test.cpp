/*
 * Tests storing pictures and files in the relay's file store and fetching uploads from it, with a
 * FakeHttp server that records each request. Pure helpers that derive ids, addresses and
 * references are checked by value. Spur covers the way out: it asks with HEAD, uploads with PUT
 * when needed, and hands out a reference or leaves the picture to travel inline. DateiAbruf covers
 * the way in: it checks the id, gets and opens the sealed body, and remembers the result.
 * Background uploads are observed through the request counts, and the process-wide relay state is
 * reset by the test that changes it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/base64.hpp"
#include "media/media.hpp"
#include "media/upload.hpp"
#include "relay_host/fakes.hpp"
#include "server/relay_files.hpp"
#include "session/relay_state.hpp"

namespace zv::server::relay_files {
namespace {

using relay_testing::FakeHttp;
using namespace std::chrono_literals;

crypto::SessionKey key_of(unsigned char fill) {
  crypto::SessionKey::Bytes b{};
  b.fill(fill);
  return crypto::SessionKey(b);
}

// Gives each test an empty directory of its own, named after process and test, for stored pictures
// and fetched files.
class MediaDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zv-relay-files-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    abgeholt_leeren();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A picture stored under its content name.
  std::string picture(std::string_view content, std::string ext = "png") {
    const auto name = media::content_name(content, ext);
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return name;
  }

  std::filesystem::path dir_;
};

// Polls until the condition holds or the limit has passed. The condition is tested before the
// clock, so it is evaluated at least once and again after the last sleep.
template <class P>
bool eventually(P p, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RelayFiles, KennungIsStablePerKeyAndHex) {
  const auto a = key_of(1);
  const auto b = key_of(2);
  const std::string ref = std::string(64, 'a') + ".png";
  EXPECT_EQ(kennung(a, ref), kennung(a, ref));
  EXPECT_NE(kennung(a, ref), kennung(b, ref));
  const auto id = kennung(a, ref);
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The id is the first 32 hex digits of a hash over key and reference. The same picture therefore
  // has different ids in two sessions, while one session finds its own again without keeping a
  // list.
  EXPECT_EQ(id, media::sha256_hex(a.to_b64() + "/" + ref).substr(0, 32));
}

TEST(RelayFiles, DateiBasisFromRelayAddress) {
  struct Case {
    const char* address;
    std::optional<std::string> base;
  };
  // The scheme changes from wss to https or from ws to http, the query goes, and a final "/relay"
  // becomes "/d/<room>/". A path prefix such as "/zv" survives. There is no base without a scheme,
  // without that final segment, or when an empty segment stands before it.
  const Case cases[] = {
      {"wss://relay.example:8443/relay?role=host", "https://relay.example:8443/d/K7Q2/"},
      {"ws://127.0.0.1:8780/relay?role=host", "http://127.0.0.1:8780/d/K7Q2/"},
      {"wss://example.org/zv/relay?role=host", "https://example.org/zv/d/K7Q2/"},
      {"wss://example.org/?role=host", std::nullopt},
      {"relay/relay?role=host", std::nullopt},
      {"wss://example.org//relay?role=host", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(datei_basis(c.address, "K7Q2"), c.base) << c.address;
}

TEST(RelayFiles, DateiRefsScanning) {
  const std::string h(64, 'a');
  const std::string upper(64, 'F');
  struct Case {
    std::string text;
    std::vector<std::string> refs;
  };
  // A reference needs exactly 64 hex digits, a dot and an extension directly after it: 63 or 65
  // digits yield nothing. Repeats collapse to one entry and upper case is kept as written. In
  // "datei/datei/" the first prefix fails, and the scan still finds the second.
  const Case cases[] = {
      {"datei/" + h + ".pdf und datei/" + h + ".pdf", {h + ".pdf"}},
      {"datei/" + h.substr(1) + ".pdf", {}},
      {"datei/" + h + "a.pdf", {}},
      {"datei/" + h + ". x", {}},
      {"datei/" + h, {}},
      {"(datei/" + upper + ".docx)", {upper + ".docx"}},
      {"datei/datei/" + h + ".txt", {h + ".txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(datei_refs(c.text), c.refs) << c.text;
}

// HEAD answers and PUT answers of the store, and what a storing job does with them.
TEST_F(MediaDir, StoringAsksHeadThenPuts) {
  struct Case {
    int head;
    int put;
    bool bild;
    std::size_t puts;
    std::string line;  // expected on standard error ("" = nothing)
    bool failed;
  };
  const Case cases[] = {
      {200, 500, true, 0, "", false},
      {404, 201, true, 1, "", false},
      {404, 200, false, 1, "", false},
      {404, 413, false, 1, "Relay: Datei nicht abgelegt (HTTP 413)\n", false},
      {404, 413, true, 1, "Relay: Bild nicht abgelegt (HTTP 413) — reist in der Nachricht mit\n", true},
  };
  for (const auto& c : cases) {
    FakeHttp store([&](const relay_testing::SeenRequest& r) {
      return std::pair{r.method == "HEAD" ? c.head : c.put, std::string()};
    });
    const auto key = key_of(7);
    // Each case gets its own store and its own track, so neither request counts nor remembered
    // failures carry over, although the picture is the same.
    auto spur =
        Spur::neu("ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host", "ROOM", std::string("tok"), key);
    ASSERT_TRUE(spur);
    const auto ref = picture("pixels");
    ::testing::internal::CaptureStderr();
    // The job runs on this thread, so its output and its requests are complete when the capture
    // ends.
    spur->ablage(ref, dir_ / ref, c.bild).ausfuehren();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(store.count("PUT"), c.puts);
    if (c.puts) {
      const auto put = store.seen().back();
      EXPECT_EQ(put.authorization, "Bearer tok");
      EXPECT_EQ(put.target, "/d/ROOM/" + kennung(key, ref));
      // Six bytes of content plus the sealing overhead: the store receives the sealed form, not
      // the picture itself.
      EXPECT_EQ(put.body_size, std::string("pixels").size() + crypto::kSealOverhead);
    }
    const auto failed = spur->gescheiterte();
    EXPECT_EQ(failed.size(), c.failed ? 1u : 0u);
    if (c.failed) {
      EXPECT_EQ(failed[0].data_url, "data:image/png;base64," + common::base64::encode("pixels"));
      // The failed entry has already been taken out above, yet the reference is still refused. The
      // mark on the picture outlasts the one-time hand-out of its data.
      EXPECT_FALSE(spur->verweis_mit(dir_, ref, true)) << "a failed picture travels inline";
      EXPECT_TRUE(spur->gescheiterte().empty()) << "handed out once";
    }
  }
}

TEST_F(MediaDir, UnreadableFileIsReportedAndGoesInline) {
  FakeHttp store([](const auto&) { return std::pair{404, std::string()}; });
  auto spur =
      Spur::neu("ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host", "R", std::string("t"), key_of(3));
  ASSERT_TRUE(spur);
  const std::string ref = std::string(64, 'b') + ".png";
  ::testing::internal::CaptureStderr();
  // The file is read before the store is asked, so a missing one costs no request, not even a
  // HEAD. Creating it afterwards does not help: the failure stays recorded, and the picture keeps
  // going inline.
  spur->ablage(ref, dir_ / "missing", true).ausfuehren();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Relay: Datei nicht lesbar (" + ref + ")\n");
  EXPECT_EQ(store.seen().size(), 0u);
  std::ofstream(dir_ / ref) << "now there";
  EXPECT_FALSE(spur->verweis_mit(dir_, ref, true));
}

// Storing needs a token and an address from which a base can be derived; lacking either, no object
// is created and callers have to do without the file store. Fetching is equally strict about the
// address.
TEST_F(MediaDir, NoTrackWithoutTokenOrBase) {
  EXPECT_FALSE(Spur::neu("ws://h/relay?role=host", "R", std::nullopt, key_of(1)));
  EXPECT_FALSE(Spur::neu("ws://h/other", "R", std::string("t"), key_of(1)));
  EXPECT_FALSE(DateiAbruf::neu("nothing", "R", std::string("t"), key_of(1), dir_));
}

TEST_F(MediaDir, PreStoringAndReferencesStoreEachPictureOnce) {
  std::atomic<bool> hold{true};
  // Lets the store's blocked PUT handlers go even when a failed assertion leaves the test early.
  // It is created after the store and the track, so it is destroyed before them and they do not
  // wait on a handler that still spins.
  struct Release {
    std::atomic<bool>& hold;
    ~Release() { hold = false; }
  };
  FakeHttp store([&](const relay_testing::SeenRequest& r) {
    if (r.method == "PUT")
      while (hold) std::this_thread::sleep_for(2ms);
    return std::pair{r.method == "HEAD" ? 404 : 201, std::string()};
  });
  const auto key = key_of(9);
  auto spur =
      Spur::neu("ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host", "R", std::string("t"), key);
  ASSERT_TRUE(spur);
  Release release{hold};
  const auto a = picture("first");
  const auto b = picture("second");
  const auto c = picture("third");
  const std::string missing = std::string(64, 'c') + ".png";
  // The worker takes a and hangs in its PUT, which leaves b and c queued. The missing file is
  // passed over without stopping the rest.
  spur->vorab_ablegen(dir_, {a, missing, b, c});
  ASSERT_TRUE(eventually([&] { return store.count("PUT") == 1; }));  // the worker waits on a
  // c is still queued: a message needing it takes it out of the queue and stores it at once.
  const auto entry = spur->verweis_mit(dir_, c, true);
  // The reference comes back while both uploads are still held, so a message does not wait for its
  // picture to be stored.
  ASSERT_TRUE(entry);
  EXPECT_EQ((*entry)["id"], kennung(key, c));
  EXPECT_EQ((*entry)["t"], "image/png");
  ASSERT_TRUE(eventually([&] { return store.count("PUT") == 2; }));
  EXPECT_EQ(store.seen().back().target, "/d/R/" + kennung(key, c));
  EXPECT_TRUE(spur->verweis_mit(dir_, a, true));  // already arranged: no second upload
  EXPECT_FALSE(spur->verweis_mit(dir_, missing, true));
  hold = false;
  ASSERT_TRUE(eventually([&] { return store.count("PUT") == 3; }));
  // Leaves time for a surplus upload to appear. The total stays at three, one each for a, c and b,
  // because c was taken out of the queue and a was already under way.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(store.count("PUT"), 3u);
  EXPECT_EQ(store.count("HEAD"), 3u);
}

TEST_F(MediaDir, EmptyPictureListStartsNothing) {
  FakeHttp store([](const auto&) { return std::pair{404, std::string()}; });
  auto spur =
      Spur::neu("ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host", "R", std::string("t"), key_of(1));
  spur->vorab_ablegen(dir_, {});
  spur->vorab_ablegen(dir_, {std::string(64, 'd') + ".png"});
  // Nothing signals that no work was started, so the test waits briefly before it looks for
  // requests.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(store.seen().empty());
}

TEST_F(MediaDir, HolenChecksIdsFetchesOpensAndRemembers) {
  const auto key = key_of(5);
  const std::string plain = "%PDF-1.4 hello";
  // The store's handler holds this body and the status by reference, so assigning to them between
  // fetches changes the next answer.
  std::string served = key.seal_bytes(plain);
  int get_status = 200;
  FakeHttp store([&](const relay_testing::SeenRequest& r) {
    if (r.method == "GET") return std::pair{get_status, served};
    return std::pair{200, std::string()};
  });
  const auto address = "ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host";
  auto abruf = DateiAbruf::neu(address, "R", std::string("tok"), key, dir_);
  ASSERT_TRUE(abruf);
  const nlohmann::json entry = {{"up", "x"}, {"name", "a.pdf"}, {"mime", "application/pdf"}, {"size", 14}};
  // Two ids fail by length, 15 and 65 characters. The other two are 16 and 21 long and fail by
  // their last character, which matters because the id becomes part of the request path.
  for (const std::string& bad :
       {std::string(15, 'a'), std::string(65, 'a'), std::string(15, 'a') + "-", std::string(20, 'a') + "/"}) {
    const auto r = abruf->holen(bad, entry);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "failed");
  }
  EXPECT_TRUE(store.seen().empty()) << "bad ids make no request";

  const std::string id(20, 'u');
  auto got = abruf->holen(id, entry);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(media::upload::gueltig(*got)) << got->dump();
  EXPECT_EQ(store.count("GET"), 1u);
  // One fetched upload is also deleted from the store once, so a repeat has to be answered from
  // memory.
  EXPECT_EQ(store.count("DELETE"), 1u);
  EXPECT_EQ(store.seen().back().authorization, "Bearer tok");
  auto again = abruf->holen(id, entry);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(store.count("GET"), 1u) << "the second fetch is answered from memory";

  served = key_of(6).seal_bytes(plain);
  // A new id is needed here, as the earlier one would be answered from memory without reaching the
  // store. The body now cannot be opened with the session's key.
  auto wrong_key = abruf->holen(std::string(21, 'u'), entry);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(), "failed");

  get_status = 404;
  auto absent = abruf->holen(std::string(22, 'u'), entry);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error(), "failed");
}

TEST_F(MediaDir, HolenBodyOverTheLimitIsBig) {
  const auto key = key_of(5);
  FakeHttp store([&](const relay_testing::SeenRequest&) { return std::pair{200, std::string(4096, 'z')}; });
  Limits limits;
  // The store sends 4096 bytes against a limit of 1000. They are not sealed either, so getting
  // "big" and not "failed" shows that size is judged before opening.
  limits.fetch_body_max = 1000;
  auto abruf = DateiAbruf::neu("ws://127.0.0.1:" + std::to_string(store.port) + "/relay?role=host", "R",
                               std::string("tok"), key, dir_, limits);
  const auto r = abruf->holen(std::string(16, 'b'), nlohmann::json{{"up", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "big");
}

TEST(RelayFiles, OhneDateienOnlyWithActiveTrack) {
  // Membership in the set is not enough: the answer is true only while SPUR_STAND is 2. Both are
  // process-wide, so they are put back at the end, and the checks are EXPECTs, which let the test
  // run on to that point.
  session::relay_state::OHNE_DATEIEN.insert("phone");
  for (const int stand : {0, 1}) {
    session::relay_state::SPUR_STAND = stand;
    EXPECT_FALSE(session::relay_state::ohne_dateien("phone")) << stand;
  }
  session::relay_state::SPUR_STAND = 2;
  EXPECT_TRUE(session::relay_state::ohne_dateien("phone"));
  session::relay_state::SPUR_STAND = 0;
  session::relay_state::OHNE_DATEIEN.clear();
}

}  // namespace
}  // namespace zv::server::relay_files
