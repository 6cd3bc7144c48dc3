/*
 * Maps error codes of libzip, the operating system and pugixml to short texts, handing tr a German
 * and an English wording and returning its choice as an owned string. The overload for a whole
 * libzip error builds on the other two functions: the text for the zip code comes first, then the
 * system's cause after a colon. Codes without a wording of their own fall through to a general
 * text, so each function returns something readable for an unexpected value too.
 */
#include "common/library_text.hpp"

#include <cerrno>
#include <system_error>

#include "common/i18n.hpp"

namespace zv::common::library_text {

using i18n::tr;

// Several codes share one text where they come to the same thing for the reader: an inconsistent
// archive, an early end and bad compressed data are all reported as damage.
std::string zip(int code) {
  switch (code) {
    case ZIP_ER_NOZIP: return std::string(tr("kein ZIP-Archiv", "not a zip archive"));
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF:
    case ZIP_ER_COMPRESSED_DATA: return std::string(tr("das ZIP-Archiv ist beschädigt", "the zip archive is damaged"));
    case ZIP_ER_CRC:
      return std::string(tr("eine Prüfsumme im ZIP-Archiv stimmt nicht", "a checksum in the zip archive is wrong"));
    case ZIP_ER_ZLIB:
      return std::string(tr("ein Eintrag des ZIP-Archivs lässt sich nicht entpacken",
                            "an entry of the zip archive cannot be unpacked"));
    case ZIP_ER_MULTIDISK:
      return std::string(tr("mehrteilige ZIP-Archive werden nicht gelesen", "multi-part zip archives are not read"));
    case ZIP_ER_COMPNOTSUPP:
      return std::string(
          tr("das ZIP-Archiv ist auf eine unbekannte Art gepackt", "the zip archive is packed in an unknown way"));
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD: return std::string(tr("das ZIP-Archiv ist verschlüsselt", "the zip archive is encrypted"));
    case ZIP_ER_MEMORY: return std::string(tr("nicht genug Arbeitsspeicher", "not enough memory"));
    case ZIP_ER_READ:
    case ZIP_ER_SEEK:
    case ZIP_ER_TELL:
      return std::string(tr("das ZIP-Archiv ließ sich nicht lesen", "the zip archive could not be read"));
    case ZIP_ER_WRITE:
    case ZIP_ER_CLOSE:
    case ZIP_ER_RENAME:
    case ZIP_ER_TMPOPEN:
      return std::string(tr("das ZIP-Archiv ließ sich nicht schreiben", "the zip archive could not be written"));
    case ZIP_ER_NOENT:
      return std::string(tr("ein Eintrag fehlt im ZIP-Archiv", "an entry is missing from the zip archive"));
    case ZIP_ER_OPEN: return std::string(tr("die Datei ließ sich nicht öffnen", "the file could not be opened"));
    default: break;
  }
  // Reached for codes without a case above; the number is kept so that the message still tells
  // which error it was.
  return std::string(tr("Fehler des ZIP-Archivs ", "zip archive error ")) + std::to_string(code);
}

std::string system(int err) {
  // Fetched whatever the language is, since tr takes both wordings and picks one of them.
  const std::string own = std::system_category().message(err);
  // The views returned here point at string literals, so they stay valid after the lambda ends. An
  // empty view means that there is no German wording for this errno.
  const auto german = [&]() -> std::string_view {
    switch (err) {
      case ENOENT: return "nicht vorhanden";
      case EACCES:
      case EPERM: return "keine Berechtigung";
      case EISDIR: return "ist ein Ordner";
      case ENOTDIR: return "ein Teil des Pfads ist kein Ordner";
      case ENOSPC:
      case EDQUOT: return "kein Platz mehr frei";
      case EROFS: return "der Datenträger ist schreibgeschützt";
      case EIO: return "Lese- oder Schreibfehler des Datenträgers";
      case ENAMETOOLONG: return "der Name ist zu lang";
      case EBUSY:
      case ETXTBSY: return "wird gerade benutzt";
      case EMFILE:
      case ENFILE: return "zu viele offene Dateien";
      case ENOMEM: return "nicht genug Arbeitsspeicher";
      case ELOOP: return "zu viele symbolische Verknüpfungen";
      default: return "";
    }
  }();
  // An errno without a German wording is still told apart by its number: 32 gives "Systemfehler
  // 32". Both texts are named locals, so they are alive until tr's choice has been copied into the
  // returned string.
  const std::string deutsch = german.empty() ? "Systemfehler " + std::to_string(err) : std::string(german);
  return std::string(tr(deutsch, own));
}

// A write that failed on a full disk reads "das ZIP-Archiv ließ sich nicht schreiben: kein Platz
// mehr frei" in German, the first half from the zip code and the second from system().
std::string zip(const zip_error_t& error) {
  std::string text = zip(zip_error_code_zip(&error));
  // The second code in a libzip error is an errno only for this type. For a zlib error it is
  // zlib's own number, which system() would turn into an unrelated reason.
  if (zip_error_system_type(&error) != ZIP_ET_SYS) return text;
  // A cause of 0 would add the system's text for "no error" behind a failure, so it is left out.
  if (const int cause = zip_error_code_system(&error); cause != 0) text += ": " + system(cause);
  return text;
}

// The texts name the kind of damage but not its place: the status alone carries no offset into the
// document.
std::string xml(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_ok: return std::string(tr("kein Fehler", "no error"));
    case pugi::status_out_of_memory: return std::string(tr("nicht genug Arbeitsspeicher", "not enough memory"));
    case pugi::status_unrecognized_tag: return std::string(tr("unbekannte Auszeichnung", "unrecognised tag"));
    case pugi::status_bad_pi:
      return std::string(tr("fehlerhafte Verarbeitungsanweisung", "damaged processing instruction"));
    case pugi::status_bad_comment: return std::string(tr("fehlerhafter Kommentar", "damaged comment"));
    case pugi::status_bad_cdata: return std::string(tr("fehlerhafter CDATA-Abschnitt", "damaged CDATA section"));
    case pugi::status_bad_doctype:
      return std::string(tr("fehlerhafte Dokumenttyp-Deklaration", "damaged document type declaration"));
    case pugi::status_bad_pcdata: return std::string(tr("fehlerhafter Text", "damaged text"));
    case pugi::status_bad_start_element: return std::string(tr("fehlerhaftes öffnendes Tag", "damaged start tag"));
    case pugi::status_bad_attribute: return std::string(tr("fehlerhaftes Attribut", "damaged attribute"));
    case pugi::status_bad_end_element: return std::string(tr("fehlerhaftes schließendes Tag", "damaged end tag"));
    case pugi::status_end_element_mismatch:
      return std::string(tr("öffnendes und schließendes Tag passen nicht zusammen", "start and end tags do not match"));
    case pugi::status_no_document_element: return std::string(tr("kein Wurzelelement", "no root element"));
    default: break;
  }
  // Takes in the statuses without a case, such as pugixml failing to open or read a file by
  // itself.
  return std::string(tr("das XML ließ sich nicht lesen", "the XML could not be read"));
}

}  // namespace zv::common::library_text
