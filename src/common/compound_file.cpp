/*
 * Finds streams by name in a compound file held in memory and hands their contents to a callback.
 * Building a Reader checks the header, loads the allocation table and uses it to gather the
 * directory, the mini stream and the mini allocation table; reading a stream then follows its
 * chain through one of the two tables. Numbers taken from the file are checked before they are
 * used as positions, and damage ends in an Error.
 */
#include "common/compound_file.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "common/i18n.hpp"

namespace zv::common::compound_file {
namespace {

// This value and the next both end a chain in chain_bytes; any other number there is taken as a
// sector index.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::size_t kHeaderBytes = 512;
constexpr std::size_t kEntryBytes = 128;
constexpr std::size_t kMiniSectorBytes = 64;
// Decides where a stream lies: 4095 bytes are read from the mini stream, 4096 from regular
// sectors.
constexpr std::uint32_t kMiniStreamCutoff = 4096;
// The slots start at 0x4C and fill the header to its end: 76 + 109 * 4 = 512.
constexpr std::size_t kHeaderFatSlots = 109;

// Reads little-endian, low byte first. This bounds check also protects u32_at and table lookups,
// so a short file or a short last sector ends in an Error and not in a read past the end.
std::uint32_t u16_at(std::string_view bytes, std::size_t at) {
  if (at + 2 > bytes.size())
    throw Error(std::string(i18n::tr("das Verbunddokument ist abgeschnitten", "the compound file is cut short")));
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1]))
                                                    << 8;
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) { return u16_at(bytes, at) | u16_at(bytes, at + 2) << 16; }

