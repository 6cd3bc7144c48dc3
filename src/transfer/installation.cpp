#include "transfer/installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>
#include <variant>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "media/media.hpp"

namespace zv::transfer::installation {
namespace fs = std::filesystem;

namespace {

struct Missing {};
struct Blank {};
// A file that cannot be read or is not UTF-8.
struct Damaged {};
using Found = std::string;
using Content = std::variant<Missing, Blank, Damaged, Found>;

std::string cause(int err) { return std::error_code(err, std::generic_category()).message(); }

[[noreturn]] void unwritable(int err) {
  const auto lang = common::i18n::locale();
  throw AppError::invalid(
      std::string(common::i18n::tr_in(lang, "Installations-ID nicht schreibbar", "Cannot write installation ID")) +
      ": " + cause(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole content from the start of an open file; none when it cannot be read.
std::optional<std::string> read_all(int fd) {
  std::string data;
  std::array<char, 4096> buf;
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf.data(), static_cast<std::size_t>(n));
    at += n;
  }
}

Content judge(const std::optional<std::string>& data) {
  if (!data || !common::text::is_valid_utf8(*data)) return Damaged{};
  const auto trimmed = common::text::trim(*data);
  if (trimmed.empty()) return Blank{};
  return Found(trimmed);
}

Content read_id(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Missing{};
    return Damaged{};
  }
  Fd guard(fd);
  return judge(read_all(fd));
}

std::string new_uuid() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

// The new identity in a temporary file of its own, on disk before anyone can see it under the name.
fs::path written_temp(const fs::path& dir, const std::string& id) {
  fs::path temp;
  try {
    temp = media::write_temp(dir, std::string(kFileName), id);
  } catch (const std::system_error& e) {
    unwritable(e.code().value());
  }
  if (const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return temp;
}

// Links a new identity to the name; none when another creator was first.
std::optional<std::string> create(const fs::path& dir, const fs::path& file) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);  // a failure shows in the write below
  const std::string id = new_uuid();
  const fs::path temp = written_temp(dir, id);
  const int rc = ::link(temp.c_str(), file.c_str());
  const int err = errno;
  ::unlink(temp.c_str());
  if (rc == 0) return id;
  if (err == EEXIST) return std::nullopt;
  unwritable(err);
}

// Replaces a blank file by rename while holding a lock on it, so that of several processes that saw
// it blank only the first replaces it and the others read that identity. None when the file changed.
std::optional<std::string> replace_blank(const fs::path& dir, const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // gone or unreadable since: the next round sees which
  Fd guard(fd);
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) unwritable(errno);
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0 || ::stat(file.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
      held.st_dev != named.st_dev)
    return std::nullopt;
  if (!std::holds_alternative<Blank>(judge(read_all(fd)))) return std::nullopt;
  const std::string id = new_uuid();
  const fs::path temp = written_temp(dir, id);
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    unwritable(err);
  }
  return id;
}

// Moves a damaged file to the first free name beside it: "installation-id.unlesbar", then "-2",
// "-3", ...; an earlier one is never replaced. False when the file is gone.
bool move_aside(const fs::path& file) {
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = file;
    aside += ".unlesbar" + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return false;
    unwritable(errno);
  }
  unwritable(EEXIST);
}

// Sets a damaged file aside, so that nothing is lost and a new identity can take its name. The
// folder's lock keeps two callers from both moving: the second one finds the new file there.
void set_damaged_aside(const fs::path& dir, const fs::path& file) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) unwritable(errno);
  Fd guard(fd);
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) unwritable(errno);
  if (std::holds_alternative<Damaged>(read_id(file))) (void)move_aside(file);
}

std::mutex creation;

}  // namespace

std::string installation_id(const fs::path& data_dir) {
  const fs::path file = data_dir / std::string(kFileName);
  if (const Content first = read_id(file); std::holds_alternative<Found>(first)) return std::get<Found>(first);
  std::lock_guard lock(creation);
  // A file that keeps vanishing or reappearing under us (a dangling link, say) ends the attempts.
  for (int round = 0; round < 16; ++round) {
    const Content now = read_id(file);
    std::optional<std::string> made;
    if (const auto* found = std::get_if<Found>(&now)) return *found;
    if (std::holds_alternative<Damaged>(now)) {
      set_damaged_aside(data_dir, file);
      continue;
    }
    if (std::holds_alternative<Missing>(now))
      made = create(data_dir, file);
    else
      made = replace_blank(data_dir, file);
    if (made) return *made;
  }
  unwritable(EEXIST);
}

}  // namespace zv::transfer::installation
