/*
 * Maps a request path to a file embedded in the executable and pairs its bytes with a content
 * type. The bundle is chosen anew on each lookup, so path and bundle are resolved together and
 * nothing is read from disk.
 */
#include "platform/assets.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/embedded.hpp"

namespace zv::platform::assets {

std::string_view bundle_name() {
  // ZV_SHELL_PAGE: the shell's own page even beside the teacher interface, for tests of the bridge.
  if (const char* wahl = std::getenv("ZV_SHELL_PAGE"); wahl && *wahl) return "shellpage";
  // An empty teacher bundle means it was not built in. A ZV_SHELL_PAGE that is set but empty has
  // no effect and also ends up here.
  return common::embedded::bundle("teacher").empty() ? std::string_view("shellpage") : std::string_view("teacher");
}

// The comparison is case-sensitive, so "logo.PNG" gets the generic type at the end. The leading
// dot is part of each suffix, which keeps "a.mjs" from matching ".js". The returned views refer to
// literals and stay valid.
std::string_view mime_fuer(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypen{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  }};
  for (const auto& [ext, mime] : kTypen)
    if (name.ends_with(ext)) return mime;
  return "application/octet-stream";
}

// Leading slashes are dropped, and an empty or slash-ended name gets the index page: "/" becomes
// "index.html" and "/hilfe/" becomes "hilfe/index.html". A path like "/hilfe" is looked up exactly
// as it stands.
std::optional<Asset> finden(std::string_view pfad) {
  while (pfad.starts_with('/')) pfad.remove_prefix(1);
  std::string name(pfad);
  if (name.empty() || name.ends_with('/')) name += "index.html";
  const common::embedded::File* file = common::embedded::find(bundle_name(), name);
  if (!file) return std::nullopt;
  return Asset{file->data, mime_fuer(file->path)};
}

}  // namespace zv::platform::assets
