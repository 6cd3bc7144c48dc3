#pragma once
// Command line of zentavio-relay.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::relay::options {

struct Options {
  std::string listen_host = "127.0.0.1";
  std::uint16_t listen_port = 8780;
  std::filesystem::path data_dir = "relay-data";
  std::size_t room_limit = 500;
  // Sealed files: each room's host and its participants may each store this many MiB; all rooms
  // together this many.
  std::uint64_t room_files_mib = 2048;
  std::uint64_t files_mib = 65536;
  std::filesystem::path tls_cert;
  std::filesystem::path tls_key;
  bool tls() const { return !tls_cert.empty(); }
};

// The error is a one-line description for standard error.
std::expected<Options, std::string> parse(const std::vector<std::string>& args);

std::string usage();

}  // namespace zv::relay::options
