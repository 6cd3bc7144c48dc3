// Requests to the local HTTP API, one after another on one connection, read as the server reads
// them (head within its limit, then the body within its own) and answered up to the work that
// needs the database. The key below is the one the service holds, so that inputs get past the key
// check too.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "api/routes.hpp"
#include "eingabe.hpp"

namespace zv::fuzz {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view kSchluessel = "zv_fuzz";
constexpr std::int64_t kJetzt = 1'900'000'000;

// Feeds the parser from the front of `rest` until it has what it asks for; false when the input
// ends first or does not read.
template <class Parser>
bool lesen(Parser& parser, std::string_view& rest, bool nur_kopf) {
  boost::beast::error_code ec;
  while (nur_kopf ? !parser.is_header_done() : !parser.is_done()) {
    if (rest.empty()) {
      parser.put_eof(ec);
      return !ec && parser.is_done();
    }
    const std::size_t n = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(n);
    if (ec == http::error::need_more) {
      if (n == 0 && !rest.empty()) return false;
      continue;
    }
    if (ec) return false;
  }
  return true;
}

}  // namespace

void one_api(Bytes bytes) {
  static const auto zustand = [] {
    api::Zugang zugang;
    zugang.aktiv = true;
    zugang.hash = api::hash_von(kSchluessel);
    zugang.gueltig_bis = kJetzt + 3600;
    return api::Zustand{nullptr, std::make_shared<api::Dienst>(scratch() / "api", zugang), "lehrerpult"};
  }();
  std::string_view rest = text(bytes);
  // Each request takes at least one byte, so the loop ends with the input.
  while (!rest.empty()) {
    http::request_parser<http::empty_body> kopf;
    kopf.header_limit(16 * 1024);
    kopf.body_limit(64 * 1024);
    kopf.eager(false);
    if (!lesen(kopf, rest, true)) return;
    if (kopf.content_length() && *kopf.content_length() > 64 * 1024) return;
    http::request_parser<http::string_body> ganz(std::move(kopf));
    ganz.body_limit(64 * 1024);
    if (!lesen(ganz, rest, false)) return;
    const auto req = ganz.release();
    api::routes::Anfrage anfrage{std::string(req.method_string()), std::string(req.target()), {}};
    for (const auto& f : req) anfrage.kopf.emplace_back(std::string(f.name_string()), std::string(f.value()));
    auto ergebnis = api::routes::beantworten(zustand, anfrage, kJetzt);
    if (auto* antwort = std::get_if<api::Antwort>(&ergebnis)) api::routes::cors(*antwort, anfrage.methode);
    if (!req.keep_alive()) return;
  }
}

}  // namespace zv::fuzz
