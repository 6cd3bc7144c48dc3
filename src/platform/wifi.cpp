/*
 * Answers Wi-Fi questions by running nmcli and parsing its terse output. A query of the nmcli
 * client goes through run, which bounds time and output size; the text is then cut by lines and
 * fields and turned into devices, networks or a hotspot. Network lists first ask for the Wi-Fi
 * device and then list that device's rows. The process-wide client is created on first use and can
 * be replaced, for example by the fake, whose answers come from data behind its own lock.
 */
#include "platform/wifi.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/spawn.hpp"

extern char** environ;

namespace zv::platform::wifi {
namespace {

// Guards installed. Callers of client() get their own shared_ptr, so a client that is replaced
// meanwhile lives on until its last user lets go.
std::mutex client_mutex;
std::shared_ptr<Client> installed;

}  // namespace

std::shared_ptr<Client> client() {
  std::lock_guard lock(client_mutex);
  if (!installed) installed = std::make_shared<nmcli::Client>();
  return installed;
}

void set_client(std::shared_ptr<Client> c) {
  std::lock_guard lock(client_mutex);
  installed = std::move(c);
}

std::optional<std::string> FakeClient::adapter() {
  return with([](Data& d) { return d.adapter; });
}
std::optional<std::string> FakeClient::ssid() {
  return with([](Data& d) { return d.ssid; });
}
Erlaubnis FakeClient::erlaubnis() {
  return with([](Data& d) { return d.erlaubnis; });
}
// Counts the request and, when nach_anfrage is set, makes its value the permission that
// erlaubnis() reports from then on.
void FakeClient::erlaubnis_anfragen() {
  with([](Data& d) {
    ++d.anfragen;
    if (d.nach_anfrage) d.erlaubnis = *d.nach_anfrage;
  });
}
std::optional<std::vector<Sichtung>> FakeClient::cached() {
  return with([](Data& d) { return d.cached; });
}
std::expected<std::vector<Sichtung>, std::string> FakeClient::scan() {
  return with([](Data& d) {
    ++d.scans;
    return d.scan;
  });
}
std::optional<Hotspot> FakeClient::hotspot() {
  return with([](Data& d) { return d.hotspot; });
}

namespace nmcli {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies our environment with LC_ALL=C in place of any LC_ALL and LANGUAGE entries, so the output
// to be parsed is not translated. The returned pointers lead into `keep`, which is filled
// completely before the first pointer is taken, because growing it could move the strings. The
// caller keeps it alive until the program has started.
std::vector<char*> environment_with_c_locale(std::vector<std::string>& keep) {
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("LC_ALL=") || entry.starts_with("LANGUAGE=")) continue;
    keep.emplace_back(entry);
  }
  keep.emplace_back("LC_ALL=C");
  std::vector<char*> out;
  for (auto& k : keep) out.push_back(k.data());
  out.push_back(nullptr);
  return out;
}

// The negative pid addresses the whole process group, which works because spawn::start makes the
// child the leader of its own group. Waiting afterwards leaves no zombie.
void kill_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<std::string, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                            std::chrono::milliseconds limit, std::size_t cap) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  Fd reader{pipe_fds[0]};
  Fd writer{pipe_fds[1]};

  std::vector<std::string> env_text;
  auto env = environment_with_c_locale(env_text);
  const auto started =
      spawn::start(program, args, {.stdout_fd = writer.fd, .quiet_stderr = true, .environment = env.data()});
  if (!started) return std::unexpected(program + ": " + std::strerror(started.error()));
  const pid_t pid = *started;
  ::close(writer.fd);
  // With our write end closed, read reports the end of output once the child's side has closed its
  // copies; while ours stayed open it never would. The -1 keeps the destructor from closing the
  // same number again.
  writer.fd = -1;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buffer[8192];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Checked before every poll, so a program that keeps writing gains no extra time. It also
    // keeps the poll timeout positive, since a negative one would wait without limit.
    if (left.count() <= 0) {
      kill_and_reap(pid);
      return std::unexpected(program + ": time limit exceeded");
    }
    pollfd p{reader.fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;  // the deadline check above ends it
    const auto n = ::read(reader.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Tested before appending, so `out` never grows past the cap; output of exactly `cap` bytes
    // still passes.
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      kill_and_reap(pid);
      return std::unexpected(program + ": output too large");
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Output closed: the program is ending, but it may still hang (it gets the rest of the time).
  int status = 0;
  for (;;) {
    // WNOHANG together with the short sleep keeps the deadline in force, which a blocking waitpid
    // would not.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return std::unexpected(program + ": " + std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill_and_reap(pid);
      return std::unexpected(program + ": time limit exceeded");
    }
    ::usleep(2000);
  }
  // A program ended by a signal counts as failed too, and whatever it had written is dropped.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected(program + ": failed");
  return out;
}

// Starts with one empty field, so an empty line yields one field and a trailing ":" yields an
// empty last one. For example, `a\:b:c` becomes "a:b" and "c". A backslash before any other
// character is kept as it is.
std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size() && (line[i + 1] == ':' || line[i + 1] == '\\')) {
      out.back() += line[++i];
    } else if (c == ':') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The views point into `output`, so its text must outlive them. "a\r\n\nb" gives "a" and "b"; a
