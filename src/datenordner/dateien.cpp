/*
 * Does the durable file work for the data folder and finds the names of computer and account.
 * Copies and writes end in one shared step that syncs before it closes; moving the result onto its
 * final name is a separate call. The media merge chains these parts: copy under a temporary name,
 * compare the hash, rename. Write, copy and rename failures travel back as the system's text,
 * while hashing answers with an empty string. Finished copies and renames are announced to one
 * process-wide observer.
 */
#include "datenordner/dateien.hpp"

#include "common/regular_file.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <fmt/core.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "common/text.hpp"

extern char** environ;

namespace zv::datenordner::dateien {

namespace fs = std::filesystem;

namespace {

std::atomic<Beobachter> beobachter{nullptr};

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// An environment variable that is set and valid UTF-8.
std::optional<std::string> umgebung(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !common::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The standard output of `hostname`, or none when it could not be run.
std::optional<std::string> hostname_ausgabe() {
  int rohr[2];
  if (pipe(rohr) != 0) return std::nullopt;
  posix_spawn_file_actions_t aktionen;
  posix_spawn_file_actions_init(&aktionen);
  posix_spawn_file_actions_adddup2(&aktionen, rohr[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&aktionen, rohr[0]);
  posix_spawn_file_actions_addclose(&aktionen, rohr[1]);
  posix_spawn_file_actions_addopen(&aktionen, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&aktionen, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "hostname", &aktionen, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&aktionen);
  // The parent's copy of the write end must go, or the read below would never see the end of the
  // output.
  close(rohr[1]);
  if (rc != 0) {
    close(rohr[0]);
    return std::nullopt;
  }
  std::string out;
  std::array<char, 512> buf;
  for (;;) {
    const ssize_t n = read(rohr[0], buf.data(), buf.size());
    if (n > 0) {
      // Beyond about 64 KiB the output is still read but dropped; to stop reading would leave the
      // child blocked on a full pipe and the wait below hanging.
      if (out.size() < 64 * 1024) out.append(buf.data(), static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(rohr[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// Only the part before the first dot counts, so 64 hex digits followed by .tar.gz qualify. hash is
// set only on success and points into name, which must outlive it.
bool ist_hex_name(std::string_view name, std::string_view& hash) {
  const auto punkt = name.find('.');
  const std::string_view stamm = name.substr(0, punkt);
  if (stamm.size() != 64) return false;
  for (char c : stamm)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  hash = stamm;
  return true;
}

bool gleich_ohne_gross(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Takes over fd and closes it on each path. The earliest failure wins: after a failed write the
// sync is skipped and the caller's saved error is returned.
std::expected<void, std::string> fd_schliessen(int fd, bool ok_bisher, int fehler_bisher) {
  const bool sync_ok = ok_bisher && fsync(fd) == 0;
  // Kept before close can overwrite errno; it means something only when the sync failed.
  const int sync_err = errno;
  const bool close_ok = close(fd) == 0;
  if (!ok_bisher) return std::unexpected(os_text(fehler_bisher));
  if (!sync_ok) return std::unexpected(os_text(sync_err));
  if (!close_ok) return std::unexpected(os_text(errno));
  return {};
}

}  // namespace

std::uint64_t jetzt() {
  const auto d = std::chrono::system_clock::now().time_since_epoch();
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string rechnername() {
  if (auto v = umgebung("COMPUTERNAME")) return *v;
  if (auto out = hostname_ausgabe(); out && common::text::is_valid_utf8(*out)) {
    const auto t = common::text::trim(*out);
    if (!t.empty()) return std::string(t);
  }
  return "unbekannt";
}

std::string benutzername() { return benutzer().value_or("unbekannt"); }

std::optional<std::string> benutzer() {
  if (auto v = umgebung("USERNAME")) return v;
  if (auto v = umgebung("USER")) return v;
  // Started from a desktop without either variable: the account's own name.
  std::array<char, 4096> puffer{};
  passwd eintrag{};
  passwd* gefunden = nullptr;
  // A lookup without a match also returns 0 but leaves gefunden null, so both are tested. The name
  // lies in puffer and has to be copied out before returning.
  if (getpwuid_r(geteuid(), &eintrag, puffer.data(), puffer.size(), &gefunden) == 0 && gefunden != nullptr &&
      gefunden->pw_name != nullptr && *gefunden->pw_name != '\0' && common::text::is_valid_utf8(gefunden->pw_name))
    return std::string(gefunden->pw_name);
  return std::nullopt;
}

std::string als_text(const fs::path& p) { return common::text::valid_utf8(p.native()); }

std::string namensteil(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because with a signed char the bytes of a UTF-8 letter would be negative and count
    // as below 0x20. PC/1 becomes PC_1.
    const auto u = static_cast<unsigned char>(c);
    out.push_back((c == '/' || c == '\\' || u < 0x20 || u == 0x7f) ? '_' : c);
  }
  return out;
}

// The writer's part is cut to 100 bytes to bound the name's length; stand.json and pc-anna give
// stand.json.pc-anna.neu.
fs::path eigener_neu_name(const fs::path& datei, std::string_view schreiber) {
  fs::path neu = datei;
  neu += "." + namensteil(schreiber.substr(0, 100)) + ".neu";
  return neu;
}

std::expected<void, std::string> umbenennen(const fs::path& von, const fs::path& nach) {
  std::error_code ec;
  for (int versuch = 0;; ++versuch) {
    fs::rename(von, nach, ec);
    if (!ec) {
      schritt("umbenennen");
      return {};
    }
    // Up to 21 attempts with 20 pauses of 250 ms, so a lasting error blocks the caller for about
    // five seconds; a missing path fails at once.
    if (ec == std::errc::no_such_file_or_directory || versuch == 20) return std::unexpected(ec.message());
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

std::expected<void, std::string> kopieren_dauerhaft(const fs::path& von, const fs::path& nach) {
  // Only a regular file: a FIFO in a synced folder would stop the copy, and the program, for good.
  auto offen = common::regular_file::open(von);
  if (!offen) return std::unexpected(offen.error().text());
  const int quelle = offen->fd();
  // Truncates whatever is there, so a copy meant for a final name goes to a temporary one first.
  // quelle still belongs to offen and is not closed here.
  const int ziel = open(nach.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (ziel < 0) return std::unexpected(os_text(errno));
  std::array<char, 1 << 16> buf;
  bool ok = true;
  int err = 0;
  for (;;) {
    const ssize_t n = read(quelle, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      err = errno;
      break;
    }
    ssize_t geschrieben = 0;
    // write may take less than asked: with 65536 bytes read and 40000 taken, the next call starts
    // at 40000 with 25536 left.
    while (geschrieben < n) {
      const ssize_t w = write(ziel, buf.data() + geschrieben, static_cast<std::size_t>(n - geschrieben));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        err = errno;
        break;
      }
      geschrieben += w;
    }
    if (!ok) break;
  }
  auto r = fd_schliessen(ziel, ok, err);
  if (r) schritt("kopieren");
  return r;
}

std::expected<void, std::string> schreiben_dauerhaft(const fs::path& ziel, std::string_view bytes) {
  const int fd = open(ziel.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_text(errno));
  bool ok = true;
  int err = 0;
  std::size_t geschrieben = 0;
  while (geschrieben < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + geschrieben, bytes.size() - geschrieben);
    if (w < 0) {
      if (errno == EINTR) continue;
      ok = false;
      err = errno;
      break;
    }
    geschrieben += static_cast<std::size_t>(w);
  }
  return fd_schliessen(fd, ok, err);
}

// Best effort, with no result for the caller. Opening read-only works for directories too, whose
// sync makes a rename inside them durable.
void auf_platte(const fs::path& p) {
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

// Gives 64 lower-case hex digits, or an empty string on failure, which can never equal the 64
// digits of a content name.
std::string sha256_datei(const fs::path& p) {
  const auto offen = common::regular_file::open(p);
  if (!offen) return {};
  const int fd = offen->fd();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::array<char, 1 << 16> buf;
  while (ok) {
    const ssize_t n = read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return {};
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Looks only at the direct entries of von; a missing von is success with nothing to do, and a null
// nur means no filter. Files finished before an error stay in nach, so a repeated call skips them.
std::expected<void, std::string> medien_ergaenzen(const fs::path& von, const fs::path& nach,
                                                  const std::set<std::string>* nur) {
  std::error_code ec;
  fs::directory_iterator it(von, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& eintrag = *it;
    std::error_code e2;
    if (!eintrag.is_regular_file(e2) || e2 || eintrag.is_symlink(e2)) continue;
    const std::string name = eintrag.path().filename().native();
    if (name.ends_with(".neu") || (nur != nullptr && !nur->contains(name))) continue;
    const fs::path ziel = nach / name;
    // symlink_status does not follow links, so even a dangling link counts as present and is left
    // alone.
    if (fs::exists(fs::symlink_status(ziel, e2))) continue;
    fs::create_directories(nach, e2);
    if (e2) return std::unexpected(e2.message());
    const fs::path neu = nach / (name + ".neu");
    if (auto r = kopieren_dauerhaft(eintrag.path(), neu); !r) return r;
    // A content-named file whose copy does not hash to its name has not fully arrived yet.
    if (std::string_view hash; ist_hex_name(name, hash) && !gleich_ohne_gross(sha256_datei(neu), hash)) {
      fs::remove(neu, e2);
      fmt::print(stderr, "Mediendatei übersprungen, Inhalt passt nicht zum Namen: {}\n", als_text(eintrag.path()));
      // The target name stays free, so a later call tries the file again.
      continue;
    }
    if (auto r = umbenennen(neu, ziel); !r) return r;
  }
  return {};
}

void beobachter_setzen(Beobachter b) { beobachter.store(b); }

void schritt(std::string_view name) {
  // One load serves both test and call, so a null stored in between cannot be called.
  if (auto b = beobachter.load()) b(name);
}

}  // namespace zv::datenordner::dateien
