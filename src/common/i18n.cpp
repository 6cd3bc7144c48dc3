/*
 * Chooses the interface text for the current language from a German/English pair or from an
 * embedded catalogue keyed by the German text. The catalogues are built from the bundle on first
 * use and shared under one lock, while the current tag has a lock of its own. set_locale
 * normalises and stores the tag; tr reads it and lets tr_in do the lookup.
 */
#include "common/i18n.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "common/embedded.hpp"

namespace zv::common::i18n {
namespace {

using Catalogue = std::map<std::string, std::string, std::less<>>;

struct Catalogues {
  std::shared_mutex mutex;  // only test registration writes after the first build
  std::map<std::string, Catalogue, std::less<>> by_tag;
};

bool valid_utf8(std::string_view s) {
  // With its default error handler the library's dump throws on ill-formed UTF-8, which serves as
  // the test here.
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

// All or nothing: a parse error, a root that is no object or a single value that is no string
// yields an empty catalogue.
Catalogue parse_catalogue(std::string_view text) {
  Catalogue catalogue;
  try {
    const auto doc = nlohmann::json::parse(text);
    if (!doc.is_object()) return {};
    for (const auto& [key, value] : doc.items()) {
      if (!value.is_string()) return {};
      catalogue.emplace(key, value.get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return catalogue;
}

Catalogues& catalogues() {
  // Allocated once and not destroyed, so borrowed texts do not end with static destruction.
  static Catalogues* instance = [] {
    auto* c = new Catalogues;
    for (const auto& file : common::embedded::bundle("kataloge")) {
      const std::string_view path = file.path;
      if (path.find('/') != std::string_view::npos) continue;  // no subfolders
      const auto dot = path.rfind('.');
      if (dot == std::string_view::npos || path.substr(dot + 1) != "json") continue;
      // "fr.json" gives the tag "fr". A file whose content does not parse still registers its tag,
      // with an empty catalogue, so its texts come out in English.
      const auto tag = path.substr(0, dot);
      if (!valid_utf8(tag) || !valid_utf8(file.data)) continue;
      c->by_tag[std::string(tag)] = parse_catalogue(file.data);
    }
    return c;
  }();
  return *instance;
}

// The pointer outlives the lock because map nodes do not move when other tags are added.
const Catalogue* catalogue_for(std::string_view tag) {
  auto& c = catalogues();
  std::shared_lock lock(c.mutex);
  const auto it = c.by_tag.find(tag);
  return it == c.by_tag.end() ? nullptr : &it->second;
}

std::string_view translate(const Catalogue& catalogue, std::string_view de, std::string_view en) {
  const auto it = catalogue.find(de);
  return it == catalogue.end() ? en : std::string_view(it->second);
}

std::string_view primary_subtag(std::string_view tag) { return tag.substr(0, tag.find('-')); }

struct Current {
  std::shared_mutex mutex;
  std::string tag = "de";
};

Current& current() {
  static Current instance;
  return instance;
}

}  // namespace

void set_locale(std::string_view tag) {
  const auto first = tag.find_first_not_of(" \t\n\r\f\v");
  const auto last = tag.find_last_not_of(" \t\n\r\f\v");
  std::string norm = first == std::string_view::npos ? std::string() : std::string(tag.substr(first, last - first + 1));
  std::transform(norm.begin(), norm.end(), norm.begin(), [](unsigned char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : static_cast<char>(ch);
  });
  // "EN-us" becomes "en-us" and, without a catalogue of that name, "en". The lookup is done before
  // the lock on the current tag is taken, so the two locks are never nested here.
  if (norm != "de" && norm != "en" && !catalogue_for(norm)) norm = std::string(primary_subtag(norm));
  auto& c = current();
  std::unique_lock lock(c.mutex);
  c.tag = std::move(norm);
}

std::string locale() {
  auto& c = current();
  std::shared_lock lock(c.mutex);
  return c.tag;
}

std::string_view tr_in(std::string_view tag, std::string_view de, std::string_view en) {
  if (tag == "de") return de;
  if (tag == "en") return en;
  // The first catalogue found decides: a text missing from it falls back to English, not to the
  // primary subtag's catalogue.
  if (const auto* whole = catalogue_for(tag)) return translate(*whole, de, en);
  if (const auto* primary = catalogue_for(primary_subtag(tag))) return translate(*primary, de, en);
  return en;
}

// The temporary tag may end with this call, since the result never borrows from it.
std::string_view tr(std::string_view de, std::string_view en) { return tr_in(locale(), de, en); }

std::vector<std::string> tr_alle(std::string_view de, std::string_view en) {
  std::vector<std::string> all{std::string(de), std::string(en)};
  auto& c = catalogues();
  {
    std::shared_lock lock(c.mutex);
    for (const auto& [tag, catalogue] : c.by_tag)
      if (const auto it = catalogue.find(de); it != catalogue.end()) all.push_back(it->second);
  }
  // unique removes only adjacent repeats, so the sort has to come first.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::string_view decimal_separator() {
  const auto tag = locale();
  // A longer tag such as "en-gb" survives set_locale only when a catalogue has that name.
  return tag == "en" || tag.starts_with("en-") ? "." : ",";
}

namespace detail {
void register_catalogue_text(std::string_view tag, std::string_view json_text) {
  auto& c = catalogues();
  std::unique_lock lock(c.mutex);
  // Replacing a tag's catalogue ends the texts borrowed from the old one.
  c.by_tag[std::string(tag)] = parse_catalogue(json_text);
}
}  // namespace detail

}  // namespace zv::common::i18n
