/*
 * Reads and writes four small JSON records, each described by a table of fields instead of a
 * parser of its own. A read parses the file, then walks the table to fill the struct; whatever
 * goes wrong on the way ends as an empty optional. A write builds the object in the table's key
 * order, stores it durably under a temporary name and renames it over the target, handing back the
 * system's text on failure. Table order is part of the format, because a record may also arrive as
 * a bare array.
 */
#include "datenordner/akten.hpp"

#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "common/json/strict.hpp"
#include "common/regular_file.hpp"
#include "datenordner/dateien.hpp"

namespace zv::datenordner::akten {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Far above any record this program writes.
// A record holds a few names, numbers and one folder path; a larger file is no record of ours, and
// its content would travel on into every status answer.
constexpr std::size_t kAkteHoechstens = std::size_t{64} << 10;

// One key of a record: whether it must be given and how its value is taken (false = wrong type).
template <class T>
struct Feld {
  std::string_view key;
  bool pflicht;
  std::function<bool(const json&, T&)> setzen;
};

// The setter captures only the pointer to member, so one function serves each string field. A null
// counts as a wrong type here and costs the whole record.
template <class T>
Feld<T> text(std::string_view key, bool pflicht, std::string T::*m) {
  return {key, pflicht, [m](const json& v, T& out) {
            if (!v.is_string()) return false;
            out.*m = v.get<std::string>();
            return true;
          }};
}
// A missing key and an explicit null both end as nullopt, while a number or boolean still refuses
// the record.
template <class T>
Feld<T> text_oder_null(std::string_view key, std::optional<std::string> T::*m) {
  return {key, false, [m](const json& v, T& out) {
            if (v.is_null()) {
              out.*m = std::nullopt;
              return true;
            }
            if (!v.is_string()) return false;
            out.*m = v.get<std::string>();
            return true;
          }};
}
template <class T>
Feld<T> flag(std::string_view key, bool T::*m) {
  return {key, false, [m](const json& v, T& out) {
            if (!v.is_boolean()) return false;
            out.*m = v.get<bool>();
            return true;
          }};
}
// The parser stores only non-negative whole numbers as unsigned, so 5 is taken while -5, 5.0 and
// "5" refuse the record.
template <class T>
Feld<T> zahl(std::string_view key, bool pflicht, std::uint64_t T::*m) {
  return {key, pflicht, [m](const json& v, T& out) {
            if (!v.is_number_unsigned()) return false;
            out.*m = v.get<std::uint64_t>();
            return true;
          }};
}

// One bad field discards what was read so far; a half-filled record never gets out.
template <class T>
std::optional<T> aus_wert(const json& v, std::span<const Feld<T>> felder) {
  T out{};
  // By position: element i belongs to felder[i]. For Stand, ["a","pc",5] is complete with groesse
  // left at 0, ["a","pc"] lacks the required zeit, and five elements are one more than the table
  // knows.
  if (v.is_array()) {
    if (v.size() > felder.size()) return std::nullopt;
    for (std::size_t i = 0; i < felder.size(); ++i) {
      if (i < v.size()) {
        if (!felder[i].setzen(v[i], out)) return std::nullopt;
      } else if (felder[i].pflicht) {
        return std::nullopt;
      }
    }
    return out;
  }
  if (!v.is_object()) return std::nullopt;
  for (const auto& f : felder) {
    const auto it = v.find(f.key);
    if (it == v.end()) {
      if (f.pflicht) return std::nullopt;
      continue;
    }
    if (!f.setzen(*it, out)) return std::nullopt;
  }
  return out;
}

std::optional<json> lies_wert(const fs::path& datei) {
  // A record is a small JSON text; what is no regular file is no record.
  auto gelesen = common::regular_file::read_all(datei, kAkteHoechstens);
  if (!gelesen) return std::nullopt;
  const std::string inhalt = std::move(*gelesen);
  std::string_view text = inhalt;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  auto v = common::json::parse(text);  // refuses repeated keys
  if (!v) return std::nullopt;
  return std::move(*v);
}

template <class T>
std::optional<T> lies(const fs::path& datei, std::span<const Feld<T>> felder) {
  auto v = lies_wert(datei);
  if (!v) return std::nullopt;
  return aus_wert<T>(*v, felder);
}

// Stays in the target's directory, so the later rename does not leave it. Both stand.json and a
// bare stand become stand.json.neu.
fs::path neu_name(const fs::path& datei) {
  fs::path neu = datei;
  if (datei.extension() == ".json")
    neu += ".neu";
  else
    neu.replace_extension("json.neu");
  return neu;
}

std::expected<void, std::string> schreiben(const fs::path& datei, const ordered_json& j, const fs::path& neu) {
  // With the replace handler, invalid UTF-8 in a string is written as replacement characters; the
  // default handler would throw.
  const std::string bytes = j.dump(2, ' ', false, json::error_handler_t::replace);
  // The bytes must be on disk before the rename, or a power cut could leave the final name on a
  // partial file.
  if (auto r = dateien::schreiben_dauerhaft(neu, bytes); !r) return r;
  std::error_code ec;
  fs::rename(neu, datei, ec);
  if (ec) return std::unexpected(ec.message());
  dateien::schritt("akte");
  return {};
}

std::expected<void, std::string> schreiben(const fs::path& datei, const ordered_json& j) {
  return schreiben(datei, j, neu_name(datei));
}

ordered_json oder_null(const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); }

}  // namespace

