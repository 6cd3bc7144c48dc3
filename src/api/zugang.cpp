/*
 * Reads, writes and judges the settings of the local HTTP API as one JSON document. Text has to
 * pass the object check, the record reader and the rounding lookup before it becomes a Zugang;
 * saving goes the other way, through als_text and a temporary file renamed over the real one.
 * Missing or malformed settings load as the defaults, which are switched off, whereas a failed
 * save throws. A choice from the teacher interface goes through wahl_lesen and then anwenden, and
 * becomes lasting only with a following speichern.
 */
#include "api/zugang.hpp"

#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/base64.hpp"
#include "common/error.hpp"
#include "common/i18n.hpp"
#include "common/json/strict.hpp"
#include "common/text.hpp"
#include "media/media.hpp"
#include "store/sql.hpp"

namespace zv::api {
namespace {

// The file's members as they are read; `rundung` is checked against the three names afterwards.
struct Dokument {
  bool aktiv = false;
  bool im_netz = false;
  std::optional<std::string> hash;
  std::optional<std::int64_t> gueltig_bis;
  // These defaults have to match those of Zugang: laden answers an unusable document with Zugang{}
  // but a missing member with the value here, and both should mean the same.
  bool anonym = true;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  std::string rundung = "keine";
};

// The static is built on the first call and shared by all later ones, so callers must not keep or
// expect a record of their own.
const common::json::Record<Dokument>& dokument_record() {
  static const auto record = common::json::Record<Dokument>("struct Zugang")
                                 .field("aktiv", &Dokument::aktiv)
                                 .field("im_netz", &Dokument::im_netz)
                                 .field("hash", &Dokument::hash)
                                 .field("gueltig_bis", &Dokument::gueltig_bis)
                                 .field("anonym", &Dokument::anonym)
                                 .field("nutzer_anonym", &Dokument::nutzer_anonym)
                                 .field("beispiele", &Dokument::beispiele)
                                 .field("mindestgroesse", &Dokument::mindestgroesse)
                                 .field("rundung", &Dokument::rundung)
                                 .skip_unknown();
  return record;
}

// Has no members for the key's digest and expiry. A request that sends them has them skipped as
// unknown, so the interface cannot change the key this way.
struct WahlDokument {
  bool aktiv = false;
  bool im_netz = false;
  bool anonym = false;
  bool nutzer_anonym = false;
  bool beispiele = false;
  bool mindestgroesse = false;
  std::string rundung = "keine";
};

// A required member that is absent refuses the whole choice instead of quietly setting a switch to
// false; the defaults of WahlDokument therefore count only for the two optional members.
const common::json::Record<WahlDokument>& wahl_record() {
  static const auto record = common::json::Record<WahlDokument>("struct Wahl")
                                 .required("aktiv", &WahlDokument::aktiv)
                                 .required("im_netz", &WahlDokument::im_netz)
                                 .required("anonym", &WahlDokument::anonym)
                                 .required("nutzer_anonym", &WahlDokument::nutzer_anonym)
                                 .required("beispiele", &WahlDokument::beispiele)
                                 .field("mindestgroesse", &WahlDokument::mindestgroesse)
                                 .field("rundung", &WahlDokument::rundung)
                                 .skip_unknown();
  return record;
}

// The match is exact, so "Tag" gives none. A further rounding has to be added here, in
// rundung_name and in the refusal text of wahl_lesen.
std::optional<Rundung> rundung_von(std::string_view name) {
  if (name == "keine") return Rundung::Keine;
  if (name == "stunde") return Rundung::Stunde;
  if (name == "tag") return Rundung::Tag;
  return std::nullopt;
}

// The record reader also takes a positional array; the file is an object.
bool ist_objekt(std::string_view text) {
  // Skips the four white-space characters JSON allows. Text that is empty or blank yields npos and
  // is no object.
  const auto start = text.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && text[start] == '{';
}

// None sends laden on to the settings table, whereas a file that is read but does not parse ends
// there with the defaults.
std::optional<std::string> datei_lesen(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !common::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

[[noreturn]] void speicherfehler(const std::string& cause) {
  throw AppError::io(
      std::string(common::i18n::tr_in(common::i18n::locale(), "Zugang der Schnittstelle nicht speicherbar",
                                      "Cannot save the interface access")) +
      ": " + cause);
}

std::string errno_text(int code) { return std::system_category().message(code); }

// Only the owner may read the digest; an existing temporary file of other rights is narrowed too.
void temporaer_schreiben(const std::filesystem::path& path, std::string_view text) {
  // The mode given here counts only when the file is created, hence the fchmod below for one left
  // by an earlier attempt. Both come before the first byte of the digest is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) speicherfehler(errno_text(errno));
  // The first error is kept and not thrown at once, so that the descriptor is closed on every
  // path.
  int fehler = 0;
  if (::fchmod(fd, 0600) != 0) fehler = errno;
  std::size_t done = 0;
  while (fehler == 0 && done < text.size()) {
    // write may take less than it is offered: of 300 bytes with 100 accepted, the next round
    // offers the remaining 200 from offset 100. An interrupted call is repeated with `done`
    // unchanged.
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fehler = errno;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // Some file systems report a failed write only on close. Counting it as an error keeps speichern
  // from renaming an incomplete file over the good one.
  if (::close(fd) != 0 && fehler == 0) fehler = errno;
  if (fehler != 0) speicherfehler(errno_text(fehler));
}

}  // namespace

std::int64_t jetzt() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

bool gesperrt() {
  const char* value = std::getenv("ZENTAVIO_API_SPERRE");
  if (value == nullptr || !common::text::is_valid_utf8(value)) return false;
  const auto trimmed = common::text::trim(value);
  // After trimming, " 0 " does not lock, while "00" and "false" do.
  return !trimmed.empty() && trimmed != "0";
}

std::string neuer_schluessel() {
  unsigned char bytes[32];
  // A key from a failing generator would be guessable: better no key than a weak one.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw AppError::io("RAND_bytes");
  std::string key(schluessel_marke);
  // The explicit length keeps a zero byte among the random ones from ending the text early. 256
  // bits at 6 bits a character give 43 characters, and the marker adds three.
  key += common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  // A plain memset on a buffer that is about to go out of scope may be optimised away; this call
  // is not.
  OPENSSL_cleanse(bytes, sizeof bytes);
  return key;
}

std::string hash_von(std::string_view text) { return media::sha256_hex(text); }

bool gleich(std::string_view a, std::string_view b) noexcept {
  // The length test has to come first, since the comparison reads a.size() bytes from both texts.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<Zugang> aus_text(std::string_view text) {
  if (!ist_objekt(text)) return std::nullopt;
  auto read = dokument_record().read(text);
  if (!read) return std::nullopt;
  const auto rundung = rundung_von(read->rundung);
  if (!rundung) return std::nullopt;
  // Filled by position: the order has to follow the members of Zugang. Two swapped switches would
  // still compile.
  return Zugang{read->aktiv,         read->im_netz,   std::move(read->hash), read->gueltig_bis, read->anonym,
                read->nutzer_anonym, read->beispiele, read->mindestgroesse,  *rundung};
}

std::string als_text(const Zugang& z) {
  nlohmann::ordered_json doc;
  doc["aktiv"] = z.aktiv;
  doc["im_netz"] = z.im_netz;
  // A default-constructed JSON value is null, so a missing digest or expiry is written as null and
  // the member stays in the document.
  doc["hash"] = z.hash ? nlohmann::ordered_json(*z.hash) : nlohmann::ordered_json();
  doc["gueltig_bis"] = z.gueltig_bis ? nlohmann::ordered_json(*z.gueltig_bis) : nlohmann::ordered_json();
  doc["anonym"] = z.anonym;
  doc["nutzer_anonym"] = z.nutzer_anonym;
  doc["beispiele"] = z.beispiele;
  doc["mindestgroesse"] = z.mindestgroesse;
  doc["rundung"] = rundung_name(z.rundung);
  // With the replacing handler, invalid UTF-8 in a string is written as the replacement character
  // instead of making dump throw.
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Zugang laden(const std::filesystem::path& data_dir, SQLite::Database& db) noexcept {
  try {
    // An existing file wins over the table even when it does not parse; the older copy is then not
    // looked at.
    if (const auto text = datei_lesen(data_dir / datei_name)) return aus_text(*text).value_or(Zugang{});
    // Two levels of optional: the outer one is empty when there is no row, the inner one when its
    // value is NULL.
    const auto alt = store::sql::maybe_one<std::optional<std::string>>(
        db, "SELECT wert FROM einstellungen WHERE schluessel = ?1", alter_schluessel);
    if (!alt || !*alt) return Zugang{};
    auto zugang = aus_text(**alt).value_or(Zugang{});
    try {
      speichern(data_dir, zugang);
    } catch (...) {
      return zugang;  // the row stays; the move is tried again at the next start
    }
    try {
      // A failed deletion does no harm to the settings: the file now exists and is read first at
      // the next start.
      store::sql::execute(db, "DELETE FROM einstellungen WHERE schluessel = ?1", alter_schluessel);
    } catch (...) {
    }
    return zugang;
  } catch (...) {
    // The function is noexcept, so an exception from the database or the file system would
    // otherwise end the program.
    return Zugang{};
  }
}

void speichern(const std::filesystem::path& data_dir, const Zugang& zugang) {
  const auto text = als_text(zugang);
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) speicherfehler(ec.message());
  // The temporary file lies in the same directory, so the rename stays within one file system and
  // replaces the old file in a single step. If writing fails before that, the old settings remain.
  auto temporaer = data_dir / datei_name;
  temporaer += ".neu";
  temporaer_schreiben(temporaer, text);
  std::filesystem::rename(temporaer, data_dir / datei_name, ec);
  if (ec) speicherfehler(ec.message());
}

bool soll_laufen(const Zugang& z) { return z.aktiv && z.hash && z.gueltig_bis && !gesperrt(); }

// Without a stored key the result is false. The expiry second itself already counts as expired:
// with 1000 as the expiry, 999 is still valid and 1000 is not.
bool abgelaufen(const Zugang& z, std::int64_t now) { return z.hash && (!z.gueltig_bis || *z.gueltig_bis <= now); }

std::int64_t gueltig_bis_nach(std::int64_t now, std::int64_t tage) { return now + tage * 86400; }

std::expected<Wahl, std::string> wahl_lesen(std::string_view json_text) {
  if (!ist_objekt(json_text)) return std::unexpected(std::string("invalid type: expected struct Wahl"));
  auto read = wahl_record().read(json_text);
  if (!read) return std::unexpected(std::move(read.error().description));
  const auto rundung = rundung_von(read->rundung);
  if (!rundung)
    return std::unexpected("unknown variant `" + read->rundung + "`, expected one of `keine`, `stunde`, `tag`");
  return Wahl{read->aktiv,     read->im_netz,        read->anonym, read->nutzer_anonym,
              read->beispiele, read->mindestgroesse, *rundung};
}

std::string_view rundung_name(Rundung r) {
  // Without a default label, compilers can warn when an enumerator is not handled.
  switch (r) {
    case Rundung::Stunde: return "stunde";
    case Rundung::Tag: return "tag";
    case Rundung::Keine: break;
  }
  return "keine";
}

// `hash` and `gueltig_bis` are left as they are, so the current key survives a change of switches.
void anwenden(Zugang& zugang, const Wahl& wahl) {
  zugang.aktiv = wahl.aktiv;
  zugang.im_netz = wahl.im_netz;
  zugang.anonym = wahl.anonym;
  zugang.nutzer_anonym = wahl.nutzer_anonym;
  zugang.beispiele = wahl.beispiele;
  zugang.mindestgroesse = wahl.mindestgroesse;
  zugang.rundung = wahl.rundung;
}

}  // namespace zv::api
