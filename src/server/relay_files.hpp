#pragma once
// The host's side of the relay's file store: the session's pictures and handouts stored sealed
// under names only key holders can derive, failed pictures turned into data URLs for inline
// delivery, and the participants' uploads fetched, opened and stored on this computer.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/crypto.hpp"

namespace zv::session::state {
class SessionState;
}

namespace zv::server::relay_files {

using crypto::SessionKey;

struct Limits {
  std::chrono::milliseconds request_timeout{std::chrono::seconds(120)};
  std::size_t fetch_body_max = 52'432'896;    // 50 MiB plus the seal and some slack
  std::size_t upload_plain_max = 52'428'800;  // 50 MiB
};

// The stored-file name: hex of the first 16 bytes of SHA-256(key text + "/" + reference).
std::string kennung(const SessionKey& key, std::string_view reference);
// The file-store base "http(s)://host/prefix/d/ROOM/" from the host's relay WebSocket address.
std::optional<std::string> datei_basis(std::string_view relay_address, std::string_view room);
// Handout references ("datei/" + 64 hex digits + "." + extension) in a text, each once, in order.
std::vector<std::string> datei_refs(std::string_view text);

// The pictures the session's questions use (texts, options, translations; not titles), each once,
// in order of first appearance; computed once at launch.
std::vector<std::string> medien_der_session(const session::state::SessionState& state);

struct Fehlbild {
  std::string verweis;
  std::string data_url;
};

struct Shared {
  std::mutex fehlbilder_mutex;
  std::vector<Fehlbild> fehlbilder;
  std::mutex fehlgeschlagen_mutex;
  std::set<std::string, std::less<>> fehlgeschlagen;
  std::mutex warteschlange_mutex;
  std::deque<std::pair<std::string, std::filesystem::path>> warteschlange;
};

// One storing job; `ausfuehren` blocks (file and network) and runs on the blocking pool.
struct Ablage {
  std::string url;
  std::string token;
  std::filesystem::path pfad;
  std::string verweis;
  std::string mime;
  std::shared_ptr<Shared> shared;
  SessionKey schluessel;
  Limits limits;
  bool bild = false;

  void ausfuehren() &&;
};

// Everything a storing job needs but the file.
struct AblageVorlage {
  std::string basis;
  std::string token;
  std::shared_ptr<Shared> shared;
  SessionKey schluessel;
  Limits limits;

  Ablage ablage(std::string verweis, std::filesystem::path pfad, bool bild) const;
};

class Spur {
 public:
  // None without host token or without a usable file-store base.
  static std::optional<Spur> neu(std::string_view relay_address, std::string_view room,
                                 const std::optional<std::string>& host_token, const SessionKey& key,
                                 Limits limits = {});

  // Queues the pictures that have a file and are not yet arranged, and starts one worker.
  void vorab_ablegen(const std::filesystem::path& media_dir, const std::vector<std::string>& refs);
  // The entry {"id","t"} for a reference, arranging its storage; none when it must travel inline
  // or has no file.
  std::optional<nlohmann::json> verweis_mit(const std::filesystem::path& media_dir, const std::string& reference,
                                            bool bild);
  // Failed pictures since the last call.
  std::vector<Fehlbild> gescheiterte();

  Ablage ablage(std::string verweis, std::filesystem::path pfad, bool bild) const;
  const std::string& basis() const { return vorlage_.basis; }

 private:
  explicit Spur(AblageVorlage vorlage) : vorlage_(std::move(vorlage)) {}

  AblageVorlage vorlage_;
  std::set<std::string, std::less<>> vorgemerkt_;
};

// The fetcher of participants' uploads for one answer or question.
class DateiAbruf {
 public:
  static std::optional<DateiAbruf> neu(std::string_view relay_address, std::string_view room,
                                       const std::optional<std::string>& host_token, const SessionKey& key,
                                       std::filesystem::path media_dir, Limits limits = {});

  // Blocking. The stored upload entry, or the error code "failed", "big" or "type".
  std::expected<nlohmann::json, std::string> holen(std::string_view id, const nlohmann::json& entry) const;

 private:
  DateiAbruf(std::string basis, std::optional<std::string> token, SessionKey key, std::filesystem::path dir,
             Limits limits)
      : basis_(std::move(basis)), token_(std::move(token)), key_(key), media_dir_(std::move(dir)), limits_(limits) {}

  std::string basis_;
  std::optional<std::string> token_;
  SessionKey key_;
  std::filesystem::path media_dir_;
  Limits limits_;
};

// Empties the process-wide map of fetched uploads (tests).
void abgeholt_leeren();

}  // namespace zv::server::relay_files