bool same_name(std::string_view entry, std::string_view name) {
  // The entry's name is UTF-16LE with a closing NUL, its length in bytes at offset 64.
  const std::uint32_t length = u16_at(entry, 64);
  // The length counts the closing NUL: a name of 4 letters has 4 * 2 + 2 = 10 bytes. The upper
  // limit of 64 keeps the loop inside the name field.
  if (length < 2 || length > 64 || length % 2 != 0 || (length - 2) / 2 != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint32_t c = u16_at(entry, 2 * i);
    const auto lower = [](std::uint32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
    // Upper and lower case are equal for ASCII letters only; an entry with any other character
    // never matches.
    if (c > 127 || lower(c) != lower(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Holds the parsed structure of one file. The order in the constructor matters: each chain needs
// fat_, and the small streams need both mini_stream_ and mini_fat_.
class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {
    const std::uint32_t shift = u16_at(file, 0x1E);
    // The shift may be 9 or 12, for sectors of 512 or 4096 bytes. The 6 stands for mini sectors of
    // 1 << 6 = 64 bytes, the size kMiniSectorBytes assumes.
    if (file.size() < kHeaderBytes || (shift != 9 && shift != 12) || u16_at(file, 0x20) != 6) {
      throw Error(std::string(
          i18n::tr("der Kopf des Verbunddokuments ist beschädigt", "the compound file's header is damaged")));
    }
    sector_bytes_ = std::size_t{1} << shift;
    // Rounds up, so a last sector that is cut short still counts: 1000 bytes in sectors of 512
    // make 2.
    sectors_ = (file.size() - kHeaderBytes + sector_bytes_ - 1) / sector_bytes_;
    wide_sizes_ = shift == 12;
    read_fat();
    directory_ = chain_bytes(u32_at(file, 0x30), fat_, sector_bytes_, sectors_ * sector_bytes_);
    if (directory_.size() < kEntryBytes)
      throw Error(
          std::string(i18n::tr("das Verbunddokument hat kein Verzeichnis", "the compound file has no directory")));
    // The first directory entry is the root; its start sector leads to the mini stream, in which
    // the small streams lie.
    const std::string_view root = entry(0);
    mini_stream_ = chain_bytes(u32_at(root, 116), fat_, sector_bytes_, sectors_ * sector_bytes_);
    const std::string mini_fat = chain_bytes(u32_at(file, 0x3C), fat_, sector_bytes_, sectors_ * sector_bytes_);
    mini_fat_ = table(mini_fat);
  }

  // Walks the directory as a flat list and ignores its tree, so streams of the same name are found
  // at any depth. The view given to `visit` points into a temporary string and is valid only
  // during that call.
  void each_stream(std::string_view name, std::size_t most, const std::function<void(std::string_view)>& visit) const {
    std::size_t found = 0;
    // Starts at 1 because entry 0 is the root.
    for (std::size_t i = 1; i < directory_.size() / kEntryBytes; ++i) {
      const std::string_view e = entry(i);
      if (e[66] != 2 || !same_name(e, name)) continue;
      // The limit is noticed at the first match beyond it, after `most` streams have already been
      // visited. With `most` at 0 the first match throws.
      if (++found > most)
        throw Error(fmt::format(fmt::runtime(i18n::tr("das Verbunddokument hat mehr als {} Datenströme namens {}",
                                                      "the compound file has more than {} streams named {}")),
                                most, name));
      visit(read(e));
    }
  }

 private:
  std::string_view entry(std::size_t index) const {
    return std::string_view(directory_).substr(index * kEntryBytes, kEntryBytes);
  }

  std::string read(std::string_view e) const {
    // The upper half of the size is used only in files with 4096-byte sectors; otherwise it is
    // ignored.
    const std::uint64_t size = wide_sizes_ ? u32_at(e, 120) | std::uint64_t{u32_at(e, 124)} << 32 : u32_at(e, 120);
    const std::uint32_t first = u32_at(e, 116);
    std::string bytes = size < kMiniStreamCutoff ? chain_bytes(first, mini_fat_, kMiniSectorBytes, mini_stream_.size())
                                                 : chain_bytes(first, fat_, sector_bytes_, sectors_ * sector_bytes_);
    // The declared size is compared with what the chain delivered before the resize, so a false
    // huge size cannot make the string grow.
    if (bytes.size() < size)
      throw Error(std::string(i18n::tr("ein Datenstrom des Verbunddokuments ist kürzer als angegeben",
                                       "a stream of the compound file is shorter than it says")));
    // Cuts off the unused end of the last unit: a stream of 100 bytes arrives as two mini sectors,
    // 128 bytes.
    bytes.resize(size);
    return bytes;
  }

  // The sector numbers of the allocation table come from the header's 109 slots and then from a
  // chain of further sectors, each of whose last slot names the next.
  void read_fat() {
    const std::uint32_t count = u32_at(file_, 0x2C);
    // Bounds the work and memory below by the size of the file.
    if (count > sectors_)
      throw Error(std::string(i18n::tr("die Belegungstabelle des Verbunddokuments ist größer als die Datei",
                                       "the compound file's allocation table is larger than the file")));
    std::vector<std::uint32_t> fat_sectors;
    for (std::size_t i = 0; i < kHeaderFatSlots && fat_sectors.size() < count; ++i) {
      fat_sectors.push_back(u32_at(file_, 0x4C + 4 * i));
    }
    // One slot per sector is kept for the link: 512 / 4 - 1 = 127 entries. With a count of 120,
    // the header gives 109 and the first further sector the other 11.
    const std::size_t per_sector = sector_bytes_ / 4 - 1;
    std::uint32_t next = u32_at(file_, 0x44);
    for (std::size_t hops = 0; fat_sectors.size() < count; ++hops) {
      // A chain without repeats cannot have more links than the file has sectors.
      if (hops >= sectors_)
        throw Error(std::string(i18n::tr("die Belegungstabelle des Verbunddokuments läuft im Kreis",
                                         "the compound file's allocation table runs in a loop")));
      const std::string_view s = sector(next);
      for (std::size_t i = 0; i < per_sector && fat_sectors.size() < count; ++i)
        fat_sectors.push_back(u32_at(s, 4 * i));
      next = u32_at(s, 4 * per_sector);
    }
    std::string bytes;
    // Joined in order, the sectors form one table in which the entry at index n names the sector
    // that follows n.
    for (const std::uint32_t s : fat_sectors) bytes += sector(s);
    fat_ = table(bytes);
  }

  // May return fewer bytes than a full sector at the end of the file; an index below sectors_
  // still guarantees that the start lies inside it.
  std::string_view sector(std::uint32_t index) const {
    if (index >= sectors_)
      throw Error(std::string(i18n::tr("das Verbunddokument nennt einen Sektor hinter seinem Ende",
                                       "the compound file names a sector past its end")));
    return file_.substr(kHeaderBytes + std::size_t{index} * sector_bytes_, sector_bytes_);
  }

  static std::vector<std::uint32_t> table(std::string_view bytes) {
    // Bytes beyond the last full group of four are dropped, so 10 bytes give 2 entries.
    std::vector<std::uint32_t> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = u32_at(bytes, 4 * i);
    return out;
  }

  // The units of a chain in `links`, each `unit` bytes of the file (regular sectors) or of the
  // mini stream (mini sectors, when `unit` is 64); a chain longer than the `space` its units lie
  // in runs in a loop, so no chain costs more than the file.
  std::string chain_bytes(std::uint32_t first, const std::vector<std::uint32_t>& links, std::size_t unit,
                          std::size_t space) const {
    std::string out;
    for (std::uint32_t at = first; at != kEndOfChain && at != kFreeSector; at = links[at]) {
      // Runs before the loop step reads links[at], so that access stays in range. For mini sector
      // 3 the space must reach (3 + 1) * 64 = 256 bytes.
      if (at >= links.size() || (std::size_t{at} + 1) * unit > space)
        throw Error(std::string(i18n::tr("das Verbunddokument nennt einen Sektor hinter seinem Ende",
                                         "the compound file names a sector past its end")));
      if (out.size() >= space)
        throw Error(std::string(
            i18n::tr("eine Kette des Verbunddokuments läuft im Kreis", "a chain of the compound file runs in a loop")));
      out +=
          unit == kMiniSectorBytes ? std::string_view(mini_stream_).substr(std::size_t{at} * unit, unit) : sector(at);
    }
    return out;
  }

  // Only a view: the caller's bytes must outlive the Reader. The directory and the mini stream are
  // copies, as their sectors may be scattered over the file.
  std::string_view file_;
  std::size_t sector_bytes_ = 512;
  std::size_t sectors_ = 0;
  bool wide_sizes_ = false;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::string directory_;
  std::string mini_stream_;
};

}  // namespace

// The whole structure is parsed before the first visit. A fault in a single stream shows only when
// that stream is read, possibly after others were visited.
void each_stream(std::string_view file, std::string_view name, std::size_t most,
                 const std::function<void(std::string_view)>& visit) {
  Reader(file).each_stream(name, most, visit);
}

}  // namespace zv::common::compound_file
