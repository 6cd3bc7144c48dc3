/*
 * Checks what a command wants to open or fetch and then hands it to the platform's opener or the
 * HTTP client. Small text helpers judge the scheme, forbidden characters and mail parameters; the
 * commands combine them and throw AppError when a check or the start fails. The checks stand
 * before the hand-over in each command, and that order has to stay. Reading the relay address from
 * the environment and reporting the version need no opener.
 */
#include "commands/system.hpp"

#include "app/app.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "commands/bind.hpp"
#include "commands/media.hpp"
#include "common/error.hpp"
#include "common/http_client.hpp"
#include "common/i18n.hpp"
#include "common/percent.hpp"
#include "media/media.hpp"  // the media store, not commands/media.hpp
#include "platform/open.hpp"
#include "common/text.hpp"
#include "shell/update.hpp"
#include "media/upload.hpp"

namespace zv::commands::system {
namespace {

// The page names a caller may ask for; the text is appended to the home address only after an
// exact match with one of them.
constexpr std::array<std::string_view, 6> HOMEPAGE_SEITEN = {"anleitung", "datenschutz", "download",
                                                             "impressum", "kontakt",     "neuigkeiten"};
// Bounds how long link_check can hold its worker.
constexpr std::chrono::seconds LINK_CHECK_ZEITLIMIT{10};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Covers the range below the space, then 0x7f to 0x9f: DEL and the C1 controls.
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

bool has_space_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Advances i past the character it reads, which is why the loop header has no step. Whole code
    // points are needed because white space also exists outside ASCII.
    const char32_t cp = common::text::next_code_point(s, i);
    if (common::text::is_white_space(cp) || is_control(cp)) return true;
  }
  return false;
}

// The lower-cased text begins with one of the schemes and holds no white space or control character.
template <std::size_t N>
bool link_form(std::string_view url, const std::array<std::string_view, N>& schemes) {
  const std::string lower = ascii_lower(url);
  const bool scheme_ok = std::any_of(schemes.begin(), schemes.end(), [&](auto s) { return lower.starts_with(s); });
  return scheme_ok && !has_space_or_control(url);
}

// A mail link may name files to attach ("attach=/home/…"); some mail programs follow that
// without asking, so such links are refused.
bool mail_link_attaches(std::string_view mailto) {
  const auto q = mailto.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = mailto.substr(q + 1);
  // Takes one parameter per pass. In "subject=x&Attach=y" the first pass reads "subject" and drops
  // it with its &, the second reads "attach" and returns true.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto param = query.substr(0, amp);
    // Decoded before it is lower-cased, so neither percent escapes nor capitals hide the name.
    // Without an = the whole parameter is the name.
    const auto name = ascii_lower(common::percent::decoded(param.substr(0, param.find('='))));
    if (name == "attach" || name == "attachment") return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

void open_or_fail(std::string_view lead, const std::expected<void, std::string>& started) {
  if (!started) throw AppError::invalid(std::string(lead) + ": " + started.error());
}

}  // namespace

nlohmann::json umgebung_vorgaben() {
  nlohmann::json out;
  out["relay_url"] = nullptr;
  const char* env = std::getenv("ZENTAVIO_RELAY_URL");
  // An unset variable or one that is not UTF-8 leaves relay_url at null.
  if (env == nullptr || !common::text::is_valid_utf8(env)) return out;
  std::string_view rest = common::text::trim(env);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.starts_with("https://") || rest.starts_with("http://")) out["relay_url"] = std::string(rest);
  return out;
}

void open_homepage(const std::optional<std::string>& seite) {
  std::string address(HOMEPAGE);
  if (seite) {
    // An unknown name is refused with an error rather than leading to the home page.
    if (std::find(HOMEPAGE_SEITEN.begin(), HOMEPAGE_SEITEN.end(), *seite) == HOMEPAGE_SEITEN.end())
      throw AppError::invalid("unbekannte Seite: " + *seite);
    address += "/" + *seite;
  }
  open_or_fail(address, platform::open::adresse(address));
}