// last line without a line end counts as well.
std::vector<std::string_view> lines(std::string_view output) {
  std::vector<std::string_view> out;
  while (!output.empty()) {
    const auto end = output.find('\n');
    auto line = output.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return out;
}

std::optional<std::string> wifi_device(std::string_view output) {
  for (const auto line : lines(output)) {
    const auto f = fields(line);
    if (f.size() == 2 && f[1] == "wifi" && !f[0].empty()) return f[0];
  }
  return std::nullopt;
}

std::vector<Zeile> wifi_list(std::string_view output) {
  std::vector<Zeile> out;
  for (const auto line : lines(output)) {
    const auto f = fields(line);
    if (f.size() != 3) continue;
    int signal = 0;
    const auto& s = f[2];
    const auto r = std::from_chars(s.data(), s.data() + s.size(), signal);
    // The whole field must be a number from 0 to 100: "72" passes, while "72x" stops before the
    // end and "101" is out of range, so both rows are skipped.
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size() || signal < 0 || signal > 100) continue;
    out.push_back(Zeile{f[0] == "*", f[1], signal});
  }
  return out;
}

Sichtung sichtung(const Zeile& z) {
  Sichtung s;
  if (!z.ssid.empty()) s.ssid = z.ssid;
  // Signal 100 becomes -50, 72 becomes -64 and 0 becomes -100. Dividing by 2.0 keeps the halves:
  // 75 becomes -62.5.
  s.rssi = z.signal / 2.0 - 100.0;
  return s;
}

std::vector<std::string> wifi_connections(std::string_view output) {
  std::vector<std::string> out;
  for (const auto line : lines(output)) {
    const auto f = fields(line);
    if (f.size() == 2 && f[1] == "802-11-wireless" && !f[0].empty()) out.push_back(f[0]);
  }
  return out;
}

// Collects the three properties in whatever order the lines come. The password stays empty when no
// psk line is present.
std::optional<Hotspot> hotspot_of(std::string_view output) {
  std::optional<std::string> mode, ssid;
  std::string pass;
  for (const auto line : lines(output)) {
    auto f = fields(line);
    if (f.size() < 2) continue;
    // The value is everything after the first separator.
    std::string value = f[1];
    // Puts back the separators that fields() split at: a value `a:b` arrives as two fields and is
    // joined to "a:b" again.
    for (std::size_t i = 2; i < f.size(); ++i) value += ":" + f[i];
    if (f[0] == "802-11-wireless.mode") mode = value;
    if (f[0] == "802-11-wireless.ssid") ssid = value;
    if (f[0] == "802-11-wireless-security.psk") pass = value;
  }
  // An empty optional also differs from "ap", so output without a mode line gives no hotspot.
  if (mode != "ap" || !ssid || ssid->empty()) return std::nullopt;
  return Hotspot{*ssid, pass, true};
}

Client::Client(std::string program, Limits limits) : program_(std::move(program)), limits_(limits) {}

std::expected<std::string, std::string> Client::query(const std::vector<std::string>& args,
                                                      std::chrono::milliseconds limit) {
  return run(program_, args, limit, limits_.output_cap);
}

std::optional<std::string> Client::adapter() {
  const auto out = query({"-t", "-f", "DEVICE,TYPE", "device"}, limits_.query);
  if (!out) return std::nullopt;
  return wifi_device(*out);
}

// The rescan flag also picks the time limit, because a fresh scan may take much longer than
// reading known results: 15 seconds against 2 by default.
std::expected<std::vector<Zeile>, std::string> Client::list(const std::string& device, bool rescan) {
  const auto out = query(
      {"-t", "-f", "IN-USE,SSID,SIGNAL", "device", "wifi", "list", "ifname", device, "--rescan", rescan ? "yes" : "no"},
      rescan ? limits_.scan : limits_.query);
  if (!out) return std::unexpected(out.error());
  return wifi_list(*out);
}

// Reads the name from the row marked as in use, without starting a scan. A failed query and a
// missing connection both come back as none.
std::optional<std::string> Client::ssid() {
  const auto device = adapter();
  if (!device) return std::nullopt;
  const auto rows = list(*device, false);
  if (!rows) return std::nullopt;
  for (const auto& z : *rows)
    if (z.in_use && !z.ssid.empty()) return z.ssid;
  return std::nullopt;
}

std::optional<std::vector<Sichtung>> Client::cached() {
  const auto device = adapter();
  if (!device) return std::nullopt;
  const auto rows = list(*device, false);
  // An empty list counts as no results here, whereas scan() returns it as a successful empty
  // answer.
  if (!rows || rows->empty()) return std::nullopt;
  std::vector<Sichtung> out;
  for (const auto& z : *rows) out.push_back(sichtung(z));
  return out;
}

std::expected<std::vector<Sichtung>, std::string> Client::scan() {
  const auto device = adapter();
  if (!device) return std::unexpected(std::string("no Wi-Fi interface"));
  const auto rows = list(*device, true);
  if (!rows) return std::unexpected(rows.error());
  std::vector<Sichtung> out;
  for (const auto& z : *rows) out.push_back(sichtung(z));
  return out;
}

// Works in two steps: the active Wi-Fi connections are listed by UUID, then each is asked for its
// details until one proves to be an access point. The `-s` makes nmcli include the password.
std::optional<Hotspot> Client::hotspot() {
  const auto active = query({"-t", "-f", "UUID,TYPE", "connection", "show", "--active"}, limits_.query);
  if (!active) return std::nullopt;
  for (const auto& uuid : wifi_connections(*active)) {
    const auto details =
        query({"-t", "-s", "-f", "802-11-wireless.mode,802-11-wireless.ssid,802-11-wireless-security.psk", "connection",
               "show", "uuid", uuid},
              limits_.query);
    // A connection whose details cannot be read is passed over, so that the remaining ones are
    // still examined.
    if (!details) continue;
    if (auto h = hotspot_of(*details)) return h;
  }
  return std::nullopt;
}

}  // namespace nmcli

}  // namespace zv::platform::wifi
