/*
 * Turns failures of different origin into one error type with a kind, a text for the user in
 * German or English, and a JSON form. The named constructors set the kind; from_current_exception
 * sorts whatever was caught into one of them, and message() and code() later read that kind back.
 * Network failures take a separate way: netz_fehler only builds a text and leaves it to the caller
 * what to do with it.
 */
#include "common/error.hpp"

#include <new>

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <cerrno>
#include <optional>
#include <nlohmann/json.hpp>

#include "common/http_client.hpp"
#include "common/i18n.hpp"

namespace zv {

// what_ is filled in the body, as message() needs kind_ and detail_ to be set. It keeps the
// wording of that moment, while message() builds its text anew on each call.
AppError::AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) { what_ = message(); }

AppError AppError::db(std::string database_text) { return {Kind::Db, std::move(database_text)}; }
AppError AppError::invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
AppError AppError::not_found() { return {Kind::NotFound, {}}; }
AppError AppError::io(std::string message) { return {Kind::Io, std::move(message)}; }

AppError AppError::out_of_memory() {
  return AppError::invalid(std::string(tr("Nicht genug Arbeitsspeicher", "Not enough memory")));
}

namespace {

// The store's failures the teacher can act on, in the program's words; SQLite's own texts are
// English and would stand inside a German message.
std::optional<std::string_view> store_cause(int code) {
  // The low byte of an extended SQLite code is its primary code, so all variants share a case:
  // SQLITE_IOERR_READ is 266, and 266 & 0xff gives 10, SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return tr("Der Datenträger ist voll (Speicherplatz prüfen)", "The disk is full (check the free space)");
    case SQLITE_IOERR:
      return tr("Der Datenträger meldet einen Lese- oder Schreibfehler", "The drive reports a read or write error");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return tr("Die Datenbank ist von einem anderen Programm gesperrt", "The database is locked by another program");
    case SQLITE_READONLY:
      return tr("Die Datenbank lässt sich nicht beschreiben (schreibgeschützt)",
                "The database cannot be written (read-only)");
    case SQLITE_CANTOPEN: return tr("Die Datenbankdatei lässt sich nicht öffnen", "The database file cannot be opened");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return tr("Die Datenbankdatei ist beschädigt oder keine Datenbank dieses Programms",
                "The database file is damaged or not a database of this program");
    // With no cause named here, the caller falls back on the exception's own text.
    default: return std::nullopt;
  }
}
}  // namespace

// Call it only inside a catch handler: with no exception in flight, the bare throw ends the
// program. The first matching handler wins, so std::exception has to stay last, or it would take
// the SQLite and allocation failures too. Among the SQLite checks, the special cases come before
// store_cause, whose general wording would otherwise replace the store's own text.
AppError AppError::from_current_exception() {
  try {
    throw;
  } catch (const AppError& e) {
    return e;
  } catch (const SQLite::Exception& e) {
    // The database found no memory for its work: the same shortage as a failed allocation.
    if (e.getErrorCode() == SQLITE_NOMEM) return out_of_memory();
    // The store refuses a commit after memory ran out (its work was served from the reserve).
    if (e.getExtendedErrorCode() == SQLITE_CONSTRAINT_COMMITHOOK) return out_of_memory();
    // The store's own words about its file (deleted, replaced, overwritten under it) say what
    // happened; SQLite's would only say that it cannot be opened.
    if ((e.getErrorCode() & 0xff) == SQLITE_CANTOPEN && e.getExtendedErrorCode() < 0) return db(e.what());
    if (const auto cause = store_cause(e.getErrorCode())) return db(std::string(*cause));
    return db(e.what());
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::exception& e) {
    return invalid(e.what());
  }
}

// These words do not go through tr, so code that compares them works in either language, unlike
// with message().
std::string_view AppError::code() const noexcept {
  switch (kind_) {
    case Kind::Db: return "db";
    case Kind::Invalid: return "invalid";
    case Kind::NotFound: return "not_found";
    case Kind::Io: return "io";
  }
  return "invalid";
}

std::string AppError::message() const {
  switch (kind_) {
    // Only this kind puts a heading before the detail; NotFound ignores the detail, and the other
    // two show it as it is.
    case Kind::Db: return std::string(tr("Datenbankfehler", "Database error")) + ": " + detail_;
    case Kind::NotFound: return std::string(tr("Eintrag nicht gefunden", "Entry not found"));
    case Kind::Invalid:
    case Kind::Io: return detail_;
  }
  return detail_;
}

std::string AppError::to_json() const {
  nlohmann::ordered_json j;
  j["code"] = code();
  j["message"] = message();
  // A detail may carry bytes that are not valid UTF-8, for which dump would throw by default; with
  // `replace` they become U+FFFD and the error still gets reported.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace error {

// Picks a sentence by the kind of failure and, for Io, by the system's error number. Cases that
// break instead of returning end in the general text at the bottom.
std::string netz_fehler(const common::http::Failure& f) {
  using K = common::http::Failure::Kind;
  // Both texts are prepared up front because each is reached in two ways: as a kind of its own and
  // through an Io failure.
  const std::string_view unknown_host =
      tr("Der Servername ist unbekannt — Adresse und Internetverbindung prüfen",
         "The server name is unknown — check the address and the internet connection");
  const std::string_view timed_out =
      tr("Zeitüberschreitung — der Server antwortet nicht", "Timed out — the server does not respond");
  switch (f.kind) {
    case K::Status:
      // A status of 404 gives "The server does not deliver the file (HTTP 404)".
      return std::string(tr("Der Server liefert die Datei nicht", "The server does not deliver the file")) + " (HTTP " +
             std::to_string(f.status) + ")";
    case K::Io:
      switch (f.os_error) {
        case ECONNREFUSED:
          return std::string(tr("Die Verbindung wurde abgelehnt — unter dieser Adresse läuft kein Dienst",
                                "The connection was refused — no service is running at this address"));
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE: return std::string(tr("Die Verbindung wurde unterbrochen", "The connection was interrupted"));
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENETDOWN:
          return std::string(tr("Das Netzwerk ist nicht erreichbar — Internetverbindung prüfen",
                                "The network is unreachable — check the internet connection"));
        case ETIMEDOUT: return std::string(timed_out);
        default:
          // A failed name lookup can also arrive as Io with none of the numbers above, and then
          // only its text tells it apart.
          if (f.text.find("failed to lookup address information") != std::string::npos)
            return std::string(unknown_host);
          break;
      }
      break;
    case K::UnexpectedEof:
      return std::string(tr("Die Verbindung wurde unterbrochen", "The connection was interrupted"));
    case K::Timeout: return std::string(timed_out);
    case K::Resolve: return std::string(unknown_host);
    case K::Connect:
      return std::string(tr("Die Verbindung kam nicht zustande", "The connection could not be established"));
    case K::Other: break;
  }
  // The raw text is added so that an unrecognised failure can still be traced.
  return std::string(tr("Netzwerkfehler", "Network error")) + " (" + f.text + ")";
}

}  // namespace error
}  // namespace zv
