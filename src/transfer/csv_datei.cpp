/*
 * Replaces a file in one step with bytes supplied by a callback. The path is first resolved and
 * checked; then the bytes go to a temporary file in the target's folder, which is flushed, closed,
 * given the old file's mode and renamed over the target. Once that file exists, a failed write,
 * flush, close or rename removes it before the error goes on.
 */
#include "transfer/csv_datei.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "media/media.hpp"

namespace zv::transfer::csv_datei {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string_view why) {
  const auto lang = common::i18n::locale();
  throw AppError::invalid(std::string(common::i18n::tr_in(lang, "CSV nicht schreibbar", "Cannot write CSV")) + ": " +
                          std::string(why));
}

[[noreturn]] void refuse_errno(int err) { refuse(schreib_ursache(err)); }

// The file the bytes go to: the path itself, or the file a link at the path leads to.
fs::path target_of(const fs::path& path) {
  if (path.empty()) refuse_errno(ENOENT);
  // c_str() ends at the first NUL, so the system calls below would work on a shortened path.
  if (path.native().find('\0') != std::string::npos)
    refuse(common::i18n::tr("Der Pfad enthält ein NUL-Zeichen", "The path contains a NUL character"));
  struct stat st {};
  // A path where nothing exists yet passes as it is, since the file may still be created. A link
  // is resolved because rename would otherwise replace the link itself and not its file.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) refuse(common::i18n::tr("Die Verknüpfung führt zu keiner Datei", "The link leads to no file"));
  return target;
}

}  // namespace

std::string schreib_ursache(int os_error) {
  if (os_error == ENOSPC || os_error == EDQUOT)
    return std::string(common::i18n::tr("Auf dem Ziel ist kein Platz mehr frei", "The target has no space left"));
  return std::error_code(os_error, std::generic_category()).message();
}

std::string schreibe_csv(const fs::path& path, std::string_view bytes) {
  return schreibe_csv(path, [&](const Ablage& put) { put(bytes); });
}

std::string schreibe_csv(const fs::path& path, const std::function<void(const Ablage& put)>& fill) {
  const fs::path target = target_of(path);
  // A path ending in a slash has an empty filename, so exports/ is refused here even if no such
  // folder exists.
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..")
    refuse(common::i18n::tr("Der Pfad ist ein Ordner", "The path is a folder"));
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) refuse(common::i18n::tr("Der Pfad ist ein Ordner", "The path is a folder"));
  if (exists && !S_ISREG(old.st_mode)) refuse(common::i18n::tr("Der Pfad ist keine Datei", "The path is not a file"));
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  try {
    temp = media::write_temp(folder, name.string(), {});
  } catch (const std::system_error& e) {
    refuse_errno(e.code().value());
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, since unlink may change errno.
    const int err = errno;
    ::unlink(temp.c_str());
    refuse_errno(err);
  }
  try {
    fill([&](std::string_view piece) {
      // write may take fewer bytes than offered: if it takes 60 of 100, the last 40 go round
      // again.
      while (!piece.empty()) {
        const auto n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        // Travels through fill to the catch below, which closes and removes the temporary file.
        if (n < 0) refuse_errno(errno);
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
    });
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // On disk before it replaces the old file: a crash or a full disk must not leave a part of it.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    refuse_errno(err);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    refuse_errno(err);
  }
  // A replaced file keeps who may read it.
  if (exists) (void)::chmod(temp.c_str(), old.st_mode & 07777);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    refuse_errno(err);
  }
  // The path as the caller gave it, not the file a link led to.
  return common::text::valid_utf8(path.native());
}

}  // namespace zv::transfer::csv_datei
