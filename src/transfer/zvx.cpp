#include "transfer/zvx.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <span>
#include <system_error>

#include "common/i18n.hpp"
#include "common/library_text.hpp"
#include "common/regular_file.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "transfer/notes.hpp"

namespace zv::transfer::zvx {
namespace fs = std::filesystem;
using common::i18n::tr;

namespace {

constexpr std::string_view kExportJson = "export.json";
constexpr std::string_view kMediaPrefix = "media/";
constexpr std::uint16_t kDosDate1980 = 0x0021;  // 1980-01-01
constexpr std::uint32_t kRegularFile0644 = 0100644u << 16;
constexpr int kDeflateLevel = 6;  // libzip's own default would be 9

std::string os_text(int err) { return std::system_category().message(err); }

AppError unreadable(std::string_view why) {
  return AppError::io(std::string(tr("Die Datei lässt sich nicht lesen", "The file cannot be read")) + ": " +
                      std::string(why));
}

AppError unreadable(int err) { return unreadable(os_text(err)); }

AppError neither_zip_nor_json() {
  return AppError::invalid(std::string(tr("Das ist keine ZentaVio-Exportdatei (weder ZIP noch JSON)",
                                          "This is not a ZentaVio export file (neither ZIP nor JSON)")));
}

AppError export_json_missing() {
  return AppError::invalid(std::string(tr("Das ist keine ZentaVio-Exportdatei (export.json fehlt)",
                                          "This is not a ZentaVio export file (export.json missing)")));
}

// A name as it may be shown: control characters as "?".
std::string shown(std::string_view name) {
  std::string out = common::text::valid_utf8(name);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

AppError entry_refused(std::string_view de, std::string_view en, std::string_view name) {
  return zerr(std::string(tr(de, en)) + ": „" + shown(name) + "“");
}

// ---- libzip handles ------------------------------------------------------------------------------

struct ZipDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using Archive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using EntryFile = std::unique_ptr<zip_file_t, ZipFileClose>;

std::string zip_text(zip_t* za) { return common::library_text::zip(*zip_get_error(za)); }

std::string zip_code_text(int code) { return common::library_text::zip(code); }

// ---- writing -------------------------------------------------------------------------------------

// The extension after the final component's last dot; a leading dot alone makes none.
bool is_json_target(const fs::path& target) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext.size() != 4) return false;
  std::string lower(ext);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "json";
}

void write_all(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::system_category());
  if (const int err = media::write_fully(fd, data); err != 0) {
    ::close(fd);
    throw std::system_error(err, std::system_category());
  }
  if (::close(fd) != 0) throw std::system_error(errno, std::system_category());
}

// Fixed time and permissions, so two writes of one bundle give the same bytes.
void fix_entry(zip_t* za, zip_int64_t index) {
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_file_set_dostime(za, i, 0, kDosDate1980, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0)
    throw zerr(zip_text(za));
}

// Adds every readable media file as a file source: libzip reads it at zip_close, so the media are
// never all held in memory at once.
WriteOutcome add_media(zip_t* za, const Bundle& bundle, const fs::path& media_dir) {
  WriteOutcome out;
  for (const auto& name : media_refs(bundle)) {
    const auto path = media::resolve(media_dir, name);
    bool readable = false;
    if (path) {
      const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
      if (fd >= 0) {
        char probe;
        readable = ::read(fd, &probe, 1) >= 0;
        ::close(fd);
      }
    }
    if (!readable) {
      out.missing_media.push_back(name);
      continue;
    }
    zip_source_t* src = zip_source_file(za, path->c_str(), 0, -1);
    if (!src) throw zerr(zip_text(za));
    const std::string entry = std::string(kMediaPrefix) + name;
    const zip_int64_t index = zip_file_add(za, entry.c_str(), src, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(src);
      throw zerr(zip_text(za));
    }
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) throw zerr(zip_text(za));
    fix_entry(za, index);
    ++out.media;
  }
  return out;
}

