/*
 * Stores files under the SHA-256 of their bytes and hands them out again as paths, data URLs or
 * scheme answers. store() picks the extension, content_name() derives the name, and put_file()
 * writes through write_temp() and a rename, so a finished name appears only with its whole
 * content. On the reading side resolve() guards the folder for data_url() and scheme_answer(),
 * while each_ref() finds the "media/" references for refs_in(), media_table() and inline_refs().
 * The data URL cache is passed in and changed without a lock.
 */
#include "media/media.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "app/app.hpp"
#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/text.hpp"
#include "media/upload.hpp"

namespace zv::media {
namespace fs = std::filesystem;

namespace {

struct ImageType {
  std::string_view mime;
  std::string_view ext;
};
// Searched from both sides: by MIME type when an image is stored, by extension when a file is
// served. parse_ref() accepts these extensions only, so a "media/" reference ending in ".pdf" is
// not recognised in a text.
constexpr std::array<ImageType, 5> kTypes{{
    {"image/png", "png"},
    {"image/jpeg", "jpg"},
    {"image/gif", "gif"},
    {"image/webp", "webp"},
    {"image/svg+xml", "svg"},
}};

constexpr std::string_view kPrefix = "media/";
// Long caching fits names derived from the content: changed bytes get another name.
constexpr std::string_view kCacheControl = "public, max-age=31536000, immutable";

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view reference_ext(std::string_view ext) {
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.ext;
  return {};
}

// An errno of 0 would give an exception that reports success, hence the fallback to EIO.
[[noreturn]] void throw_errno(int err) { throw std::system_error(err ? err : EIO, std::generic_category()); }

// A name no other writer can pick: pid, a counter and random digits; "-" keeps it out of resolve().
std::string temp_name(const std::string& name) {
  static std::atomic<unsigned long> counter{0};
  thread_local std::mt19937_64 gen{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string random;
  // Each round turns the lowest four bits into one digit; twelve digits use 48 of the 64 bits, so
  // v does not run dry.
  for (auto v = gen(); random.size() < 12; v >>= 4) random += kHex[v & 15];
  return name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" + random + ".neu";
}

std::optional<std::string> read_whole(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal interrupted the read before any byte arrived, so the same read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

// The text after the last "." of a name whose "." is not its first character; empty otherwise.
std::string_view ext_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// A data URL from the cache, made and cached when missing; none when the file cannot be read.
const std::string* cached_url(const fs::path& folder, const std::string& name, DataUrlCache& cache) {
  auto it = cache.find(name);
  if (it == cache.end()) {
    auto url = data_url(folder, name);
    // A failed read is not cached, so a file that turns up later is found on the next call.
    if (!url) return nullptr;
    it = cache.emplace(name, std::move(*url)).first;
  }
  // Map entries stay in place when others are added, so the pointer holds until the caller erases
  // the entry or drops the cache.
  return &it->second;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 not available");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  // Each byte gives two digits, high half first: 0xA3 becomes "a3". The 32 bytes of the digest
  // make the 64 characters that parse_ref() counts.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string content_name(std::string_view data, std::string_view ext) {
  return sha256_hex(data) + "." + std::string(ext);
}

int write_fully(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A write may take only part of the data: if 60 of 100 bytes went out, the next round offers
    // the 40 from position 60.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

fs::path write_temp(const fs::path& folder, const std::string& name, std::string_view data) {
  for (int attempt = 0;; ++attempt) {
    fs::path temp = folder / temp_name(name);
    // O_EXCL fails when the name exists, so the file belongs to this call, which may therefore
    // unlink it on failure.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // A clash draws a new name, at most 100 times; other errors, such as a missing folder, end
      // the attempt at once.
      if (errno == EEXIST && attempt < 100) continue;
      throw_errno(errno);
    }
    if (const int err = write_fully(fd, data); err != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      throw_errno(err);
    }
    // Some file systems report a failed write only on closing, so this result counts as well.
    if (::close(fd) != 0) {
      // Taken before unlink, which may overwrite errno.
      const int err = errno;
      ::unlink(temp.c_str());
      throw_errno(err);
    }
    return temp;
  }
}

void replace_file(const fs::path& folder, const std::string& name, std::string_view data) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw std::system_error(ec);
  const fs::path target = folder / name;
  // The temporary file lies in the target's own folder because a rename cannot cross file systems.
  const fs::path temp = write_temp(folder, name, data);
  // A folder in the file's place cannot be renamed over; the name is a content name, never a
  // folder of ours.
  if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target, ec);
  // An existing file is replaced in one step. If the target is a link, the link itself is replaced
  // and the file it points to stays untouched.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    throw_errno(err);
  }
}

void write_via_temp(const fs::path& target, const std::function<void(const fs::path&)>& fill) {
  fs::path folder = target.parent_path();
  // A bare name such as "a.db" has no parent path; "." gives the temporary file and the folder
  // sync below a place to work on.
  if (folder.empty()) folder = ".";
  // Creates the file empty to reserve its name; fill then opens it by path.
  const fs::path temp = write_temp(folder, target.filename().string(), {});
  const auto fail = [&](int err) {
    ::unlink(temp.c_str());
    throw_errno(err);
  };
  try {
    fill(temp);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
  // fsync acts on the file, not on one descriptor's writes, so this fresh read-only descriptor
  // also flushes what fill wrote through its own.
  const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  // Must come before the rename: otherwise a power cut could leave the target's name on incomplete
  // content.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail(err);
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
  // The rename itself reaches the disk with the folder.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void put_file(const fs::path& folder, const std::string& name, std::string_view data) {
  const fs::path target = folder / name;
  std::error_code ec;
  const auto status = fs::symlink_status(target, ec);
  // A truncated file, a folder or a link under the content's name is no copy of it.
  if (!ec && fs::is_regular_file(status)) {
    // Only the length is compared, the file is not hashed again. A copy of 500 bytes for data of
    // 800 is written anew.
    const auto size = fs::file_size(target, ec);
    if (!ec && size == data.size()) return;
  }
  replace_file(folder, name, data);
}

std::string_view ext_for_mime(std::string_view mime) {
  for (const auto& t : kTypes)
    if (t.mime == mime) return t.ext;
  throw AppError::invalid(std::string(tr("Nicht unterstützter Bildtyp", "Unsupported image type")) + ": " +
                          std::string(mime));
}

std::string store(const fs::path& folder, std::string_view data, std::string_view mime) {
  if (data.empty()) throw AppError::invalid(std::string(tr("Leere Bilddaten", "Empty image data")));
  if (data.size() > kMaxImageBytes)
    throw AppError::invalid(std::string(tr("Bild größer als 10 MB", "Image larger than 10 MB")));
  // ext_for_mime() throws for an unsupported type, so the folder is not touched before all checks
  // have passed.
  std::string name = content_name(data, ext_for_mime(mime));
  try {
    put_file(folder, name, data);
  } catch (const std::system_error& e) {
    // Disk errors become the same AppError as the refusals above, so a caller handles both in one
    // way.
    throw AppError::invalid(std::string(tr("Bild konnte nicht gespeichert werden", "Could not save image")) + ": " +
                            e.code().message());
  }
  return name;
}

bool content_fits(std::string_view ext, std::string_view data) {
  // SVG is text without magic bytes, and an XML declaration or a comment may come first, so the
  // tag may stand anywhere.
  if (ext == "svg") return data.find("<svg") != std::string_view::npos;
  return upload::inhalt_passt(ext, data);
}

std::optional<fs::path> resolve(const fs::path& folder, std::string_view name) {
  if (name.empty()) return std::nullopt;
  for (const char c : name)
    if (!is_alnum(c) && c != '.') return std::nullopt;
  // Without "/" the name cannot leave the folder; "." and ".." are folders and fail the check below.
  // A symbolic link is refused: a planted one would serve any file of the computer.
  fs::path path = folder / std::string(name);
  std::error_code ec;
  // A missing file yields a status of its own instead of an exception, and fails this test just as
  // a folder or a link does.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return path;
}

std::string_view mime_for_ext(std::string_view ext) {
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.mime;
  if (auto mime = upload::mime_fuer(ext)) return *mime;
  return "application/octet-stream";
}

std::optional<std::string> parse_ref(std::string_view text) {
  // The size test comes first, so text[64] can be read.
  if (text.size() < 65 || text[64] != '.' || !std::all_of(text.begin(), text.begin() + 64, is_hex)) return std::nullopt;
  // The extension runs to the first character that is no letter or digit: "<64 hex>.png)" gives a
  // name of 68 characters, while "<64 hex>.pngs" reads as "pngs" and is refused.
  std::size_t end = 65;
  while (end < text.size() && is_alnum(text[end])) ++end;
  if (reference_ext(text.substr(65, end - 65)).empty()) return std::nullopt;
  return std::string(text.substr(0, end));
}

namespace {
// Calls f(position of "media/", parsed name or none) for each "media/", continuing after a name
// that was read and directly after the prefix otherwise; f returns where the scan goes on.
template <class F>
void each_ref(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while ((pos = text.find(kPrefix, pos)) != std::string_view::npos) {
    const std::size_t after = pos + kPrefix.size();
    auto name = parse_ref(text.substr(after));
    // f must answer false when there is no name, since true reads name->size(). Going on right
    // behind the prefix lets "media/media/<name>" still yield the inner reference.
    pos = f(pos, name) ? after + name->size() : after;
  }
}
}  // namespace

std::vector<std::string> refs_in(std::string_view text) {
  std::vector<std::string> out;
  each_ref(text, [&](std::size_t, const std::optional<std::string>& name) {
    if (!name) return false;
    if (std::find(out.begin(), out.end(), *name) == out.end()) out.push_back(*name);
    return true;
  });
  return out;
}

std::optional<std::string> data_url(const fs::path& folder, std::string_view name) {
  const auto path = resolve(folder, name);
  if (!path) return std::nullopt;
  const auto content = read_whole(*path);
  if (!content) return std::nullopt;
  const auto dot = name.rfind('.');
  // A name without a dot is itself looked up as the extension, unlike in ext_of(), which answers
  // empty.
  const std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return "data:" + std::string(mime_for_ext(ext)) + ";base64," + common::base64::encode(*content);
}

nlohmann::json media_table(std::string_view text, const fs::path& folder, DataUrlCache& cache) {
  nlohmann::json table = nlohmann::json::object();
  each_ref(text, [&](std::size_t, const std::optional<std::string>& name) {
    if (!name) return false;
    const std::string member = std::string(kPrefix) + *name;
    // A repeated reference gets one entry and an unreadable file none; either way the scan moves
    // past the name.
    if (!table.contains(member))
      if (const std::string* url = cached_url(folder, *name, cache)) table[member] = *url;
    return true;
  });
  return table;
}

std::string inline_refs(std::string_view text, const fs::path& folder, DataUrlCache& cache) {
  std::string out;
  std::size_t copied = 0;
  each_ref(text, [&](std::size_t pos, const std::optional<std::string>& name) {
    if (!name) return false;
    const std::string* url = cached_url(folder, *name, cache);
    // copied stays where it is, so the reference of an unreadable file reaches the output
    // unchanged.
    if (!url) return false;
    // copied marks how much of the text is already in out. For a reference at position 10 with a
    // 68-character name, characters 0 to 9 go out, the URL follows and copied becomes 84.
    out.append(text.substr(copied, pos - copied));
    out += *url;
    copied = pos + kPrefix.size() + name->size();
    return true;
  });
  // Appends what follows the last replaced reference, or the whole text when none was replaced.
  out.append(text.substr(copied));
  return out;
}

Answer scheme_answer(const fs::path& folder, std::string_view url_path) {
  // resolve() refuses "?" and "/", so both must go first: "//ab.png?v=1" becomes "ab.png".
  if (auto q = url_path.find('?'); q != std::string_view::npos) url_path = url_path.substr(0, q);
  while (url_path.starts_with('/')) url_path.remove_prefix(1);
  // Starts as a 404, so each early return below is already a complete reply.
  Answer answer;
  const auto path = resolve(folder, url_path);
  if (!path) return answer;
  auto content = read_whole(*path);
  if (!content) return answer;
  const std::string_view ext = ext_of(url_path);
  answer.status = 200;
  answer.headers = {{"Content-Type", std::string(mime_for_ext(ext))},
                    {"Cache-Control", std::string(kCacheControl)},
                    {"X-Content-Type-Options", "nosniff"}};
  if (ext == "svg")
    answer.headers.emplace_back("Content-Security-Policy", "sandbox; default-src 'none'; style-src 'unsafe-inline'");
  if (ext == "heic") answer.headers.emplace_back("Content-Disposition", "attachment");
  answer.body = std::move(*content);
  return answer;
}

// The hash is in lower case, so a stem with capital digits does not match even when the content is
// right.
bool intakt(std::string_view stem, std::string_view content) { return sha256_hex(content) == stem; }

std::vector<std::string> beispielbilder_richten(const fs::path& samples, const fs::path& folder) {
  std::vector<std::string> replaced;
  std::error_code ec;
  fs::directory_iterator it(samples, ec);
  if (ec) return replaced;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name;
    try {
      name = it->path().filename().string();
    } catch (...) {
      continue;
    }
    if (!common::text::is_valid_utf8(name)) continue;
    const fs::path sample = it->path();
    const fs::path target = folder / name;
    std::error_code e1, e2;
    const auto s_status = fs::status(sample, e1);
    const auto t_status = fs::status(target, e2);
    if (e1 || e2) continue;
    // A sample without a counterpart in the media folder is skipped: existing files are repaired,
    // none are added.
    if (!fs::is_regular_file(s_status) || !fs::is_regular_file(t_status)) continue;
    const auto s_size = fs::file_size(sample, e1);
    const auto t_size = fs::file_size(target, e2);
    // Pairs of equal size are passed over before either file is read, which limits the hashing to
    // pairs that differ in length.
    if (e1 || e2 || s_size == t_size) continue;
    const std::string stem = name.substr(0, name.find('.'));
    const auto s_content = read_whole(sample);
    const auto t_content = read_whole(target);
    if (!s_content || !t_content) {
      std::cerr << "Beispiel-Bild " << name << " nicht lesbar, bleibt vorerst unverändert\n";
      continue;
    }
    // Goes on only if the sample matches its name and the stored file does not. A damaged sample
    // thus overwrites nothing, and an intact file is left alone.
    if (!intakt(stem, *s_content) || intakt(stem, *t_content)) continue;
    try {
      replace_file(folder, name, *s_content);
      replaced.push_back(name);
    } catch (const std::system_error& e) {
      std::cerr << "Beispiel-Bild " << name << " nicht ersetzt: " << e.code().message() << "\n";
    }
  }
  // A directory is listed in no fixed order; sorting makes the result repeatable.
  std::sort(replaced.begin(), replaced.end());
  return replaced;
}

std::filesystem::path media_dir(const app::App& app) {
  auto dir = app.data_dir();
  if (!dir)
    throw AppError::invalid(std::string(tr("App-Datenverzeichnis unbekannt", "App data directory unknown")) + ": " +
                            dir.error());
  return *dir / "media";
}

}  // namespace zv::media
