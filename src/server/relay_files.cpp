/*
 * Moves files between this computer and the relay's HTTP file store, sealing them on the way out
 * and opening them on the way in. Outgoing references pass through Spur, which turns them into
 * storing jobs for the blocking pool and hands back an entry without waiting for the upload. Jobs
 * report failures through the Shared block, where Spur finds them later, so that failed pictures
 * can travel inside messages. Incoming uploads pass through DateiAbruf, which downloads, opens and
 * stores them locally and remembers the result in a process-wide map.
 */
#include "server/relay_files.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/http_client.hpp"
#include "media/media.hpp"
#include "media/upload.hpp"
#include "rt/runtime.hpp"
#include "session/state.hpp"

namespace zv::server::relay_files {
namespace {

namespace http = common::http;

// Upload address -> stored entry: a repeated fetch of the same upload needs no network.
constexpr std::size_t kAbgeholtGrenze = 5000;
// Guards abgeholt, which all DateiAbruf objects in the process share. It is held for the map
// access alone, so a slow download does not hold up other fetches.
std::mutex abgeholt_mutex;
std::map<std::string, nlohmann::json> abgeholt;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Without a dot the whole reference counts as the extension; "a.tar.gz" gives "gz".
std::string_view extension_of(std::string_view reference) {
  const auto dot = reference.rfind('.');
  return dot == std::string_view::npos ? reference : reference.substr(dot + 1);
}

// An empty file gives an empty string; no value means that the file could not be opened or that
// reading broke off.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

std::string failure_text(const http::Failure& f) { return f.text.empty() ? std::string("transport failure") : f.text; }

// Error statuses and redirects come back as ordinary answers, because the callers decide by the
// status code themselves. Connecting gets at most 30 s of the request time: a limit of 120 s gives
// 30 s, one of 10 s stays 10 s.
http::Request request(std::string method, std::string url, const Limits& limits) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.timeout = limits.request_timeout;
  r.connect_timeout = std::min<std::chrono::milliseconds>(limits.request_timeout, std::chrono::seconds(30));
  r.fail_on_status = false;
  r.follow_redirects = false;
  return r;
}

std::string text_or_empty(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<std::string> medien_der_session(const session::state::SessionState& state) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& item : state.items) {
    // Dumping the four fields as one JSON text lets a single search reach references nested in
    // options and translations. The replace handler matters because dump would otherwise throw on
    // invalid UTF-8.
    const nlohmann::json searched = nlohmann::json::array({item.body_md, item.options, item.solution_md, item.i18n});
    for (auto& ref : media::refs_in(searched.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) {
      if (seen.insert(ref).second) out.push_back(std::move(ref));
    }
  }
  return out;
}

// The same key and reference give the same name in each run, which lets a storing job recognise a
// file that is already there.
std::string kennung(const SessionKey& key, std::string_view reference) {
  std::string input = key.to_b64();
  input += '/';
  input += reference;
  return media::sha256_hex(input).substr(0, 32);
}

std::optional<std::string> datei_basis(std::string_view relay_address, std::string_view room) {
  const auto at = relay_address.rfind("/relay");
  if (at == std::string_view::npos) return std::nullopt;
  std::string prefix(relay_address.substr(0, at));
  // A host itself called "relay" with no path makes the search above match inside the scheme's
  // slashes; what is left then lacks "://" and is rejected here. An empty host leaves a trailing
  // slash and is rejected too.
  if (prefix.find("://") == std::string::npos || prefix.ends_with('/')) return std::nullopt;
  const auto ws = prefix.find("ws");
  if (ws == std::string::npos) return std::nullopt;
  // Replacing just the two letters keeps the encryption choice: "ws" becomes "http" and "wss"
  // becomes "https".
  prefix.replace(ws, 2, "http");
  return prefix + "/d/" + std::string(room) + "/";
}

std::vector<std::string> datei_refs(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::string_view marker = "datei/";
  std::size_t pos = 0;
  while ((pos = text.find(marker, pos)) != std::string_view::npos) {
    const std::size_t start = pos + marker.size();
    // The scan accepts up to 65 digits so that a run of 65 or more shows up as too long instead of
    // passing as 64.
    std::size_t i = start;
    while (i < text.size() && i - start < 65 && is_hex(text[i])) ++i;
    bool ok = i - start == 64 && i < text.size() && text[i] == '.';
    std::size_t end = i + 1;
    if (ok) {
      while (end < text.size() && is_alnum(text[end])) ++end;
      ok = end > i + 1;
    }
    if (!ok) {
      // Searching resumes right behind the marker, not behind the scanned digits, so in
      // "datei/datei/..." the second marker still gets its chance.
      pos = start;
      continue;
    }
    // The reference begins behind the marker, so the result holds the digits, the dot and the
    // extension without "datei/".
    std::string ref(text.substr(start, end - start));
    if (std::find(out.begin(), out.end(), ref) == out.end()) out.push_back(std::move(ref));
    pos = end;
  }
  return out;
}

// Gives no result to its caller: success is silent, and failures go to the log and, for pictures,
// into the Shared block. Handouts have no inline route, so their failure is just logged.
void Ablage::ausfuehren() && {
  const auto plain = read_file(pfad);
  if (!plain) {
    // Without a trace every phone would retry an id that never appears; a picture goes inline.
    std::cerr << "Relay: Datei nicht lesbar (" << verweis << ")" << std::endl;
    if (bild) {
      std::lock_guard lock(shared->fehlgeschlagen_mutex);
      shared->fehlgeschlagen.insert(verweis);
    }
    return;
  }
  const std::string sealed = schluessel.seal_bytes(*plain);
  const auto head = http::fetch(request("HEAD", url, limits));
  // The name depends on the key and the reference, so a file found under it needs no second
  // upload. Any other outcome, a transport failure included, goes on to the PUT.
  if (head && head->status == 200) return;
  auto put = request("PUT", url, limits);
  put.headers = {{"Authorization", "Bearer " + token}, {"Content-Type", "application/octet-stream"}};
  put.body = sealed;
  const auto stored = http::fetch(put);
  std::string failure;
  if (!stored) {
    failure = failure_text(stored.error());
  } else if (stored->status != 200 && stored->status != 201) {
    failure = "HTTP " + std::to_string(stored->status);
  } else {
    return;
  }
  if (!bild) {
    std::cerr << "Relay: Datei nicht abgelegt (" << failure << ")" << std::endl;
    return;
  }
  std::cerr << "Relay: Bild nicht abgelegt (" << failure << ") — reist in der Nachricht mit" << std::endl;
  std::string data_url = "data:" + mime + ";base64," + common::base64::encode(*plain);
  {
    // The mark is set before the picture is offered, so whoever collects it from gescheiterte
    // already gets no entry from verweis_mit. The scope ends first so that the two mutexes are not
    // held together.
    std::lock_guard lock(shared->fehlgeschlagen_mutex);
    shared->fehlgeschlagen.insert(verweis);
  }
  std::lock_guard lock(shared->fehlbilder_mutex);
  shared->fehlbilder.push_back({verweis, std::move(data_url)});
}

Ablage AblageVorlage::ablage(std::string verweis, std::filesystem::path pfad, bool bild) const {
  Ablage a{basis + kennung(schluessel, verweis),
           token,
           std::move(pfad),
           {},
           std::string(media::mime_for_ext(extension_of(verweis))),
           shared,
           schluessel,
           limits,
           bild};
  // Moved in last because the name and the MIME type above are derived from it; initialisers run
  // in order, so moving it in its own place would leave the MIME type an emptied string.
  a.verweis = std::move(verweis);
  return a;
}

std::optional<Spur> Spur::neu(std::string_view relay_address, std::string_view room,
                              const std::optional<std::string>& host_token, const SessionKey& key, Limits limits) {
  if (!host_token) return std::nullopt;
  auto basis = datei_basis(relay_address, room);
  if (!basis) return std::nullopt;
  // Each Spur gets a fresh Shared block, so failures and queued files of an earlier connection do
  // not carry over.
  return Spur(AblageVorlage{std::move(*basis), *host_token, std::make_shared<Shared>(), key, limits});
}

Ablage Spur::ablage(std::string verweis, std::filesystem::path pfad, bool bild) const {
  return vorlage_.ablage(std::move(verweis), std::move(pfad), bild);
}

void Spur::vorab_ablegen(const std::filesystem::path& media_dir, const std::vector<std::string>& refs) {
  const auto& shared = vorlage_.shared;
  bool queued = false;
  for (const auto& ref : refs) {
    auto path = media::resolve(media_dir, ref);
    // A reference without a file is skipped unmarked, so a later call can still arrange it once
    // the file exists.
    if (!path || vorgemerkt_.contains(ref)) continue;
    vorgemerkt_.insert(ref);
    std::lock_guard lock(shared->warteschlange_mutex);
    shared->warteschlange.emplace_back(ref, std::move(*path));
    queued = true;
  }
  if (!queued) return;
  // The worker holds its own copy of the template, including a share of the Shared block, and can
  // therefore outlive this Spur. vorgemerkt_ has no lock and stays out of the worker; calls on one
  // Spur must not overlap.
  rt::post_blocking([vorlage = vorlage_] {
    for (;;) {
      std::pair<std::string, std::filesystem::path> next;
      {
        // The lock covers just the removal. During the upload verweis_mit can still pull an urgent
        // picture out of the queue.
        std::lock_guard lock(vorlage.shared->warteschlange_mutex);
        if (vorlage.shared->warteschlange.empty()) return;
        next = std::move(vorlage.shared->warteschlange.front());
        vorlage.shared->warteschlange.pop_front();
      }
      vorlage.ablage(std::move(next.first), std::move(next.second), true).ausfuehren();
    }
  });
}

std::optional<nlohmann::json> Spur::verweis_mit(const std::filesystem::path& media_dir, const std::string& reference,
                                                bool bild) {
  const auto& shared = vorlage_.shared;
  {
    std::lock_guard lock(shared->fehlgeschlagen_mutex);
    if (shared->fehlgeschlagen.contains(reference)) return std::nullopt;
  }
  const auto id = kennung(vorlage_.schluessel, reference);
  const auto mime = media::mime_for_ext(extension_of(reference));
  auto path = media::resolve(media_dir, reference);
  if (!path) return std::nullopt;
  // The first request for a reference starts its job. On later ones the file is either still
  // queued and gets pulled forward, or its job has already been started and the entry alone is
  // enough.
  if (vorgemerkt_.insert(reference).second) {
    rt::post_blocking([job = ablage(reference, std::move(*path), bild)]() mutable { std::move(job).ausfuehren(); });
  } else {
    std::optional<std::filesystem::path> waiting;
    {
      std::lock_guard lock(shared->warteschlange_mutex);
      auto& queue = shared->warteschlange;
      const auto it = std::find_if(queue.begin(), queue.end(), [&](const auto& p) { return p.first == reference; });
      if (it != queue.end()) {
        // Taking the path and erasing the element under one lock ensures that either the worker or
        // this call stores the file, not both.
        waiting = std::move(it->second);
        queue.erase(it);
      }
    }
    // A picture a message needs now does not wait behind the rest of the queue.
    if (waiting)
      rt::post_blocking(
          [job = ablage(reference, std::move(*waiting), true)]() mutable { std::move(job).ausfuehren(); });
  }
  return nlohmann::json{{"id", id}, {"t", mime}};
}

std::vector<Fehlbild> Spur::gescheiterte() {
  std::lock_guard lock(vorlage_.shared->fehlbilder_mutex);
  // Empties the list but leaves the marks in fehlgeschlagen, so these pictures keep getting no
  // entry for the rest of this Spur's life.
  return std::exchange(vorlage_.shared->fehlbilder, {});
}

std::optional<DateiAbruf> DateiAbruf::neu(std::string_view relay_address, std::string_view room,
                                          const std::optional<std::string>& host_token, const SessionKey& key,
                                          std::filesystem::path media_dir, Limits limits) {
  auto basis = datei_basis(relay_address, room);
  if (!basis) return std::nullopt;
  return DateiAbruf(std::move(*basis), host_token, key, std::move(media_dir), limits);
}

std::expected<nlohmann::json, std::string> DateiAbruf::holen(std::string_view id, const nlohmann::json& entry) const {
  using Result = std::expected<nlohmann::json, std::string>;
  // Letters and digits alone keep the id a single path segment: no slash, dot or query sign can
  // reach the address built from it.
  if (id.size() < 16 || id.size() > 64 || !std::all_of(id.begin(), id.end(), is_alnum))
    return Result(std::unexpect, "failed");
  const std::string address = basis_ + std::string(id);
  {
    std::lock_guard lock(abgeholt_mutex);
    if (const auto it = abgeholt.find(address); it != abgeholt.end()) return it->second;
  }
  auto get = request("GET", address, limits_);
  get.max_body = limits_.fetch_body_max;
  const auto got = http::fetch(get);
  if (!got) {
    // The size limit is recognised by the HTTP client's exact wording, so a change to that text
    // there would turn "big" into "failed".
    const bool too_large =
        got.error().kind == http::Failure::Kind::Other && got.error().text == "response body too large";
    return Result(std::unexpect, too_large ? "big" : "failed");
  }
  if (got->status != 200) {
    // The file may be gone from the store while its entry is already known here; the entry then
    // serves as the answer, without its "up" field.
    if (entry.is_object() && media::upload::bekannt(entry)) {
      nlohmann::json copy = entry;
      copy.erase("up");
      return copy;
    }
    return Result(std::unexpect, "failed");
  }
  const auto plain = key_.open_bytes(got->body);
  if (!plain) return Result(std::unexpect, "failed");
  nlohmann::json stored;
  try {
    stored = media::upload::store(media_dir_, *plain, text_or_empty(entry, "mime"), text_or_empty(entry, "name"));
  } catch (const std::exception&) {
    // The download cap lies 4096 bytes above the plain limit, so a slightly oversized file can get
    // this far. A plain size of 52,428,801 bytes gives "big", one of 52,428,800 or less gives
    // "type".
    return Result(std::unexpect, plain->size() > limits_.upload_plain_max ? "big" : "type");
  }
  // The relay's copy is removed after the local one is stored, and a failed removal does not
  // change the result.
  if (token_) {
    auto del = request("DELETE", address, limits_);
    del.headers = {{"Authorization", "Bearer " + *token_}};
    (void)http::fetch(del);
  }
  std::lock_guard lock(abgeholt_mutex);
  // The check comes before the insert, so the map can reach 5001 entries; the next new one empties
  // it and starts again at one.
  if (abgeholt.size() > kAbgeholtGrenze) abgeholt.clear();
  abgeholt.insert_or_assign(address, stored);
  return stored;
}

void abgeholt_leeren() {
  std::lock_guard lock(abgeholt_mutex);
  abgeholt.clear();
}

}  // namespace zv::server::relay_files
