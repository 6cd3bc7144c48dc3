#include "handover/ablage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/error.hpp"

namespace zv::handover::ablage {

namespace fs = std::filesystem;

std::filesystem::path ohne_ersetzen_ablegen(const fs::path& fertig, const fs::path& ordner, const std::string& name) {
  const fs::path vorlage(name);
  const std::string stamm = vorlage.stem().string();
  const std::string endung = vorlage.extension().string();
  for (long n = 1;; ++n) {
    char zahl[24];
    const auto ende = std::to_chars(zahl, zahl + sizeof zahl, n).ptr;
    fs::path ziel = ordner / (n == 1 ? name : stamm + " (" + std::string(zahl, ende) + ")" + endung);
    // link() fails with EEXIST for a taken name, which a rename would silently replace.
    if (::link(fertig.c_str(), ziel.c_str()) == 0) {
      std::error_code ignoriert;
      fs::remove(fertig, ignoriert);
      return ziel;
    }
    if (errno == EEXIST) continue;
    // Shares without hard links: the name is claimed by creating it exclusively, then replaced.
    const int fd = ::open(ziel.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw AppError::io(ziel.string() + ": " + std::strerror(errno));
    }
    ::close(fd);
    std::error_code ec;
    fs::rename(fertig, ziel, ec);
    if (!ec) return ziel;
    std::error_code ignoriert;
    fs::remove(ziel, ignoriert);
    throw AppError::io(ziel.string() + ": " + ec.message());
  }
}

}  // namespace zv::handover::ablage
