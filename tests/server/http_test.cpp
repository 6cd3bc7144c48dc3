/*
 * Starts servers through the test harness and checks what they answer over HTTP: pages and their
 * script, course data, uploads with their quotas and time limits, and the remote control. The
 * fixtures build the start arguments and options first and the server from them, and the tests
 * then send requests to its port and compare status, headers and body. A few tests call parsing
 * and text functions directly, without a server. The upload tests share one directory per test,
 * which must outlast the server writing to it, and the remote-control tests also reach into the
 * access object that the running server uses.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/embedded.hpp"
#include "server/adapters.hpp"
#include "server/fernbedienung.hpp"
#include "server/spa.hpp"
#include "common/i18n.hpp"
#include "server_harness.hpp"
#include "support/gunzip.hpp"

namespace zv::server::testing {
namespace {

// The script the page loads: "/a/assets/<hash>.js" of the participant bundle.
std::string page_script() {
  // The script's name changes with its content, so it is read from the embedded page instead of
  // being written into the tests. Without the page or a matching src attribute the result is a
  // name that is not in the bundle, and the route table's expected 200 then fails.
  const auto* index = common::embedded::find(spa::kBundle, "index.html");
  const std::string page = index ? std::string(index->data) : "";
  const auto src = page.find("src=\"/a/assets/");
  if (src == std::string::npos) return "/a/assets/none.js";
  // Skips the five characters of src=" so that the result starts at /a/assets/ and ends before the
  // closing quote.
  const auto at = src + 5;
  return page.substr(at, page.find('"', at) - at);
}

struct RouteCase {
  http::verb method;
  std::string target;
  int status;
  std::string content_type;  // "" when none is expected
  std::string body_part;     // a part of the body ("" checks for an empty body)
};

// Runs one server in named mode for each test. The two participants are there for the /meta test,
// and the accented name shows that UTF-8 comes through unescaped.
class HttpRoutes : public ::testing::Test {
 protected:
  HttpRoutes() : fx(args()) {}
  // Static because it is called while fx is still being constructed; tests also use it as a
  // starting point for a second server with changed settings.
  static StartArgs args() {
    auto a = Fixture::default_args();
    a.mode = "named";
    a.participants = {{7, "Ada"}, {9, "Émile"}};
    return a;
  }
  Fixture fx;
};

TEST_F(HttpRoutes, TableOfRoutesStatusesAndBodies) {
  const std::string js = "text/javascript; charset=utf-8";
  // The near misses matter as much as the hits: six digits plus an encoded space are no valid
  // code, an encoded slash does not lead out of the media directory, and a known path with the
  // wrong method gives 405, not 404. The index.html under /a/ is served as plain bytes because
  // mime_of has no entry for html; only the /j/ route serves it as a page.
  const std::vector<RouteCase> cases = {
      {http::verb::get, "/", 307, "", ""},
      {http::verb::get, "/j/123456", 200, "text/html; charset=utf-8", "<"},
      {http::verb::get, "/j/123456?x=1", 200, "text/html; charset=utf-8", "<"},
      {http::verb::get, "/j/12345a", 404, "text/html; charset=utf-8", "Unbekannter Code"},
      {http::verb::get, "/j/123456%20", 404, "text/html; charset=utf-8", "Unknown code"},
      {http::verb::get, "/j/", 404, "", ""},
      {http::verb::get, page_script(), 200, js, ""},
      {http::verb::get, "/a/assets", 404, "", ""},
      {http::verb::get, "/a/assets/missing.js", 404, "", ""},
      {http::verb::get, "/a/index.html", 200, "application/octet-stream", "<"},
      {http::verb::get, "/media/..", 404, "", ""},
      {http::verb::get, "/media/a%2Fb.png", 404, "", ""},
      {http::verb::get, "/media/nothing.png", 404, "", ""},
      {http::verb::get, "/nowhere", 404, "", ""},
      {http::verb::post, "/meta", 405, "", ""},
      {http::verb::get, "/upload/123456", 405, "", ""},
      {http::verb::get, "/ws", 426, "text/plain; charset=utf-8", "Upgrade"},
      {http::verb::get, "/fernbedienung", 200, "text/html; charset=utf-8", "ZentaVio · Fernbedienung"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto r = request(fx.port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type"), c.content_type);
    // An empty body_part demands an empty body only for statuses other than 200. For a 200 it
    // matches any body, since find("") succeeds at position 0; the script row relies on this
    // because its content varies with the build.
    if (c.body_part.empty() && c.status != 200) {
      EXPECT_EQ(r.body, "");
    } else {
      EXPECT_NE(r.body.find(c.body_part), std::string::npos);
    }
  }
}

TEST_F(HttpRoutes, HeadersOfRedirectPagesAndFiles) {
  EXPECT_EQ(get(fx.port(), "/").header("Location"), "/j/123456");
  const auto page = get(fx.port(), "/j/123456");
  // The page names the hashed script, so it must not carry the long-lived caching header: a
  // browser holding an old page would go on asking for an old script name.
  EXPECT_EQ(page.header("Cache-Control"), "");
  const auto* index = common::embedded::find(spa::kBundle, "index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(page.body, index->data);
  const auto file = get(fx.port(), page_script());
  // 31536000 seconds are 365 days. This suits a file whose name contains its hash, because changed
  // content gets a new name.
  EXPECT_EQ(file.header("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(get(fx.port(), "/fernbedienung").header("Cache-Control"), "no-store");
  EXPECT_EQ(get(fx.port(), "/j/x").body, spa::wrong_code_page());
}

TEST(Spa, AcceptEncodingAdmitsGzipOnlyWithAWeightAboveZero) {
  // Coding names and the q parameter are matched without regard to case, and spaces around them
  // are ignored. An explicit gzip entry outranks the wildcard, so "gzip;q=0, *" refuses. A weight
  // that cannot be read counts as a refusal, and "gzipx" shows that the whole name must match.
  const std::pair<std::string_view, bool> cases[] = {
      {"gzip, deflate, br", true},
      {"GZip", true},
      {"x-gzip", true},
      {"br;q=1, gzip;q=0.001", true},
      {" gzip ; q=0.5 ", true},
      {"*", true},
      {"", false},
      {"deflate, br", false},
      {"identity", false},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"*;q=0", false},
      {"gzip;q=0, *", false},
      {"gzip;q=x", false},
      {"gzipx", false},
      {"deflate, gzip;Q=1", true},
  };
  for (const auto& [header, admits] : cases) EXPECT_EQ(spa::nimmt_gzip(header), admits) << header;
}

// The page, its script and its style of the participant bundle: gzip as the build packed it to a
// browser that takes it, the plain file to one that does not, and a Vary on both.
TEST_F(HttpRoutes, PageScriptAndStyleGoCompressedToBrowsersThatTakeGzip) {
  std::vector<std::pair<std::string, std::string>> targets = {{"/j/123456", "index.html"}};
  // Takes just the scripts and styles that have a .gz sibling in the bundle; a file without one
  // has no packed form to compare.
  for (const auto& f : common::embedded::bundle(spa::kBundle))
    if ((f.path.ends_with(".js") || f.path.ends_with(".css")) &&
        common::embedded::find(spa::kBundle, std::string(f.path) + ".gz"))
      targets.emplace_back("/a/" + std::string(f.path), std::string(f.path));
  // Guards against a loop that proves too little: if the build stopped packing the page's script,
  // the script would simply drop out of the list and the rest could still pass.
  ASSERT_NE(std::find_if(targets.begin(), targets.end(), [](const auto& t) { return t.first == page_script(); }),
            targets.end());
  for (const auto& [target, path] : targets) {
    SCOPED_TRACE(target);
    const auto* file = common::embedded::find(spa::kBundle, path);
    ASSERT_NE(file, nullptr);
    const auto packed = request(fx.port(), http::verb::get, target, {}, {{"Accept-Encoding", "gzip, deflate"}});
    EXPECT_EQ(packed.status, 200);
    EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
    EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
    EXPECT_LT(packed.body.size(), file->data.size());
    // Comparing with a filled optional also fails when the body cannot be unpacked.
    EXPECT_EQ(zv::testing::gunzip(packed.body), std::optional<std::string>(file->data));
    for (const std::string refuses : {"", "deflate, br", "gzip;q=0"}) {
      const auto plain = request(fx.port(), http::verb::get, target, {}, {{"Accept-Encoding", refuses}});
      EXPECT_EQ(plain.header("Content-Encoding"), "") << refuses;
      // Vary is needed on the plain answer too. Otherwise a cache that stored it, or the packed
      // one, could hand it to a browser with a different Accept-Encoding.
      EXPECT_EQ(plain.header("Vary"), "Accept-Encoding") << refuses;
      EXPECT_EQ(plain.body, file->data) << refuses;
    }
    if (path != "index.html") {
      EXPECT_EQ(packed.header("Cache-Control"), "public, max-age=31536000, immutable");
    }
  }
}

TEST_F(HttpRoutes, MetaListsTheCourseOnlyInNamedMode) {
  const auto r = get(fx.port(), "/meta");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // The whole text is compared, so the order of the keys and the unescaped É are part of the
  // expectation.
  EXPECT_EQ(
      r.body,
      R"({"allow_guests":true,"codes":true,"mode":"named","participants":[{"id":7,"name":"Ada"},{"id":9,"name":"Émile"}]})");

  // The arguments still contain both participants, so the empty list below shows that the names
  // are withheld in this mode, not that there were none. The second server runs beside fx on its
  // own port.
  auto a = args();
  a.mode = "pseudonym";
  a.allow_guests = false;
  Fixture other(a);
  EXPECT_EQ(get(other.port(), "/meta").body,
            R"({"allow_guests":false,"codes":true,"mode":"pseudonym","participants":[]})");
}

// The Host header must be an IP address or localhost, with or without a port and in any case of
// letters. "127.0.0.1.evil.example" only begins like an address, 300 is too large for an IPv4
// part, and of the two IPv6 addresses just the loopback one passes. Such a check keeps out pages
// whose foreign name resolves to this machine.
TEST_F(HttpRoutes, ForeignHostNamesAreRefused) {
  for (const auto& [host, ok] : std::vector<std::pair<std::string, bool>>{{"127.0.0.1:1", true},
                                                                          {"192.168.0.7", true},
                                                                          {"localhost:8712", true},
                                                                          {"LOCALHOST", true},
                                                                          {"[::1]:8712", true},
                                                                          {"evil.example:8712", false},
                                                                          {"127.0.0.1.evil.example", false},
                                                                          {"300.1.1.1", false},
                                                                          {"[::2]", false},
                                                                          {"", false}}) {
    SCOPED_TRACE(host);
    const auto r = request(fx.port(), http::verb::get, "/meta", {}, {{"Host", host}});
    EXPECT_EQ(r.status == 200, ok);
    if (!ok) {
      EXPECT_GE(r.status, 400);
    }
  }
}

TEST_F(HttpRoutes, OversizedHeadersAndBodiesAreClientErrors) {
  const auto big_header = request(fx.port(), http::verb::get, "/meta", {}, {{"X-Pad", std::string(9000, 'p')}});
  EXPECT_EQ(big_header.status, 431);
  // 5000 bytes are too many for this route, while the upload route takes bodies of many megabytes:
  // the body limit depends on the route.
  const auto big_body = request(fx.port(), http::verb::post, "/fernbedienung/stand", std::string(5000, ' '),
                                {{"Content-Type", "application/json"}});
  EXPECT_EQ(big_body.status, 413);
}

TEST(PercentDecoding, Cases) {
  // Malformed escapes stay as they are, and a plus sign is not a space. In "%%41" the first
  // percent sign is not followed by two hex digits, so it is kept and decoding goes on with %41,
  // giving "%A". The byte ff is not valid UTF-8 and becomes U+FFFD, the three bytes EF BF BD.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%20b", "a b"}, {"%C3%A4", "ä"},         {"100%", "100%"}, {"%4", "%4"},   {"%zz", "%zz"},
      {"a+b", "a+b"},   {"%ff", "\xEF\xBF\xBD"}, {"%41%42", "AB"}, {"%%41", "%A"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(spa::prozent_dekodiert(in), out) << in;
}

TEST(MimeOf, Cases) {
  // The ending is compared with its case, so "A.JS" is unknown, and a path without a dot is taken
  // as the ending itself. Unknown endings fall back to plain bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"x.svg", "image/svg+xml"},
      {"d.json", "application/json"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"f.ttf", "application/octet-stream"},
      {"i.html", "application/octet-stream"},
      {"A.JS", "application/octet-stream"},
      {"js", "text/javascript; charset=utf-8"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(spa::mime_of(path), mime) << path;
}

// Gives each test its own media directory. Servers are local to the test body, so they are gone
// before the destructor removes the directory.
class Uploads : public ::testing::Test {
 protected:
  Uploads() {
    // The process id and the test name keep tests that run at the same time in separate
    // directories; a shared one would mix their files and quotas.
    dir = std::filesystem::temp_directory_path() / ("zv-upload-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  ~Uploads() override { std::filesystem::remove_all(dir); }
  std::unique_ptr<Fixture> server(std::uint64_t quota) {
    auto a = Fixture::default_args();
    a.media_dir = dir;
    auto o = quick_options();
    o.upload_quota = quota;
    o.upload_timeout = 60s;  // 50 MB bodies on a busy machine
    return std::make_unique<Fixture>(a, o);
  }
  // Passing headers replaces the default set as a whole, so a caller that wants a file name or a
  // content type must give it again.
  Reply send(Fixture& fx, const std::string& body,
             std::map<std::string, std::string> headers = {{"Content-Type", "text/plain"},
                                                           {"X-File-Name", "notiz.txt"}}) {
    return request(fx.port(), http::verb::post, "/upload/123456", body, std::move(headers));
  }
  std::filesystem::path dir;
};

TEST_F(Uploads, QuotaAcceptsTheExactTotalAndRefusesOneByteMore) {
  // With a quota of 10, 5 bytes fit, 6 more would make 11 and are refused, and 5 more make exactly
  // 10. After that a single byte is too much. The bodies differ on purpose, because the same
  // content is counted only once.
  auto fx = server(10);
  EXPECT_EQ(send(*fx, "12345").status, 200);
  const auto full = send(*fx, "abcdef");
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, "upload_full");
  EXPECT_EQ(send(*fx, "abcde").status, 200);
  EXPECT_EQ(send(*fx, "x").status, 507);
}

// The total quota of 100 is never reached, so each 507 comes from the share of 40 per address. The
// phone holds 30 after its repeated picture: 20 more would make 50 and are refused, 10 more make
// exactly 40. The other address stores 35, is refused 30 more, and fills its share with 5, for a
// total of 80.
TEST_F(Uploads, TheQuotaCountsWhatIsStoredAndEachAddressHasItsShare) {
  const auto phone = asio::ip::make_address("127.0.0.1");
  const auto other = asio::ip::make_address("127.0.0.2");
  auto a = Fixture::default_args();
  a.media_dir = dir;
  auto o = quick_options();
  o.upload_quota = 100;
  o.upload_share_per_address = 40;
  Fixture fx(a, o);
  const auto post = [&](const std::string& body, const asio::ip::address& from) {
    return request(fx.port(), http::verb::post, "/upload/123456", body,
                   {{"Content-Type", "text/plain"}, {"X-File-Name", "n.txt"}}, from)
        .status;
  };
  const std::string picture(30, 'p');
  struct Step {
    std::string body;
    asio::ip::address from;
    int status;
  };
  const std::vector<Step> steps{// The same file forty times is stored once and counted once.
                                {picture, phone, 200},
                                {picture, phone, 200},
                                {picture, phone, 200},
                                {picture, phone, 200},
                                // Past its share an address is refused; another address still stores.
                                {std::string(20, 'q'), phone, 507},
                                {std::string(10, 'r'), phone, 200},
                                {std::string(35, 's'), other, 200},
                                {std::string(30, 't'), other, 507},
                                {std::string(5, 'u'), other, 200}};
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(post(steps[i].body, steps[i].from), steps[i].status) << i;
}

TEST_F(Uploads, RefusedStoreGivesTheShareBack) {
  auto fx = server(10);
  // Eight bytes are reserved against a quota of 10. If the refusal kept them, the ten bytes sent
  // next would come to 18 and get 507. The explicit length is needed because a string built from
  // the literal alone would end at its first zero byte.
  const auto refused = send(*fx, std::string("\0\0\0\0\0\0\0\0", 8));  // a zero byte in a text file
  EXPECT_EQ(refused.status, 400);
  EXPECT_FALSE(refused.body.empty());
  EXPECT_EQ(send(*fx, "0123456789").status, 200) << "the refused bytes do not count";
}

TEST_F(Uploads, StoredEntryNameAndWrongCode) {
  auto fx = server(1'000);
  // The name travels percent-encoded in the header and comes back decoded in the stored entry. The
  // entry's ref is both the file name in the media directory and the last part of the /media/
  // path.
  const auto r = send(*fx, "hallo", {{"Content-Type", "text/plain"}, {"X-File-Name", "mein%20b%C3%A4r.txt"}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto entry = nlohmann::json::parse(r.body);
  EXPECT_EQ(entry["name"], "mein bär.txt");
  EXPECT_EQ(entry["size"], 5);
  EXPECT_TRUE(std::filesystem::exists(dir / entry["ref"].get<std::string>()));
  const auto media = get(fx->port(), "/media/" + entry["ref"].get<std::string>());
  EXPECT_EQ(media.status, 200);
  EXPECT_EQ(media.body, "hallo");
  EXPECT_EQ(media.header("Cache-Control"), "public, max-age=31536000, immutable");

  const auto wrong = request(fx->port(), http::verb::post, "/upload/654321", "hallo", {{"Content-Type", "text/plain"}});
  EXPECT_EQ(wrong.status, 404);
  EXPECT_EQ(wrong.body, "");
}

// Four senders of their own addresses (127.0.0.N and on), each declaring `length` bytes and sending
// `chunk` of them every half second until finished or cut by the server.
struct SlowSenders {
  SlowSenders(std::uint16_t port, int first_address, std::uint64_t length, std::size_t chunk) {
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([this, port, length, chunk, source = "127.0.0." + std::to_string(first_address + i)] {
        asio::io_context io;
        tcp::socket socket(io);
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
        const std::string head =
            "POST /upload/123456 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
            "X-File-Name: gross.txt\r\nContent-Length: " +
            std::to_string(length) + "\r\n\r\n";
        asio::write(socket, asio::buffer(head));
        const std::string bytes(chunk, 'x');
        for (bool first = true; !stop; first = false) {
          boost::system::error_code ec;
          asio::write(socket, asio::buffer(bytes), ec);
          // A failed write is how a sender learns that the server has closed its connection. It
          // counts itself and ends its thread.
          if (ec) {
            ++cut;
            return;
          }
          if (first) ++sending;
          std::this_thread::sleep_for(500ms);
        }
      });
  }
  ~SlowSenders() { finish(); }
  // Can be called more than once, since joined threads are skipped. A test calls it before its
  // checks, and the destructor calls it again so that no thread outlives the members it uses. A
  // sender notices stop after its current pause, at most about half a second in.
  void finish() {
    stop = true;
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  std::atomic<bool> stop{false};
  // sending counts the senders whose first chunk was written, cut those whose write failed later
  // or at once. Both are atomic because the test reads them while the threads run.
  std::atomic<int> sending{0};
  std::atomic<int> cut{0};
  std::vector<std::thread> threads;
};

// Four senders declare 50 MiB each and send 40 KB/s, above the floor of the pace: the upload limit
// is a limit for the whole body, so they lose their slots at it and a pupil's photo is stored.
TEST_F(Uploads, PacedSlowSendersLoseTheirSlotsAtTheUploadLimit) {
  auto a = Fixture::default_args();
  a.media_dir = dir;
  auto o = quick_options();
  o.upload_timeout = 3s;
  Fixture fx(a, o);
  // 20,000 bytes every half second come to about 120 KB within the 3 second limit, out of some 52
  // MB declared. The declared length stays just under 50 MiB, so it is not refused for its size.
  SlowSenders senders(fx.port(), 10, 52'428'000, 20'000);
  // Past the senders' limit, and long before their 50 MiB could arrive at their pace.
  std::this_thread::sleep_for(4s);
  const auto started = std::chrono::steady_clock::now();
  const auto photo =
      request(fx.port(), http::verb::post, "/upload/123456", std::string(100'000, 'p'),
              {{"Content-Type", "text/plain"}, {"X-File-Name", "foto.txt"}}, asio::ip::make_address("127.0.0.2"));
  const auto waited = std::chrono::steady_clock::now() - started;
  // A write can still succeed just after the server has closed the connection, and the senders
  // write only twice a second. The pause gives all four time to see the error before they are
  // stopped and counted.
  std::this_thread::sleep_for(1500ms);
  senders.finish();
  EXPECT_EQ(photo.status, 200) << photo.body;
  EXPECT_LT(waited, 3s) << "the photo waited for a slot";
  EXPECT_EQ(senders.cut.load(), 4) << "a slow sender kept its slot past the upload limit";
}

// Four senders declare about 2 MB each and keep just above the pace that brings it within the upload
// limit, holding every slot for nearly two minutes: a pupil's 100 KB photo still gets a place kept
// for short uploads and is stored within seconds.
TEST_F(Uploads, AShortUploadGetsAPlaceWhileLongSlowOnesHoldEverySlot) {
  auto a = Fixture::default_args();
  a.media_dir = dir;
  auto o = quick_options();
  o.upload_timeout = 120s;
  o.request_timeout = 30s;
  Fixture fx(a, o);
  // At 20 KB/s the 2 MB need about 100 seconds, which is inside the limit of 120, so the server
  // has no reason to cut the senders while the photo is sent.
  SlowSenders senders(fx.port(), 20, 2'000'000, 10'000);
  // Each sender's head is read and its slot taken before the photo comes.
  while (senders.sending.load() < 4) std::this_thread::sleep_for(20ms);
  // sending only says that the bytes left the client, so the server gets another second to read
  // the heads and hand out the slots.
  std::this_thread::sleep_for(1s);
  const auto started = std::chrono::steady_clock::now();
  const auto photo =
      request(fx.port(), http::verb::post, "/upload/123456", std::string(100'000, 'p'),
              {{"Content-Type", "text/plain"}, {"X-File-Name", "foto.txt"}}, asio::ip::make_address("127.0.0.2"));
  const auto waited = std::chrono::steady_clock::now() - started;
  senders.finish();
  EXPECT_EQ(photo.status, 200) << photo.body;
  EXPECT_LT(waited, 5s) << "the photo waited for a long upload's slot";
}

TEST_F(Uploads, BodyLimitOfTheUploadRoute) {
  // A quota of 4 GiB keeps the quota out of the way, so the size limits alone decide.
  auto fx = server(1ull << 32);
  // One byte over 50 MiB passes the route and is refused by the store, hence 400. The head below
  // declares 52,432,897 bytes, which is 50 MiB plus 4,097, and there the route itself answers 413.
  const auto store_limit = send(*fx, std::string(52'428'801, 'a'));
  EXPECT_EQ(store_limit.status, 400) << "reaches the store, which refuses it";
  // Refused on the declared length, before any of the body is sent.
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), fx->port()));
  const std::string head =
      "POST /upload/123456 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"
      "Content-Length: 52432897\r\n\r\n";
  asio::write(stream, asio::buffer(head));
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  EXPECT_EQ(res.result_int(), 413);
}

// The order of the members matters: now is built before the clock that reads it, and zugang before
// the server that gets its address. Destruction runs the other way, so the server goes first. No
// test here moves the clock, so nothing runs out while a test is under way.
class Remote : public ::testing::Test {
 protected:
  Remote() : zugang([t = now] { return t->load(); }), fx(Fixture::default_args(), options()) {}
  ServerOptions options() {
    auto o = quick_options();
    o.zugang = &zugang;
    return o;
  }
  Reply post(const std::string& path, const std::string& body, std::string type = "application/json") {
    return request(fx.port(), http::verb::post, path, body, {{"Content-Type", type}});
  }
  std::shared_ptr<std::atomic<std::uint64_t>> now = std::make_shared<std::atomic<std::uint64_t>>(5'000'000);
  fernbedienung::Zugang zugang;
  Fixture fx;
};

TEST_F(Remote, LoginStateAndKeysOverHttp) {
  std::vector<std::string> keys;
  // Collects the keys that get through to the listener, so the last check can show that the
  // refused requests triggered nothing.
  zugang.melder([&](const std::string& k) { keys.push_back(k); });
  zugang.code_neu();
  // All twenty guesses get the same 403 answer, so a client cannot tell from it when the code has
  // been replaced.
  for (int i = 0; i < 20; ++i) {
    const auto wrong = post("/fernbedienung/anmelden", R"({"code":"x"})");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(wrong.body, R"({"fehler":"falsch"})");
  }
  // The guesses from this address replaced the code; the code the cockpit shows gets in at once.
  const auto code2 = zugang.status().code;
  ASSERT_EQ(code2.size(), fernbedienung::kLangeStellen);
  // The code is sent with a space on each side and still accepted, as can happen with typed or
  // pasted input.
  const auto ok = post("/fernbedienung/anmelden", R"({"code":" )" + code2 + R"( "})");
  ASSERT_EQ(ok.status, 200);
  const auto token = nlohmann::json::parse(ok.body).at("token").get<std::string>();
  zugang.stand_setzen({{"session", true}, {"titel", "Frage 2"}});
  const auto stand = post("/fernbedienung/stand", R"({"t":")" + token + R"("})");
  EXPECT_EQ(stand.status, 200);
  EXPECT_EQ(nlohmann::json::parse(stand.body)["titel"], "Frage 2");
  EXPECT_EQ(post("/fernbedienung/stand", R"({"t":"nope"})").status, 401);
  EXPECT_EQ(post("/fernbedienung/taste", R"({"t":")" + token + R"(","taste":"vor"})").status, 204);
  // With a valid token, an unknown key and a missing key get the same 401 as a wrong token.
  EXPECT_EQ(post("/fernbedienung/taste", R"({"t":")" + token + R"(","taste":"start"})").status, 401);
  EXPECT_EQ(post("/fernbedienung/taste", R"({"t":")" + token + R"("})").status, 401);
  EXPECT_EQ(keys, std::vector<std::string>{"vor"});
}

TEST_F(Remote, WrongBodiesAreClientErrorsNamingTheRecord) {
  struct Case {
    std::string path, body, type;
    int status;
    std::string names;
  };
  // Text that is not JSON gives 400, JSON of the wrong shape 422, and a valid body under the wrong
  // content type 415. The body must name the expected record or format, so that a client's author
  // can see what was wanted.
  const std::vector<Case> cases = {
      {"/fernbedienung/anmelden", R"({"kode":"1"})", "application/json", 422, "struct Anmeldung"},
      {"/fernbedienung/anmelden", R"({"code":1})", "application/json", 422, "struct Anmeldung"},
      {"/fernbedienung/anmelden", R"([1])", "application/json", 422, "struct Anmeldung"},
      {"/fernbedienung/stand", R"({"x":1})", "application/json", 422, "struct Zugriff"},
      {"/fernbedienung/taste", R"({"t":"a","taste":5})", "application/json", 422, "struct Zugriff"},
      {"/fernbedienung/anmelden", R"({"code":)", "application/json", 400, "JSON"},
      {"/fernbedienung/anmelden", R"({"code":"1"})", "text/plain", 415, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto r = post(c.path, c.body, c.type);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.body.find(c.names), std::string::npos) << r.body;
  }
}

TEST(ServerStart, JoinLinkCarriesTheLanAddressWhileBoundToLoopback) {
  ScriptedEngine engine;
  auto a = Fixture::default_args();
  a.lan = false;
  auto started = start_with(a, engine.handle, quick_options());
  ASSERT_TRUE(started);
  // The link is meant for other devices, so it carries the LAN address although this server
  // listens on loopback only.
  EXPECT_EQ(started->join_url, "http://" + link_address() + ":" + std::to_string(started->port) + "/j/123456");
  // Only loopback accepts: a non-loopback address of this machine is refused.
  if (const auto lan = local_ipv4()) {
    asio::io_context io;
    tcp::socket s(io);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address_v4(*lan), started->port), ec);
    EXPECT_TRUE(ec);
  }
  EXPECT_EQ(get(started->port, "/meta").status, 200);
  started->stop();
  // Leaves the server a moment to close its port; status 0 means that no HTTP answer came.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(get(started->port, "/meta").status, 0) << "no longer served";
}

// The refusal names the ports that were tried, in the interface language.
TEST(ServerStart, AllPortsTakenFails) {
  asio::io_context io;
  // Port 0 lets the system pick a free port, and the acceptor holds it until the test ends. As it
  // is the only port offered to the server, the start must fail.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto port = std::to_string(taken.local_endpoint().port());
  ScriptedEngine engine;
  auto o = quick_options();
  o.ports = {taken.local_endpoint().port()};
  for (const auto& [lang, text] :
       {std::pair{"de", "Kein Port aus " + port + " frei"}, std::pair{"en", "No free port in " + port}}) {
    common::i18n::set_locale(lang);
    const auto r = start_with(Fixture::default_args(), engine.handle, o);
    // Set back before the assertion, because ASSERT_FALSE leaves the test at once and English
    // would stay in force for later tests.
    common::i18n::set_locale("de");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), text);
  }
}

TEST(ServerStart, TheRefusalNamesThePortsInForce) {
  struct Case {
    std::vector<std::uint16_t> ports;
    const char* de;
    const char* en;
  };
  // Ports that each follow the one before by 1 are written as a range. 9000, 9002, 9001 is listed
  // in the given order, which is the order of trying, and is not sorted into a range. A single
  // port stands alone.
  const Case cases[] = {
      {{8712, 8713, 8714, 8715}, "Kein Port aus 8712–8715 frei", "No free port in 8712–8715"},
      {{9000, 9001}, "Kein Port aus 9000–9001 frei", "No free port in 9000–9001"},
      {{9000, 9002, 9001}, "Kein Port aus 9000, 9002, 9001 frei", "No free port in 9000, 9002, 9001"},
      {{0}, "Kein Port aus 0 frei", "No free port in 0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(no_free_port(c.ports), c.de);
    common::i18n::set_locale("en");
    EXPECT_EQ(no_free_port(c.ports), c.en);
    common::i18n::set_locale("de");
  }
}

}  // namespace
}  // namespace zv::server::testing