WriteOutcome write_zip(const fs::path& temp, const std::string& json, const Bundle& bundle, const fs::path& media_dir) {
  int code = 0;
  Archive za(zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!za) throw zerr(zip_code_text(code));
  zip_source_t* src = zip_source_buffer(za.get(), json.data(), json.size(), 0);
  if (!src) throw zerr(zip_text(za.get()));
  const zip_int64_t index = zip_file_add(za.get(), std::string(kExportJson).c_str(), src, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    zip_source_free(src);
    throw zerr(zip_text(za.get()));
  }
  if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, kDeflateLevel) != 0)
    throw zerr(zip_text(za.get()));
  fix_entry(za.get(), index);
  WriteOutcome out = add_media(za.get(), bundle, media_dir);
  if (zip_close(za.get()) != 0) throw zerr(zip_text(za.get()));
  (void)za.release();  // closed
  return out;
}

// ---- reading -------------------------------------------------------------------------------------

struct OpenFile {
  common::regular_file::Reader file;
  std::uint64_t size = 0;
  bool zip = false;
};

AppError too_large(std::string_view de, std::string_view en) { return zerr(std::string(tr(de, en))); }

AppError json_too_large() {
  return too_large("der JSON-Text ist größer als 256 MB", "the JSON text is larger than 256 MB");
}

// Only a regular file is opened; a FIFO or a device is refused before a byte is read.
OpenFile open_file(const fs::path& path, const Grenzen& grenzen) {
  auto file = common::regular_file::open(path);
  if (!file) throw unreadable(file.error().text());
  OpenFile f{std::move(*file)};
  f.size = f.file.size();
  // Checked before a byte is read: a sparse file costs nothing to make and much to read.
  if (f.size > grenzen.dateigroesse) throw too_large("die Datei ist größer als 2 GB", "the file is larger than 2 GB");
  std::array<char, 2> head{};
  ssize_t n;
  do n = ::pread(f.file.fd(), head.data(), head.size(), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) throw unreadable(errno);
  f.zip = n == 2 && head[0] == 'P' && head[1] == 'K';
  return f;
}

// The whole JSON file (pread above left the position at the start).
std::string read_rest(const OpenFile& f, std::uint64_t cap) {
  auto text = common::regular_file::read_all(f.file, static_cast<std::size_t>(cap));
  if (!text && text.error().too_large) throw json_too_large();
  if (!text) throw unreadable(text.error().text());
  return std::move(*text);
}

Archive open_archive(int fd, int flags) {
  const int copy = ::dup(fd);
  if (copy < 0) throw unreadable(errno);
  if (::lseek(copy, 0, SEEK_SET) < 0) {
    const int err = errno;
    ::close(copy);
    throw unreadable(err);
  }
  int code = 0;
  zip_t* za = zip_fdopen(copy, flags, &code);
  if (!za) {
    ::close(copy);
    throw zerr(zip_code_text(code));
  }
  return Archive(za);
}

