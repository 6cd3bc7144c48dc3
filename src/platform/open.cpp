#include "platform/open.hpp"

#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "common/i18n.hpp"
#include "platform/spawn.hpp"

namespace zv::platform::open {
namespace {

std::string system_text(int err) { return std::strerror(err); }

// The child is not waited for; a detached thread collects its exit so that no zombie stays.
void reap_later(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::expected<void, std::string> starten(const std::string& program, const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a.starts_with("-"))
      return std::unexpected(std::string(tr("Argument beginnt mit \"-\"", "argument begins with \"-\"")));
    if (a.find('\0') != std::string::npos)
      return std::unexpected(std::string(tr("Argument enthält ein Nullzeichen", "argument contains a null character")));
  }
  const auto pid = spawn::start(program, args);
  if (!pid) return std::unexpected(system_text(pid.error()));
  reap_later(*pid);
  return {};
}

std::expected<void, std::string> adresse(std::string_view url) { return starten("xdg-open", {std::string(url)}); }

// Mail links go to the desktop's mailto handler like any link. xdg-email is not used: for
// Thunderbird it rebuilds the link into a "-compose" string without decoding subject and body,
// so a plain "," in them could add fields such as attachments.
std::expected<void, std::string> mail(std::string_view mailto) { return starten("xdg-open", {std::string(mailto)}); }

std::expected<void, std::string> datei(const std::filesystem::path& file) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(file, ec);
  if (ec) return std::unexpected(ec.message());
  return starten("xdg-open", {absolute.string()});
}

}  // namespace zv::platform::open
