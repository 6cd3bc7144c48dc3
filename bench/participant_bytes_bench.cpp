// The bytes a phone downloads before its first question, over real sockets from the LAN participant
// server and from the relay, once as a browser that takes gzip and once as one that does not: the
// join page, every script and style the page names, and for a question with a formula the KaTeX
// chunk, its style and the two fonts a simple formula draws with (Main and Math italic, woff2).
// Counted on the wire: status line, headers and body of each answer. For a hall of 4,096 phones
// the total is multiplied out.
//
//   participant_bytes_bench
//
// Measured 2026-12-19 15:46 (bench preset, Release), bytes on the wire:
//   LAN server   before the first question 357,715 plain, 134,387 gzip (0.38x); 4,096 phones
//                1,465 MB plain, 550 MB gzip. With a first formula 690,488 / 258,944 (0.38x).
//                Script 352,042 -> 132,043; style 4,796 -> 1,757; page 877 -> 587; KaTeX script
//                265,545 -> 77,493, its style 24,276 -> 4,112; the woff2 fonts stay as they are.
//   relay        357,916 plain, 134,588 gzip (0.38x); with a formula 690,917 / 259,373.
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/relay/relay_harness.hpp"
#include "../tests/server/server_harness.hpp"
#include "common/embedded.hpp"
#include "server/spa.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Fetched {
  std::size_t wire = 0;
  std::string body;
  bool gzip = false;
};

// One GET on a fresh connection; the bytes of the whole answer as they crossed the socket.
Fetched fetch(std::uint16_t port, const std::string& target, bool gzip) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::accept_encoding, gzip ? "gzip, deflate" : "identity");
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64u << 20);
  std::size_t wire = 0;
  while (!parser.is_done()) wire += http::read_some(stream, buffer, parser);
  Fetched f;
  f.wire = wire;
  f.body = parser.get().body();
  f.gzip = parser.get()[http::field::content_encoding] == "gzip";
  return f;
}

// Every "/a/..." file the page names in a src or href.
std::vector<std::string> named_files(const std::string& page) {
  std::vector<std::string> out;
  const std::regex ref(R"((?:src|href)="(/a/[^"]+)\")");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), ref); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1].str());
  return out;
}

// The extra files of a first formula: the KaTeX script and style and two of its fonts.
std::vector<std::string> formula_files() {
  std::vector<std::string> out;
  for (const auto& f : zv::common::embedded::bundle(zv::server::spa::kBundle)) {
    const std::string p(f.path);
    const bool katex = p.starts_with("assets/katex-") && (p.ends_with(".js") || p.ends_with(".css"));
    const bool font = (p.starts_with("assets/KaTeX_Main-Regular-") || p.starts_with("assets/KaTeX_Math-Italic-")) &&
                      p.ends_with(".woff2");
    if (katex || font) out.push_back("/a/" + p);
  }
  return out;
}

struct Total {
  std::size_t page = 0, math = 0;
  std::map<std::string, std::size_t> files;
};

Total download(std::uint16_t port, const std::string& join, bool gzip) {
  Total t;
  const auto page = fetch(port, join, gzip);
  t.page += page.wire;
  t.files[join] = page.wire;
  // The page's text is read as the browser would after inflating it.
  std::string text = page.body;
  if (page.gzip)
    if (const auto* f = zv::common::embedded::find(zv::server::spa::kBundle, "index.html")) text = std::string(f->data);
  for (const auto& file : named_files(text)) {
    const auto got = fetch(port, file, gzip);
    t.page += got.wire;
    t.files[file] = got.wire;
  }
  for (const auto& file : formula_files()) {
    const auto got = fetch(port, file, gzip);
    t.math += got.wire;
    t.files[file] = got.wire;
  }
  return t;
}

void report(const char* path, std::uint16_t port, const std::string& join) {
  const auto plain = download(port, join, false);
  const auto packed = download(port, join, true);
  std::printf("\n%s\n", path);
  for (const auto& [file, bytes] : plain.files)
    std::printf("  %-52s %9zu plain %9zu gzip  %5.2fx\n", file.c_str(), bytes, packed.files.at(file),
                static_cast<double>(packed.files.at(file)) / static_cast<double>(bytes));
  const auto line = [](const char* what, std::size_t p, std::size_t g) {
    std::printf("  %-52s %9zu plain %9zu gzip  %5.2fx   4,096 phones: %7.1f MB plain, %7.1f MB gzip\n", what, p, g,
                static_cast<double>(g) / static_cast<double>(p), 4096.0 * static_cast<double>(p) / 1e6,
                4096.0 * static_cast<double>(g) / 1e6);
  };
  line("before the first question", plain.page, packed.page);
  line("with a first formula", plain.page + plain.math, packed.page + packed.math);
}

}  // namespace

int main() {
  {
    zv::server::testing::Fixture lan;
    report("LAN participant server", lan.port(), "/j/123456");
  }
  {
    const auto dir = std::filesystem::temp_directory_path() / ("zv-bytes-relay-" + std::to_string(::getpid()));
    zv::testing::relay::RelayProcess relay(dir);
    report("relay", static_cast<std::uint16_t>(relay.port), "/j/K7Q2");
    relay.stop();
    std::filesystem::remove_all(dir);
  }
}