bool unsafe_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return true;
  for (const char c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

bool pread_all(int fd, void* buf, std::size_t len, std::uint64_t at) {
  auto* out = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const ssize_t n = ::pread(fd, out, len, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    len -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// What libzip cannot tell or would only tell after loading every entry: the number of entries
// (checked before the central directory is loaded) and names with a NUL byte, which libzip hands
// out cut short. An archive whose end record cannot be found is left to libzip's own refusal.
void precheck_directory(int fd, std::uint64_t file_size, const Grenzen& grenzen) {
  const std::uint64_t tail_len = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::vector<unsigned char> tail(tail_len);
  if (tail_len < 22 || !pread_all(fd, tail.data(), tail.size(), file_size - tail_len)) return;
  std::size_t eocd = tail.size() - 22 + 1;
  do --eocd;
  while (eocd > 0 && std::memcmp(&tail[eocd], "PK\5\6", 4) != 0);
  if (std::memcmp(&tail[eocd], "PK\5\6", 4) != 0) return;
  std::uint64_t count = le(&tail[eocd + 10], 2), cd_size = le(&tail[eocd + 12], 4), cd_off = le(&tail[eocd + 16], 4);
  if ((count == 0xffff || cd_size == 0xffffffff || cd_off == 0xffffffff) && eocd >= 20 &&
      std::memcmp(&tail[eocd - 20], "PK\6\7", 4) == 0) {
    unsigned char z64[56];
    if (!pread_all(fd, z64, sizeof z64, le(&tail[eocd - 20 + 8], 8)) || std::memcmp(z64, "PK\6\6", 4) != 0) return;
    count = le(z64 + 32, 8);
    cd_size = le(z64 + 40, 8);
    cd_off = le(z64 + 48, 8);
  }
  if (count > grenzen.eintraege) throw too_large("mehr als 100000 Einträge", "more than 100000 entries");
  if (cd_size > file_size || cd_off > file_size - cd_size) return;
  std::vector<unsigned char> cd(cd_size);
  if (!pread_all(fd, cd.data(), cd.size(), cd_off)) return;
  for (std::size_t at = 0; at + 46 <= cd.size() && std::memcmp(&cd[at], "PK\1\2", 4) == 0;) {
    const std::size_t n = le(&cd[at + 28], 2);
    if (at + 46 + n > cd.size()) return;
    const std::string_view name(reinterpret_cast<const char*>(&cd[at + 46]), n);
    if (name.find('\0') != std::string_view::npos)
      throw entry_refused("unzulässiger Eintragsname", "inadmissible entry name", name);
    at += 46 + n + le(&cd[at + 30], 2) + le(&cd[at + 32], 2);
  }
}

struct Directory {
  zip_uint64_t export_json = 0;
  std::vector<zip_uint64_t> media;  // entries below "media/", archive order
  std::uint64_t declared = 0;       // the sum of the unpacked sizes the directory declares
};

// Everything the central directory tells before a byte of content is inflated.
Directory examine(zip_t* za, std::uint64_t file_size, const Grenzen& grenzen) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) throw zerr(zip_text(za));
  if (static_cast<std::uint64_t>(count) > grenzen.eintraege)
    throw too_large("mehr als 100000 Einträge", "more than 100000 entries");
  Directory dir;
  bool found = false;
  std::set<std::string, std::less<>> names;
  std::uint64_t packed = 0;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0) throw zerr(zip_text(za));
    const std::string name = st.name ? st.name : "";
    if (unsafe_name(name)) throw entry_refused("unzulässiger Eintragsname", "inadmissible entry name", name);
    if (!names.insert(name).second) throw entry_refused("doppelter Eintrag", "duplicate entry", name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) throw zerr(zip_text(za));
    if (opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK)
      throw entry_refused("symbolischer Link im Archiv", "symbolic link in the archive", name);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      throw entry_refused("verschlüsselter Eintrag", "encrypted entry", name);
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)
      throw entry_refused("nicht unterstütztes Packverfahren", "unsupported compression method", name);
    // Entries that do not overlap fit into the file with their local headers.
    packed += 30 + name.size() + ((st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0);
    if (packed > file_size) throw entry_refused("Einträge überlappen sich", "entries overlap", name);
    if (name == kExportJson) {
      dir.export_json = i;
      found = true;
    } else if (name.starts_with(kMediaPrefix) && name.size() > kMediaPrefix.size()) {
      if (name.find('/', kMediaPrefix.size()) != std::string::npos)
        throw entry_refused("unzulässiger Eintragsname", "inadmissible entry name", name);
      dir.media.push_back(i);
    }
    if (st.valid & ZIP_STAT_SIZE) dir.declared += st.size;
  }
  if (!found) throw export_json_missing();
  return dir;
}

// Streams one entry to `take` in pieces, counting the bytes as they are inflated: `over` throws
// when the entry passes `cap` or the whole archive passes its budget. Sizes the directory declares
// are not trusted here.
template <class Over, class Take>
void stream_entry(zip_t* za, zip_uint64_t index, std::uint64_t cap, std::uint64_t& budget, Over&& over, Take&& take) {
  EntryFile f(zip_fopen_index(za, index, 0));
  if (!f) throw zerr(zip_text(za));
  std::array<char, 64 * 1024> buf;
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t n = zip_fread(f.get(), buf.data(), buf.size());
    if (n < 0) throw zerr(common::library_text::zip(*zip_file_get_error(f.get())));
    if (n == 0) break;
    const auto got = static_cast<std::uint64_t>(n);
    if (total + got > cap) over(false);
    if (got > budget) over(true);
    budget -= got;
    total += got;
    take(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

// `look` sees each piece before it is kept and may throw to stop the reading.
template <class Over, class Look>
std::string read_entry(zip_t* za, zip_uint64_t index, std::uint64_t cap, std::uint64_t& budget, Over&& over,
                       Look&& look) {
  std::string data;
  // Room for what the directory declares, within the cap and at most 16 MiB, so the text seldom grows by
  // doubling: the declared size is the file's word, not its bytes, and a few bytes may claim 2 GB.
  constexpr std::uint64_t kMostReserved = 16ull << 20;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
    data.reserve(static_cast<std::size_t>(std::min({st.size, cap, kMostReserved})));
  stream_entry(za, index, cap, budget, over, [&](std::string_view piece) {
    look(piece);
    data.append(piece);
  });
  return data;
}

[[noreturn]] void unpacked_too_large() { throw too_large("entpackt größer als 2 GB", "larger than 2 GB unpacked"); }

[[noreturn]] void image_too_large(std::string_view entry) {
  throw AppError::invalid(std::string(tr("Bild größer als 10 MB", "Image larger than 10 MB")) + ": " +
                          std::string(entry));
}

AppError image_mismatch(std::string_view name) {
  return AppError::invalid(std::string(tr("Bilddatei passt nicht zu ihrem Namen (beschädigter Export)",
                                          "Image file does not match its name (corrupted export)")) +
                           ": media/" + std::string(name));
}

// SHA-256 over pieces, as 64 lower-case hex digits at the end.
class ZvxSha256 {
 public:
  ZvxSha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 not available");
  }
  void update(std::string_view piece) {
    if (EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) != 1) throw std::runtime_error("SHA-256 failed");
  }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest, &len) != 1) throw std::runtime_error("SHA-256 failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

// How much of a media entry's start is looked at for its type: an svg element may follow a long
// prolog.
constexpr std::size_t kSniffBytes = 64 * 1024;

// The extension under which the media folder keeps a file of this name's type; refuses what is no
// image type.
std::string_view stored_ext_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return media::ext_for_mime(media::mime_for_ext(dot == std::string_view::npos ? name : name.substr(dot + 1)));
}

