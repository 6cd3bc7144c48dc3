/*
 * Moves SQL values between result columns, statement parameters and text keys without losing their
 * storage class. Keys are built by appending one value after another to the same string, each in a
 * form that marks its own end, so whole rows can be compared as plain text.
 */
#include "datenordner/zusammenfuehren_werte.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "common/json/strict.hpp"
#include "store/sql.hpp"

namespace zv::datenordner::zusammenfuehren_werte {
namespace {

void zahl_anhaengen(std::string& s, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

// The length makes the part readable without escaping: the text "ab" becomes t2:ab and the
// separator, and a separator inside the bytes cannot be taken for the end.
void teil_anhaengen(std::string& s, char klasse, std::string_view bytes) {
  s += klasse;
  zahl_anhaengen(s, static_cast<std::int64_t>(bytes.size()));
  s += ':';
  s.append(bytes);
  s += '\x1f';
}

}  // namespace

Wert lesen(const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_INTEGER: return c.getInt64();
    case SQLITE_FLOAT: return c.getDouble();
    case SQLITE_TEXT: return c.getString();
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(c.getBlob());
      // An empty blob may come as a null pointer with zero bytes; the range is then empty and the
      // value stays a blob, not null.
      return Blob{std::string(p, p + c.getBytes())};
    }
    default: return std::monostate{};
  }
}

void binden(SQLite::Statement& st, int index, const Wert& w) {
  // The case numbers are positions in the variant Wert, here and in an_schluessel, so reordering
  // its types means changing both.
  switch (w.index()) {
    case 1: st.bind(index, std::get<std::int64_t>(w)); break;
    case 2: st.bind(index, std::get<double>(w)); break;
    case 3: st.bind(index, std::get<std::string>(w)); break;
    case 4: {
      const auto& b = std::get<Blob>(w).bytes;
      st.bind(index, b.data(), static_cast<int>(b.size()));
      break;
    }
    default: st.bind(index);
  }
}

void an_schluessel(std::string& s, const Wert& w, bool wie_sql) {
  switch (w.index()) {
    case 1:
      s += 'i';
      zahl_anhaengen(s, std::get<std::int64_t>(w));
      s += '\x1f';
      break;
    case 2: {
      const double d = std::get<double>(w);
      // The bound lies below 2^63 (about 9.22e18), so the cast cannot overflow. 1.0 is written as
      // i1, just like the integer 1, while 1.5 becomes r3:1.5. NaN and infinity fail the test and
      // stay reals.
      if (wie_sql && std::trunc(d) == d && std::fabs(d) < 9.0e18) {
        s += 'i';
        zahl_anhaengen(s, static_cast<std::int64_t>(d));
        s += '\x1f';
        break;
      }
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      teil_anhaengen(s, 'r', std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      break;
    }
    case 3: teil_anhaengen(s, 't', std::get<std::string>(w)); break;
    case 4: teil_anhaengen(s, 'b', std::get<Blob>(w).bytes); break;
    default: s += "n\x1f";
  }
}

void inhalt_an_schluessel(std::string& s, const Wert& w, bool json) {
  if (json && std::holds_alternative<std::string>(w)) {
    // With exceptions off, unreadable text gives a discarded value and is keyed as plain text
    // below. {"b":1, "a":2} and {"a":2,"b":1} both give j13:{"a":2,"b":1}.
    const auto wert = nlohmann::json::parse(std::get<std::string>(w), nullptr, false);
    if (!wert.is_discarded()) {
      teil_anhaengen(s, 'j', common::json::dump(wert));
      return;
    }
  }
  an_schluessel(s, w, true);
}

std::string spaltenliste(const std::vector<std::string>& spalten) {
  std::string s;
  for (const auto& c : spalten) {
    if (!s.empty()) s += ", ";
    s += store::sql::quote_identifier(c);
  }
  return s;
}

// The order follows the set's hashing and is not fixed; an empty set gives an empty string.
std::string id_liste(const std::unordered_set<std::int64_t>& ids) {
  std::string s;
  for (const auto id : ids) {
    if (!s.empty()) s += ", ";
    zahl_anhaengen(s, id);
  }
  return s;
}

}  // namespace zv::datenordner::zusammenfuehren_werte
