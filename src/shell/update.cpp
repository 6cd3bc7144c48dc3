/*
 * Finds out whether a newer release is announced. The check fetches the manifest, validates its
 * body into an UpdateInfo and compares the version in it with the running one, number by number.
 * Version and address must be valid or the whole manifest is refused, while notes and news pages
 * are dropped singly when unusable. Fetch and content failures travel back as error texts in the
 * result, and no state is kept between calls.
 */
#include "shell/update.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"

namespace zv::shell::update {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Without a suffix find_first_of gives npos and the whole text stays; "1.4.0-beta+7" becomes
// "1.4.0".
std::string_view numeric_part(std::string_view version) { return version.substr(0, version.find_first_of("-+")); }

// One or more groups of ASCII digits separated by ".", before an optional "-"/"+" suffix.
bool version_well_formed(std::string_view version) {
  const auto core = numeric_part(version);
  if (core.empty()) return false;
  // Counts the digits since the last dot. A zero at a dot refuses ".1" and "1..2", a zero at the
  // end refuses "1.".
  std::size_t group = 0;
  for (char c : core) {
    if (c == '.') {
      if (group == 0) return false;
      group = 0;
    } else if (is_ascii_digit(c)) {
      ++group;
    } else {
      return false;
    }
  }
  return group > 0;
}

// Two to eight letters or hyphens: "de" and "pt-BR" pass, "zh-Hant-TW" with ten characters does
// not.
bool is_news_key(std::string_view key) {
  if (key.size() < 2 || key.size() > 8) return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string unexpected_content() {
  return std::string(tr("latest.json: unerwarteter Inhalt", "latest.json: unexpected content"));
}

}  // namespace

nlohmann::ordered_json UpdateInfo::to_json() const {
  nlohmann::ordered_json j;
  j["version"] = version;
  j["url"] = url;
  // Missing notes are written as null, so the key is present either way.
  j["notes"] = notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr);
  // Set before the loop so that an empty map still appears as {}.
  j["news"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : news) j["news"][k] = v;
  return j;
}

bool is_web_url(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return false;
  // Together with the range 33 to 126 below, this keeps out spaces, control characters and
  // non-ASCII. Since "%" is refused too, an address with an escape such as "%20" fails.
  constexpr std::string_view refused = "\"%&<>^|";
  return std::all_of(text.begin(), text.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126 && refused.find(c) == std::string_view::npos;
  });
}

// The result has at least one element: empty text gives {0}, "1.10-rc2" gives {1, 10} and "1..x"
// gives {1, 0, 0}. An unusable piece keeps its position, so the numbers after it stay aligned for
// the comparison.
std::vector<std::uint64_t> parts(std::string_view version) {
  const auto core = numeric_part(common::text::trim(version));
  std::vector<std::uint64_t> out;
  std::size_t start = 0;
  while (true) {
    const auto dot = core.find('.', start);
    const auto piece = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint64_t value = 0;
    const bool digits_only = !piece.empty() && std::all_of(piece.begin(), piece.end(), is_ascii_digit);
    if (digits_only) {
      const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      // Reached when the number does not fit into 64 bits; it then counts as 0 like any other
      // unusable piece.
      if (ec != std::errc() || end != piece.data() + piece.size()) value = 0;
    }
    out.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool ist_neuer(std::string_view kandidat, std::string_view laufend) {
  const auto a = parts(kandidat);
  const auto b = parts(laufend);
  // The first differing position decides: "1.10" beats "1.9.3" because 10 > 9. "1.2" and "1.2.0"
  // are equal, and so are "2.0-rc1" and "2.0", since parts() drops the suffix; equal means not
  // newer.
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0;
    const std::uint64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::expected<UpdateInfo, std::string> manifest_lesen(std::string_view body) {
  // With exceptions switched off, a syntax error yields a discarded value, which the next line
  // tests.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(unexpected_content());
  const auto version = doc.find("version");
  const auto url = doc.find("url");
  // The end() tests come first because the iterators may only be dereferenced after them; the
  // string tests keep get_ref below from throwing.
  if (version == doc.end() || !version->is_string() || url == doc.end() || !url->is_string())
    return std::unexpected(unexpected_content());

  UpdateInfo info;
  info.version = std::string(common::text::trim(version->get_ref<const std::string&>()));
  info.url = std::string(common::text::trim(url->get_ref<const std::string&>()));
  // Tested after trimming, since both checks refuse surrounding spaces.
  if (!version_well_formed(info.version) || !is_web_url(info.url)) return std::unexpected(unexpected_content());

  // A value of the wrong type is treated as absent here and does not refuse the manifest.
  if (const auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) {
    const auto trimmed = common::text::trim(notes->get_ref<const std::string&>());
    if (!trimmed.empty()) info.notes = std::string(trimmed);
  }
  if (const auto news = doc.find("news"); news != doc.end() && news->is_object()) {
    for (const auto& [key, value] : news->items()) {
      if (!is_news_key(key) || !value.is_string()) continue;
      const auto address = common::text::trim(value.get_ref<const std::string&>());
      if (!is_web_url(address)) continue;
      // Keys that differ only in case share one entry. The parsed object iterates in byte order,
      // so with "DE" and "de" both valid, "de" comes later and wins.
      info.news[ascii_lower(key)] = std::string(address);
    }
  }
  return info;
}

std::string manifest_adresse() {
  const char* env = std::getenv("ZV_UPDATE_URL");
  if (env != nullptr && common::text::is_valid_utf8(env)) return env;
  return std::string(STANDARD_ADRESSE);
}

std::expected<std::optional<UpdateInfo>, std::string> check(std::string_view laufende_version,
                                                            std::chrono::milliseconds zeitlimit) {
  common::http::Request request;
  request.url = manifest_adresse();
  request.timeout = zeitlimit;
  // Asks caches on the way to revalidate, so that an outdated copy does not hide a new release.
  request.headers = {{"Cache-Control", "no-cache"},
                     {"User-Agent", "ZentaVio/" + std::string(common::text::trim(laufende_version))}};
  const auto response = common::http::fetch(request);
  if (!response) return std::unexpected(error::netz_fehler(response.error()));

  auto info = manifest_lesen(response->body);
  if (!info) return std::unexpected(info.error());
  // An empty optional inside a successful result means "up to date", which callers must tell apart
  // from the error case.
  if (!ist_neuer(info->version, laufende_version)) return std::optional<UpdateInfo>{};
  return std::optional<UpdateInfo>{std::move(*info)};
}

}  // namespace zv::shell::update