Bundle read_export_json(zip_t* za, zip_uint64_t index, const Grenzen& grenzen, std::uint64_t& budget) {
  // Watched as it is inflated, so a text past the limit stops the reading at once.
  TextWatch watch;
  const std::string text = read_entry(
      za, index, grenzen.export_json, budget,
      [](bool whole) {
        if (whole) unpacked_too_large();
        throw too_large("export.json ist größer als 256 MB", "export.json is larger than 256 MB");
      },
      [&](std::string_view piece) {
        if (!watch.feed(piece)) throw jerr(watch.error());
      });
  if (!common::text::is_valid_utf8(text))
    throw zerr(tr("export.json ist kein gültiges UTF-8", "export.json is not valid UTF-8"));
  auto bundle = bundle_from_json_text(text);
  if (!bundle) throw jerr(bundle.error());
  check_head(*bundle);
  return std::move(*bundle);
}

// Opened twice: first without libzip's consistency check, so that duplicate names get their own
// clear message, then with it, so local headers must agree with the central directory.
std::pair<Archive, Directory> open_checked(const OpenFile& f, const Grenzen& grenzen) {
  precheck_directory(f.file.fd(), f.size, grenzen);
  Directory dir;
  {
    Archive loose = open_archive(f.file.fd(), ZIP_RDONLY);
    dir = examine(loose.get(), f.size, grenzen);
  }
  return {open_archive(f.file.fd(), ZIP_RDONLY | ZIP_CHECKCONS), std::move(dir)};
}

bool escape_fault(const ReadError& e) { return e.message.find("escape") != std::string::npos; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether text[at..] spells the word and no ASCII letter follows it.
bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(at, word.size()) == word &&
         (at + word.size() >= text.size() || !is_ascii_letter(text[at + word.size()]));
}

bool keeps_single(std::string_view text, std::size_t c_at) {
  if (c_at >= text.size()) return false;
  const char c = text[c_at];
  if (c == '"' || c == '/' || c == '\\') return true;
  if (c == 'b' || c == 'f' || c == 'r' || c == 't') return c_at + 1 >= text.size() || !is_ascii_letter(text[c_at + 1]);
  if (c == 'n') {
    for (std::string_view w : {"neq", "neg", "nabla", "not", "notin", "nu"})
      if (word_at(text, c_at, w)) return false;
    return true;
  }
  if (c == 'u') return c_at + 4 < text.size() && std::all_of(text.begin() + c_at + 1, text.begin() + c_at + 5, is_hex);
  return false;
}

}  // namespace

struct Archivquelle {
  zip_t* za = nullptr;
  std::vector<zip_uint64_t> media;  // parallel to Gelesen::media
  Grenzen grenzen;
  Archivquelle() = default;
  Archivquelle(const Archivquelle&) = delete;
  Archivquelle& operator=(const Archivquelle&) = delete;
  ~Archivquelle() {
    if (za) zip_discard(za);
  }
};

