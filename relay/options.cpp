/*
 * Reads the command line as pairs of flag and value into an Options that starts with its defaults.
 * Parsing stops at the first bad pair and returns a message instead of options; a repeated flag
 * overwrites the earlier value. The check that spans two flags waits until the pairs are read, so
 * their order does not matter.
 */
#include "options.hpp"

#include <charconv>

namespace zv::relay::options {
namespace {

// The whole text must be a number that fits T: an empty text, "80x" or 70000 for a 16-bit port
// fails.
template <class T>
bool read_number(const std::string& text, T& out) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && ptr == end;
}

// "HOST:PORT" or "[V6]:PORT".
bool read_listen(const std::string& text, Options& o) {
  // The last colon splits off the port, because an IPv6 host has colons of its own: "[::1]:8780"
  // gives "[::1]" and 8780.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  return read_number(text.substr(colon + 1), o.listen_port) && (o.listen_host = host, true);
}

}  // namespace

std::string usage() {
  return "zentavio-relay [--listen ADDR:PORT] [--data DIR] [--room-limit N] [--room-files-mib N] [--files-mib N] "
         "[--tls-cert FILE --tls-key FILE]";
}

std::expected<Options, std::string> parse(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto& flag = args[i];
    if (i + 1 >= args.size()) return std::unexpected("missing value after " + flag);
    const auto& value = args[++i];
    if (flag == "--listen") {
      if (!read_listen(value, o)) return std::unexpected("--listen expects ADDR:PORT, got " + value);
    } else if (flag == "--data") {
      o.data_dir = value;
    } else if (flag == "--room-limit") {
      if (!read_number(value, o.room_limit) || o.room_limit == 0)
        return std::unexpected("--room-limit expects a positive number, got " + value);
    } else if (flag == "--room-files-mib" || flag == "--files-mib") {
      auto& limit = flag == "--files-mib" ? o.files_mib : o.room_files_mib;
      // The cap of 2^30 MiB is 2^50 bytes, which still fits 64 bits.
      if (!read_number(value, limit) || limit == 0 || limit > (1ull << 30))
        return std::unexpected(flag + " expects a positive number, got " + value);
    } else if (flag == "--tls-cert") {
      o.tls_cert = value;
    } else if (flag == "--tls-key") {
      o.tls_key = value;
    } else {
      return std::unexpected("unknown option " + flag);
    }
  }
  // Unequal means exactly one was given. Options::tls() looks at the certificate alone and relies
  // on this.
  if (o.tls_cert.empty() != o.tls_key.empty()) return std::unexpected("--tls-cert and --tls-key go together");
  return o;
}

}  // namespace zv::relay::options