void mail_compose(std::string_view mailto) {
  // Here "mailto:" must be in lower case, while link_open accepts any case.
  if (mailto.size() < 7 || !mailto.starts_with("mailto:") || mail_link_attaches(mailto))
    throw AppError::invalid(std::string(tr("Ungültiger Mail-Link", "Invalid mail link")));
  open_or_fail(tr("Das E-Mail-Programm konnte nicht geöffnet werden", "The email app could not be opened"),
               platform::open::mail(mailto));
}

void link_open(std::string_view url) {
  constexpr std::array<std::string_view, 3> schemes = {"https://", "http://", "mailto:"};
  // Only mail links are searched for attachments; a web address may well have a parameter called
  // "attach".
  const bool mail = ascii_lower(url).starts_with("mailto:");
  if (!link_form(url, schemes) || (mail && mail_link_attaches(url)))
    throw AppError::invalid(std::string(url) + ": " +
                            std::string(tr("kein Web- oder Mail-Link", "not a web or mail link")));
  open_or_fail(url, platform::open::adresse(url));
}

void upload_open(const std::optional<std::filesystem::path>& media_dir, std::string_view file_ref) {
  // The validator expects a whole upload entry. Name, type and size are fixed filler, so the
  // outcome depends on the reference alone.
  const nlohmann::json entry = {{"ref", file_ref}, {"name", "x"}, {"mime", "x"}, {"size", 0}};
  if (!zv::media::upload::gueltig(entry) || !media_dir) throw AppError::not_found();
  const auto path = zv::media::resolve(*media_dir, file_ref);
  // A bad reference, a missing media folder and an unresolved file all give the same not_found.
  if (!path) throw AppError::not_found();
  open_or_fail(path->string(), platform::open::datei(*path));
}

long link_check(std::string_view url) {
  constexpr std::array<std::string_view, 2> schemes = {"https://", "http://"};
  const auto trimmed = common::text::trim(url);
  if (!link_form(trimmed, schemes)) throw AppError::invalid(std::string(tr("keine Webadresse", "not a web address")));
  common::http::Request request;
  request.url = std::string(trimmed);
  request.timeout = LINK_CHECK_ZEITLIMIT;
  // An answer such as 404 is then a result to return and not an error; only a failed fetch throws
  // below.
  request.fail_on_status = false;
  const auto response = common::http::fetch(request);
  if (!response) throw AppError::invalid(error::netz_fehler(response.error()));
  return response->status;
}

nlohmann::ordered_json update_check() {
  const auto result = shell::update::check(shell::update::LAUFENDE_VERSION);
  if (!result) throw AppError::invalid(result.error());
  // Three outcomes: an error throws, a successful check without an update gives null, and an
  // update gives its object.
  if (!*result) return nullptr;
  return (*result)->to_json();
}

void update_open(std::string_view url) {
  if (!shell::update::is_web_url(url))
    throw AppError::invalid(std::string(tr("keine Webadresse", "not a web address")) + ": " + std::string(url));
  open_or_fail(url, platform::open::adresse(url));
}

void bind(Registry& registry) {
  using commands::bind;
  bind(registry, "umgebung_vorgaben", [] { return umgebung_vorgaben(); });
  bind(registry, "open_homepage", [](std::optional<std::string> seite) { open_homepage(seite); });
  bind(registry, "mail_compose", [](std::string mailto) { mail_compose(mailto); });
  bind(registry, "link_open", [](std::string url) { link_open(url); });
  bind(registry, "upload_open", [](app::App& app, std::string file_ref) {
    std::optional<std::filesystem::path> dir;
    try {
      dir = zv::media::media_dir(app);
    } catch (const AppError&) {
      // No data directory: the file cannot be found either.
    }
    // dir is still empty if the folder lookup threw, and upload_open answers that with not_found.
    upload_open(dir, file_ref);
  });
  bind(registry, "link_check", [](std::string url) { return link_check(url); });
  bind(registry, "update_check", [] { return update_check(); });
  bind(registry, "update_open", [](std::string url) { update_open(url); });
}

void bind_own_commands(Registry& registry) {
  commands::bind(registry, "app_version", [] { return std::string(app::kVersion); });
}

}  // namespace zv::commands::system