AppError zerr(std::string_view cause) {
  return AppError::invalid(std::string(tr("Exportdatei-Fehler", "Export file error")) + ": " + std::string(cause));
}

namespace {
// A bundle the reader would refuse is not written: it could never be taken in again.
AppError unreadable_to_write(const ReadError& why) {
  return zerr(std::string(tr("diese Auswahl ergäbe eine Datei, die sich nicht wieder einlesen ließe",
                             "this selection would make a file that cannot be read back")) +
              " (" + why.message + ")");
}
}  // namespace

WriteOutcome write(const fs::path& target, const Bundle& bundle, const fs::path& media_dir) {
  std::string json;
  try {
    json = bundle_to_json(bundle);
  } catch (const std::exception& e) {
    throw zerr(e.what());
  }
  if (const auto refused = refused_before_reading(json)) throw unreadable_to_write(*refused);
  WriteOutcome out;
  try {
    media::write_via_temp(target, [&](const fs::path& temp) {
      if (is_json_target(target))
        write_all(temp, json);
      else
        out = write_zip(temp, json, bundle, media_dir);
    });
  } catch (const std::system_error& e) {
    throw zerr(os_text(e.code().value()));
  }
  return out;
}

Gelesen read(const fs::path& path, const Grenzen& grenzen) {
  const OpenFile f = open_file(path, grenzen);
  if (!f.zip) return {read_json(read_rest(f, grenzen.export_json), grenzen), {}, nullptr};
  auto [za, dir] = open_checked(f, grenzen);
  // What the directory declares is refused before anything is inflated; store_media counts the
  // bytes that really come out.
  if (dir.declared > grenzen.entpackt) unpacked_too_large();
  for (const auto index : dir.media) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), index, ZIP_FL_ENC_RAW, &st) != 0) throw zerr(zip_text(za.get()));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > grenzen.mediumgroesse) image_too_large(st.name);
  }
  std::uint64_t budget = grenzen.entpackt;
  Gelesen out{read_export_json(za.get(), dir.export_json, grenzen, budget), {}, nullptr};
  // Only what the bundle refers to is taken over: other entries would fill the media folder with
  // files nothing shows.
  const auto refs = media_refs(out.bundle);
  const std::set<std::string> gebraucht(refs.begin(), refs.end());
  std::vector<zip_uint64_t> indexe;
  for (const auto index : dir.media) {
    std::string name = std::string(zip_get_name(za.get(), index, ZIP_FL_ENC_RAW)).substr(kMediaPrefix.size());
    if (!gebraucht.contains(name)) continue;
    out.media.push_back(std::move(name));
    indexe.push_back(index);
  }
  auto quelle = std::make_shared<Archivquelle>();
  quelle->za = za.release();
  quelle->media = std::move(indexe);
  quelle->grenzen = grenzen;
  out.quelle = std::move(quelle);
  return out;
}

Bundle read_kopf(const fs::path& path, const Grenzen& grenzen) {
  const OpenFile f = open_file(path, grenzen);
  if (!f.zip) return read_json(read_rest(f, grenzen.export_json), grenzen);
  // The central directory only: the second open's check of every local header against it is the
  // full read's, which goes on to the media.
  precheck_directory(f.file.fd(), f.size, grenzen);
  Archive za = open_archive(f.file.fd(), ZIP_RDONLY);
  const Directory dir = examine(za.get(), f.size, grenzen);
  std::uint64_t budget = grenzen.entpackt;
  return read_export_json(za.get(), dir.export_json, grenzen, budget);
}

