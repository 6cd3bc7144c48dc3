/*
 * Builds whole HTTP answers from files embedded in the program, and passes media requests on to
 * the shared media code. The start page and the assets are looked up in the bundle, versand picks
 * the plain or the gzip form, and its headers are appended to the answer's own. No function here
 * keeps state between calls.
 */
#include "server/spa.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <nlohmann/json.hpp>

#include <charconv>
#include <optional>

#include "common/percent.hpp"
#include "common/text.hpp"

namespace zv::server::spa {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

constexpr std::string_view kWrongCodePage = R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>ZentaVio</title>
<style>
:root{--bg:#eef0f1;--card:#fafbfb;--ink:#1f262e;--muted:#64748b;--line:#dfe3e4;--primary:#0e8a80}
@media (prefers-color-scheme:dark){:root{--bg:#0f1416;--card:#171e20;--ink:#e4eae9;--muted:#93a3a1;--line:#263133;--primary:#3fbfb2}}
body{margin:0;background:var(--bg);color:var(--ink);font-family:-apple-system,'Segoe UI',system-ui,sans-serif;font-size:17px}
.wrap{max-width:520px;margin:0 auto;padding:24px 16px}
.brand{font-weight:700;font-size:20px;letter-spacing:-.01em;margin-bottom:20px}
.brand span{color:var(--primary)}
.card{background:var(--card);border:1px solid var(--line);border-radius:14px;padding:16px 18px;margin-bottom:12px}
.card h1{font-size:20px;margin:0 0 6px}
.card p{color:var(--muted);line-height:1.45;margin:0}
</style></head>
<body><div class="wrap">
<div class="brand">Zenta<span>Vio</span></div>
<div class="card" lang="de"><h1>Unbekannter Code</h1><p>Bitte den QR-Code am Beamer noch einmal scannen oder den 6-stelligen Code prüfen.</p></div>
<div class="card" lang="en"><h1>Unknown code</h1><p>Please scan the QR code on the projector again or check the 6-digit code.</p></div>
</div></body></html>
)";

Antwort empty(int status) { return Antwort{status, {}, {}}; }

}  // namespace

std::string_view mime_of(std::string_view path) {
  const auto dot = path.rfind('.');
  // A name without a dot is compared whole, so a bare "js" counts as JavaScript.
  const auto ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "woff") return "font/woff";
  if (ext == "woff2") return "font/woff2";
  return "application/octet-stream";
}

// Decoding can produce bytes that are no UTF-8, such as from %FF, so the text check has to come
// after it.
std::string prozent_dekodiert(std::string_view text) {
  return common::text::valid_utf8(common::percent::decoded(text));
}

std::string_view wrong_code_page() { return kWrongCodePage; }

bool nimmt_gzip(std::string_view accept_encoding) {
  // Unset means not mentioned, which is different from refused: an explicit gzip entry must win
  // over "*" wherever it stands in the list.
  std::optional<bool> gzip, any;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    auto element = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = element.find(';');
    const auto coding = common::text::trim(element.substr(0, semicolon));
    // An entry without a q parameter has full weight; parameters other than q are skipped below.
    double q = 1;
    for (auto params = semicolon == std::string_view::npos ? std::string_view() : element.substr(semicolon + 1);
         !params.empty();) {
      const auto next = params.find(';');
      const auto param = common::text::trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
      const auto value = param.substr(2);
      // An unreadable weight refuses rather than guesses.
      if (std::from_chars(value.data(), value.data() + value.size(), q).ec != std::errc()) q = 0;
    }
    if (boost::algorithm::iequals(coding, "gzip") || boost::algorithm::iequals(coding, "x-gzip"))
      gzip = q > 0;
    else if (coding == "*")
      any = q > 0;
  }
  // With "gzip;q=0, *" gzip is false and any is true, so the answer is no; with "br, *;q=0.5" gzip
  // stays unset and the answer is yes. An empty header gives no.
  return gzip.value_or(any.value_or(false));
}

Versand versand(const common::embedded::File& file, std::string_view accept_encoding) {
  const auto* packed = common::embedded::find(kBundle, std::string(file.path) + ".gz");
  // No Vary here: without a packed form each browser gets the same bytes. The body is a view of
  // the embedded data, not a copy.
  if (!packed) return {file.data, {}};
  // The plain form carries Vary as well, or a cache could hand it to browsers that take gzip.
  if (!nimmt_gzip(accept_encoding)) return {file.data, {{"Vary", "Accept-Encoding"}}};
  return {packed->data, {{"Content-Encoding", "gzip"}, {"Vary", "Accept-Encoding"}}};
}

// A temporary redirect, because the code belongs to the current session and a browser should not
// remember the target for good.
Antwort root(std::string_view code) { return Antwort{307, {{"Location", "/j/" + std::string(code)}}, {}}; }

Antwort join_page(std::string_view session_code, std::string_view path_code, std::string_view accept_encoding) {
  // Compared before the bundle is touched, so a wrong code gets its own page even when the client
  // was not built in.
  if (path_code != session_code)
    return Antwort{404, {{"Content-Type", std::string(kHtml)}}, std::string(kWrongCodePage)};
  const auto* index = common::embedded::find(kBundle, "index.html");
  // A missing or unreadable start page still answers 200, with a short notice as its body.
  if (!index || !common::text::is_valid_utf8(index->data))
    return Antwort{200, {{"Content-Type", std::string(kHtml)}}, std::string(kFallbackPage)};
  auto sent = versand(*index, accept_encoding);
  Antwort a{200, {{"Content-Type", std::string(kHtml)}}, std::string(sent.body)};
  a.headers.insert(a.headers.end(), sent.headers.begin(), sent.headers.end());
  return a;
}

Antwort meta(std::string_view mode, const std::vector<MetaParticipant>& participants, bool allow_guests) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Names leave the server only in "named" mode; in others the list is present but empty.
  if (mode == "named")
    for (const auto& p : participants) list.push_back({{"id", p.id}, {"name", p.name}});
  const nlohmann::ordered_json body = {
      {"allow_guests", allow_guests}, {"codes", true}, {"mode", mode}, {"participants", std::move(list)}};
  // The replace handler turns broken UTF-8 in a name into the replacement character; the default
  // handler would throw and lose the whole answer.
  return Antwort{200,
                 {{"Content-Type", "application/json"}},
                 body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

// The answer may be cached for a year without asking again, so changed content needs a new path.
// The type comes from the requested path, not the packed one: "app.js" sent from "app.js.gz" stays
// JavaScript.
Antwort asset(std::string_view path, std::string_view accept_encoding) {
  const auto* file = common::embedded::find(kBundle, path);
  if (!file) return empty(404);
  auto sent = versand(*file, accept_encoding);
  Antwort a{200,
            {{"Content-Type", std::string(mime_of(path))}, {"Cache-Control", std::string(kImmutable)}},
            std::string(sent.body)};
  a.headers.insert(a.headers.end(), sent.headers.begin(), sent.headers.end());
  return a;
}

// Without the check, "a.png?x" would be answered as "a.png" instead of 404.
Antwort media_file(const std::filesystem::path& media_dir, std::string_view file_ref) {
  // The shared answer cuts at "?" and strips leading slashes; a decoded name holds neither.
  if (file_ref.find_first_of("/?") != std::string_view::npos) return empty(404);
  return media::scheme_answer(media_dir, file_ref);
}

}  // namespace zv::server::spa