template <>
std::optional<Wahl> lies_json<Wahl>(const fs::path& datei) {
  // Built once, on the first call. A new field belongs at the end, or the values of array records
  // would shift.
  static const Feld<Wahl> felder[] = {text("ordner", true, &Wahl::ordner), flag("einrichten", &Wahl::einrichten),
                                      text_oder_null("sprache", &Wahl::sprache)};
  return lies<Wahl>(datei, felder);
}

template <>
std::optional<Lokal> lies_json<Lokal>(const fs::path& datei) {
  static const Feld<Lokal> felder[] = {text("ordner", true, &Lokal::ordner), text_oder_null("stand", &Lokal::stand),
                                       flag("ungesichert", &Lokal::ungesichert)};
  return lies<Lokal>(datei, felder);
}

template <>
std::optional<Stand> lies_json<Stand>(const fs::path& datei) {
  static const Feld<Stand> felder[] = {text("id", true, &Stand::id), text("rechner", true, &Stand::rechner),
                                       zahl("zeit", true, &Stand::zeit), zahl("groesse", false, &Stand::groesse)};
  return lies<Stand>(datei, felder);
}

template <>
std::optional<Sperre> lies_json<Sperre>(const fs::path& datei) {
  static const Feld<Sperre> felder[] = {text("rechner", true, &Sperre::rechner),
                                        text("benutzer", true, &Sperre::benutzer), zahl("seit", true, &Sperre::seit),
                                        zahl("zuletzt", true, &Sperre::zuletzt)};
  return lies<Sperre>(datei, felder);
}

std::expected<void, std::string> schreib_json(const fs::path& datei, const Wahl& r) {
  ordered_json j;
  j["ordner"] = r.ordner;
  j["einrichten"] = r.einrichten;
  // Left out when unset, whereas Lokal writes an explicit null for stand; text_oder_null reads
  // both back as nullopt.
  if (r.sprache) j["sprache"] = *r.sprache;
  return schreiben(datei, j);
}

std::expected<void, std::string> schreib_json(const fs::path& datei, const Lokal& r) {
  ordered_json j;
  j["ordner"] = r.ordner;
  j["stand"] = oder_null(r.stand);
  j["ungesichert"] = r.ungesichert;
  return schreiben(datei, j);
}

std::expected<void, std::string> schreib_json(const fs::path& datei, const Stand& r) {
  ordered_json j;
  j["id"] = r.id;
  j["rechner"] = r.rechner;
  j["zeit"] = r.zeit;
  j["groesse"] = r.groesse;
  // The record names no user, but two users of one computer write it: the writing account is in the name.
  return schreiben(datei, j, dateien::eigener_neu_name(datei, r.rechner + "-" + dateien::benutzername()));
}

// Computer and user come from the record itself: for pc and anna, sperre.json is first written as
// sperre.json.pc-anna.neu, which keeps different writers out of each other's temporary file.
std::expected<void, std::string> schreib_json(const fs::path& datei, const Sperre& r) {
  return schreiben(datei, sperre_json(r), dateien::eigener_neu_name(datei, r.rechner + "-" + r.benutzer));
}

// Also the form written to disk: the keys must match the table in lies_json<Sperre>, where all
// four are required, or a written lock reads as absent.
ordered_json sperre_json(const Sperre& s) {
  ordered_json j;
  j["rechner"] = s.rechner;
  j["benutzer"] = s.benutzer;
  j["seit"] = s.seit;
  j["zuletzt"] = s.zuletzt;
  return j;
}

}  // namespace zv::datenordner::akten