std::expected<Bundle, ReadError> erstes_objekt(std::string_view text) {
  return bundle_from_first_json_value(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

AppError jerr(const ReadError& error) {
  const std::string_view message = error.message;
  const std::string reader(message.substr(0, message.find(" at line ")));
  const std::string position = std::string(tr("Zeile", "line")) + " " + std::to_string(error.line) + ", " +
                               std::string(tr("Spalte", "column")) + " " + std::to_string(error.column);
  std::string detail;
  switch (error.kind) {
    case ReadKind::Syntax:
      detail = std::string(tr("kein gültiges JSON in", "not valid JSON at")) + " " + position + " (" + reader + ")";
      break;
    case ReadKind::PrematureEnd:
      detail = std::string(tr("die Datei endet mitten im JSON-Text", "the file ends in the middle of the JSON text")) +
               " (" + position + ")";
      break;
    case ReadKind::Content:
      detail =
          std::string(tr("unerwarteter Inhalt in", "unexpected content at")) + " " + position + " (" + reader + ")";
      break;
  }
  return zerr(detail);
}

std::string repair_backslashes(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char ch = text[i];
    if (!in_string) {
      out += ch;
      in_string = ch == '"';
      ++i;
    } else if (ch == '"') {
      out += ch;
      in_string = false;
      ++i;
    } else if (ch != '\\') {
      out += ch;
      ++i;
    } else if (keeps_single(text, i + 1)) {
      out += text.substr(i, 2);
      i += 2;
    } else {
      out += "\\\\";
      ++i;
    }
  }
  return out;
}

Bundle read_json(std::string_view text, const Grenzen& grenzen) {
  if (text.size() > grenzen.export_json)
    throw too_large("der JSON-Text ist größer als 256 MB", "the JSON text is larger than 256 MB");
  std::size_t start = std::string_view::npos;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size() && start == std::string_view::npos; ++i) {
    const char c = text[i];
    if (c == '{' && line_start)
      start = i;
    else if (c == '\n')
      line_start = true;
    else if (c != ' ' && c != '\t' && c != '\r')
      line_start = false;
  }
  if (start == std::string_view::npos) start = text.find('{');
  if (start == std::string_view::npos) throw neither_zip_nor_json();
  const std::string_view from_brace = text.substr(start);
  auto bundle = erstes_objekt(from_brace);
  if (!bundle) {
    const ReadError& e1 = bundle.error();
    const bool not_json = e1.kind == ReadKind::Syntax || e1.kind == ReadKind::PrematureEnd;
    if (not_json && from_brace.find(format_mark) == std::string_view::npos) throw neither_zip_nor_json();
    if (!escape_fault(e1)) throw jerr(e1);
    const std::string repaired = repair_backslashes(common::text::valid_utf8(from_brace));
    bundle = erstes_objekt(repaired);
    if (!bundle) throw jerr(bundle.error());
  }
  check_head(*bundle);
  return std::move(*bundle);
}

std::size_t store_media(const fs::path& media_dir, const Gelesen& gelesen) {
  if (gelesen.media.empty() || !gelesen.quelle) return 0;
  const Archivquelle& q = *gelesen.quelle;
  const auto over = [](std::string_view entry) {
    return [entry](bool whole) {
      if (whole) unpacked_too_large();
      image_too_large(entry);
    };
  };
  // Every entry is proven before the first one is stored; its content passes through the hash
  // and is not kept.
  std::uint64_t budget = q.grenzen.entpackt;
  for (std::size_t i = 0; i < gelesen.media.size(); ++i) {
    const std::string& name = gelesen.media[i];
    const std::string entry = std::string(kMediaPrefix) + name;
    const std::string_view ext = stored_ext_of(name);
    ZvxSha256 hash;
    std::uint64_t size = 0;
    // The start of the content tells whether it is the image its name says.
    std::string kopf;
    stream_entry(q.za, q.media[i], std::min<std::uint64_t>(q.grenzen.mediumgroesse, media::kMaxImageBytes), budget,
                 over(entry), [&](std::string_view piece) {
                   hash.update(piece);
                   size += piece.size();
                   if (kopf.size() < kSniffBytes) kopf.append(piece.substr(0, kSniffBytes - kopf.size()));
                 });
    if (size == 0) throw AppError::invalid(std::string(tr("Leere Bilddaten", "Empty image data")));
    if (hash.hex() + "." + std::string(ext) != name || !media::content_fits(ext, kopf)) throw image_mismatch(name);
  }
  // One entry in memory at a time. Should the file have changed since the proof, the stored name
  // tells.
  budget = q.grenzen.entpackt;
  for (std::size_t i = 0; i < gelesen.media.size(); ++i) {
    const std::string& name = gelesen.media[i];
    const std::string entry = std::string(kMediaPrefix) + name;
    const std::string content =
        read_entry(q.za, q.media[i], q.grenzen.mediumgroesse, budget, over(entry), [](std::string_view) {});
    const auto dot = name.rfind('.');
    if (media::store(media_dir, content, media::mime_for_ext(name.substr(dot + 1))) != name) throw image_mismatch(name);
  }
  return gelesen.media.size();
}

}  // namespace zv::transfer::zvx
