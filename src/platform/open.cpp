#include "platform/open.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "common/i18n.hpp"

extern char** environ;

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
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The helper gets standard input from /dev/null and none of our other descriptors.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A fresh process group: a terminal's Ctrl+C for us does not reach the browser it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(system_text(rc));
  reap_later(pid);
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
